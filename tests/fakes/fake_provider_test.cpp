#include "fakes/fake_provider.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "util/http_client.h"

using zx::test::FakeProvider;

namespace {
// Fetches an address; an endless stream is sampled: the transfer stops after `sample` bytes.
zx::HttpResponse fetch(const std::string& url, size_t sample = 64u << 20) {
    zx::HttpRequest r;
    r.url = url;
    r.total_timeout = std::chrono::seconds(20);
    std::string body;
    r.on_chunk = [&body, sample](std::string_view chunk) -> zx::Result<void> {
        body.append(chunk.substr(0, sample - body.size()));
        if (body.size() >= sample) return zx::make_error("sample complete");
        return {};
    };
    auto out = zx::http_perform(r);
    EXPECT_TRUE(out.ok() || out.error.kind == zx::HttpFailure::Consumer) << out.error.chain();
    out.value.body = std::move(body);
    return out.value;
}
}  // namespace

// The guide is as messy as real ones: it disagrees with the catalogue in the ways that channel
// matching must cope with (tests/guide matches it end to end).
TEST(FakeProvider, GuideDisagreesWithTheCatalogueAsRealGuidesDo) {
    FakeProvider provider({.size = {.live_channels = 30, .guide_hours_before = 2, .guide_hours_after = 2},
                           .now_secs = [] { return int64_t{1'800'000'000}; }});
    auto live = nlohmann::json::parse(provider.player_api_body("get_live_streams"));
    ASSERT_EQ(live.size(), 30u);
    auto guide = fetch(provider.server() + "/xmltv.php?username=demo&password=demo");
    ASSERT_EQ(guide.status, 200);
    const std::string& body = guide.body;
    EXPECT_TRUE(body.starts_with("\xEF\xBB\xBF<?xml")) << body.substr(0, 40);
    auto lower = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    const std::string folded = lower(body);
    std::set<std::string> same, other_case, missing, shared;
    int without_id = 0;
    for (const auto& s : live) {
        if (s["epg_channel_id"].is_null()) {
            ++without_id;
            continue;
        }
        const std::string id = s["epg_channel_id"].get<std::string>();
        if (!shared.insert(id).second) continue;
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
    EXPECT_NE(body.find("start=\"20270115133000 +0530\""), std::string::npos);

    auto playlist = fetch(provider.server() + "/get.php?username=demo&password=demo&type=m3u_plus&output=ts");
    EXPECT_TRUE(playlist.body.starts_with("#EXTM3U\n"));
    EXPECT_NE(playlist.body.find(provider.server() + "/live/demo/demo/30.ts"), std::string::npos);
    EXPECT_EQ(fetch(provider.server() + "/xmltv.php?username=demo&password=nope").status, 401);
}

TEST(FakeProvider, MediaRoutesServeMpegTs) {
    FakeProvider provider;
    ASSERT_TRUE(provider.prepare_media());
    auto live = fetch(provider.server() + "/live/demo/demo/1.ts", 188 * 400);
    ASSERT_EQ(live.status, 200);
    EXPECT_EQ(live.header("Content-Type"), "video/mp2t");
    ASSERT_GE(live.body.size(), 188u * 100);
    for (size_t off = 0; off + 188 <= live.body.size(); off += 188) ASSERT_EQ(live.body[off], 0x47) << off;

    auto film = fetch(provider.server() + "/movie/demo/demo/100001.mkv");
    EXPECT_EQ(film.status, 200);
    EXPECT_EQ(film.body[0], 0x47);
    EXPECT_EQ(fetch(provider.server() + "/series/demo/wrong/1001.mp4").status, 401);
    auto catchup = fetch(provider.server() +
                             "/streaming/timeshift.php?username=demo&password=demo&stream=1"
                             "&start=2026-12-14:09-00&duration=60",
                         188 * 50);
    EXPECT_EQ(catchup.status, 200);
}
