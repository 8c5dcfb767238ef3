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

TEST(FakeProvider, GuideMatchesTheLiveChannels) {
    FakeProvider provider({.size = {.live_channels = 30, .guide_hours_before = 2, .guide_hours_after = 2},
                           .now_secs = [] { return int64_t{1'800'000'000}; }});
    auto live = nlohmann::json::parse(provider.player_api_body("get_live_streams"));
    ASSERT_EQ(live.size(), 30u);
    auto guide = fetch(provider.server() + "/xmltv.php?username=demo&password=demo");
    ASSERT_EQ(guide.status, 200);
    std::set<std::string> with_guide;
    for (const auto& s : live)
        if (!s["epg_channel_id"].is_null()) with_guide.insert(s["epg_channel_id"].get<std::string>());
    EXPECT_GT(with_guide.size(), 20u);
    for (const auto& id : with_guide) {
        EXPECT_NE(guide.body.find("<channel id=\"" + id + "\">"), std::string::npos) << id;
        EXPECT_NE(guide.body.find("channel=\"" + id + "\""), std::string::npos) << id;
    }
    EXPECT_NE(guide.body.find("start=\"20270115080000 +0000\""), std::string::npos);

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
