// The phone's cast dialog in Debian's chromium against the real program, the fake provider and a
// fake television, all inside a network namespace of the test's own: loopback, and one veth
// interface carrying the computer's LAN address, the television's and the multicast route, so
// that the SSDP search never leaves the namespace. The phone pairs, opens a film, taps 📺, picks
// the television and copies the address (tests/e2e/phone/phone-cast.test.mjs); the television
// must then have been told to play a /cast/ address of the computer without the provider's login
// and have fetched the film's bytes through it. Skipped where the system refuses a new network
// namespace.

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>

#include "e2e/e2e_app.h"
#include "e2e/phone_browser.h"
#include "e2e/provider_login.h"
#include "fakes/fake_provider.h"
#include "fakes/fake_renderer.h"
#include "support/temp_dir.h"
#include "util/http_client.h"
#include "util/json.h"

using namespace zx::e2e;

namespace {

using namespace std::chrono_literals;

// The computer's address on the test network, and the television's.
constexpr const char* kComputer = "10.77.0.1";
constexpr const char* kTelevision = "10.77.0.2";

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PhoneCastE2e : public ::testing::Test {
protected:
    // Before any thread starts: every thread and child of the test lives in the namespace.
    static void SetUpTestSuite() {
        if (::unshare(CLONE_NEWNET) != 0) return;
        // The default route only lets the program find its LAN address (the route towards the
        // internet); the veth's other end has no address and leads nowhere.
        const std::string setup = std::string("ip link set lo up && ip link add lan0 type veth peer name lan1 && ") +
                                  "ip link set lan1 up && ip link set lan0 up && ip addr add " + kComputer +
                                  "/24 dev lan0 && ip addr add " + kTelevision +
                                  "/24 dev lan0 && ip route add 224.0.0.0/4 dev lan0 && "
                                  "ip route add default dev lan0";
        s_isolated = std::system(("(" + setup + ") >/dev/null 2>&1").c_str()) == 0;
    }
    void SetUp() override {
        if (!s_isolated) GTEST_SKIP() << "no network namespace of our own: casting is not tried";
    }
    static inline bool s_isolated = false;
};

TEST_F(PhoneCastE2e, AFilmCastFromThePhonePlaysOnTheTelevisionThroughTheProxy) {
    // A short film, so that the television reads all of it.
    zx::test::FakeProvider provider(
        {.username = "zx user", .password = "p@ss/7", .size = {.films = 6}, .film_bytes = 300'000});
    ASSERT_TRUE(provider.prepare_media());
    zx::test::FakeRenderer television({.address = kTelevision, .fetch_limit = 1 << 20});

    AppOptions options;
    options.env = {{"ZX_TEST_MPV_OPTIONS", "vo=null,ao=null"}};
    auto started = E2eApp::start(options);
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;
    ASSERT_EQ(sign_in_to_provider(app, provider.server(), provider.username(), provider.password()), "") << app.log();
    auto server = enable_phone_server(app);
    ASSERT_TRUE(server) << server.error();

    zx::test::TempDir played_file;
    const PhoneRun run = run_phone_script("phone-cast.test.mjs", *server,
                                          {{"ZX_PHONE_CAST_RECORD", (played_file.path() / "cast.json").string()}});
    ASSERT_EQ(run.exit_code, 0) << run.output << "\n" << app.log();

    // SetAVTransportURI with the computer's cast address, then Play.
    const auto actions = television.actions();
    ASSERT_EQ(actions.size(), 2u) << app.log();
    EXPECT_EQ(actions[0].name, "SetAVTransportURI");
    EXPECT_EQ(actions[1].name, "Play");
    const std::string played = actions[0].current_uri;
    EXPECT_TRUE(std::regex_match(played, std::regex(std::string("http://") + kComputer + ":[0-9]+/cast/[0-9a-f]{32}")))
        << played;
    for (const std::string& secret :
         {std::string("zx user"), std::string("zx%20user"), std::string("p@ss"), std::string("p%40ss")}) {
        EXPECT_EQ(actions[0].body.find(secret), std::string::npos) << secret;
        EXPECT_EQ(played.find(secret), std::string::npos) << secret;
    }

    // The television fetched the film through that address: the bytes of a direct download.
    ASSERT_TRUE(television.wait_for_fetch(60s));
    const auto fetches = television.fetches();
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0].url, played);
    EXPECT_EQ(fetches[0].status, 200) << fetches[0].error;
    // The film the phone cast, as the page sent it: the bytes of the provider's own answer.
    auto cast = zx::parse_json(read_text(played_file.path() / "cast.json"));
    ASSERT_TRUE(cast && cast->is_object()) << run.output;
    const zx::json& stream = (*cast)["stream"];
    const std::string id =
        stream["stream_id"].is_string() ? stream["stream_id"].get<std::string>() : stream["stream_id"].dump();
    zx::HttpRequest direct;
    direct.url = provider.server() + "/movie/zx%20user/p%40ss%2F7/" + id + "." +
                 stream.value("container_extension", std::string("mp4"));
    auto film = zx::http_perform(direct);
    ASSERT_TRUE(film.ok()) << film.error.chain();
    ASSERT_EQ(film.value.status, 200) << direct.url;
    EXPECT_EQ(fetches[0].bytes, film.value.body.size());
    EXPECT_TRUE(fetches[0].body == film.value.body);
    EXPECT_EQ(app.quit(0), 0);
}

}  // namespace
