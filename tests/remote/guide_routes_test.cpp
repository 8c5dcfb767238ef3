// The phone's guide routes: a guide database filled by the XMLTV loader from a loopback server,
// the provider's live streams from the fake provider (answers replaced by messy lists), the
// category document and "history.entries".

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <string_view>
#include <tuple>

#include "categories/categories.h"
#include "guide/guide_damage.h"
#include "guide/guide_match.h"
#include "guide/xmltv_load.h"
#include "remote/data_routes_fixture.h"
#include "remote/handlers/guide.h"
#include "storage/settings_store.h"
#include "storage/sqlite.h"
#include "support/test_server.h"

namespace zx {
namespace {

using test::json_body;

constexpr int64_t kNow = 1'700'000'000;  // the fixture clock, in seconds
constexpr int64_t kNowMs = kNow * 1000;

std::string xmltv_time(int64_t secs) {
    std::time_t t = secs;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char out[32];
    std::strftime(out, sizeof out, "%Y%m%d%H%M%S +0000", &tm);
    return out;
}

std::string programme(const std::string& channel, int64_t start, int64_t stop, const std::string& title,
                      const std::string& desc = "") {
    std::string out = "<programme start=\"" + xmltv_time(start) + "\" stop=\"" + xmltv_time(stop) + "\" channel=\"" +
                      channel + "\"><title>" + title + "</title>";
    if (!desc.empty()) out += "<desc>" + desc + "</desc>";
    return out + "</programme>\n";
}

json item(const std::string& title, const std::string& desc, int64_t start, int64_t stop, double progress) {
    return {
        {"title", title}, {"description", desc}, {"start", start * 1000}, {"end", stop * 1000}, {"progress", progress}};
}

const std::string kStreams =
    R"([{"stream_id":1,"name":"FR | Une","stream_icon":"http://127.0.0.1/1.png","epg_channel_id":"abc",)"
    R"("category_id":"5","tv_archive":1,"tv_archive_duration":"7"},)"
    R"({"stream_id":"123","name":"Text id","epg_channel_id":"abc"},)"
    R"({"stream_id":2,"name":"Deux","epg_channel_id":""},)"
    R"({"stream_id":3,"name":"Hidden","epg_channel_id":"sport","category_id":"5"},)"
    R"({"stream_id":4,"name":"Case","epg_channel_id":"ABC"},)"
    R"({"stream_id":0,"name":"Zero"},{"stream_id":-1,"name":"Negative"},{"stream_id":1.5,"name":"Float"},)"
    R"({"stream_id":18446744073709551615,"name":"Huge"},"not an object",)"
    R"({"stream_id":5,"name":3,"epg_channel_id":7}])";

class GuideRoutes : public ::testing::Test, protected test::DataRoutesFixture {
protected:
    GuideRoutes() {
        provider.override_action("get_live_streams", json_body(kStreams));
        CategoriesData doc;
        doc.hidden_streams["5"] = {3};
        doc.live_rename_rules["5"] = {{"FR |", "prefix"}};
        EXPECT_TRUE(categories_save(CategoriesFolder{fx.app.paths.data_dir, *fx.clock}, doc));
    }

    // The guide of these tests, through the loader as a download.
    void load_guide() {
        std::string xml = "<tv>\n";
        xml += programme("abc", kNow - 86400 - 3600, kNow - 86400, "Hier");
        // Ended two and a half hours ago, then an hour and a half ago: the default window keeps
        // only the second.
        xml += programme("abc", kNow - 10800, kNow - 9000, "Matin");
        xml += programme("abc", kNow - 9000, kNow - 5400, "Avant");
        xml += programme("abc", kNow - 1800, kNow + 1800, "Journal", "Infos du soir");
        xml += programme("abc", kNow + 1800, kNow + 5400, "M&#233;t&#233;o");
        xml += programme("abc", kNow + 20 * 3600, kNow + 21 * 3600, "Nuit");
        xml += programme("abc", kNow + 25 * 3600, kNow + 26 * 3600, "Demain");
        xml += programme("sport", kNow - 600, kNow + 600, "Tennis abc");
        xml += programme("orphan", kNow + 60, kNow + 120, "Orphelin");
        xml += programme("old", kNow - 7200, kNow - 3600, "Fini abc");
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 200; ++i) {
                const int64_t start = kNow + 7200 + (c * 200 + i) * 600;
                xml += programme("bulk" + std::to_string(c), start, start + 600, "S&#233;rie " + std::to_string(i));
            }
        xml += "</tv>";
        test::TestResponse r;
        r.body = xml;
        xmltv_server.route("/xmltv.php", r);
        XmltvLoadRequest request{xmltv_server.base_url(), "u", "p"};
        auto loaded = xmltv_load_into_db(*guide, request);
        ASSERT_TRUE(loaded) << loaded.error();
    }

