// The remote control while the provider does not answer: the phones' provider calls fill a lane
// of their own, so the player's routes and the desktop's remote commands answer as with an idle
// provider, and calls past the lane's queue are refused at once instead of waiting. Real sockets
// on loopback against the fake provider's route that never answers.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "fakes/fake_provider.h"
#include "player/player.h"
#include "player/video_window.h"
#include "remote/handlers/routes.h"
#include "remote/remote.h"
#include "remote/remote_commands.h"
#include "remote/remote_support.h"
#include "sources/sources.h"
#include "support/app_fixture.h"
#include "util/atomic_write.h"

namespace zx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Long enough for any machine to answer what does not wait for the provider, far shorter than
// the provider calls that the hanging provider holds (the provider client gives up after 15 s,
// and a request queued behind them would wait for several rounds of that).
constexpr auto kPatience = 12s;

class SlowProviderTest : public ::testing::Test {
protected:
    // The provider's server is the fake provider's, under `route` (by default the one that never
    // answers).
    explicit SlowProviderTest(ProviderCallLimits limits = {}, const std::string& route = "/hang") {
        PlayerOptions player_options;
        player_options.data_dir = fx.app.paths.data_dir;
        player_options.temp_dir = fx.app.paths.temp_dir;
        player_options.window = &window;
        player_options.extra_options = {{"vo", "null"}, {"ao", "null"}};
        player = std::make_unique<Player>(std::move(player_options));
        fx.app.player = player.get();

        Source source;
        source.name = "Fournisseur";
        source.server = provider.server() + route;
        source.username = provider.username();
        source.password = provider.password();
        auto added = sources_add(fx.credentials, source, [] { return uint64_t{1'700'000'000'000}; });
        EXPECT_TRUE(added) << added.error();

        ClientsFile file;
        file.clients.push_back(test::paired_client("c_1", test::kGoodToken));
        EXPECT_TRUE(storage_write_atomic(fx.app.paths.data_dir / "remote-clients.json", remote_clients_text(file)));
        RemoteOptions options;
        options.router = [this](const RemoteServerState& s) {
            calls = s.provider_calls;
            return remote_router(s, {});
        };
        options.bind_address = "127.0.0.1";
        options.lan_ip = [] { return std::nullopt; };
        options.limits.drain = 300ms;
        options.provider_limits = limits;
        remote = std::make_unique<RemoteControl>(fx.app, std::move(options));
        fx.app.remote = remote.get();
        auto on = remote->enable(0);
        EXPECT_TRUE(on) << (on ? "" : on.error());
        port = remote->port().value_or(0);
    }
    ~SlowProviderTest() override {
        // The provider stops and closes the connections it holds: the calls end and the lane
        // empties before the server goes.
        provider.http().stop();
        const auto until = Clock::now() + 30s;
        while (calls && calls->admitted() > 0 && Clock::now() < until) std::this_thread::sleep_for(20ms);
        if (remote) remote->disable();
        fx.app.remote = nullptr;
        fx.app.player = nullptr;
    }

    RemoteRequest get(const std::string& target) {
        RemoteRequest req{http::verb::get, target, 11};
        req.set(http::field::host, fmt::format("127.0.0.1:{}", port));
        req.set(http::field::authorization, "Bearer " + test::kGoodToken);
        return req;
    }

