// The player's state and control routes through the program's route table (no sockets), against
// the real player: libmpv with vo=null and ao=null in a stand-in video window, and the fake
// provider's live stream where something must play.

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "fakes/fake_provider.h"
#include "player/player.h"
#include "player/video_window.h"
#include "remote/handlers/routes.h"
#include "remote/handlers/transport.h"
#include "remote/remote_support.h"
#include "shell/null_shell.h"
#include "support/app_fixture.h"

namespace zx {
namespace {

using namespace std::chrono_literals;
using test::authorized;
using V = http::verb;

// The whole answer of /api/state for a player that has played nothing. Tests compare it as one
// object, so a field added to or dropped from the route fails here as well as a changed value. The
// text fields taken from the metadata are null when unset, while videoCodec is an empty string.
const json kIdleState = {{"paused", false},      {"position", 0.0},  {"duration", 0.0},     {"active", false},
                         {"volume", 100.0},      {"videoCodec", ""}, {"videoWidth", 0},     {"videoHeight", 0},
                         {"kind", nullptr},      {"title", nullptr}, {"subtitle", nullptr}, {"epgNowTitle", nullptr},
                         {"posterUrl", nullptr}, {"hasPrev", false}, {"hasNext", false},    {"hasCatchup", false},
                         {"fullscreen", false}};

class TransportTest : public ::testing::Test {
protected:
    // The player takes the address of the window, and the router is built from a state that points
    // at fx.app, so the app gets its player and shell before the router is made.
    TransportTest() {
        window.present = true;
        PlayerOptions options;
        options.data_dir = fx.app.paths.data_dir;
        options.temp_dir = fx.app.paths.temp_dir;
        options.window = &window;
        // The null outputs of mpv drop pictures and sound, so a stream can play on a machine
        // without a display or a sound card.
        options.extra_options = {{"vo", "null"}, {"ao", "null"}};
        player = std::make_unique<Player>(std::move(options));
        fx.app.player = player.get();
        fx.app.shell = &shell;
        auto clients = std::make_shared<ClientsStore>();
        clients->file.clients.push_back(test::paired_client("c_1", test::kGoodToken));
        state = RemoteServerState{&fx.app, std::make_shared<PinStore>(), clients, 7710};
        router = std::make_unique<Router>(remote_router(state, {}));
    }
    // Takes things down in the reverse order of use: the router first, since its state refers to
    // the app, then the app's pointer to the player, then the player itself. The shell pointer is
    // cleared because fx is declared first and so destroyed last, after the shell it would still
    // point at.
    ~TransportTest() override {
        router.reset();
        fx.app.player = nullptr;
        player.reset();
        fx.app.shell = nullptr;
    }

    // Waits for the handler to finish and returns its response, so a test can check the effects on
    // the next line. The request is a parameter held here until then, so it outlives the handling.
    RemoteResponse call(RemoteRequest req) {
        return test::run_task_on(fx.runtime->executor(), router->handle(req, "127.0.0.1"));
    }
    // No body and an empty body are different requests. Without a body no content type is sent and
    // `type` is ignored, which toggle_fullscreen answers with 415; an empty string is sent with
    // its content type, and seek answers 400.
    RemoteResponse post(const std::string& path, std::optional<std::string> body = std::nullopt,
                        std::string type = "application/json") {
        if (!body) return call(authorized(V::post, path));
        return call(authorized(V::post, path, {{http::field::content_type, type}}, body));
    }
    // Uses EXPECT because the ASSERT macros need a function returning void. After an unexpected
    // status the body is still parsed, and a body that is not JSON throws, which also fails the
    // test.
    json state_now() {
        RemoteResponse res = call(authorized(V::get, "/api/state"));
        EXPECT_EQ(res.result_int(), 200);
        return json::parse(res.body());
    }