    test::FakeProvider provider;
    test::TestServer xmltv_server;
};

TEST_F(GuideRoutes, ChannelsWithNowAndNext) {
    activate(provider);
    load_guide();
    test::Answered a = get("/api/guide/channels?cat=5");
    ASSERT_EQ(a.status, 200u) << a.body;
    const json rows = json::parse(a.body);
    const json expected = json::array({
        {{"stream_id", 1},
         {"name", "Une"},
         {"stream_icon", "http://127.0.0.1/1.png"},
         {"epg_channel_id", "abc"},
         {"category_id", "5"},
         {"current", item("Journal", "Infos du soir", kNow - 1800, kNow + 1800, 0.5)},
         {"next", item("M\xC3\xA9t\xC3\xA9o", "", kNow + 1800, kNow + 5400, 0.0)},
         {"tv_archive", 1},
         {"tv_archive_duration", "7"}},
        {{"stream_id", 2},
         {"name", "Deux"},
         {"stream_icon", ""},
         {"epg_channel_id", ""},
         {"category_id", "5"},
         {"current", nullptr},
         {"next", nullptr}},
        // Its guide id in another letter case: the guide's channel, as the desktop relates them.
        {{"stream_id", 4},
         {"name", "Case"},
         {"stream_icon", ""},
         {"epg_channel_id", "abc"},
         {"category_id", "5"},
         {"current", item("Journal", "Infos du soir", kNow - 1800, kNow + 1800, 0.5)},
         {"next", item("M\xC3\xA9t\xC3\xA9o", "", kNow + 1800, kNow + 5400, 0.0)}},
        {{"stream_id", 5},
         {"name", ""},
         {"stream_icon", ""},
         {"epg_channel_id", ""},
         {"category_id", "5"},
         {"current", nullptr},
         {"next", nullptr}},
    });
    EXPECT_EQ(rows, expected);
    // Keys in their declared order.
    EXPECT_TRUE(a.body.starts_with(R"([{"stream_id":1,"name":"Une","stream_icon":)")) << a.body;
    EXPECT_NE(a.body.find(R"("category_id":"5","current":{"title":"Journal","description":"Infos du soir","start":)"),
              std::string::npos);
    EXPECT_EQ(get("/api/guide/channels").body, "Failed to deserialize query string: missing field `cat`");
}

// The phone finds a channel's guide as the desktop does: the guide channel chosen by hand for the
// stream on this provider server first, then its own guide id in any letter case.
TEST_F(GuideRoutes, ChannelsRelatedToTheGuideAsOnTheDesktop) {
    // The key the desktop's pages write: the first 8 bytes of the SHA-256 of the server address
    // without its trailing "/", in hex.
    EXPECT_EQ(epg_override_prefix("http://h:1/"), "epg_override.7fda4b76ae8c2c45.");
    provider.override_action("get_live_streams",
                             json_body(R"([{"stream_id":7,"name":"Other case","epg_channel_id":"ORPHAN"},)"
                                       R"({"stream_id":8,"name":"By hand","epg_channel_id":"wrong.id"},)"
                                       R"({"stream_id":9,"name":"Another server's choice"}])"));
    ASSERT_TRUE(fx.settings->set(epg_override_prefix(provider.server()) + "8", "sport"));
    ASSERT_TRUE(fx.settings->set("epg_override.0000000000000000.9", "abc"));
    activate(provider);
    load_guide();

    struct Row {
        int64_t stream_id;
        std::string guide_id;
        json current;
        json next;
    };
    const std::vector<Row> expected = {
        {7, "orphan", nullptr, item("Orphelin", "", kNow + 60, kNow + 120, 0.0)},
        {8, "sport", item("Tennis abc", "", kNow - 600, kNow + 600, 0.5), nullptr},
        {9, "", nullptr, nullptr},
    };
    const json rows = json::parse(get("/api/guide/channels?cat=9").body);
    ASSERT_EQ(rows.size(), expected.size()) << rows.dump();
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].stream_id);
        EXPECT_EQ(rows[i]["stream_id"], expected[i].stream_id);
        EXPECT_EQ(rows[i]["epg_channel_id"], expected[i].guide_id);
        EXPECT_EQ(rows[i]["current"], expected[i].current);
        EXPECT_EQ(rows[i]["next"], expected[i].next);
    }
    // The guide id of a row gives the channel's programmes.
    const json orphan =
        json::parse(get("/api/guide/programs?epg_channel_id=" + rows[0]["epg_channel_id"].get<std::string>()).body);
    ASSERT_EQ(orphan.size(), 1u);
    EXPECT_EQ(orphan[0]["title"], "Orphelin");