    // Sends `req` from `source` on a connection of its own; the answer is read later.
    std::unique_ptr<tcp::socket> start(const RemoteRequest& req, const std::string& source = "127.0.0.1") {
        auto s = std::make_unique<tcp::socket>(io);
        s->open(tcp::v4());
        s->bind({asio::ip::make_address(source), 0});
        s->connect({asio::ip::make_address("127.0.0.1"), port});
        timeval limit{std::chrono::duration_cast<std::chrono::seconds>(kPatience).count(), 0};
        setsockopt(s->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        http::write(*s, req);
        return s;
    }
    // The answer on `s`, or status 0 when none came within the patience.
    static RemoteResponse answer(tcp::socket& s) {
        beast::flat_buffer buffer;
        RemoteResponse res;
        boost::system::error_code ec;
        http::read(s, buffer, res, ec);
        if (ec) return RemoteResponse{};
        return res;
    }

    // Waits until `done` holds.
    template <typename Fn>
    static bool wait_for(Fn done) {
        const auto until = Clock::now() + kPatience;
        while (!done()) {
            if (Clock::now() > until) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    bool provider_holds(size_t n) {
        return wait_for([&] { return provider.http().request_count() >= n; });
    }

    test::AppFixture fx{{register_remote_commands}};
    NullVideoWindow window;
    std::unique_ptr<Player> player;
    std::unique_ptr<RemoteControl> remote;
    // The running server's lane of provider calls.
    std::shared_ptr<ProviderCalls> calls;
    uint16_t port = 0;
    asio::io_context io;
    // Destroyed first: its connections close, and the calls still waiting on it end at once.
    test::FakeProvider provider;
};

TEST_F(SlowProviderTest, PlayerRoutesAndDesktopCommandsAnswerWhileTheProviderHangs) {
    // Forty catalogue requests of four phones: the lane's six threads each hold one provider
    // call, the others wait behind them. Once the provider holds four, as many as the test
    // runtime's shared blocking pool has threads, work queued on that pool would wait for it.
    std::vector<std::unique_ptr<tcp::socket>> catalogue;
    for (int i = 0; i < 40; ++i)
        catalogue.push_back(start(get("/api/catalog/live/categories"), fmt::format("127.0.0.{}", 2 + i % 4)));
    ASSERT_TRUE(provider_holds(4));

    // The phone's player state, and the desktop's own command, do not wait for the provider.
    auto state = start(get("/api/state"));
    RemoteResponse res = answer(*state);
    EXPECT_EQ(res.result_int(), 200u) << res.body();
    EXPECT_TRUE(res.body().starts_with(R"({"paused":)")) << res.body();
    auto status = std::async(std::launch::async, [this] { return fx.invoke("remote_status"); });
    ASSERT_EQ(status.wait_for(kPatience), std::future_status::ready);
    test::Answer got = status.get();
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.value["port"], port);
    // Routes that need no provider answer too.
    auto capabilities = start(get("/api/capabilities"));
    EXPECT_EQ(answer(*capabilities).result_int(), 200u);
}

TEST_F(SlowProviderTest, TheRemoteGoesOnlyOnceItsProviderCallsHaveEnded) {
    // Two calls held at the provider when the remote goes: its destructor waits for them and
    // returns only once the provider has let them go; its lane takes no call after that.
    std::vector<std::unique_ptr<tcp::socket>> sent;
    for (int i = 0; i < 2; ++i) sent.push_back(start(get("/api/catalog/live/categories")));
    ASSERT_TRUE(provider_holds(2));
    fx.app.remote = nullptr;
    std::atomic<bool> let_go{false};
    auto destroyed = std::async(std::launch::async, [this, &let_go] {
        remote.reset();
        return let_go.load();
    });
    // A destructor that does not wait returns well within this second; one that waits is still
    // there when the provider lets its calls go.
    destroyed.wait_for(1s);
    let_go = true;
    provider.http().stop();
    ASSERT_EQ(destroyed.wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(destroyed.get()) << "the remote went while its provider calls were still held";

    std::promise<bool> answered;
    fx.runtime->spawn([](std::shared_ptr<ProviderCalls> calls, std::promise<bool>* answered) -> Task<void> {
        auto answer = co_await calls->run([] { return 0; });
        answered->set_value(answer.has_value());
    }(calls, &answered));
    EXPECT_FALSE(answered.get_future().get());
}

class SmallProviderLane : public SlowProviderTest {
protected:
    SmallProviderLane() : SlowProviderTest(ProviderCallLimits{.threads = 2, .waiting = 3}) {}
};

TEST_F(SmallProviderLane, CallsPastTheQueueAreRefusedAtOnce) {
    // Two calls at the provider, three waiting: the next three are refused without waiting.
    std::vector<std::unique_ptr<tcp::socket>> sent;
    for (int i = 0; i < 5; ++i) sent.push_back(start(get("/api/catalog/movies/categories")));
    ASSERT_TRUE(provider_holds(2));
    ASSERT_TRUE(wait_for([&] { return calls->admitted() == 5; }));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto refused = start(get("/api/catalog/series/categories"));
        RemoteResponse res = answer(*refused);
        EXPECT_EQ(res.result_int(), 503u);
        EXPECT_EQ(res.body(), "Trop de requêtes en cours vers le fournisseur, réessayez dans un instant.");
    }
    // Only the lane's calls reached the provider.
    EXPECT_EQ(provider.http().request_count(), 2u);
}

// A provider that answers every category list after the same time.
class FixedDelayProvider : public SlowProviderTest {
protected:
    static constexpr auto kDelay = 500ms;
    FixedDelayProvider() : SlowProviderTest({}, "") {
        provider.override_action("get_live_categories", [](const test::TestRequest&) {
            return test::TestResponse{.body = "[]", .content_type = "application/json", .delay_before = kDelay};
        });
    }
};

TEST_F(FixedDelayProvider, EachAnswerLeavesWhenItsOwnCallEnds) {
    // Forty catalogue requests at once: the lane's six threads take six calls at a time, each
    // lasting as long as the others. The first six answers leave when their own calls end, while
    // most of the later calls have not even reached the provider; an answer that waited for the
    // calls queued behind it would leave only once all forty had been sent.
    constexpr size_t kRequests = 40;
    constexpr size_t kLaneThreads = ProviderCallLimits{}.threads;
    std::vector<std::unique_ptr<tcp::socket>> sent;
    for (size_t i = 0; i < kRequests; ++i)
        sent.push_back(start(get("/api/catalog/live/categories"), fmt::format("127.0.0.{}", 2 + i % 4)));
    std::vector<pollfd> fds;
    for (const auto& s : sent) fds.push_back({s->native_handle(), POLLIN, 0});
    size_t ready = 0;
    ASSERT_TRUE(wait_for([&] {
        ::poll(fds.data(), fds.size(), 0);
        ready =
            static_cast<size_t>(std::count_if(fds.begin(), fds.end(), [](const pollfd& p) { return p.revents != 0; }));
        return ready >= kLaneThreads;
    })) << ready
        << " answers";
    const size_t reached = provider.http().request_count();
    EXPECT_LT(reached, kRequests - kLaneThreads) << "the first answers waited for the calls queued behind them";
    for (size_t i = 0; i < sent.size(); ++i) {
        RemoteResponse res = answer(*sent[i]);
        EXPECT_EQ(res.result_int(), 200u) << i;
        EXPECT_EQ(res.body(), "[]") << i;
    }
}

}  // namespace
}  // namespace zx
