// GET /api/state while the provider does not answer: 40 catalogue requests of four phones wait on
// the fake provider's route that never answers (each provider call until the client's 15-second
// limit), while four keep-alive connections ask for the player's state back to back for three
// seconds. The same is measured first with no catalogue request at all. Prints
// state_p99_idle_ms=, state_p99_ms= (target under 50 ms), state_rps= and catalogue_in_flight=.
// Before that, 40 catalogue requests of four phones meet a provider that answers each call in
// 3 seconds: prints when the first, the sixth and the last answer came back (catalogue_first_s=,
// catalogue_sixth_s=, catalogue_last_s=); each answer should leave when its own call ends, the
// first six after about one call's time.

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "credentials/memory_credential_store.h"
#include "fakes/fake_provider.h"
#include "player/player.h"
#include "player/video_window.h"
#include "remote/handlers/routes.h"
#include "remote/remote.h"
#include "sources/sources.h"
#include "storage/settings_store.h"
#include "util/atomic_write.h"
#include "util/runtime.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
namespace http = boost::beast::http;

constexpr int kCatalogueRequests = 40;
constexpr int kStateConnections = 4;
constexpr auto kDuration = 3s;
// How long the steady provider takes to answer each call.
constexpr auto kCallTime = 3000ms;
const std::string kToken(64, 'a');

http::request<http::string_body> get(uint16_t port, const std::string& target) {
    http::request<http::string_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(http::field::authorization, "Bearer " + kToken);
    return req;
}

// A connection to the phone server from the i-th of four phones, each a loopback address of its own.
asio::ip::tcp::socket phone_socket(asio::io_context& io, uint16_t port, int i) {
    asio::ip::tcp::socket s(io);
    s.open(asio::ip::tcp::v4());
    s.bind({asio::ip::make_address("127.0.0." + std::to_string(2 + i % 4)), 0});
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    return s;
}

struct Figures {
    double p99_ms = 0;
    double rps = 0;
    bool failed = false;
};

Figures state_load(uint16_t port) {
    std::vector<std::vector<double>> latencies(kStateConnections);
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    const auto end = Clock::now() + kDuration;
    for (int i = 0; i < kStateConnections; ++i) {
        threads.emplace_back([&, i] {
            try {
                asio::io_context io;
                asio::ip::tcp::socket s(io);
                s.connect({asio::ip::make_address("127.0.0.1"), port});
                timeval limit{30, 0};
                setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                const auto req = get(port, "/api/state");
                boost::beast::flat_buffer buffer;
                while (Clock::now() < end) {
                    const auto start = Clock::now();
                    http::write(s, req);
                    http::response<http::string_body> res;
                    http::read(s, buffer, res);
                    if (res.result_int() != 200) failed = true;
                    latencies[static_cast<size_t>(i)].push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                }
            } catch (const std::exception&) {
                failed = true;
            }
        });
    }
    for (auto& t : threads) t.join();
    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    Figures f;
    f.failed = failed;
    f.p99_ms = all.empty() ? 0 : all[all.size() * 99 / 100];
    f.rps = static_cast<double>(all.size()) / std::chrono::duration<double>(kDuration).count();
    return f;
}

