// The player's pure rules: labels of the state, the start option, the loadfile form by engine
// version, which addresses reach the engine, the compatibility file and the volume scale.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "player/audio.h"
#include "player/compat.h"
#include "player/engine_log.h"
#include "player/player.h"
#include "player/stream_address.h"
#include "support/temp_dir.h"

namespace zx {
namespace {

TEST(PlayerLabels, CodecAndChannels) {
    const std::pair<const char*, const char*> codecs[] = {
        {"hevc_main10", "HEVC"},  {"h265", "HEVC"}, {"hev1", "HEVC"}, {"h264", "H.264"},
        {"AVC1", "H.264"},        {"av1", "AV1"},   {"av01", "AV1"},  {"vp9", "VP9"},
        {"mpeg2video", "MPEG-2"}, {"vp8", "VP8"},   {"", ""},
    };
    for (const auto& [codec, label] : codecs) EXPECT_EQ(player_codec_label(codec), label) << codec;
    const std::pair<int64_t, const char*> channels[] = {{0, ""},    {1, "MONO"}, {2, "STEREO"}, {3, "3CH"},
                                                        {4, "4CH"}, {6, "5.1"},  {8, "7.1"}};
    for (const auto& [n, label] : channels) EXPECT_EQ(player_channels_label(n), label) << n;
}

TEST(PlayerLabels, StateJsonWritesNonFiniteAsNull) {
    PlayerState s;
    s.position = std::numeric_limits<double>::quiet_NaN();
    s.duration = std::numeric_limits<double>::infinity();
    json j = player_state_json(s);
    EXPECT_TRUE(j["position"].is_null());
    EXPECT_TRUE(j["duration"].is_null());
    std::vector<std::string> keys;
    for (auto& [k, _] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"paused", "position", "duration", "active", "fullscreen", "videoWidth",
                                              "videoHeight", "videoFps", "videoCodec", "audioChannels"}));
}

TEST(PlayerLoad, StartOptionAndIndexByVersion) {
    EXPECT_EQ(player_start_option(120.0), "start=120");
    EXPECT_EQ(player_start_option(12.5), "start=12.5");
    EXPECT_EQ(player_start_option(90.5), "start=90.5");
    const std::pair<const char*, bool> versions[] = {
        {"mpv 0.35.1", false},       {"mpv 0.37.0", false}, {"mpv 0.38.0", true},
        {"mpv v0.39.0-dirty", true}, {"mpv 1.0.0", true},   {"", false},
    };
    for (const auto& [v, index] : versions) EXPECT_EQ(player_loadfile_takes_index(v), index) << v;
}

TEST(PlayerAddress, OnlyStreamsAndRecordingsReachTheEngine) {
    test::TempDir dir;
    const auto recordings = dir / "Recordings";
    std::filesystem::create_directories(recordings);
    test::write_file(recordings / "match.ts", "x");
    test::write_file(dir / "secret.ts", "x");
    std::filesystem::create_symlink(dir / "secret.ts", recordings / "link.ts");
    const std::string inside = (recordings / "match.ts").string();
    struct Case {
        std::string address;
        bool accepted;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/live/u/p/1.ts", true},
        {"HTTPS://provider.example/movie/u/p/2.mkv", true},
        {inside, true},
        {"file://" + inside, true},
        {(dir / "secret.ts").string(), false},
        {"file://" + (dir / "secret.ts").string(), false},
        {(recordings / ".." / "secret.ts").string(), false},
        {(recordings / "link.ts").string(), false},
        {(recordings / "missing.ts").string(), false},
        {recordings.string(), false},
        {"file:///etc/passwd", false},
        {"lavfi:testsrc", false},
        {"av://lavfi:sine", false},
        {"concat:/a.ts|/b.ts", false},
        {"ytdl://something", false},
        {"rtmp://host/app", false},
        {"http:relative", false},
        {"relative/path.ts", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto r = player_stream_target(c.address, recordings);
        EXPECT_EQ(r.ok(), c.accepted) << c.address;
        if (!r) {
            EXPECT_EQ(r.error(),
                      "Adresse de lecture refusée : seuls les flux http(s) et les enregistrements "
                      "sont lus");
        }
    }
    EXPECT_EQ(*player_stream_target("file://" + inside, recordings), inside);
}

// The server a stream came from, as the pages compare it with the provider's address: never the
// login that the address carries.
TEST(PlayerStreamAddress, OriginWithoutTheLogin) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://srv.example:8080/live/alice/secret/3.ts", "http://srv.example:8080"},
        {"HTTPS://Srv.Example/movie/alice/secret/9.mkv", "https://srv.example"},
        {"http://bob:pw@srv.example/live/u/p/1.ts", "http://srv.example"},
        {"http://[::1]:81/x.ts", "http://[::1]:81"},
        {"/home/u/Recordings/a.ts", ""},
        {"file:///home/u/Recordings/a.ts", ""},
        {"rtmp://srv.example/live", ""},
        {"not an address", ""},
    };
    for (const auto& [address, origin] : cases) EXPECT_EQ(stream_origin(address), origin) << address;
}