    // Members are destroyed from last to first, so the window has to stay above the player that
    // was given its address.
    test::AppFixture fx;
    NullVideoWindow window;
    NullShell shell;
    std::unique_ptr<Player> player;
    RemoteServerState state;
    std::unique_ptr<Router> router;
};

TEST_F(TransportTest, IdlePlayer) {
    EXPECT_EQ(state_now(), kIdleState);
    // Compared as text, so the order of the keys and the absence of spaces count too.
    RemoteResponse caps = call(authorized(V::get, "/api/capabilities"));
    EXPECT_EQ(caps.body(), R"({"catchup":true,"reminders":true,"recordingSchedule":true})");

    struct Step {
        const char* what;
        std::string path;
        std::optional<std::string> body;
        std::string type;
        unsigned status;
        std::string text;
    };
    const std::string shape = "Failed to deserialize the JSON body into the target type: ";
    // The steps share one player and run in this order. The first leaves a volume behind that is
    // checked after the loop; the others must leave the state as it was. An `enable` of null is
    // answered like an absent one, and even an explicit true fails while there is no engine.
    const std::vector<Step> steps = {
        {"volume above the range", "/api/control/volume", R"({"value":500})", "application/json", 204, ""},
        {"pause without a player", "/api/control/play_pause", std::nullopt, "", 500, "Lecteur non actif"},
        {"seek without a player", "/api/control/seek", R"({"delta":10})", "application/json", 500, "Lecteur non actif"},
        {"toggle without a player", "/api/control/toggle_fullscreen", "{}", "application/json", 500,
         "Lecteur non actif"},
        {"null enable", "/api/control/toggle_fullscreen", R"({"enable":null})", "application/json", 500,
         "Lecteur non actif"},
        {"enable without a player", "/api/control/toggle_fullscreen", R"({"enable":true})", "application/json", 500,
         "Lecteur non actif"},
        {"no content type", "/api/control/toggle_fullscreen", std::nullopt, "", 415,
         "Expected request with `Content-Type: application/json`"},
        {"empty body", "/api/control/seek", "", "application/json", 400, ""},
        {"delta as text", "/api/control/seek", R"({"delta":"10"})", "application/json", 422,
         shape + "invalid type: string \"10\", expected f64"},
        {"close without a player", "/api/control/close", std::nullopt, "", 204, ""},
        {"next channel", "/api/control/channel_next", std::nullopt, "", 204, ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        RemoteResponse res = s.body ? post(s.path, s.body, s.type) : post(s.path);
        EXPECT_EQ(res.result_int(), s.status);
        // Only the fixed start of a 400 answer is compared; the parser's own message after it is
        // just printed on failure.
        if (s.status == 400) {
            EXPECT_TRUE(res.body().starts_with("Failed to parse the request body as JSON: ")) << res.body();
        } else {
            EXPECT_EQ(res.body(), s.text);
        }
    }
    // The volume is remembered without an engine, clamped; nothing else changed.
    json after = kIdleState;
    // The 500 sent by the first step was cut to the upper limit, 130.
    after["volume"] = 130.0;
    EXPECT_EQ(state_now(), after);
    // The lower limit: -5 is accepted with 204 and read back as 0.
    EXPECT_EQ(post("/api/control/volume", R"({"value":-5})").result_int(), 204);
    after["volume"] = 0.0;
    EXPECT_EQ(state_now(), after);
    // The refused toggles, including the one with `enable` true, did not touch the window.
    EXPECT_FALSE(window.fullscreen);
}

TEST_F(TransportTest, ZappingRoutesEmitTheOverlayEvents) {
    for (const char* route : {"channel_prev", "channel_next", "return_live"})
        EXPECT_EQ(post(std::string("/api/control/") + route).result_int(), 204) << route;
    // The handlers ran on the fixture's runtime, so the recorded events are read under the shell's
    // lock.
    std::lock_guard lock(shell.lock);
    // Stops here on a wrong count, because the loop below indexes three entries.
    ASSERT_EQ(shell.emitted.size(), 3u);
    const std::vector<std::string> events = {"overlay-live-prev", "overlay-live-next", "overlay-live-return"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(shell.emitted[i].event, events[i]);
        EXPECT_EQ(shell.emitted[i].target, "");
        EXPECT_EQ(shell.emitted[i].payload, nullptr);
    }
}

// Calls the conversion directly with made-up values, some of which a real player would hardly
// produce on demand.
TEST_F(TransportTest, StateJsonFromMetadata) {
    PlayerState s;
    // JSON has no NaN or infinity, so position, duration and volume must come out as null when
    // they are not finite.
    s.position = std::nan("");
    s.duration = INFINITY;
    PlayerMetadata live{.kind = "live", .title = "Arte"};
    live.logo_url = "http://img/logo.png";
    live.has_next = true;
    // A copy of `live`, so it has both pictures. The poster wins when there is one; otherwise the
    // logo fills posterUrl.
    PlayerMetadata film = live;
    film.poster_url = "http://img/poster.jpg";
    EXPECT_EQ(remote_state_json(s, live, 50)["posterUrl"], "http://img/logo.png");
    EXPECT_EQ(remote_state_json(s, film, 50)["posterUrl"], "http://img/poster.jpg");
    json j = remote_state_json(s, live, NAN);
    EXPECT_EQ(j["position"], nullptr);
    EXPECT_EQ(j["duration"], nullptr);
    EXPECT_EQ(j["volume"], nullptr);
    EXPECT_EQ(j["kind"], "live");
    EXPECT_EQ(j["hasNext"], true);
    EXPECT_EQ(j["subtitle"], nullptr);
}

TEST_F(TransportTest, DrivesAPlayingStream) {
    test::FakeProvider provider;
    ASSERT_TRUE(provider.prepare_media());
    ASSERT_TRUE(player->play_url(provider.server() + "/live/demo/demo/1.ts", std::nullopt, false));
    json now;
    // Waits up to 400 times 25 ms, about 10 seconds plus the requests, for the position to move
    // past 0. The check for a number comes before get<double>, which would throw on the null sent
    // for a position that is not finite.
    for (int i = 0; i < 400; ++i) {
        now = state_now();
        if (now["active"] == true && now["position"].is_number() && now["position"].get<double>() > 0) break;
        std::this_thread::sleep_for(25ms);
    }
    ASSERT_EQ(now["active"], true);
    EXPECT_EQ(now["paused"], false);

    // The route switches the current state: paused was false just above, so one call must make it
    // true.
    EXPECT_EQ(post("/api/control/play_pause").result_int(), 204);
    EXPECT_EQ(state_now()["paused"], true);
    // The unknown field `x` is ignored rather than refused.
    EXPECT_EQ(post("/api/control/seek", R"({"delta":10,"x":1})").result_int(), 204);
    EXPECT_EQ(post("/api/control/volume", R"({"value":500})").result_int(), 204);
    EXPECT_EQ(state_now()["volume"], 130.0);

    // Kept as a starting value, since only the increase caused by the next call matters.
    const int fronted = window.fronted;
    // Without `enable` the route inverts the current state, so this enters fullscreen and brings
    // the window to the front once.
    EXPECT_EQ(post("/api/control/toggle_fullscreen", "{}").result_int(), 204);
    EXPECT_TRUE(window.fullscreen);
    EXPECT_EQ(window.fronted, fronted + 1);
    EXPECT_EQ(post("/api/control/toggle_fullscreen", R"({"enable":false})").result_int(), 204);
    EXPECT_FALSE(window.fullscreen);

    // A stopped engine is still there but plays nothing: toggling needs something playing, a
    // given state does not.
    ASSERT_TRUE(player->stop());
    RemoteResponse idle = post("/api/control/toggle_fullscreen", "{}");
    EXPECT_EQ(idle.result_int(), 500);
    EXPECT_EQ(idle.body(), "Lecteur non actif");
    EXPECT_EQ(post("/api/control/toggle_fullscreen", R"({"enable":false})").result_int(), 204);

    // Closing succeeds on a player already stopped, just as it does in IdlePlayer without an
    // engine.
    EXPECT_EQ(post("/api/control/close").result_int(), 204);
    EXPECT_EQ(state_now()["active"], false);
}

}  // namespace
}  // namespace zx
