// The engine with libmpv itself (vo=null, ao=null) through the program's commands: against the
// fake provider's live streams and against short files made with ffmpeg for the test.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "fakes/fake_provider.h"
#include "player/error_watch.h"
#include "player/log_parser.h"
#include "player/player.h"
#include "player/player_commands.h"
#include "player/test_media.h"
#include "player/video_window.h"
#include "support/app_fixture.h"
#include "support/inheriting_child.h"

namespace zx {
namespace {

using namespace std::chrono_literals;

class FakeKeepAwake final : public KeepAwake {
public:
    struct Request final : KeepAwakeRequest {
        explicit Request(std::atomic<int>& held) : held(held) { ++held; }
        ~Request() override { --held; }
        std::atomic<int>& held;
    };
    std::unique_ptr<KeepAwakeRequest> hold(const std::string& application, const std::string& reason) override {
        last_application = application;
        last_reason = reason;
        return std::make_unique<Request>(held);
    }
    std::atomic<int> held{0};
    std::string last_application, last_reason;
};

class PlayerEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_media_dir = new test::TempDir;
        auto media = test::make_test_media(*s_media_dir / "Recordings");
        ASSERT_TRUE(media) << media.error();
        s_media = *media;
        s_provider = new test::FakeProvider();
        ASSERT_TRUE(s_provider->prepare_media());
    }
    static void TearDownTestSuite() {
        delete s_provider;
        delete s_media_dir;
    }

    void SetUp() override {
        PlayerOptions options;
        options.data_dir = fx.app.paths.data_dir;
        options.temp_dir = fx.app.paths.temp_dir;
        options.recordings_dir = *s_media_dir / "Recordings";
        options.window = &window;
        options.keep_awake = &keep_awake;
        options.extra_options = {{"vo", "null"}, {"ao", "null"}};
        PlayerHooks hooks;
        hooks.start_failure_watch = [this](uint64_t generation) { watched.push_back(generation); };
        player = std::make_unique<Player>(std::move(options), std::move(hooks));
        fx.app.player = player.get();
    }
    void TearDown() override {
        fx.app.player = nullptr;
        player.reset();
    }

    static std::string live(int stream) {
        return s_provider->server() + "/live/demo/demo/" + std::to_string(stream) + ".ts";
    }
    test::Answer play(const std::string& url, const std::string& more = "") {
        started = url;
        std::string args = json{{"url", url}}.dump();
        args.pop_back();
        return fx.invoke("play_stream", args + more + "}");
    }
    json state() { return fx.invoke("player_get_state").value; }
    bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
    // Until the last start plays past `past` seconds. Until the engine has opened it, the
    // position it gives may still be the one of what played before.
    bool wait_playing(double past = 0.2) {
        return wait_until([&] {
            json s = state();
            return s["position"].is_number() && s["position"].get<double>() > past && property("path") == started;
        });
    }
    // Until the engine has ended the start whose log begins at `from`: it logs the end and goes
    // idle, which is what the failure watch reads.
    bool wait_ended(uint64_t from, std::chrono::milliseconds timeout = 15s) {
        return wait_until(
            [&] {
                auto text = read_log_since(player->log_path(), from, 1 << 20);
                return text && text->find("[cplayer] finished playback") != std::string::npos &&
                       property("idle-active") == "yes";
            },
            timeout);
    }
    std::string property(const std::string& name) {
        std::string out = "<none>";
        player->with_engine([&](MpvHandle* mpv) {
            if (!mpv) return;
            auto v = mpv->get_string(name);
            out = v ? *v : "<" + v.error() + ">";
        });
        return out;
    }

    static test::TempDir* s_media_dir;
    static test::TestMedia s_media;
    static test::FakeProvider* s_provider;

    test::AppFixture fx{register_player_commands};
    NullVideoWindow window;
    FakeKeepAwake keep_awake;
    std::vector<uint64_t> watched;
    std::unique_ptr<Player> player;
    std::string started;  // the address of the last start
};

test::TempDir* PlayerEngineTest::s_media_dir = nullptr;
test::TestMedia PlayerEngineTest::s_media;
test::FakeProvider* PlayerEngineTest::s_provider = nullptr;

TEST_F(PlayerEngineTest, WithoutAnInstance) {
    const std::pair<const char*, const char*> refused[] = {
        {"stop_playback", "{}"},
        {"toggle_pause", "{}"},
        {"player_restart", "{}"},
        {"player_seek_absolute", R"({"position":10})"},
        {"player_seek_relative", R"({"delta":-5})"},
        {"player_set_fullscreen", R"({"enable":true})"},
        {"player_set_audio_track", R"({"id":1})"},
        {"player_set_subtitle_track", "{}"},
    };
    for (const auto& [command, args] : refused) {
        auto a = fx.invoke(command, args);
        EXPECT_FALSE(a.ok) << command;
        EXPECT_EQ(a.error, "Lecteur non actif") << command;
    }
    // The fullscreen request is recorded even though it failed.
    EXPECT_TRUE(player->fullscreen_pending());
    EXPECT_EQ(state(), json::parse(
                           R"({"paused":false,"position":0.0,"duration":0.0,"active":false,"fullscreen":false,
        "videoWidth":0,"videoHeight":0,"videoFps":0.0,"videoCodec":"","audioChannels":""})"));
    EXPECT_EQ(fx.invoke("player_get_tracks").value,
              json::parse(R"({"audio":[],"subtitle":[],"subtitleEnabled":false})"));
    EXPECT_EQ(fx.invoke("player_get_volume").value, json(100.0));
    auto closed = fx.invoke("close_player");
    EXPECT_TRUE(closed.ok) << closed.error;
    EXPECT_EQ(window.hidden, 1);
    EXPECT_EQ(player->generation(), 1u);
}