TEST(PlayerEngineLog, TheLoginOfThePlayedAddressIsMaskedWhereverTheEngineWritesIt) {
    // The addresses handed to the engine, then lines as the engine writes them: a redirect to
    // another form, an error naming the address, the address decoded.
    std::vector<StreamLogin> logins;
    for (const char* played :
         {"http://p.example:8080/live/jo%40home/s%20cret/12.ts", "http://p.example/movie/jo%40home/s%20cret/7.mkv",
          "http://p.example/streaming/timeshift.php?username=ann&password=x%26y&stream=1",
          "http://bob:hunter2@p.example/get/1.ts", "http://p.example/kim/tiger99/42"})
        for (auto& l : stream_logins(played)) logins.push_back(std::move(l));
    const std::pair<const char*, const char*> cases[] = {
        {"Opening http://p.example:8080/live/jo%40home/s%20cret/12.ts",
         "Opening http://p.example:8080/live/.../.../12.ts"},
        {"Redirecting to http://cdn.example/jo%40home/s%20cret/12?t=1",
         "Redirecting to http://cdn.example/.../.../12?t=1"},
        {"file jo@home/s cret/7.mkv not found", "file .../.../7.mkv not found"},
        {"GET /streaming/timeshift.php?username=ann&password=x%26y&stream=1",
         "GET /streaming/timeshift.php?username=***&password=***&stream=1"},
        {"connect to http://bob:hunter2@p.example/get/1.ts failed", "connect to http://***@p.example/get/1.ts failed"},
        {"http: HTTP error 404 Not Found for /kim/tiger99/42", "http: HTTP error 404 Not Found for /.../.../42"},
        {"[ffmpeg] nothing secret here", "[ffmpeg] nothing secret here"},
    };
    for (const auto& [line, masked] : cases) EXPECT_EQ(engine_log_mask(line, logins), masked) << line;
    // Addresses without a login give none: nothing else of a line is touched.
    EXPECT_TRUE(stream_logins("http://p.example/index.m3u8").empty());
    EXPECT_TRUE(stream_logins("/home/me/Recordings/a.ts").empty());
}

TEST(PlayerCompat, FileFormsAndPresets) {
    struct Case {
        const char* text;
        bool ok;
        CompatState state;
    };
    const Case cases[] = {
        {R"({"hwdecDisabled":true})", true, {true, "tivimate"}},
        {R"({"userAgentPreset":"VLC"})", true, {false, "VLC"}},
        {R"({"hwdecDisabled":false,"userAgentPreset":"kodi","other":1})", true, {false, "kodi"}},
        {R"([true,"chrome"])", true, {true, "chrome"}},
        {"{}  \n", true, {false, "tivimate"}},
        {R"({"hwdecDisabled":true,"hwdecDisabled":false})", false, {}},
        {R"({"hwdecDisabled":"yes"})", false, {}},
        {R"([true])", false, {}},
        {R"({"hwdecDisabled":true} x)", false, {}},
        {"not json", false, {}},
    };
    for (const auto& c : cases) {
        auto r = compat_state_parse(c.text);
        ASSERT_EQ(r.ok(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(*r, c.state) << c.text;
        }
    }
    EXPECT_EQ(compat_state_file_text({true, "vlc"}),
              "{\n  \"hwdecDisabled\": true,\n  \"userAgentPreset\": \"vlc\"\n}");
    EXPECT_EQ(player_user_agent_for_preset("kodi"),
              "Kodi/21.0 (Windows NT 10.0.22631) Win64; x86_64 App_Bitness/64 Version/21.0-Omega");
    EXPECT_EQ(player_user_agent_for_preset("VLC"), kDefaultPlayerUserAgent);
}

TEST(PlayerCompat, LoadKeepsDefaultsOnBadFilesAndSaveWritesTheFile) {
    test::TempDir dir;
    const auto file = dir / "data" / "compat.json";
    struct Case {
        const char* content;  // null: no file
        CompatState loaded;
    };
    const Case cases[] = {
        {nullptr, {}},
        {"{broken", {}},
        {R"({"hwdecDisabled":true})", {true, "tivimate"}},
        {R"({"userAgentPreset":"VLC"})", {false, "VLC"}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(file);
        if (c.content) test::write_file(file, c.content);
        CompatSettings settings(dir / "data");
        settings.load();
        EXPECT_EQ(settings.get(), c.loaded) << (c.content ? c.content : "(none)");
    }
    // An upper-case preset loads unchanged, selects the default agent and is refused by the set.
    CompatSettings settings(dir / "data");
    settings.load();
    EXPECT_EQ(settings.user_agent(), kDefaultPlayerUserAgent);
    auto refused = settings.set_user_agent_preset("VLC");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Preset inconnu : VLC");
    // A damaged file is replaced by the next save.
    test::write_file(file, "{broken");
    ASSERT_TRUE(settings.set_user_agent_preset("chrome"));
    ASSERT_TRUE(settings.save());
    EXPECT_EQ(test::read_file(file), "{\n  \"hwdecDisabled\": false,\n  \"userAgentPreset\": \"chrome\"\n}");
}

TEST(PlayerVolume, ClampedToTheScaleAndNonFiniteRefused) {
    const std::pair<double, double> cases[] = {{150, 130}, {-5, 0}, {0, 0}, {130, 130}, {42.5, 42.5}};
    for (const auto& [in, out] : cases) EXPECT_EQ(*player_volume_clamp(in), out) << in;
    for (double bad :
         {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        auto r = player_volume_clamp(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Volume invalide");
    }
}

}  // namespace
}  // namespace zx