    // A search hit names the channel the same relation finds.
    for (const auto& [query, stream_id, name] : std::vector<std::tuple<std::string, int, std::string>>{
             {"orphelin", 7, "Other case"}, {"tennis", 8, "By hand"}}) {
        const json hit = json::parse(get("/api/guide/search?q=" + query).body).at(0);
        EXPECT_EQ(hit["stream_id"], stream_id) << query;
        EXPECT_EQ(hit["channel_name"], name) << query;
    }
}

// The relation of the provider's guide ids to the guide's is worked out once per guide load
// (every guide id, from a scan of all programmes), not again for each phone request; a choice by
// hand still applies to the next request.
TEST_F(GuideRoutes, TheGuideIdsAreNotWorkedOutAgainForEachRequest) {
    provider.override_action("get_live_streams",
                             json_body(R"([{"stream_id":7,"name":"Other case","epg_channel_id":"ORPHAN"}])"));
    activate(provider);
    load_guide();
    // Counts the statements run on the guide's connection from here on, and those that list the
    // guide ids of every programme.
    struct Seen {
        std::atomic<int> statements{0};
        std::atomic<int> scans{0};
    } seen;
    auto trace = [](unsigned, void* context, void* statement, void*) -> int {
        auto* s = static_cast<Seen*>(context);
        ++s->statements;
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (sql && std::string_view(sql).find("DISTINCT channel_id") != std::string_view::npos) ++s->scans;
        return 0;
    };
    auto watch = [&](bool on) {
        return guide->with_open([&](sqlite::Database& db) {
            return sqlite3_trace_v2(db.handle(), on ? SQLITE_TRACE_STMT : 0, on ? +trace : nullptr,
                                    on ? &seen : nullptr);
        });
    };
    ASSERT_EQ(watch(true), std::optional<int>(SQLITE_OK));
    struct Unwatch {
        std::function<void()> off;
        ~Unwatch() { off(); }
    } unwatch{[&] { watch(false); }};
    auto guide_id = [&] { return json::parse(get("/api/guide/channels?cat=9").body).at(0)["epg_channel_id"]; };
    EXPECT_EQ(guide_id(), "orphan");
    EXPECT_EQ(json::parse(get("/api/guide/search?q=orphelin").body).at(0)["stream_id"], 7);
    ASSERT_TRUE(fx.settings->set(epg_override_prefix(provider.server()) + "7", "sport"));
    EXPECT_EQ(guide_id(), "sport");
    EXPECT_GT(seen.statements.load(), 0);
    EXPECT_EQ(seen.scans.load(), 0) << "the guide ids were worked out again for a request";
}

TEST_F(GuideRoutes, ChannelsWithoutAGuide) {
    activate(provider);
    for (const json& row : json::parse(get("/api/guide/channels?cat=5").body)) {
        EXPECT_TRUE(row["current"].is_null()) << row.dump();
        EXPECT_TRUE(row["next"].is_null()) << row.dump();
    }
    provider.override_action("get_live_streams", json_body(R"({"not":"a list"})"));
    EXPECT_EQ(get("/api/guide/channels?cat=5").body, "[]");
}

