/*
 * Tests the fake provider as a client sees it: the tests start one on the loopback server with a
 * small catalogue, then compare what its routes answer with the bodies `player_api_body()` gives
 * directly. Requests go through `fetch()`, which can cut an endless stream after a set number of
 * bytes, and samples of MPEG-TS go on to `timeline_of()`, which reads packet headers itself and
 * leaves decoding times to ffprobe. Tests that play media call `prepare_media()` first and stop
 * there if the clip cannot be made. Where the guide or the archive depends on the time, `now_secs`
 * fixes the clock.
 */
#include "fakes/fake_provider.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "util/http_client.h"

using zx::test::FakeProvider;

namespace {
// Fetches an address; an endless stream is sampled: the transfer stops after `sample` bytes.
zx::HttpResponse fetch(const std::string& url, size_t sample = 64u << 20,
                       std::chrono::seconds timeout = std::chrono::seconds(20)) {
    zx::HttpRequest r;
    r.url = url;
    r.total_timeout = timeout;
    std::string body;
    r.on_chunk = [&body, sample](std::string_view chunk) -> zx::Result<void> {
        // The size left to take cannot wrap below zero: the body never grows past `sample`, and
        // reaching it ends the transfer on the next line. With `sample` 100 and 90 bytes held, a
        // chunk of 50 adds 10.
        body.append(chunk.substr(0, sample - body.size()));
        // The error is only the way to stop an endless answer; it comes back as
        // `HttpFailure::Consumer`, which the check after the transfer accepts.
        if (body.size() >= sample) return zx::make_error("sample complete");
        return {};
    };
    auto out = zx::http_perform(r);
    // A timeout or a refused connection fails the test here, but `fetch()` still returns, so the
    // callers check status and size themselves before they rely on the bytes.
    EXPECT_TRUE(out.ok() || out.error.kind == zx::HttpFailure::Consumer) << out.error.chain();
    // `on_chunk` took the body, so it is put into the response here; the status and headers are
    // those of `out.value`, also when the transfer was cut.
    out.value.body = std::move(body);
    return out.value;
}
}  // namespace