TEST_F(PlayerEngineTest, PlaysALiveStreamAndClosesIt) {
    auto a = play(live(1));
    ASSERT_TRUE(a.ok) << a.error;
    // The start answers its generation, which every event about its playback names.
    EXPECT_EQ(a.value, json({{"generation", 1}}));
    ASSERT_TRUE(wait_playing());
    json s = state();
    EXPECT_TRUE(s["active"].get<bool>());
    EXPECT_FALSE(s["paused"].get<bool>());
    EXPECT_EQ(s["videoWidth"], 640);
    EXPECT_EQ(s["videoHeight"], 360);
    EXPECT_EQ(s["videoCodec"], "H.264");
    EXPECT_EQ(s["audioChannels"], "MONO");
    EXPECT_NEAR(s["videoFps"].get<double>(), 25.0, 0.01);
    // The engine's controls bar never shows the address, which carries the login.
    EXPECT_EQ(property("media-title"), window.title());
    EXPECT_EQ(player->generation(), 1u);
    EXPECT_EQ(watched, std::vector<uint64_t>{1});
    EXPECT_EQ(player->last_url(), live(1));
    EXPECT_EQ(keep_awake.held, 1);
    EXPECT_EQ(keep_awake.last_reason, "Video playback");
    EXPECT_EQ(window.fronted, 1);

    // Pause and seek act on the playing stream.
    ASSERT_TRUE(fx.invoke("toggle_pause").ok);
    EXPECT_TRUE(state()["paused"].get<bool>());
    ASSERT_TRUE(fx.invoke("toggle_pause").ok);
    EXPECT_FALSE(state()["paused"].get<bool>());

    // A second start reuses the living instance: a property set on it survives the zap.
    player->with_engine([](MpvHandle* mpv) { ASSERT_TRUE(mpv && mpv->set_double("speed", 1.5)); });
    EXPECT_EQ(play(live(2)).value, json({{"generation", 2}}));
    EXPECT_EQ(property("speed"), "1.500000");
    EXPECT_EQ(player->generation(), 2u);
    EXPECT_EQ(watched, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(keep_awake.held, 1);

    ASSERT_TRUE(fx.invoke("close_player").ok);
    EXPECT_EQ(player->generation(), 3u);
    EXPECT_EQ(keep_awake.held, 0);
    EXPECT_EQ(player->last_url(), std::nullopt);
    EXPECT_FALSE(state()["active"].get<bool>());
    EXPECT_EQ(fx.invoke("toggle_pause").error, "Lecteur non actif");

    // The engine log is the owner's alone, in the owner's private folder.
    struct stat st {};
    ASSERT_EQ(::stat((fx.app.paths.temp_dir / kPlayerLogName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(fx.app.paths.temp_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The engine's log is written without the provider's login, in whichever form an address
// carries it, and still reads back; no child started while the engine runs holds the file.
TEST_F(PlayerEngineTest, TheEngineLogHoldsNoLoginAndNoChildInheritsIt) {
    test::FakeProviderOptions account;
    account.username = "viewer.9431";
    account.password = "Pa$s w0rd!";
    test::FakeProvider provider(account);
    ASSERT_TRUE(provider.prepare_media());
    const std::string user = "viewer.9431", pass = "Pa%24s%20w0rd%21";
    const std::string base = provider.server();
    // Two that play, then three the provider refuses, whose address the engine names in its
    // errors: the short live form, the catch-up query, a login in the address's user part.
    ASSERT_TRUE(play(base + "/live/" + user + "/" + pass + "/1.ts").ok);
    ASSERT_TRUE(wait_playing());
    ASSERT_TRUE(play(base + "/live/" + user + "/" + pass + "/2.m3u8").ok);
    ASSERT_TRUE(wait_playing());
    const std::string host = base.substr(std::string("http://").size());
    for (const std::string& refused : {base + "/" + user + "/" + pass + "/3",
                                       base + "/streaming/timeshift.php?username=" + user + "&password=" + pass +
                                           "&stream=1&start=1999-01-01:00-00&duration=5",
                                       "http://" + user + ":" + pass + "@" + host + "/nothing/here.ts"}) {
        SCOPED_TRACE(refused);
        ASSERT_TRUE(play(refused).ok);
        ASSERT_TRUE(wait_ended(player->log_offset_at_start()));
    }

    test::InheritingChild child;
    ASSERT_TRUE(child.started());
    const std::string log = (fx.app.paths.temp_dir / kPlayerLogName).string();
    for (const auto& held : child.held()) EXPECT_NE(held, log);

    std::ifstream in(log, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    for (const char* secret : {"viewer.9431", "Pa%24s", "Pa$s", "w0rd"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " dans :\n" << text;
    }
    // The addresses are there, masked, with the lines the failure watch reads.
    EXPECT_NE(text.find("/live/.../.../1.ts"), std::string::npos);
    EXPECT_NE(text.find("[cplayer] Opening done: "), std::string::npos);
    EXPECT_NE(text.find("username=***&password=***"), std::string::npos);
}

TEST_F(PlayerEngineTest, FullscreenIsTheWindowsAndOnlyEnteredOnRequest) {
    ASSERT_TRUE(play(live(1), R"(,"fullscreen":true)").ok);
    EXPECT_TRUE(window.fullscreen);
    EXPECT_TRUE(player->fullscreen_pending());
    EXPECT_TRUE(state()["fullscreen"].get<bool>());
    // Absent or false: fullscreen is left as it is.
    ASSERT_TRUE(play(live(2), R"(,"fullscreen":null)").ok);
    EXPECT_TRUE(window.fullscreen);
    EXPECT_FALSE(player->fullscreen_pending());
    ASSERT_TRUE(fx.invoke("player_set_fullscreen", R"({"enable":false})").ok);
    EXPECT_FALSE(state()["fullscreen"].get<bool>());
    ASSERT_TRUE(fx.invoke("player_set_fullscreen", R"({"enable":true})").ok);
    ASSERT_TRUE(fx.invoke("close_player").ok);
    EXPECT_FALSE(window.fullscreen);
}

TEST_F(PlayerEngineTest, StartPositionAndRecordingsFolder) {
    struct Case {
        std::string address;
        const char* start;
        double at_least, below;
    };
    const Case cases[] = {
        {s_media.ts.string(), R"(,"startSeconds":4.5)", 4.4, 8},
        {"file://" + s_media.ts.string(), R"(,"startSeconds":0)", 0, 3},
        {s_media.ts.string(), R"(,"startSeconds":-3)", 0, 3},
    };
    for (const auto& c : cases) {
        // Loading is asynchronous: a fresh engine for each case, so that no position of the
        // previous file is read.
        ASSERT_TRUE(fx.invoke("close_player").ok);
        auto a = play(c.address, c.start);
        ASSERT_TRUE(a.ok) << a.error;
        double first = -1;
        ASSERT_TRUE(wait_until([&] {
            json s = state();
            if (!s["position"].is_number() || s["videoWidth"] == 0) return false;
            first = s["position"].get<double>();
            return true;
        })) << c.address;
        EXPECT_GE(first, c.at_least) << c.address << c.start;
        EXPECT_LT(first, c.below) << c.address << c.start;
    }
}

TEST_F(PlayerEngineTest, RefusedAddressesNeverReachTheEngine) {
    const std::vector<std::string> refused = {"lavfi:testsrc", "av://lavfi:sine", "file:///etc/hostname",
                                              "/etc/hostname", "concat:" + s_media.ts.string()};
    for (const auto& address : refused) {
        auto a = play(address);
        EXPECT_FALSE(a.ok) << address;
        EXPECT_EQ(a.error, "Adresse de lecture refusée : seuls les flux http(s) et les enregistrements sont lus");
    }
    EXPECT_EQ(property("mpv-version"), "<none>");
    EXPECT_EQ(player->generation(), 0u);
    EXPECT_EQ(player->last_url(), std::nullopt);
}

TEST_F(PlayerEngineTest, VolumeIsClampedAndRemembered) {
    EXPECT_TRUE(fx.invoke("player_set_volume", R"({"volume":150})").ok);
    EXPECT_EQ(fx.invoke("player_get_volume").value, json(130.0));
    ASSERT_TRUE(play(live(1)).ok);
    EXPECT_EQ(fx.invoke("player_get_volume").value, json(130.0));
    EXPECT_TRUE(fx.invoke("player_set_volume", R"({"volume":-5})").ok);
    EXPECT_EQ(property("volume"), "0.000000");
    auto refused = player->volume_apply(std::nan(""));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Volume invalide");
    EXPECT_EQ(property("volume"), "0.000000");
    EXPECT_TRUE(fx.invoke("player_set_volume", R"({"volume":55.5})").ok);
    // A new instance starts at the remembered volume.
    ASSERT_TRUE(fx.invoke("close_player").ok);
    EXPECT_EQ(fx.invoke("player_get_volume").value, json(55.5));
    ASSERT_TRUE(play(live(1)).ok);
    EXPECT_EQ(property("volume"), "55.500000");
}

TEST_F(PlayerEngineTest, AudioPresetsSetChannelsAndFilters) {
    ASSERT_TRUE(play(live(1)).ok);
    struct Case {
        const char* preset;
        const char* channels;
        const char* filter;  // part of "af", "" for none
    };
    const Case cases[] = {
        {"night", "stereo", "dynaudnorm"}, {"stereo", "stereo", ""},   {"cinematic", "auto-safe", "extrastereo"},
        {"auto", "auto-safe", ""},         {"Night", "auto-safe", ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(fx.invoke("player_set_audio_preset", json{{"preset", c.preset}}.dump()).ok);
        EXPECT_EQ(property("audio-channels"), c.channels) << c.preset;
        const std::string af = property("af");
        if (*c.filter) {
            EXPECT_NE(af.find(c.filter), std::string::npos) << c.preset << ": " << af;
        } else {
            EXPECT_EQ(af, "") << c.preset;
        }
    }
    // The preset is remembered for the next instance.
    ASSERT_TRUE(fx.invoke("player_set_audio_preset", R"({"preset":"night"})").ok);
    ASSERT_TRUE(fx.invoke("close_player").ok);
    ASSERT_TRUE(play(live(1)).ok);
    EXPECT_NE(property("af").find("dynaudnorm"), std::string::npos);
}

TEST_F(PlayerEngineTest, TracksAreListedAndChosen) {
    ASSERT_TRUE(play(s_media.mkv.string()).ok);
    // The list is known once the file is open, the choice of tracks once it plays.
    ASSERT_TRUE(wait_playing(0.1));
    json tracks;
    ASSERT_TRUE(wait_until([&] {
        tracks = fx.invoke("player_get_tracks").value;
        return tracks["audio"].size() == 2 && tracks["subtitle"].size() == 1;
    })) << tracks.dump();
    EXPECT_EQ(tracks["audio"][0], json::parse(R"({"id":1,"kind":"audio","title":"","lang":"eng","codec":"AAC",
        "channels":2,"selected":true,"default":true,"external":false})"));
    EXPECT_EQ(tracks["audio"][1]["lang"], "fra");
    EXPECT_EQ(tracks["audio"][1]["title"], "Commentaire");
    EXPECT_EQ(tracks["audio"][1]["channels"], 1);
    EXPECT_EQ(tracks["audio"][1]["selected"], false);
    EXPECT_EQ(tracks["subtitle"][0]["kind"], "sub");
    EXPECT_EQ(tracks["subtitle"][0]["codec"], "SUBRIP");
    EXPECT_EQ(tracks["subtitle"][0]["channels"], nullptr);
    EXPECT_FALSE(tracks["subtitleEnabled"].get<bool>());

    ASSERT_TRUE(fx.invoke("player_set_audio_track", R"({"id":2})").ok);
    ASSERT_TRUE(fx.invoke("player_set_subtitle_track", R"({"id":1})").ok);
    tracks = fx.invoke("player_get_tracks").value;
    EXPECT_TRUE(tracks["audio"][1]["selected"].get<bool>());
    EXPECT_TRUE(tracks["subtitleEnabled"].get<bool>());
    // Without an id, subtitles go off.
    ASSERT_TRUE(fx.invoke("player_set_subtitle_track", R"({"id":null})").ok);
    EXPECT_EQ(property("sid"), "no");
    EXPECT_FALSE(fx.invoke("player_get_tracks").value["subtitleEnabled"].get<bool>());
    ASSERT_TRUE(fx.invoke("player_set_audio_track", "{}").ok);
    EXPECT_EQ(property("aid"), "no");
}

TEST_F(PlayerEngineTest, CompatibilityChangesReachTheEngineTheProviderAndTheFile) {
    auto agents_of = [&](const std::string& path) {
        std::vector<std::string> out;
        for (const auto& r : s_provider->requests())
            if (r.path == path) out.push_back(r.header("User-Agent"));
        return out;
    };
    ASSERT_TRUE(play(live(7)).ok);
    ASSERT_TRUE(wait_until([&] { return !agents_of("/live/demo/demo/7.ts").empty(); }));
    EXPECT_EQ(agents_of("/live/demo/demo/7.ts").front(), kDefaultPlayerUserAgent);

    auto refused = fx.invoke("player_compat_set_user_agent", R"({"preset":"VLC"})");
    EXPECT_EQ(refused.error, "Preset inconnu : VLC");
    ASSERT_TRUE(fx.invoke("player_compat_set_user_agent", R"({"preset":"kodi"})").ok);
    const std::string kodi(player_user_agent_for_preset("kodi"));
    EXPECT_EQ(property("user-agent"), kodi);
    ASSERT_TRUE(play(live(8)).ok);
    ASSERT_TRUE(wait_until([&] { return !agents_of("/live/demo/demo/8.ts").empty(); }));
    EXPECT_EQ(agents_of("/live/demo/demo/8.ts").front(), kodi);

    ASSERT_TRUE(fx.invoke("player_compat_set_hwdec", R"({"hwdecDisabled":true})").ok);
    EXPECT_EQ(property("hwdec"), "no");
    EXPECT_EQ(fx.invoke("player_compat_get").value, json::parse(R"({"hwdecDisabled":true,"userAgentPreset":"kodi"})"));
    EXPECT_EQ(test::read_file(fx.app.paths.data_dir / "compat.json"),
              "{\n  \"hwdecDisabled\": true,\n  \"userAgentPreset\": \"kodi\"\n}");
    // A new engine starts with what the settings say.
    ASSERT_TRUE(fx.invoke("close_player").ok);
    ASSERT_TRUE(play(live(8)).ok);
    EXPECT_EQ(property("hwdec"), "no");
    EXPECT_EQ(property("user-agent"), kodi);
}

}  // namespace
}  // namespace zx

namespace zx {
namespace {

// The failure watch checked at once instead of after its delay; emitted events are kept.
struct WatchProbe {
    explicit WatchProbe(Player& player)
        : watch(player, player.failures(),
                FailureWatchHooks{[this](const std::string& e, const json& p) { events.emplace_back(e, p); },
                                  {},
                                  [] { return uint64_t{1'700'000'000}; }}) {}
    FailureWatch watch;
    std::vector<std::pair<std::string, json>> events;
};

TEST_F(PlayerEngineTest, FailureWatchRecordsAFailedStart) {
    WatchProbe probe(*player);
    // An earlier start's cause in the same log must not decide.
    ASSERT_TRUE(play(s_provider->server() + "/status/511/live/demo/demo/1.ts").ok);
    ASSERT_TRUE(wait_ended(player->log_offset_at_start()));
    ASSERT_TRUE(play(s_provider->server() + "/status/404/live/demo/demo/1.ts").ok);
    ASSERT_TRUE(wait_ended(player->log_offset_at_start()));
    auto failure = probe.watch.check(player->generation());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure_kind_value(failure->kind), "http_4xx");
    EXPECT_EQ(failure->http_status, 404);
    EXPECT_EQ(failure->sanitized_excerpt.find("/demo/demo/"), std::string::npos) << failure->sanitized_excerpt;
    ASSERT_EQ(probe.events.size(), 1u);
    EXPECT_EQ(probe.events[0].first, "mpv-playback-failure");
    EXPECT_EQ(probe.events[0].second["kind"], "http_4xx");
    EXPECT_EQ(probe.events[0].second["afterStart"], false);
    EXPECT_EQ(fx.invoke("player_get_last_failure").value["httpStatus"], 404);
    EXPECT_EQ(fx.invoke("player_get_failure_history").value.size(), 1u);
    const json log = fx.invoke("player_get_mpv_log", R"({"maxBytes":100000})").value;
    EXPECT_NE(log.get<std::string>().find("/live/.../.../1.ts"), std::string::npos);
    EXPECT_EQ(log.get<std::string>().find("/demo/demo/"), std::string::npos);
    // A new start empties the last failure.
    ASSERT_TRUE(play(live(1)).ok);
    EXPECT_TRUE(fx.invoke("player_get_last_failure").value.is_null());
}

// A loopback port whose queue of connections waiting to be accepted is full (one held by the
// test, backlog 0): the kernel drops any further connection attempt, which is never accepted.
class FullListenQueue {
public:
    FullListenQueue() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listener, 0) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        m_held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(m_held, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) m_port = 0;
    }
    ~FullListenQueue() {
        ::close(m_held);
        ::close(m_listener);
    }
    unsigned short port() const { return m_port; }

private:
    int m_listener = -1, m_held = -1;
    unsigned short m_port = 0;
};

// Failures the fake provider's routes do not make, classified from what the engine wrote for
// them. With ZX_KEEP_ENGINE_LOGS set to a folder, each start's log is kept there.
TEST_F(PlayerEngineTest, FailureWatchClassifiesTheEnginesOwnLogs) {
    using K = PlaybackFailureKind;
    test::TestServer server;
    server.route("/auth/live/demo/demo/1.ts",
                 test::TestResponse{.status = 401,
                                    .headers = {{"WWW-Authenticate", "Basic realm=\"iptv\""}},
                                    .body = "Unauthorized",
                                    .content_type = "text/html"});
    // The first packets of a stream, then the connection closes.
    const std::string head = test::read_file(s_media.ts).substr(0, 188 * 6);
    server.route("/truncated/live/demo/demo/1.ts", [head](const test::TestRequest&) {
        test::TestResponse r{.content_type = "video/mp2t"};
        r.stream = [head, sent = false](std::string& piece) mutable {
            if (sent) return false;
            piece = head;
            sent = true;
            return true;
        };
        return r;
    });
    // A live stream the server cuts after its first 20 packets: it starts, then nothing comes.
    const std::string first_packets = test::read_file(s_media.ts).substr(0, 188 * 20);
    server.route("/cut/live/demo/demo/1.ts", [first_packets](const test::TestRequest&) {
        test::TestResponse r{.content_type = "video/mp2t"};
        r.stream = [first_packets, sent = false](std::string& piece) mutable {
            if (sent) return false;
            piece = first_packets;
            sent = true;
            return true;
        };
        return r;
    });
    FullListenQueue full;
    ASSERT_NE(full.port(), 0);
    struct Case {
        std::string name, url;
        K kind;
        std::optional<uint16_t> status;
    };
    const std::vector<Case> cases = {
        {"401-auth", server.base_url() + "/auth/live/demo/demo/1.ts", K::Http4xx, 401},
        {"truncated", server.base_url() + "/truncated/live/demo/demo/1.ts", K::NoData, std::nullopt},
        {"cut", server.base_url() + "/cut/live/demo/demo/1.ts", K::NoData, std::nullopt},
        {"never-accepted", "http://127.0.0.1:" + std::to_string(full.port()) + "/live/demo/demo/1.ts",
         K::ConnectionTimeout, std::nullopt},
    };
    const char* keep = std::getenv("ZX_KEEP_ENGINE_LOGS");
    WatchProbe probe(*player);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(play(c.url).ok);
        const uint64_t from = player->log_offset_at_start();
        // The watch looks once the engine has seen the stream end (the opening that never
        // succeeds ends after the engine's whole network time-out).
        ASSERT_TRUE(wait_ended(from, std::chrono::seconds(kEngineNetworkTimeoutSecs) + 30s));
        auto failure = probe.watch.check(player->generation());
        if (keep)
            std::ofstream(std::filesystem::path(keep) / (c.name + ".log"))
                << *read_log_since(player->log_path(), from, 1 << 20);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure_kind_value(failure->kind), failure_kind_value(c.kind)) << failure->sanitized_excerpt;
        EXPECT_EQ(failure->http_status, c.status);
    }
}

TEST_F(PlayerEngineTest, FailureWatchLooksOnlyOnceItsDelayHasPassed) {
    WatchProbe probe(*player);
    ASSERT_TRUE(play(s_provider->server() + "/status/404/live/demo/demo/1.ts").ok);
    const uint64_t from = player->log_offset_at_start();
    const size_t asleep = fx.clock->sleepers();
    fx.runtime->spawn(failure_watch_task(*fx.runtime, probe.watch, player->generation()));
    ASSERT_TRUE(wait_until([&] { return fx.clock->sleepers() == asleep + 1; }));
    // The start has failed long before the delay ends; the watch still waits for it.
    ASSERT_TRUE(wait_ended(from));
    // The delay the users are promised, written out here rather than taken from the code.
    fx.clock->advance(8s - 1ms);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(fx.invoke("player_get_failure_history").value.empty());
    fx.clock->advance(1ms);
    ASSERT_TRUE(wait_until([&] { return !fx.invoke("player_get_failure_history").value.empty(); }));
    EXPECT_EQ(fx.invoke("player_get_last_failure").value["kind"], "http_4xx");
}

TEST_F(PlayerEngineTest, FailureWatchIgnoresStopReplaceAndNormalEnd) {
    WatchProbe probe(*player);
    const std::string failing = s_provider->server() + "/status/404/live/demo/demo/1.ts";
    // Stopped by the user.
    ASSERT_TRUE(play(failing).ok);
    uint64_t generation = player->generation();
    ASSERT_TRUE(fx.invoke("stop_playback").ok);
    ASSERT_TRUE(wait_until([&] { return property("idle-active") == "yes"; }));
    EXPECT_FALSE(probe.watch.check(generation));
    // Replaced by another start, once the first one has failed.
    ASSERT_TRUE(play(failing).ok);
    generation = player->generation();
    ASSERT_TRUE(wait_ended(player->log_offset_at_start()));
    ASSERT_TRUE(play(failing).ok);
    EXPECT_FALSE(probe.watch.check(generation));
    // A film that played to its end: the player closes as the user's close button closes it.
    ASSERT_TRUE(play(s_media.ts.string(), R"(,"startSeconds":7.2)").ok);
    generation = player->generation();
    ASSERT_TRUE(wait_until([&] { return property("idle-active") == "yes"; }));
    EXPECT_FALSE(probe.watch.check(generation));
    ASSERT_EQ(probe.events.size(), 1u);
    EXPECT_EQ(probe.events[0].first, "overlay-close-player");
    EXPECT_EQ(probe.events[0].second, zx::json({{"ended", true}, {"generation", generation}}));
    EXPECT_TRUE(fx.invoke("player_get_failure_history").value.empty());
}

// A start that plays tells the pages which server answered, by its origin alone; a recording
// played from disk names none.
TEST_F(PlayerEngineTest, FailureWatchTellsWhichServerAStartThatPlaysCameFrom) {
    WatchProbe probe(*player);
    ASSERT_TRUE(play(live(1)).ok);
    ASSERT_TRUE(wait_playing());
    EXPECT_FALSE(probe.watch.check(player->generation()));
    ASSERT_EQ(probe.events.size(), 1u);
    EXPECT_EQ(probe.events[0].first, "mpv-playback-started");
    EXPECT_EQ(probe.events[0].second, json({{"origin", s_provider->server()}, {"generation", player->generation()}}));

    probe.events.clear();
    ASSERT_TRUE(play(s_media.ts.string()).ok);
    ASSERT_TRUE(wait_playing());
    EXPECT_FALSE(probe.watch.check(player->generation()));
    EXPECT_TRUE(probe.events.empty());
}

// Zapping from a channel that plays onto one that fails: the engine ends the old stream after
// the new start began, and that end is not the new start's own.
TEST_F(PlayerEngineTest, FailureWatchSeesAZapOntoADeadChannel) {
    WatchProbe probe(*player);
    ASSERT_TRUE(play(live(1)).ok);
    ASSERT_TRUE(wait_playing());
    ASSERT_TRUE(play(s_provider->server() + "/status/404/live/demo/demo/2.ts").ok);
    const uint64_t generation = player->generation();
    const uint64_t from = player->log_offset_at_start();
    ASSERT_TRUE(wait_until([&] {
        auto text = read_log_since(player->log_path(), from, 1 << 20);
        return text && text->find("[cplayer] finished playback, loading failed") != std::string::npos &&
               property("idle-active") == "yes";
    }));
    auto failure = probe.watch.check(generation);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure_kind_value(failure->kind), "http_4xx");
    EXPECT_EQ(failure->http_status, 404);
}

// A start that played is followed until it ends: a live stream whose server goes away and a
// film cut before its end are failures, told as at the first look; a film that reaches its end
// closes the player as the user's close button does.
TEST_F(PlayerEngineTest, FailureWatchFollowsWhatPlayedToItsEnd) {
    const std::string clip = test::read_file(s_media.ts);
    auto gone = std::make_shared<std::atomic<bool>>(false);
    test::TestServer server;
    // The whole clip at once, then the connection stays open until the server goes away.
    server.route("/live/demo/demo/1.ts", [clip, gone](const test::TestRequest&) {
        test::TestResponse r{.content_type = "video/mp2t"};
        r.stream = [clip, gone, sent = false](std::string& piece) mutable {
            if (*gone) return false;
            if (!sent) piece = clip;
            sent = true;
            return true;
        };
        return r;
    });
    // A live channel whose server ends it as a file ends: the engine sees a whole stream.
    server.route("/live/demo/demo/2.ts", test::TestResponse{.body = clip, .content_type = "video/mp2t"});
    // A film whose connection closes half-way through the length it announced.
    server.route("/movie/demo/demo/5.ts", [clip](const test::TestRequest&) {
        test::TestResponse r{.headers = {{"Content-Length", std::to_string(clip.size())}},
                             .content_type = "video/mp2t"};
        r.stream = [half = clip.substr(0, clip.size() / 2 / 188 * 188), sent = false](std::string& piece) mutable {
            if (sent) return false;
            piece = half;
            sent = true;
            return true;
        };
        return r;
    });
    struct Case {
        std::string name, url, kind, more;
        bool cut_server;  // the server goes away once the stream plays
        bool failure;     // else the player is closed
    };
    const std::vector<Case> cases = {
        {"live-server-gone", server.base_url() + "/live/demo/demo/1.ts", "live", "", true, true},
        {"live-ended", server.base_url() + "/live/demo/demo/2.ts", "live", R"(,"startSeconds":5.5)", false, true},
        {"film-cut", server.base_url() + "/movie/demo/demo/5.ts", "movie", "", false, true},
        {"film-end", s_media.ts.string(), "movie", R"(,"startSeconds":5.5)", false, false},
        {"episode-end", s_media.ts.string(), "series", R"(,"startSeconds":5.5)", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WatchProbe probe(*player);
        *gone = false;
        ASSERT_TRUE(play(c.url, c.more).ok);
        ASSERT_TRUE(player->chrome().show_overlay(PlayerMetadata{.kind = c.kind, .title = "Titre"}));
        const uint64_t generation = player->generation();
        ASSERT_TRUE(wait_playing());
        FailureWatch::Follow follow;
        auto now = 100s;
        EXPECT_FALSE(probe.watch.follow(generation, follow, now));
        EXPECT_FALSE(follow.done);
        *gone = c.cut_server;
        ASSERT_TRUE(wait_until([&] {
            // The last position seen playing is what tells an end from a cut.
            (void)probe.watch.follow(generation, follow, now += 1s);
            return follow.done;
        }));
        auto history = fx.invoke("player_get_failure_history").value;
        if (c.failure) {
            ASSERT_EQ(probe.events.size(), 1u);
            EXPECT_EQ(probe.events[0].first, "mpv-playback-failure");
            // It had played: the pages tell a lost stream, not a start that failed.
            EXPECT_EQ(probe.events[0].second["afterStart"], true);
            EXPECT_EQ(history.size(), 1u);
            // The event names the start it is about; the record is the failure alone.
            json told = probe.events[0].second;
            EXPECT_EQ(told["generation"], generation);
            told.erase("generation");
            EXPECT_EQ(fx.invoke("player_get_last_failure").value, told);
        } else {
            ASSERT_EQ(probe.events.size(), 1u);
            EXPECT_EQ(probe.events[0].first, "overlay-close-player");
            EXPECT_EQ(probe.events[0].second, json({{"ended", true}, {"generation", generation}}));
            EXPECT_TRUE(history.empty());
        }
        ASSERT_TRUE(fx.invoke("player_clear_failure_history").ok);
    }
}

// A stream that plays, then waits for data without the user pausing it, fails once it has waited
// for the stall limit; a pause by the user is no stall.
TEST_F(PlayerEngineTest, FailureWatchReportsAStallAfterFifteenSeconds) {
    const std::string clip = test::read_file(s_media.ts);
    test::TestServer server;
    // Two seconds of the clip, then a trickle far slower than the picture needs: the connection
    // lives on, the engine waits for data.
    server.route("/live/demo/demo/1.ts", [clip](const test::TestRequest&) {
        test::TestResponse r{.content_type = "video/mp2t", .chunk_delay = 200ms};
        r.stream = [clip, at = size_t{0}](std::string& piece) mutable {
            const size_t n = at == 0 ? clip.size() / 4 / 188 * 188 : 188;
            piece = clip.substr(at, n);
            at = std::min(clip.size(), at + n);
            return true;
        };
        return r;
    });
    WatchProbe probe(*player);
    ASSERT_TRUE(play(live(1)).ok);
    ASSERT_TRUE(player->chrome().show_overlay(PlayerMetadata{.kind = "live", .title = "Chaîne"}));
    ASSERT_TRUE(wait_playing());
    // Paused by the user: however long, no failure.
    ASSERT_TRUE(fx.invoke("toggle_pause").ok);
    FailureWatch::Follow paused;
    for (auto t : {0s, 10s, 20s, 60s}) EXPECT_FALSE(probe.watch.follow(player->generation(), paused, t));
    EXPECT_FALSE(paused.done);
    ASSERT_TRUE(fx.invoke("toggle_pause").ok);

    ASSERT_TRUE(play(server.base_url() + "/live/demo/demo/1.ts").ok);
    const uint64_t generation = player->generation();
    ASSERT_TRUE(wait_playing(0.1));
    ASSERT_TRUE(wait_until([&] { return property("core-idle") == "yes" && property("pause") == "no"; }, 20s));
    FailureWatch::Follow follow;
    // The stall limit users are promised, written out here rather than taken from the code.
    for (std::chrono::milliseconds t : {200000ms, 205000ms, 215000ms - 1ms})
        EXPECT_FALSE(probe.watch.follow(generation, follow, t));
    EXPECT_TRUE(probe.events.empty());
    auto failure = probe.watch.follow(generation, follow, 215s);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(follow.done);
    ASSERT_EQ(probe.events.size(), 1u);
    EXPECT_EQ(probe.events[0].first, "mpv-playback-failure");
    EXPECT_EQ(probe.events[0].second["afterStart"], true);
    EXPECT_EQ(fx.invoke("player_get_failure_history").value.size(), 1u);
}

// Every input the engine binds to quitting stops playback instead, and an engine that quit all
// the same is noticed: the next start makes a new one, which plays.
TEST_F(PlayerEngineTest, QuittingInputsStopAndAQuitEngineIsReplaced) {
    for (const char* key : {"q", "Q", "ctrl+w", "STOP", "POWER", "CLOSE_WIN"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(play(live(1)).ok);
        ASSERT_TRUE(wait_playing());
        player->with_engine([&](MpvHandle* mpv) { ASSERT_TRUE(mpv->command({"keypress", key}).ok()); });
        EXPECT_TRUE(wait_until([&] { return property("idle-active") == "yes"; }));
    }
    player->with_engine([](MpvHandle* mpv) { (void)mpv->command({"quit"}); });
    ASSERT_TRUE(wait_until([&] {
        bool down = false;
        player->with_engine([&](MpvHandle* mpv) { down = mpv && mpv->has_shut_down(); });
        return down;
    }));
    ASSERT_TRUE(play(live(1)).ok);
    EXPECT_TRUE(wait_playing());
}

TEST_F(PlayerEngineTest, RecordingOfThePlayingStream) {
    const std::filesystem::path folder = fx.app.paths.data_dir / "Recordings";
    auto index = [&] {
        const auto path = fx.app.paths.data_dir / "recordings.json";
        return std::filesystem::exists(path) ? json::parse(test::read_file(path))["sessions"] : json::array();
    };
    EXPECT_EQ(fx.invoke("player_rec_start", R"({"channelName":"   "})").error, "Nom de chaîne manquant");
    EXPECT_EQ(fx.invoke("player_rec_start", R"({"channelName":"Canal"})").error, "Lecteur non actif");
    ASSERT_TRUE(play(live(1)).ok);
    ASSERT_TRUE(wait_playing());
    auto started = fx.invoke("player_rec_start", R"({"channelName":"Canal Été 1","streamId":7})");
    ASSERT_TRUE(started.ok) << started.error;
    EXPECT_EQ(fx.invoke("player_rec_start", R"({"channelName":"Autre"})").error, "Un enregistrement est déjà en cours");
    EXPECT_EQ(fx.invoke("player_rec_status").value, started.value);
    // The index gives whole seconds of the wall clock: a recording of one second at least, with
    // the stream's packets in it.
    const auto recording = folder / started.value["fileName"].get<std::string>();
    const auto recording_since = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] {
        std::error_code error;
        return std::chrono::steady_clock::now() - recording_since >= 1s &&
               std::filesystem::file_size(recording, error) >= 188 * 100 && !error;
    }));

    // A new start of playback ends the recording: the whole file is indexed and reads as MPEG-TS.
    ASSERT_TRUE(play(live(2)).ok);
    EXPECT_TRUE(fx.invoke("player_rec_status").value.is_null());
    const std::string file_name = started.value["fileName"];
    const auto recorded = folder / file_name;
    ASSERT_TRUE(std::filesystem::exists(recorded));
    json entries = index();
    ASSERT_EQ(entries.size(), 1u) << entries.dump();
    EXPECT_EQ(entries[0]["fileName"], file_name);
    EXPECT_EQ(entries[0]["channelName"], "Canal Été 1");
    EXPECT_EQ(entries[0]["streamId"], 7);
    EXPECT_EQ(entries[0]["id"], started.value["id"]);
    EXPECT_GE(entries[0]["durationSecs"].get<double>(), 1.0);
    EXPECT_GT(entries[0]["sizeBytes"].get<uint64_t>(), 0u);
    EXPECT_EQ(entries[0]["sizeBytes"].get<uint64_t>(), std::filesystem::file_size(recorded));
    auto kinds = test::probe_stream_kinds(recorded);
    ASSERT_TRUE(kinds) << kinds.error();
    EXPECT_NE(kinds->find("video"), std::string::npos) << *kinds;
    EXPECT_NE(kinds->find("audio"), std::string::npos) << *kinds;

    // Stopped as soon as the engine opened the file, before it wrote anything: the empty file
    // goes and nothing is indexed.
    ASSERT_TRUE(wait_playing());
    auto brief = fx.invoke("player_rec_start", R"({"channelName":"Bref"})");
    ASSERT_TRUE(brief.ok) << brief.error;
    const auto brief_file = folder / brief.value["fileName"].get<std::string>();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(brief_file) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(std::filesystem::exists(brief_file));
    EXPECT_TRUE(fx.invoke("player_rec_stop").value.is_null());
    EXPECT_FALSE(std::filesystem::exists(brief_file));
    EXPECT_EQ(index().size(), 1u);

    // Closing the player ends a recording too.
    auto closing = fx.invoke("player_rec_start", R"({"channelName":"Fin"})");
    ASSERT_TRUE(closing.ok) << closing.error;
    // Once the engine has written to it: an empty recording would go unindexed.
    ASSERT_TRUE(wait_until([&] {
        std::error_code error;
        return std::filesystem::file_size(folder / closing.value["fileName"].get<std::string>(), error) > 0 && !error;
    }));
    ASSERT_TRUE(fx.invoke("close_player").ok);
    EXPECT_TRUE(fx.invoke("player_rec_status").value.is_null());
    entries = index();
    ASSERT_EQ(entries.size(), 2u) << entries.dump();
    EXPECT_EQ(entries[1]["fileName"], closing.value["fileName"]);
    EXPECT_TRUE(entries[1]["streamId"].is_null());

    // Nothing plays after a failed start.
    ASSERT_TRUE(play(s_provider->server() + "/status/404/live/demo/demo/1.ts").ok);
    ASSERT_TRUE(wait_ended(player->log_offset_at_start()));
    EXPECT_EQ(fx.invoke("player_rec_start", R"({"channelName":"Vide"})").error, "Aucun flux en cours");
    EXPECT_TRUE(fx.invoke("player_rec_stop").value.is_null());
}

}  // namespace
}  // namespace zx