TEST_F(GuideRoutes, ProgrammesInAWindow) {
    load_guide();
    auto titles = [&](const std::string& target) {
        test::Answered a = get(target);
        EXPECT_EQ(a.status, 200u) << target;
        std::vector<std::string> out;
        for (const json& p : json::parse(a.body)) out.push_back(p["title"].get<std::string>());
        return out;
    };
    using Titles = std::vector<std::string>;
    const std::string abc = "/api/guide/programs?epg_channel_id=abc";
    auto window = [&](int64_t from, int64_t to) {
        return abc + "&from=" + std::to_string(from * 1000) + "&to=" + std::to_string(to * 1000);
    };
    // Two hours back, a day ahead.
    EXPECT_EQ(titles(abc), (Titles{"Avant", "Journal", "M\xC3\xA9t\xC3\xA9o", "Nuit"}));
    EXPECT_EQ(titles(window(kNow - 1800, kNow + 1800)), (Titles{"Journal", "M\xC3\xA9t\xC3\xA9o"}));  // ends included
    EXPECT_EQ(titles(window(kNow + 1801, kNow + 1801)), (Titles{"M\xC3\xA9t\xC3\xA9o"}));
    EXPECT_EQ(titles(window(kNow + 10000, kNow + 9000)), Titles{});  // from after to
    EXPECT_EQ(titles("/api/guide/programs?epg_channel_id=&from=0"), Titles{});
    // The provider's guide id in another letter case is the same guide channel.
    EXPECT_EQ(titles("/api/guide/programs?epg_channel_id=ABC"), titles(abc));

    // A programme read for a past window is over.
    EXPECT_EQ(get(window(kNow - 90000, kNow - 86400)).body,
              json::array({item("Hier", "", kNow - 86400 - 3600, kNow - 86400, 1.0)}).dump());
    EXPECT_EQ(get("/api/guide/programs?epg_channel_id=abc&from=1.5").body,
              "Failed to deserialize query string: invalid digit found in string");
}

// A damaged page that the open does not reach: the phone's programme route that meets it gets
// the load's check and rebuild, and an error instead of an empty list.
TEST_F(GuideRoutes, AProgrammeReadThatMeetsADamagedPageRebuildsTheGuideAndSaysSo) {
    load_guide();
    const auto file =
        fx.app.paths.data_dir / "epg-db" / guide_db_file_name(guide_normalize_server(xmltv_server.base_url()));
    guide.reset();
    const uint32_t page = test::db_middle_child(file, test::db_root_page(file, "idx_epg_programs_channel_start"));
    ASSERT_NE(page, 0u);
    test::db_overwrite_page(file, page);
    guide = std::make_unique<GuideStore>(fx.app.paths.data_dir, *fx.clock);
    fx.app.guide = guide.get();
    ASSERT_TRUE(xmltv_load_into_db(*guide, XmltvLoadRequest{xmltv_server.base_url(), "u", "p"}));
    unsigned failed = 0;
    for (const char* channel : {"abc", "bulk0", "bulk1", "bulk2", "sport"}) {
        test::Answered a = get(std::string("/api/guide/programs?epg_channel_id=") + channel +
                               "&from=0&to=" + std::to_string((kNow + 30 * 86400) * 1000));
        if (a.status == 200u) continue;
        ++failed;
        EXPECT_EQ(a.status, 500u);
        EXPECT_EQ(a.body, "Base EPG endommagée, mise de côté : le guide est à recharger");
    }
    EXPECT_EQ(failed, 1u);
    int copies = 0;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        copies += entry.path().filename().string().ends_with(".damaged");
    EXPECT_EQ(copies, 1);
}

TEST_F(GuideRoutes, Search) {
    activate(provider);
    load_guide();
    auto titles = [&](const std::string& target) {
        test::Answered a = get(target);
        EXPECT_EQ(a.status, 200u) << target << " " << a.body;
        std::vector<std::string> out;
        for (const json& p : json::parse(a.body)) out.push_back(p["title"].get<std::string>());
        return out;
    };
    using Titles = std::vector<std::string>;
    EXPECT_EQ(titles("/api/guide/search?q=%20x%20"), Titles{});
    EXPECT_EQ(titles("/api/guide/search?q=a_c"), (Titles{"Tennis abc"}));  // "_" is any one letter; ended ones left out
    EXPECT_EQ(titles("/api/guide/search?q=INFOS"), (Titles{"Journal"}));   // descriptions too, ASCII case folded
    EXPECT_EQ(titles("/api/guide/search?q=%C3%A9T%C3%A9"), (Titles{"M\xC3\xA9t\xC3\xA9o"}));
    const Titles all = titles("/api/guide/search?q=%25%25&limit=4");
    EXPECT_EQ(all, (Titles{"Journal", "Tennis abc", "Orphelin", "M\xC3\xA9t\xC3\xA9o"}));
    EXPECT_EQ(titles("/api/guide/search?q=%25%25").size(), 100u);
    EXPECT_EQ(titles("/api/guide/search?q=%25%25&limit=100000").size(), 500u);
    EXPECT_EQ(titles("/api/guide/search?q=%25%25&limit=0"), Titles{});

    // The hit's channel: the first stream naming it, renamed by its own category's rules, hidden
    // or not; none for a guide channel that no stream names.
    const json tennis = json::parse(get("/api/guide/search?q=tennis").body).at(0);
    EXPECT_EQ(tennis, json({{"title", "Tennis abc"},
                            {"description", ""},
                            {"start", (kNow - 600) * 1000},
                            {"end", (kNow + 600) * 1000},
                            {"progress", 0.5},
                            {"channel_id", "sport"},
                            {"channel_name", "Hidden"},
                            {"channel_logo", ""},
                            {"stream_id", 3},
                            {"category_id", "5"}}));
    const json journal = json::parse(get("/api/guide/search?q=journal").body).at(0);
    EXPECT_EQ(journal["channel_name"], "Une");
    EXPECT_EQ(journal["stream_id"], 1);
    const json orphan = json::parse(get("/api/guide/search?q=orphelin").body).at(0);
    EXPECT_EQ(orphan["channel_name"], "");
    EXPECT_EQ(orphan["channel_logo"], "");
    EXPECT_EQ(orphan["category_id"], "");
    EXPECT_EQ(orphan["stream_id"], 0);
}