// The guide is as messy as real ones: it disagrees with the catalogue in the ways that channel
// matching must cope with (tests/guide matches it end to end).
TEST(FakeProvider, GuideDisagreesWithTheCatalogueAsRealGuidesDo) {
    // 1,800,000,000 is 2027-01-15 08:00 UTC. With two hours of guide on each side, the programme
    // starting at 08:00, which the time checks below look for, is inside the span.
    FakeProvider provider({.size = {.live_channels = 30, .guide_hours_before = 2, .guide_hours_after = 2},
                           .now_secs = [] { return int64_t{1'800'000'000}; }});
    auto live = nlohmann::json::parse(provider.player_api_body("get_live_streams"));
    ASSERT_EQ(live.size(), 30u);
    auto guide = fetch(provider.server() + "/xmltv.php?username=demo&password=demo");
    ASSERT_EQ(guide.status, 200);
    const std::string& body = guide.body;
    EXPECT_TRUE(body.starts_with("\xEF\xBB\xBF<?xml")) << body.substr(0, 40);
    // The cast to unsigned char matters: the guide holds UTF-8 bytes above 0x7F, and `tolower` is
    // undefined for the negative values they would have as plain char.
    auto lower = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    const std::string folded = lower(body);
    // `shared` collects each distinct guide id of the catalogue once; the three other sets divide
    // those ids by whether the guide has the exact spelling, another case of it, or neither.
    std::set<std::string> same, other_case, missing, shared;
    int without_id = 0;
    for (const auto& s : live) {
        if (s["epg_channel_id"].is_null()) {
            ++without_id;
            continue;
        }
        const std::string id = s["epg_channel_id"].get<std::string>();
        // A guide id seen before is neither classified nor counted again; the count check below
        // relies on this to notice duplicates.
        if (!shared.insert(id).second) continue;
        // The closing quote is part of the search, so an id cannot match a longer one that merely
        // starts with it. The exact spelling is tried first, since a folded search would find it
        // as well.
        if (body.find("<channel id=\"" + id + "\">") != std::string::npos)
            same.insert(id);
        else if (folded.find("<channel id=\"" + lower(id) + "\">") != std::string::npos)
            other_case.insert(id);
        else
            missing.insert(id);
    }
    EXPECT_GT(same.size(), 5u);
    EXPECT_TRUE(other_case.contains("tf1.fr"));
    EXPECT_TRUE(missing.contains("arte.fr"));  // listed as arte.de
    EXPECT_TRUE(missing.contains("tmc.fr"));   // not listed at all
    EXPECT_GE(without_id, 1);
    // Distinct ids plus channels without one equal the channel count unless an id repeats. With 30
    // channels, one without an id and 28 distinct ids, 29 < 30 shows one repeat.
    EXPECT_LT(shared.size() + without_id, live.size()) << "two channels share one guide id";
    // The guide's own spellings of names, and a channel without an id.
    for (const char* piece : {"Num&#xE9;ro 23",
                              "France\xC2\xA0"
                              "2",
                              "<![CDATA[Canal+]]>", "<channel><display-name>Sans identifiant</display-name></channel>"})
        EXPECT_NE(body.find(piece), std::string::npos) << piece;
    // Times in the channel's own zone: 08:00 UTC is 09:00 at +0100 and 03:00 at -0500.
    EXPECT_NE(body.find("start=\"20270115090000 +0100\" stop=\"20270115100000 +0100\" channel=\"TF1.fr\""),
              std::string::npos);
    EXPECT_NE(body.find("start=\"20270115030000 -0500\""), std::string::npos);
    // An offset with a half hour: 08:00 UTC is 13:30 at +0530.
    EXPECT_NE(body.find("start=\"20270115133000 +0530\""), std::string::npos);

    auto playlist = fetch(provider.server() + "/get.php?username=demo&password=demo&type=m3u_plus&output=ts");
    EXPECT_TRUE(playlist.body.starts_with("#EXTM3U\n"));
    // Channel ids run from 1, so 30 is the last of the 30 channels: the playlist reaches the end
    // of the catalogue.
    EXPECT_NE(playlist.body.find(provider.server() + "/live/demo/demo/30.ts"), std::string::npos);
    EXPECT_EQ(fetch(provider.server() + "/xmltv.php?username=demo&password=nope").status, 401);
}

TEST(FakeProvider, MediaRoutesServeMpegTs) {
    FakeProvider provider;
    ASSERT_TRUE(provider.prepare_media());
    auto live = fetch(provider.server() + "/live/demo/demo/1.ts", 188 * 400);
    ASSERT_EQ(live.status, 200);
    EXPECT_EQ(live.header("Content-Type"), "video/mp2t");
    // Without a minimum of 100 packets, the loop below would pass on an empty or tiny body without
    // checking anything.
    ASSERT_GE(live.body.size(), 188u * 100);
    // Every MPEG-TS packet is 188 bytes and starts with the sync byte 0x47, so a stream that
    // starts off a packet boundary or loses bytes fails at the first wrong offset.
    for (size_t off = 0; off + 188 <= live.body.size(); off += 188) ASSERT_EQ(live.body[off], 0x47) << off;

    // 100001 is the first film's id. The extension only has to be the item's container as the
    // catalogue lists it; the bytes are MPEG-TS all the same. This answer ends by itself, so no
    // sample size is given.
    auto film = fetch(provider.server() + "/movie/demo/demo/100001.mkv");
    EXPECT_EQ(film.status, 200);
    EXPECT_EQ(film.body[0], 0x47);
    // 1001 is no id that `episode_id()` gives for seasons and episodes counted from 1 (the first
    // is 1101), so 401 here also means that the password is checked before the id.
    EXPECT_EQ(fetch(provider.server() + "/series/demo/wrong/1001.mp4").status, 401);
}

// What a player sees of an MPEG-TS sample: each stream's decoding times in order (from ffprobe),
// the PCR values, and whether every continuity counter followed its predecessor.
struct TsTimeline {
    std::map<int, std::vector<double>> dts;  // stream index -> seconds
    // Only the 33-bit base is kept, without the 27 MHz extension; values of all PIDs go into one
    // list in stream order.
    std::vector<uint64_t> pcr;               // 90 kHz
    bool counters_continuous = true;
};

// Takes a sample that starts on a packet boundary; a cut last packet is left out of the header
// checks. If ffprobe gives nothing, `dts` stays empty, which the callers catch by requiring two
// streams.
TsTimeline timeline_of(const std::string& sample) {
    TsTimeline out;
    std::map<int, int> counter;
    for (size_t off = 0; off + 188 <= sample.size(); off += 188) {
        const auto* p = reinterpret_cast<const unsigned char*>(sample.data() + off);
        // The PID is 13 bits: the low five of byte 1, then byte 2. Bytes 0x41 0x00 give 0x100, the
        // three flag bits above being masked off.
        const int pid = (p[1] & 0x1F) << 8 | p[2];
        const int cc = p[3] & 0x0F;
        const bool payload = p[3] & 0x10, adaptation = p[3] & 0x20;
        // The counter steps only on packets with a payload and wraps from 15 to 0, hence the mask.
        // The first packet of a PID has no predecessor and is taken as it is.
        if (auto it = counter.find(pid); it != counter.end() && payload && cc != ((it->second + 1) & 0x0F))
            out.counters_continuous = false;
        counter[pid] = cc;
        // An adaptation field needs at least 7 bytes to hold a PCR: one of flags and six of clock.
        // Bit 0x10 of the flags says that it is there.
        if (adaptation && p[4] >= 7 && (p[5] & 0x10))
            out.pcr.push_back(uint64_t{p[6]} << 25 | uint64_t{p[7]} << 17 | uint64_t{p[8]} << 9 | uint64_t{p[9]} << 1 |
                              p[10] >> 7);
    }
    // The process id in the name keeps test processes running side by side from overwriting each
    // other's sample.
    const auto path = std::filesystem::temp_directory_path() / ("zx-live-sample-" + std::to_string(getpid()) + ".ts");
    // The temporary stream is closed at the end of this statement, so the whole sample is on disk
    // before ffprobe opens it.
    std::ofstream(path, std::ios::binary) << sample;
    const std::string cmd =
        "ffprobe -v error -show_entries packet=stream_index,dts_time -of csv=p=0 '" + path.string() + "' 2>/dev/null";
    if (FILE* pipe = popen(cmd.c_str(), "r")) {
        char line[256];
        int index = 0;
        double dts = 0;
        // Lines look like `0,1.440000`. A packet without a decoding time has `N/A` there, so
        // sscanf converts one field instead of two and the line is skipped.
        while (std::fgets(line, sizeof line, pipe))
            if (std::sscanf(line, "%d,%lf", &index, &dts) == 2) out.dts[index].push_back(dts);
        pclose(pipe);
    }
    std::filesystem::remove(path);
    return out;
}

// A live stream plays for hours: its clock runs on across the passes of the looping clip, and
// a first burst fills the player's buffer. The broken form keeps the jump back at each pass.
TEST(FakeProvider, LiveStreamsRunOnAcrossTheClipsPasses) {
    // At about 10 s a pass, a burst of 25 s covers the two and a half passes sampled below, which
    // therefore arrive well before their 8 s limit; the default of 3 s would not do.
    FakeProvider provider({.live_burst_secs = 25});
    ASSERT_TRUE(provider.prepare_media());
    // One pass of the live clip, as an HLS segment serves it.
    const size_t pass = fetch(provider.server() + "/hls/demo/demo/1/0.ts").body.size();
    ASSERT_GT(pass, 188u * 100);
    std::string archived;
    for (const auto& s : nlohmann::json::parse(provider.player_api_body("get_live_streams")))
        if (s["tv_archive"] == 1 && archived.empty()) archived = s["stream_id"].dump();
    // `dump()` keeps the quotes of an id sent as text, so `"12"` becomes `12` for the query, while
    // a numeric id has none to remove.
    if (archived.front() == '"') archived = archived.substr(1, archived.size() - 2);
    char an_hour_ago[32];
    const std::time_t hour_ago = std::time(nullptr) - 3600;
    std::tm tm{};
    // The route reads the start as UTC, hence `gmtime_r`. This provider has no `now_secs` and runs
    // on the system clock, so the start has to be worked out rather than fixed.
    std::strftime(an_hour_ago, sizeof an_hour_ago, "%Y-%m-%d:%H-%M", gmtime_r(&hour_ago, &tm));
    // Two and a half passes cross the seam of the loop twice. The jumping stream needs one seam
    // only, and as it has no first burst, a pass and an eighth takes about 11 s, hence its longer
    // limit.
    struct Case {
        std::string path;
        size_t bytes;
        std::chrono::seconds timeout;  // real-time pacing alone would take about 10 s a pass
        bool continuous;
    } cases[] = {
        {"/live/demo/demo/1.ts", pass * 2 + pass / 2, std::chrono::seconds(8), true},
        {"/streaming/timeshift.php?username=demo&password=demo&stream=" + archived + "&start=" + an_hour_ago +
             "&duration=120",
         pass * 2 + pass / 2, std::chrono::seconds(8), true},
        {"/jumping/live/demo/demo/1.ts", pass + pass / 8, std::chrono::seconds(30), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto answer = fetch(provider.server() + c.path, c.bytes, c.timeout);
        ASSERT_EQ(answer.status, 200);
        // A short sample might end before the seam and make a broken stream look continuous, so
        // the exact size is required before the timeline is judged.
        ASSERT_EQ(answer.body.size(), c.bytes) << "the sample did not arrive in time";
        const TsTimeline t = timeline_of(answer.body);
        ASSERT_EQ(t.dts.size(), 2u) << "video and audio";
        bool backwards = false;
        for (const auto& [index, times] : t.dts) {
            ASSERT_GT(times.size(), 100u);
            double widest = 0;
            for (size_t i = 1; i < times.size(); ++i) {
                // Equal times count as going back too: decoding times must strictly increase
                // within a stream. Streams are compared separately, as their packets interleave.
                backwards |= times[i] <= times[i - 1];
                widest = std::max(widest, times[i] - times[i - 1]);
            }
            // A gap under half a second shows that no hole opens at a seam, and more than 20 s in
            // all shows that the clock went on beyond the second pass instead of stopping.
            if (c.continuous) {
                EXPECT_LT(widest, 0.5) << "stream " << index;
                EXPECT_GT(times.back() - times.front(), 20.0) << "stream " << index;
            }
        }
        bool pcr_backwards = false;
        for (size_t i = 1; i < t.pcr.size(); ++i) pcr_backwards |= t.pcr[i] <= t.pcr[i - 1];
        // Each equality checks both ways: a continuous stream must show no step back, and the
        // jumping one must show it in the decoding times, the PCR and the counters alike.
        EXPECT_EQ(backwards, !c.continuous);
        EXPECT_EQ(pcr_backwards, !c.continuous);
        EXPECT_EQ(t.counters_continuous, c.continuous);
    }
}

TEST(FakeProvider, CatchUpIsCheckedAsAPanelDoes) {
    // 2027-01-15 08:00:00 UTC.
    FakeProvider provider({.now_secs = [] { return int64_t{1'800'000'000}; }});
    ASSERT_TRUE(provider.prepare_media());
    std::string with_archive, without_archive;
    // Each variable ends up with the last channel of its kind, whichever form its id had.
    for (const auto& s : nlohmann::json::parse(provider.player_api_body("get_live_streams"))) {
        // Some ids come as text, as real panels send them.
        std::string id =
            s["stream_id"].is_string() ? s["stream_id"].get<std::string>() : std::to_string(s["stream_id"].get<int>());
        (s["tv_archive"] == 1 ? with_archive : without_archive) = id;
    }
    ASSERT_FALSE(with_archive.empty());
    ASSERT_FALSE(without_archive.empty());
    struct Case {
        std::string query;
        int status;
    };
    // 11 hours and 15 minutes before the fixed now, well within the archive.
    const std::string ok_start = "&start=2027-01-14:20-45";
    // A malformed query gets 400: a date in another form, Unix seconds, a duration that is zero,
    // fractional or absent, a stream that is no number. A well-formed one for something not
    // available gets 404. Both limits are tested to the minute: with now at 08:00 on the 15th,
    // 08-00 passes and 08-01 does not; seven days back, 08-00 on the 8th passes and 07-59 does
    // not.
    for (const Case& c : std::vector<Case>{
             {"username=demo&password=demo&stream=" + with_archive + ok_start + "&duration=90", 200},
             {"username=demo&password=demo&stream=" + with_archive + "&start=2027-01-15:08-00&duration=1", 200},
             {"username=demo&password=nope&stream=" + with_archive + ok_start + "&duration=90", 401},
             {"username=demo&password=demo&stream=" + without_archive + ok_start + "&duration=90", 404},
             {"username=demo&password=demo&stream=99999" + ok_start + "&duration=90", 404},
             {"username=demo&password=demo&stream=" + with_archive + "&start=2027-01-08:08-00&duration=90", 200},
             {"username=demo&password=demo&stream=" + with_archive + "&start=2027-01-08:07-59&duration=90", 404},
             {"username=demo&password=demo&stream=" + with_archive + "&start=2027-01-15:08-01&duration=90", 404},
             {"username=demo&password=demo&stream=" + with_archive + "&start=2027-01-14%2020:45&duration=90", 400},
             {"username=demo&password=demo&stream=" + with_archive + "&start=1800000000&duration=90", 400},
             {"username=demo&password=demo&stream=" + with_archive + ok_start + "&duration=0", 400},
             {"username=demo&password=demo&stream=" + with_archive + ok_start + "&duration=1.5", 400},
             {"username=demo&password=demo&stream=" + with_archive + ok_start, 400},
             {"username=demo&password=demo&stream=abc" + ok_start + "&duration=90", 400},
         }) {
        auto answer = fetch(provider.server() + "/streaming/timeshift.php?" + c.query, 188 * 50);
        EXPECT_EQ(answer.status, c.status) << c.query;
        if (c.status == 200) {
            EXPECT_EQ(answer.body[0], 0x47) << c.query;
        }
    }
}

TEST(FakeProvider, MediaRoutesAreStrictLikeARealPanel) {
    // The space, `@`, `/` and `:` are characters that change in a URL path, so these credentials
    // work only if the route splits the path first and decodes the parts afterwards.
    FakeProvider provider({.username = "jean dupont", .password = "p@ss/w:rd", .size = {.films = 30, .series = 4}});
    ASSERT_TRUE(provider.prepare_media());
    auto films = nlohmann::json::parse(provider.player_api_body("get_vod_streams"));
    const auto& film = films.at(0);
    const std::string own = film["container_extension"].get<std::string>();
    // Gives a container that is surely not the film's own, whichever the catalogue chose for it.
    const std::string other = own == "mkv" ? "mp4" : "mkv";
    const std::string creds = "/jean%20dupont/p%40ss%2Fw%3Ard/";
    // Series 4, season 2, episode 5 is 4 * 1000 + 2 * 100 + 5 = 4205, the last episode of the last
    // series.
    const std::string episode = std::to_string(FakeProvider::episode_id(4, 2, 5));
    // The ids past the end follow from the sizes: 30 films end at 100030, four series leave out
    // 5101, and the 60 live channels are the default.
    struct Case {
        std::string path;
        int status;
    } cases[] = {
        {"/movie" + creds + "100001." + own, 200},
        {"/movie" + creds + "100001." + other, 404},
        {"/movie" + creds + "100031." + own, 404},  // past the catalogue
        {"/movie" + creds + "abc." + own, 404},
        {"/series" + creds + episode + ".mkv", 200},  // series 4 keeps its episodes in Matroska
        {"/series" + creds + episode + ".mp4", 404},
        {"/series" + creds + std::to_string(FakeProvider::episode_id(5, 1, 1)) + ".mp4", 404},
        {"/live" + creds + "60.ts", 200},
        {"/live" + creds + "61.ts", 404},
        {"/live" + creds + "1.mkv", 404},
        {"/live/jean%20dupont/p@ss/w:rd/1.ts", 404},  // an unencoded slash splits the path
        {"/live/jean%20dupont/p%40ss%2Fw%3Ard/1.ts", 200},
        {"/live/jean+dupont/p%40ss%2Fw%3Ard/1.ts", 401},  // "+" is no space in a path
    };
    for (const auto& c : cases) EXPECT_EQ(fetch(provider.server() + c.path, 188 * 20).status, c.status) << c.path;

    auto playlist = fetch(provider.server() + "/live" + creds + "3.m3u8");
    ASSERT_EQ(playlist.status, 200);
    EXPECT_EQ(playlist.header("Content-Type"), "application/vnd.apple.mpegurl");
    ASSERT_TRUE(playlist.body.starts_with("#EXTM3U\n"));
    auto at = playlist.body.find("/hls/");
    ASSERT_NE(at, std::string::npos);
    // Takes the first segment's path from `/hls/` to the end of its line and puts the server in
    // front, so it works whether the playlist writes full addresses or paths only.
    auto segment = fetch(provider.server() + playlist.body.substr(at, playlist.body.find('\n', at) - at), 188 * 20);
    EXPECT_EQ(segment.status, 200);
    EXPECT_EQ(segment.body[0], 0x47);
}

TEST(FakeProvider, AccountStatesGateLoginAndStreams) {
    struct Case {
        zx::test::FakeAccount account;
        // Compared with the JSON text of the value, so `auth` has to be a number: a string would
        // dump with its quotes and fail.
        const char* login_auth;  // what user_info.auth says
        int stream_status;
        bool catalogue;
    } cases[] = {
        {{}, "1", 200, true},
        {{.status = "Expired"}, "1", 403, false},
        {{.status = "Banned"}, "0", 403, false},
        {{.status = "Disabled"}, "0", 403, false},
        {{.max_connections = 1, .connections_in_use = 1}, "1", 403, true},
    };
    // The account is fixed when a provider is built, so each state gets its own provider, with a
    // small catalogue.
    for (const auto& c : cases) {
        FakeProvider provider({.size = {.live_channels = 5, .films = 5, .series = 2}, .account = c.account});
        ASSERT_TRUE(provider.prepare_media());
        auto login =
            nlohmann::json::parse(fetch(provider.server() + "/player_api.php?username=demo&password=demo").body);
        EXPECT_EQ(login["user_info"]["auth"].dump(), c.login_auth) << c.account.status;
        // Made a `std::string` because comparing two `const char*` would compare addresses. Status
        // and connections are read only where the login is accepted.
        if (c.login_auth == std::string("1")) {
            EXPECT_EQ(login["user_info"]["status"], c.account.status);
            EXPECT_EQ(login["user_info"]["active_cons"], std::to_string(c.account.connections_in_use));
        }
        EXPECT_EQ(fetch(provider.server() + "/live/demo/demo/1.ts", 188 * 20).status, c.stream_status);
        auto streams = nlohmann::json::parse(provider.player_api_body("get_live_streams"));
        // An account without a catalogue must still answer with valid JSON that is empty, since
        // the parse above throws on anything else.
        EXPECT_EQ(streams.empty(), !c.catalogue) << c.account.status;
    }
}

TEST(FakeProvider, CatalogueIsMessyLikeRealPanels) {
    FakeProvider provider({.size = {.live_channels = 40, .films = 200, .series = 20}});
    auto vod = fetch(provider.server() + "/player_api.php?username=demo&password=demo&action=get_vod_streams");
    ASSERT_TRUE(vod.body.starts_with("\xEF\xBB\xBF["));
    // The parser skips a leading UTF-8 byte-order mark, so the body needs no trimming first.
    auto films = nlohmann::json::parse(vod.body);
    // Sets of JSON type names, so comparing them whole requires every expected form to occur and
    // no other one.
    std::set<std::string> id_types, category_types;
    for (const auto& f : films) {
        id_types.insert(f["stream_id"].type_name());
        category_types.insert(f["category_id"].type_name());
    }
    EXPECT_EQ(id_types, (std::set<std::string>{"number", "string"}));
    EXPECT_EQ(category_types, (std::set<std::string>{"number", "string", "null"}));
    // A film without a category is in the whole list only.
    size_t in_categories = 0;
    // The film categories are 101 to 106, the six of the default size; another
    // `categories_per_kind` would need another upper bound.
    for (int c = 101; c < 107; ++c)
        in_categories += nlohmann::json::parse(provider.player_api_body("get_vod_streams", std::to_string(c))).size();
    size_t without = 0;
    for (const auto& f : films) without += f["category_id"].is_null() ? 1 : 0;
    EXPECT_GT(without, 0u);
    // Holds only if the category lists add up to the films that have a category: a film left out
    // lowers the sum, one listed twice raises it.
    EXPECT_EQ(in_categories + without, films.size());
    EXPECT_TRUE(provider.player_api_body("get_series_info").starts_with("\xEF\xBB\xBF{"));
    auto live = nlohmann::json::parse(provider.player_api_body("get_live_streams"));
    std::set<std::string> live_ids;
    for (const auto& s : live) live_ids.insert(s["stream_id"].type_name());
    EXPECT_EQ(live_ids.size(), 2u);
}

TEST(FakeProvider, FilmsAnswerByteRanges) {
    FakeProvider provider({.size = {.films = 3}});
    ASSERT_TRUE(provider.prepare_media());
    auto films = nlohmann::json::parse(provider.player_api_body("get_vod_streams"));
    const std::string url =
        provider.server() + "/movie/demo/demo/100001." + films.at(0)["container_extension"].get<std::string>();
    // With `film_bytes` at 0 the film is a single pass of the clip; this full answer is the
    // reference that the ranges are cut from.
    auto whole = fetch(url);
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
    // An end past the film is cut to its last byte, while a start equal to its size, one past the
    // last byte, has nothing to send and gets 416.
    struct Case {
        std::string range;
        int status;
        size_t from, to;  // the part expected, inclusive
    } cases[] = {
        {"bytes=188-", 206, 188, whole.body.size() - 1},
        {"bytes=0-187", 206, 0, 187},
        {"bytes=376-999999999", 206, 376, whole.body.size() - 1},
        {"bytes=" + std::to_string(whole.body.size()) + "-", 416, 0, 0},
    };
    for (const auto& c : cases) {
        // The request is made directly because `fetch()` takes no headers.
        zx::HttpRequest r;
        r.url = url;
        r.headers.emplace_back("Range", c.range);
        auto out = zx::http_perform(r);
        ASSERT_TRUE(out.ok()) << out.error.chain();
        EXPECT_EQ(out.value.status, c.status) << c.range;
        // Both ends of a range are inclusive, hence the + 1: 0-187 is 188 bytes, one packet.
        if (c.status == 206) EXPECT_EQ(out.value.body, whole.body.substr(c.from, c.to - c.from + 1)) << c.range;
    }
}

// A film of `film_bytes` is one long film to a player, not the clip's 40 seconds again and again:
// its clock runs on from pass to pass, so that its duration and a seek past the first pass hold,
// and any range of it gives the same bytes as the whole.
TEST(FakeProvider, LongFilmsRunOnAcrossTheClipsPasses) {
    // Not a multiple of 188: the film holds 31,914 whole packets and 168 bytes of one more, so the
    // exact length is kept even where it cuts a packet.
    constexpr uint64_t kBytes = 6'000'000;  // almost three passes of the film clip
    FakeProvider provider({.size = {.films = 3}, .film_bytes = kBytes});
    ASSERT_TRUE(provider.prepare_media());
    auto films = nlohmann::json::parse(provider.player_api_body("get_vod_streams"));
    const std::string url =
        provider.server() + "/movie/demo/demo/100001." + films.at(0)["container_extension"].get<std::string>();
    auto whole = fetch(url);
    ASSERT_EQ(whole.status, 200);
    ASSERT_EQ(whole.body.size(), kBytes);

    const TsTimeline t = timeline_of(whole.body);
    ASSERT_EQ(t.dts.size(), 2u) << "video and audio";
    for (const auto& [index, times] : t.dts) {
        ASSERT_GT(times.size(), 100u);
        double widest = 0;
        bool backwards = false;
        for (size_t i = 1; i < times.size(); ++i) {
            backwards |= times[i] <= times[i - 1];
            widest = std::max(widest, times[i] - times[i - 1]);
        }
        EXPECT_FALSE(backwards) << "stream " << index;
        EXPECT_LT(widest, 0.5) << "stream " << index;
        // Two passes of about 40 s reach only 80 s, so more than 100 s means that the clock runs
        // on into the third.
        EXPECT_GT(times.back() - times.front(), 100.0) << "stream " << index;
    }
    bool pcr_backwards = false;
    for (size_t i = 1; i < t.pcr.size(); ++i) pcr_backwards |= t.pcr[i] <= t.pcr[i - 1];
    EXPECT_FALSE(pcr_backwards);
    EXPECT_TRUE(t.counters_continuous);

    // A range starting inside a packet of the third pass.
    zx::HttpRequest r;
    r.url = url;
    // Packet 23,936 starts at byte 4,499,968, so the range begins 33 bytes into it. The bytes must
    // then come out right without starting from a packet boundary, clock changes included.
    r.headers.emplace_back("Range", "bytes=4500001-4600000");
    auto part = zx::http_perform(r);
    ASSERT_TRUE(part.ok()) << part.error.chain();
    EXPECT_EQ(part.value.status, 206);
    // From 4,500,001 to 4,600,000 inclusive is 100,000 bytes. Comparing inside `EXPECT_TRUE` keeps
    // a mismatch from printing both binary bodies.
    EXPECT_TRUE(part.value.body == whole.body.substr(4'500'001, 100'000));
}
