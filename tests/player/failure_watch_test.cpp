// Reading the engine log after a failed start: the cause found in logs that Debian's libmpv
// wrote against the fake failure routes (kept under mpv_logs/), the credential mask, the excerpt,
// the history and the remedies.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "player/error_watch.h"
#include "player/log_parser.h"
#include "player/player.h"
#include "player/video_window.h"
#include "support/temp_dir.h"

namespace zx {
namespace {

using K = PlaybackFailureKind;

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(ZX_MPV_LOGS) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The logs were written with a network timeout of 4 seconds.
LogClassification classify(const std::string& text) { return classify_engine_log(LogWindow{text, 4}); }

TEST(EngineLogClassifier, RecordedFailures) {
    struct Case {
        const char* log;
        K kind;
        std::optional<uint16_t> status;
    };
    const Case cases[] = {
        {"511.log", K::Http511, 511},
        {"403.log", K::Http4xx, 403},
        {"404.log", K::Http4xx, 404},
        {"redir.log", K::Http4xx, 404},  // a redirect to a 404: only the 404 is written
        {"500.log", K::Http5xx, 500},
        {"502.log", K::Http5xx, 502},
        {"503.log", K::Http5xx, 503},
        {"refused.log", K::ConnectionRefused, std::nullopt},
        {"dns.log", K::DnsFailure, std::nullopt},
        {"hang.log", K::ConnectionTimeout, std::nullopt},            // accepted, never answered
        {"never-accepted.log", K::ConnectionTimeout, std::nullopt},  // a full listen queue
        {"401-auth.log", K::Http4xx, 401},                           // with WWW-Authenticate
        {"codec.log", K::CodecError, std::nullopt},
        {"hwdecbad.log", K::HwdecFailure, std::nullopt},
        {"empty.log", K::NoData, std::nullopt},
        {"garbage.log", K::NoData, std::nullopt},
        {"html.log", K::NoData, std::nullopt},
        {"truncated.log", K::NoData, std::nullopt},  // six packets, then the connection closed
        {"401.log", K::Unknown, std::nullopt},       // no WWW-Authenticate: the engine names no status
        {"good.log", K::NoData, std::nullopt},       // only verbose lines
    };
    for (const auto& c : cases) {
        const std::string text = fixture(c.log);
        ASSERT_FALSE(text.empty()) << c.log;
        const auto got = classify(text);
        EXPECT_EQ(failure_kind_value(got.kind), failure_kind_value(c.kind)) << c.log;
        EXPECT_EQ(got.http_status, c.status) << c.log;
        // No credential of the recorded addresses reaches the excerpt.
        EXPECT_EQ(got.excerpt.find("user1"), std::string::npos) << c.log;
        EXPECT_EQ(got.excerpt.find("pass1"), std::string::npos) << c.log;
    }
    EXPECT_NE(classify(fixture("511.log")).excerpt.find("HTTP error 511"), std::string::npos);
}

TEST(EngineLogClassifier, LinesOfRealLogs) {
    struct Case {
        const char* text;
        K kind;
    };
    const Case cases[] = {
        // Verbose and debug lines of every network start classify as nothing.
        {"[   0.5][d][ffmpeg] tcp: Starting connection attempt to 127.0.0.1 port 80\n"
         "[   0.5][v][ffmpeg] Could not set AVOption tls_verify='0'\n"
         "[   0.6][v][vd] Looking at hwdec h264-vaapi...\n[   0.6][v][vd] Could not create "
         "device.\n"
         "[   0.6][v][ffmpeg/video] h264: Could not open codec.\n[   0.7][v][vo] DR failed - "
         "disabling.\n",
         K::NoData},
        // A status line of 100 to 399 is passed over; the older cause decides.
        {"[   0.1][e][ffmpeg] tcp: Connection to tcp://127.0.0.1:1 failed: Connection refused\n"
         "[   0.2][w][ffmpeg] http: HTTP error 302 Found\n",
         K::ConnectionRefused},
        // Lines of two threads written into each other.
        {"[   0.1][d][cplayer] Run command: loadfile[   0.4][w][ffmpeg] http: HTTP error 511 "
         "Network Auth\n"
         "entication Required\n",
         K::Http511},
        // Output probing after the cause (a first start with a window) does not hide it.
        {"[   0.1][w][ffmpeg] http: HTTP error 404 Not Found\n", K::Http4xx},
        {"[   0.1][e][cplayer] Some message the rules do not know.\n", K::Unknown},
        {"[   6.0][e][ffmpeg] tcp: Connection to tcp://10.0.0.1:80 failed: Connection timed out\n",
         K::ConnectionTimeout},
        // A live stream cut after its first packets: the decoders' complaints follow the cut.
        {"[   9.257][e][ffmpeg] http: Stream ends prematurely at 3760, should be 18446744073709551615\n"
         "[   9.264][w][ffmpeg/demuxer] mpegts: Could not find codec parameters for stream 1 (Audio: aac): "
         "unspecified sample rate\n",
         K::NoData},
        {"[   9.264][w][ffmpeg/demuxer] mpegts: Could not find codec parameters for stream 1 (Audio: aac): "
         "unspecified sample rate\n",
         K::CodecError},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        if (c.kind == K::Http4xx)
            for (int i = 0; i < 400; ++i) text += "[   0.2][e][vo/gpu] Failed to create a GL context: probing\n";
        EXPECT_EQ(failure_kind_value(classify(text).kind), failure_kind_value(c.kind)) << c.text;
    }
}

TEST(EngineLogClassifier, OnlyTheCurrentStartIsRead) {
    test::TempDir dir;
    const auto path = dir.path() / "engine.log";
    const std::string earlier = fixture("511.log");
    {
        std::ofstream out(path, std::ios::binary);
        out << earlier << fixture("hang.log");
    }
    auto since = read_log_since(path, earlier.size(), 1 << 20);
    ASSERT_TRUE(since);
    EXPECT_EQ(classify(*since).kind, K::ConnectionTimeout);
    // A log shorter than the remembered length is a new instance's: read whole (here the
    // earlier start's 511 would then decide).
    auto fresh = read_log_since(path, 1u << 30, 1 << 20);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(classify(*fresh).kind, K::Http511);
    EXPECT_FALSE(read_log_since(dir.path() / "missing.log", 0, 100));
}

TEST(EngineLogClassifier, NormalEnd) {
    EXPECT_TRUE(engine_log_shows_normal_end(fixture("good.log")));
    EXPECT_FALSE(engine_log_shows_normal_end(fixture("404.log")));
    const std::string load = "[   5.0][d][cplayer] Run command: loadfile, flags=64, args=[url=\"http://h/2.ts\"]\n";
    const std::string opened = "[   5.1][v][cplayer] Opening done: http://h/2.ts\n";
    const std::string played = "[   5.2][v][cplayer] playback restart complete @ 0.000000, audio=eof, video=playing\n";
    const std::string eof = "[   5.3][v][cplayer] video EOF reached\n";
    const std::string success = "[   5.3][v][cplayer] finished playback, success (reason 0)\n";
    const std::pair<std::string, bool> cases[] = {
        {load + opened + played + eof + success, true},
        {load + opened + played + success, true},
        // The stream this start replaced ends after the start began; the new one fails.
        {load + "[   5.0][v][cplayer] finished playback, success (reason 2)\n"
                "[   5.1][v][cplayer] Opening failed or was aborted: http://h/2.ts\n",
         false},
        {load + eof + success + opened, false},
        // Opened, then the data stops before anything played: at most one picture was shown.
        {load + opened + eof + success, false},
        {load + opened + "[   5.2][v][cplayer] first video frame after restart shown\n" +
             "[   5.2][v][cplayer] playback restart complete @ 0.000000, audio=eof, video=eof\n" + success,
         false},
    };
    for (const auto& [text, normal] : cases) EXPECT_EQ(engine_log_shows_normal_end(text), normal) << text;
}

TEST(EngineLogMask, PathAndQueryCredentials) {
    const std::pair<const char*, const char*> cases[] = {
        {"Opening http://h:8080/live/jean/s3cret/12.ts", "Opening http://h:8080/live/.../.../12.ts"},
        {"a /movie/u/p/9.mkv b /series/u/p/3.mp4", "a /movie/.../.../9.mkv b /series/.../.../3.mp4"},
        {"/timeshift/u/p/60/2024-01-01:10-00/5.ts", "/timeshift/.../.../60/2024-01-01:10-00/5.ts"},
        {"/live/only-one-segment", "/live/only-one-segment"},
        {"http://h/streaming/timeshift.php?username=jean&password=s3cret&stream=5",
         "http://h/streaming/timeshift.php?username=***&password=***&stream=5"},
        {"get.php?Username=jean Password=x", "get.php?Username=*** Password=***"},
        {"no credentials here", "no credentials here"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(player_log_redact_line(in), out) << in;
}

TEST(EngineLogExcerpt, CutOnACharacterBoundary) {
    // 1499 ASCII bytes, then "é" (2 bytes) across byte 1500.
    std::string line(1499, 'a');
    line += "\xC3\xA9tail";
    const std::string excerpt = failure_excerpt({line});
    EXPECT_EQ(excerpt, std::string(1499, 'a') + "\n\u2026");
    EXPECT_EQ(failure_excerpt({"short", "lines"}), "short\nlines");
    const std::string exact(1500, 'b');
    EXPECT_EQ(failure_excerpt({exact}), exact);
}

TEST(EngineLogExcerpt, KeepsTheDecidingLine) {
    // Output probing of a first start with a window: long error lines that decide nothing.
    std::string probing;
    for (int i = 0; i < 19; ++i)
        probing += "[   0.2][e][vo/gpu] Failed to create a GL context: probing " + std::string(80, 'x') + "\n";
    struct Case {
        std::string text, deciding;
    };
    const Case cases[] = {
        {probing + "[   0.3][e][cplayer] No video or audio streams selected.\n",
         "[e][cplayer] No video or audio streams selected."},
        {"[   0.1][w][ffmpeg] http: HTTP error 404 Not Found\n" + probing,
         "[w][ffmpeg] http: HTTP error 404 Not Found"},
        {probing + "[   0.3][w][ffmpeg] http: HTTP error 503 Service Unavailable\n" + probing,
         "[w][ffmpeg] http: HTTP error 503 Service Unavailable"},
    };
    for (const auto& c : cases) {
        const auto got = classify(c.text);
        EXPECT_NE(got.excerpt.find(c.deciding), std::string::npos) << c.deciding << "\n" << got.excerpt;
        EXPECT_LE(got.excerpt.size(), 1500u + 8u) << c.deciding;
    }
}

TEST(FailureRecordsTest, RingOfTwentyNewestFirst) {
    FailureRecords records;
    for (uint64_t i = 1; i <= 21; ++i) {
        PlaybackFailure f;
        f.sanitized_excerpt = std::to_string(i);
        records.push(i, f);
    }
    const auto history = records.history();
    ASSERT_EQ(history.size(), 20u);
    EXPECT_EQ(history.front().timestamp_secs, 21u);
    EXPECT_EQ(history.back().timestamp_secs, 2u);
    const json j = failure_history_json(history);
    EXPECT_EQ(
        j[0].dump(),
        R"({"timestampSecs":21,"failure":{"kind":"unknown","httpStatus":null,"sanitizedExcerpt":"21","suggestedActions":[],"afterStart":false}})");
    records.clear_history();
    EXPECT_TRUE(records.history().empty());
}

TEST(FailureRemedies, ThirdHwdecAndSecond511) {
    test::TempDir dir;
    NullVideoWindow window;
    PlayerOptions options;
    options.data_dir = dir.path();
    options.temp_dir = dir.path();
    options.window = &window;
    Player player(options);
    FailureWatch watch(player, player.failures(), {});
    EXPECT_FALSE(watch.remediate(K::HwdecFailure));
    EXPECT_FALSE(watch.remediate(K::HwdecFailure));
    EXPECT_FALSE(player.compat().hwdec_disabled());
    EXPECT_EQ(watch.remediate(K::HwdecFailure), RemediationAlert::HwdecAutoDisabled);
    EXPECT_TRUE(player.compat().hwdec_disabled());
    std::ifstream saved(dir.path() / "compat.json");
    std::stringstream text;
    text << saved.rdbuf();
    EXPECT_NE(text.str().find("\"hwdecDisabled\": true"), std::string::npos) << text.str();
    EXPECT_FALSE(watch.remediate(K::HwdecFailure));

    EXPECT_FALSE(watch.remediate(K::Http511));
    EXPECT_EQ(watch.remediate(K::Http511), RemediationAlert::VpnWarning);
    EXPECT_FALSE(watch.remediate(K::Http511));
    EXPECT_FALSE(watch.remediate(K::Http4xx));
}

}  // namespace
}  // namespace zx