TEST_F(GuideRoutes, SearchWithoutASource) {
    load_guide();
    EXPECT_EQ(get("/api/guide/search?q=nothing+like+this").body, "[]");
    test::Answered a = get("/api/guide/search?q=tennis");
    EXPECT_EQ(a.status, 503u);
    EXPECT_EQ(a.body, "Aucune source Xtream active.");
    EXPECT_TRUE(provider.requests().empty());
}

// Shapes the loader never writes: programmes that overlap, one of no length.
TEST_F(GuideRoutes, OverlapsAndEmptyProgrammes) {
    activate(provider);
    load_guide();
    std::vector<GuideProgram> stored = {
        {"abc", kNow - 3600, kNow + 3600, "Long", ""},
        {"abc", kNow - 60, kNow + 60, "Flash", ""},
        {"abc", kNow, kNow, "Instant", ""},
    };
    auto written = guide->with_open([&](sqlite::Database& db) { return replace_all(db, kNowMs, stored); });
    ASSERT_TRUE(written && *written);
    const json rows = json::parse(get("/api/guide/channels?cat=5").body);
    EXPECT_EQ(rows[0]["current"]["title"], "Flash");  // the later start wins
    EXPECT_EQ(rows[0]["next"], nullptr);
    const json all = json::parse(get("/api/guide/programs?epg_channel_id=abc").body);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2]["title"], "Instant");
    EXPECT_EQ(all[2]["progress"], 0.0);
}

TEST(GuideItem, Progress) {
    struct Case {
        int64_t start, stop, now_ms;
        double progress;
    };
    const Case cases[] = {
        {100, 100, 100'000, 0.0}, {100, 50, 75'000, 0.0},   {100, 200, 150'000, 0.5},
        {100, 200, 10, 0.0},      {100, 200, 900'000, 1.0}, {100, 200, 100'000, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(remote_epg_item({"c", c.start, c.stop, "t", "d"}, c.now_ms).progress, c.progress) << c.start;
    const GuideItem far = remote_epg_item({"c", INT64_MAX / 10, INT64_MAX, "t", ""}, 0);
    EXPECT_EQ(far.end, INT64_MAX);  // saturated
    EXPECT_EQ(remote_epg_item({"c", INT64_MIN, 0, "t", ""}, 0).start, INT64_MIN);
}

TEST(GuideDefaultCategory, History) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {R"([{"kind":"live","categoryId":"favlist_3"},{"kind":"live","categoryId":"12"}])", "12"},
        {R"([{"kind":"live","categoryId":12},{"kind":"live","categoryId":"__fav"},{"kind":"live","categoryId":"7"}])",
         "7"},
        {R"([{"kind":"movie","categoryId":"3"},{"kind":"Live","categoryId":"4"},{"kind":"live","categoryId":""}])",
         std::nullopt},
        {R"([{"kind":"live","categoryId":null},"x",{"kind":"live","categoryId":"9"}])", "9"},
        {R"({"kind":"live","categoryId":"9"})", std::nullopt},
        {"[{", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [history, category] : cases)
        EXPECT_EQ(remote_guide_default_category(history), category) << history.value_or("(absent)");
}

TEST_F(GuideRoutes, DefaultCategoryRoute) {
    EXPECT_EQ(get("/api/guide/default_category").body, R"({"categoryId":null})");
    ASSERT_TRUE(fx.settings->set("history.entries", R"([{"kind":"live","categoryId":"12"}])"));
    EXPECT_EQ(get("/api/guide/default_category").body, R"({"categoryId":"12"})");
}

}  // namespace
}  // namespace zx