// Seconds from the sending of 40 catalogue requests (four phones) to each answer, sorted; only
// the answers with status 200 are counted.
std::vector<double> catalogue_answer_times(uint16_t port) {
    std::mutex lock;
    std::vector<double> times;
    std::vector<std::thread> phones;
    const auto start = Clock::now();
    for (int i = 0; i < kCatalogueRequests; ++i) {
        phones.emplace_back([&, i] {
            try {
                asio::io_context io;
                asio::ip::tcp::socket s = phone_socket(io, port, i);
                http::write(s, get(port, "/api/catalog/live/categories"));
                boost::beast::flat_buffer buffer;
                http::response<http::string_body> res;
                http::read(s, buffer, res);
                if (res.result_int() != 200) return;
                std::lock_guard hold(lock);
                times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            } catch (const std::exception&) {
            }
        });
    }
    for (auto& t : phones) t.join();
    std::sort(times.begin(), times.end());
    return times;
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    char dir_template[] = "/tmp/zx-bench-remote-slow-XXXXXX";
    const fs::path dir = ::mkdtemp(dir_template);
    auto runtime = zx::Runtime::create();
    runtime->set_clock(std::make_shared<zx::SystemClock>());
    zx::App app;
    app.runtime = runtime.get();
    app.paths.data_dir = dir / "data";
    app.paths.temp_dir = dir / "tmp";
    fs::create_directories(app.paths.data_dir);
    fs::create_directories(app.paths.temp_dir);
    zx::SettingsStore settings(*runtime, app.paths.data_dir);
    app.settings = &settings;
    zx::MemoryCredentialStore credentials;
    app.credentials = &credentials;

    zx::NullVideoWindow window;
    zx::PlayerOptions player_options;
    player_options.data_dir = app.paths.data_dir;
    player_options.temp_dir = app.paths.temp_dir;
    player_options.window = &window;
    player_options.extra_options = {{"vo", "null"}, {"ao", "null"}};
    zx::Player player(std::move(player_options));
    app.player = &player;

    auto provider = std::make_unique<zx::test::FakeProvider>();
    zx::test::FakeProvider steady;
    steady.override_action("get_live_categories", [](const zx::test::TestRequest&) {
        zx::test::TestResponse answer;
        answer.body = "[]";
        answer.content_type = "application/json";
        answer.delay_before = kCallTime;
        return answer;
    });
    const auto ids = [] { return uint64_t{1'700'000'000'000}; };
    std::string hanging_id, steady_id;
    for (auto [server, id] : {std::pair{provider->server() + "/hang", &hanging_id}, {steady.server(), &steady_id}}) {
        zx::Source source;
        source.name = "Bench";
        source.server = server;
        source.username = provider->username();
        source.password = provider->password();
        auto added = zx::sources_add(credentials, source, ids);
        if (!added) {
            std::fprintf(stderr, "%s\n", added.error().c_str());
            return 1;
        }
        *id = added->id;
    }
    zx::ClientsFile file;
    file.clients.push_back({"c_1", "Téléphone", zx::remote_token_digest(kToken), 1'700'000'000, 1'700'000'000, ""});
    if (!zx::storage_write_atomic(app.paths.data_dir / "remote-clients.json", zx::remote_clients_text(file))) return 1;

    zx::RemoteOptions options;
    options.router = [](const zx::RemoteServerState& s) { return zx::remote_router(s, {}); };
    options.bind_address = "127.0.0.1";
    options.lan_ip = [] { return std::nullopt; };
    options.limits.drain = 300ms;
    zx::RemoteControl remote(app, std::move(options));
    auto on = remote.enable(0);
    if (!on) {
        std::fprintf(stderr, "%s\n", on.error().c_str());
        return 1;
    }
    const uint16_t port = *remote.port();

    // The provider that answers in a fixed time.
    if (auto active = zx::sources_set_active(credentials, steady_id, ids); !active) return 1;
    const std::vector<double> answered = catalogue_answer_times(port);
    if (answered.size() != static_cast<size_t>(kCatalogueRequests)) {
        std::fprintf(stderr, "%zu catalogue answers of %d\n", answered.size(), kCatalogueRequests);
        return 1;
    }
    std::printf("catalogue_call_s=%.1f\ncatalogue_first_s=%.2f\ncatalogue_sixth_s=%.2f\ncatalogue_last_s=%.2f\n",
                std::chrono::duration<double>(kCallTime).count(), answered[0], answered[5], answered.back());

    // The provider that never answers.
    if (auto active = zx::sources_set_active(credentials, hanging_id, ids); !active) return 1;
    const Figures idle = state_load(port);

    // Four phones, ten catalogue requests each, every one waiting on the provider.
    std::atomic<int> sent{0};
    std::vector<std::thread> phones;
    for (int i = 0; i < kCatalogueRequests; ++i) {
        phones.emplace_back([&, i] {
            try {
                asio::io_context io;
                asio::ip::tcp::socket s = phone_socket(io, port, i);
                timeval limit{60, 0};
                setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                http::write(s, get(port, "/api/catalog/live/categories"));
                ++sent;
                boost::beast::flat_buffer buffer;
                http::response<http::string_body> res;
                boost::system::error_code ec;
                http::read(s, buffer, res, ec);
            } catch (const std::exception&) {
            }
        });
    }
    const auto until = Clock::now() + 20s;
    while ((sent.load() < kCatalogueRequests || provider->http().request_count() == 0) && Clock::now() < until)
        std::this_thread::sleep_for(5ms);
    const Figures loaded = state_load(port);
    const size_t at_provider = provider->http().request_count();

    std::printf("catalogue_in_flight=%d\nprovider_calls_held=%zu\n", sent.load(), at_provider);
    std::printf("state_p99_idle_ms=%.2f\nstate_p99_ms=%.2f\nstate_rps=%.0f\n", idle.p99_ms, loaded.p99_ms, loaded.rps);

    // The provider goes: the calls it held end, and so do the phones' requests.
    remote.disable();
    provider.reset();
    for (auto& t : phones) t.join();
    app.player = nullptr;
    runtime->stop_and_join();
    fs::remove_all(dir);
    if (idle.failed || loaded.failed) {
        std::fprintf(stderr, "/api/state failed\n");
        return 1;
    }
    return 0;
}
