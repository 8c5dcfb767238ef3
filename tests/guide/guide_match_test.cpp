#include <gtest/gtest.h>

#include <map>

#include "fakes/fake_provider.h"
#include "guide/guide_fixture.h"
#include "guide/guide_match.h"
#include "guide/guide_match_commands.h"
#include "guide/guide_store.h"
#include "guide/xmltv_parse.h"
#include "support/test_server.h"
#include "text/text_normalise.h"

namespace zx {
namespace {

// The guide's tests' application handle with the matching commands too.
struct MatchFixture : test::GuideFixture {
    MatchFixture() { register_guide_match_commands(table); }
};

// A guide database opened as a load would open it, filled by hand: the channel table with its
// display names, and programmes under their channel ids.
class GuideMatch : public ::testing::Test {
protected:
    MatchFixture fx;

    void open_guide() { ASSERT_TRUE(fx.app.guide->open_for_server("http://guide.test").ok()); }
    void channel(const std::string& id, const json& names) {
        auto done = fx.app.guide->with_open([&](sqlite::Database& db) {
            auto stmt = db.prepare("INSERT INTO epg_channels (id, display_names, icon, seq) VALUES (?1, ?2, NULL, 0)");
            EXPECT_TRUE(stmt.ok());
            EXPECT_TRUE(stmt->bind(1, id).ok());
            EXPECT_TRUE(stmt->bind(2, names.is_string() ? names.get<std::string>() : names.dump()).ok());
            return stmt->step().ok();
        });
        ASSERT_EQ(done, std::optional<bool>(true));
    }
    void programmes(const std::vector<std::pair<std::string, int>>& counts) {
        std::vector<GuideProgram> list;
        for (const auto& [id, n] : counts)
            for (int i = 0; i < n; ++i) list.push_back(GuideProgram{id, 1000 + i * 60, 1060 + i * 60, "P", ""});
        auto done = fx.app.guide->with_open([&](sqlite::Database& db) { return replace_all(db, 5000, list).ok(); });
        ASSERT_EQ(done, std::optional<bool>(true));
    }
    json invoke(const std::string& command, const std::string& args) {
        auto answer = fx.invoke(command, args);
        EXPECT_TRUE(answer.ok) << command << ": " << answer.error;
        return answer.value;
    }
    json match(const json& streams) { return invoke("xtream_compute_epg_matches", json{{"streams", streams}}.dump()); }
};

TEST_F(GuideMatch, WithoutAGuideNothingMatches) {
    auto out =
        match(json::parse(R"([{"stream_id":7,"name":"TF1","epg_channel_id":"tf1.fr"},{"stream_id":-2,"name":"M6"}])"));
    EXPECT_EQ(out, json::parse(R"([{"stream_id":7,"method":"none","score":0,"matched_channel_id":null},
                                   {"stream_id":-2,"method":"none","score":0,"matched_channel_id":null}])"));
    EXPECT_EQ(invoke("xtream_search_epg_candidates", R"({"query":"TF1"})"), json::array());
    EXPECT_EQ(invoke("xtream_list_all_epg_channels", "{}"), json::array());
    EXPECT_EQ(match(json::array()), json::array());
}

TEST_F(GuideMatch, ExactIdentifiersComeBeforeNames) {
    open_guide();
    programmes({{"tf1.fr", 2}, {"M6.fr", 1}, {"arte.fr", 1}});
    // Only programme ids, as a guide without a channel table: identifiers match in any case,
    // names never (there is nothing to compare them with).
    struct Case {
        const char* stream;
        const char* method;
        int score;
        json matched;
    } without_table[] = {
        {R"({"stream_id":1,"name":"x","epg_channel_id":"TF1.fr"})", "exact", 100, "tf1.fr"},
        {R"({"stream_id":2,"name":"x","epg_channel_id":"M6.fr"})", "exact", 100, "M6.fr"},
        {R"({"stream_id":3,"name":"x","epg_channel_id":"m6.FR"})", "exact", 100, "M6.fr"},
        {R"({"stream_id":4,"name":"Arte","epg_channel_id":"arte.de"})", "none", 0, nullptr},
        {R"({"stream_id":5,"name":"Arte","epg_channel_id":null})", "none", 0, nullptr},
    };
    for (const auto& c : without_table) {
        auto out = match(json::array({json::parse(c.stream)}));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0]["method"], c.method) << c.stream;
        EXPECT_EQ(out[0]["score"], c.score) << c.stream;
        EXPECT_EQ(out[0]["matched_channel_id"], c.matched) << c.stream;
    }

    channel("TF1.fr", json::array({"TF1", "TF1 HD"}));
    channel("france2.fr", json::array({"France 2"}));
    channel("cherie25.fr", json::array({"Chérie 25"}));
    channel("bfm.fr", json::array({"BFM TV"}));
    channel("broken.fr", "not a list");
    struct Case2 {
        const char* stream;
        const char* method;
        int score;
        json matched;
    } with_table[] = {
        // The channel table's id in any case, as the table stores it.
        {R"({"stream_id":10,"name":"x","epg_channel_id":"tf1.FR"})", "exact", 100, "TF1.fr"},
        // An id found nowhere: the name is compared.
        {R"({"stream_id":11,"name":"FR| France 2 FHD","epg_channel_id":"f2"})", "fuzzy_weak", 86, "france2.fr"},
        {R"x({"stream_id":12,"name":"CHERIE 25 (backup)"})x", "fuzzy_strong", 100, "cherie25.fr"},
        {R"({"stream_id":13,"name":"France 3"})", "fuzzy_strong", 95, "france2.fr"},
        {R"({"stream_id":14,"name":"BFM Paris"})", "fuzzy_weak", 82, "bfm.fr"},
        {R"({"stream_id":15,"name":"HD"})", "none", 0, nullptr},
        {R"({"stream_id":16,"name":"Zzzz"})", "none", 0, nullptr},
        // An empty id counts as given, and matches nothing.
        {R"({"stream_id":17,"name":"TF1","epg_channel_id":""})", "fuzzy_strong", 100, "TF1.fr"},
    };
    json streams = json::array();
    for (const auto& c : with_table) streams.push_back(json::parse(c.stream));
    auto out = match(streams);
    ASSERT_EQ(out.size(), std::size(with_table));
    for (size_t i = 0; i < out.size(); ++i) {
        const auto& c = with_table[i];
        EXPECT_EQ(out[i]["stream_id"], streams[i]["stream_id"]);
        EXPECT_EQ(out[i]["method"], c.method) << c.stream;
        EXPECT_EQ(out[i]["score"], c.score) << c.stream;
        EXPECT_EQ(out[i]["matched_channel_id"], c.matched) << c.stream;
    }
    EXPECT_EQ(out[0].dump(), R"({"stream_id":10,"method":"exact","score":100,"matched_channel_id":"TF1.fr"})");
}

TEST(MatchThresholds, Table) {
    struct Case {
        double similarity;
        MatchMethod method;
        int score;
    } cases[] = {
        {0.0, MatchMethod::None, 0},          {0.6999, MatchMethod::None, 0},
        {0.7, MatchMethod::FuzzyWeak, 70},    {0.805, MatchMethod::FuzzyWeak, 81},
        {0.9199, MatchMethod::FuzzyWeak, 92}, {0.92, MatchMethod::FuzzyStrong, 92},
        {1.0, MatchMethod::FuzzyStrong, 100},
    };
    for (const auto& c : cases) {
        auto [method, score] = classify_similarity(c.similarity);
        EXPECT_EQ(method, c.method) << c.similarity;
        EXPECT_EQ(score, c.score) << c.similarity;
    }
}

TEST_F(GuideMatch, MalformedStreamsAreRefused) {
    for (const char* bad :
         {R"({"streams":[{"stream_id":1.5,"name":"a"}]})", R"({"streams":[{"stream_id":1}]})",
          R"({"streams":[{"name":"a"}]})", R"({"streams":[{"stream_id":1,"name":2}]})", R"({})", R"({"limit":-1})"}) {
        const bool list = std::string_view(bad).find("limit") != std::string_view::npos;
        auto answer = fx.invoke(list ? "xtream_list_all_epg_channels" : "xtream_compute_epg_matches", bad);
        EXPECT_FALSE(answer.ok) << bad;
    }
}

TEST_F(GuideMatch, SearchRanksLabelsAndCuts) {
    open_guide();
    // Without a channel table the search works on the programmes' channel ids.
    programmes({{"tf1.fr", 3}, {"m6.fr", 1}});
    auto out = invoke("xtream_search_epg_candidates", R"({"query":"TF1 HD"})");
    ASSERT_GE(out.size(), 1u);
    EXPECT_EQ(out[0].dump(), R"({"channel_id":"tf1.fr","display_name":"tf1.fr","score":88,"programs_count":3})");

    channel("tf1.fr", json::array({"TF1"}));   // the name beats the id
    channel("tf1", json::array({"TF1"}));      // a tie keeps the id as label
    channel("zzz.zz", json::array({"Xyzw"}));  // below 0.3: left out
    out = invoke("xtream_search_epg_candidates", R"({"query":"tf1"})");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].dump(), R"({"channel_id":"tf1.fr","display_name":"TF1","score":100,"programs_count":3})");
    EXPECT_EQ(out[1].dump(), R"({"channel_id":"tf1","display_name":"tf1","score":100,"programs_count":0})");

    // Around the floor: one shared character scores 0.37, two transposed ones 0.24.
    channel("7", json::array({"a uvwxyz0123456789"}));
    channel("8", json::array({"ba uvwxyz0123456789"}));
    out = invoke("xtream_search_epg_candidates", R"({"query":"abcdefghijklmnopqrst"})");
    std::map<std::string, json> by_id;
    for (const auto& c : out) by_id[c["channel_id"]] = c["score"];
    EXPECT_EQ(by_id["7"], 37) << out.dump();
    EXPECT_FALSE(by_id.contains("8")) << out.dump();

    for (int i = 0; i < 40; ++i) channel("sport" + std::to_string(i), json::array({"Sport " + std::to_string(i)}));
    out = invoke("xtream_search_epg_candidates", R"({"query":"Sport"})");
    EXPECT_EQ(out.size(), kSearchCandidatesMax);
    for (size_t i = 1; i < out.size(); ++i) EXPECT_GE(out[i - 1]["score"], out[i]["score"]);

    for (const char* empty : {R"({"query":"   "})", R"({"query":"(TF1) [x] ★"})", R"({"query":"HD"})"})
        EXPECT_EQ(invoke("xtream_search_epg_candidates", empty), json::array()) << empty;
}

TEST_F(GuideMatch, ListAllOrdersByProgrammesAndKeepsItsLimit) {
    open_guide();
    programmes({{"a", 1}, {"b", 5}, {"c", 3}});
    auto out = invoke("xtream_list_all_epg_channels", R"({"limit":2})");
    EXPECT_EQ(out.dump(), R"([{"channel_id":"b","display_name":"b","score":0,"programs_count":5},)"
                          R"({"channel_id":"c","display_name":"c","score":0,"programs_count":3}])");
    EXPECT_EQ(invoke("xtream_list_all_epg_channels", R"({"limit":0})"), json::array());

    for (int i = 0; i < 600; ++i) channel("ch" + std::to_string(i), i == 0 ? json::array({"", "x"}) : json::array());
    channel("b", json::array({"Bee"}));
    for (const char* args : {"{}", R"({"limit":null})", R"({"limit":10000})"})
        EXPECT_EQ(invoke("xtream_list_all_epg_channels", args).size(), kListChannelsMax) << args;
    out = invoke("xtream_list_all_epg_channels", R"({"limit":3})");
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0]["display_name"], "Bee");
    EXPECT_EQ(out[0]["programs_count"], 5);
    EXPECT_EQ(out[1]["channel_id"], "ch0");  // equal counts keep the table's order
    EXPECT_EQ(out[1]["display_name"], "");   // the first name, even an empty one
    EXPECT_EQ(out[2]["display_name"], "ch1");
}

}  // namespace
}  // namespace zx

namespace zx {
namespace {

// The pruned walk must choose exactly what comparing every name in order would choose.
TEST(GuideMatchWalk, SameOutcomeAsComparingEveryName) {
    const char* words[] = {"France", "Sport", "Ciné", "Info", "Canal", "Kids", "Arte", "Chérie", "M6", "TF1", "Plus"};
    GuideChannels guide;
    uint32_t seed = 7;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) % 11; };
    for (int i = 0; i < 300; ++i) {
        EpgChannelRow row{"c" + std::to_string(i), {}, std::nullopt, 0};
        row.display_names.push_back(std::string(words[next()]) + " " + words[next()] + " " + std::to_string(next()));
        if (i % 3 == 0) row.display_names.push_back(std::string(words[next()]) + " HD");
        guide.rows.push_back(std::move(row));
    }
    std::vector<StreamForMatch> streams;
    for (int i = 0; i < 300; ++i)
        streams.push_back({i, std::string(words[next()]) + " " + words[next()] + (i % 2 ? " 1" : ""), std::nullopt});
    auto results = compute_epg_matches(guide, streams);
    for (size_t s = 0; s < streams.size(); ++s) {
        double best = 0.0;
        std::optional<std::string> row;
        const std::string key = normalise_channel_name(streams[s].name);
        for (const auto& r : guide.rows)
            for (const auto& name : r.display_names) {
                const std::string name_key = normalise_channel_name(name);
                if (name_key.empty()) continue;
                if (double sim = jaro_winkler(key, name_key); sim > best) best = sim, row = r.id;
            }
        auto [method, score] = classify_similarity(best);
        EXPECT_EQ(results[s].method, method) << streams[s].name;
        EXPECT_EQ(results[s].score, score) << streams[s].name;
        EXPECT_EQ(results[s].matched_channel_id, method == MatchMethod::None ? std::nullopt : row) << streams[s].name;
    }
}

TEST(XmltvChannels, TheChannelListIsRead) {
    XmltvParser parser;
    parser.feed(R"(<tv>
<channel id="TF1.fr"><display-name>TF1</display-name><display-name lang="fr">TF1 &amp; Co</display-name>
  <icon src="http://img/tf1.png"/><url>http://tf1</url></channel>
<channel id="M6.fr"><display-name><![CDATA[M6]]></display-name><display-name></display-name></channel>
<channel id="TF1.fr"><display-name>Again</display-name></channel>
<channel><display-name>No id</display-name></channel>
<channel id="bad&#1;.fr"><display-name>Unreadable id</display-name></channel>
<channel lang id="W9.fr"><display-name>W9</display-name><display-name>W9 &#1;</display-name></channel>
<programme start="20240301120000 +0000" stop="20240301130000 +0000" channel="TF1.fr"><title>T</title></programme>
</tv>)");
    parser.finish();
    auto channels = parser.take_channels();
    ASSERT_EQ(channels.size(), 3u);
    EXPECT_EQ(channels[0].id, "TF1.fr");
    EXPECT_EQ(channels[0].display_names, (std::vector<std::string>{"TF1", "TF1 & Co"}));
    EXPECT_EQ(channels[0].icon, std::optional<std::string>("http://img/tf1.png"));
    EXPECT_EQ(channels[1].id, "M6.fr");
    EXPECT_EQ(channels[1].display_names, std::vector<std::string>{"M6"});
    EXPECT_EQ(channels[1].icon, std::nullopt);
    // A faulty attribute leaves the others readable; a name with a forbidden character is left out.
    EXPECT_EQ(channels[2].id, "W9.fr");
    EXPECT_EQ(channels[2].display_names, std::vector<std::string>{"W9"});
    EXPECT_EQ(parser.take_guide().size(), 1u);
}

// The channel list is held like the programmes: it counts against the same limit.
TEST(XmltvChannels, TheChannelListCountsAgainstTheLimit) {
    // A repeated id is not held twice, so it does not count.
    const std::string guide = R"(<tv><channel id="a"></channel><channel id="a"></channel>
<channel id="b"></channel><channel id="c"></channel></tv>)";
    for (size_t limit : {size_t{2}, size_t{3}}) {
        XmltvParser parser(XmltvParseLimits{.max_programmes = limit});
        parser.feed(guide);
        parser.finish();
        EXPECT_EQ(parser.stopped_early(), limit == 2) << limit;
        EXPECT_EQ(parser.error(), limit == 2 ? "plus de 2 chaînes" : "") << limit;
        EXPECT_EQ(parser.take_channels().size(), limit) << limit;
    }
}

// The load stores the guide's channel list, so that streams without a usable guide id find
// their channel by name.
TEST(GuideMatchAfterLoad, NamesOfTheLoadedGuideAreMatched) {
    MatchFixture fx;
    test::TestServer server;
    test::TestResponse r;
    r.body = R"(<tv>
<channel id="tf1.fr"><display-name>TF1</display-name></channel>
<channel id="france2.fr"><display-name>France 2</display-name><display-name>France 2 HD</display-name></channel>
<programme start="20231114221320 +0000" stop="20231114231320 +0000" channel="tf1.fr"><title>Now</title></programme>
</tv>)";
    server.route("/xmltv.php", r);
    auto load = fx.invoke("xtream_load_xmltv_epg",
                          R"({"creds":{"server":")" + server.base_url() + R"(","username":"u","password":"p"}})");
    ASSERT_TRUE(load.ok) << load.error;
    EXPECT_EQ(load.value["totalChannels"], 2);
    auto out =
        fx.invoke("xtream_compute_epg_matches", R"x({"streams":[{"stream_id":1,"name":"France 2 FHD (backup)"}]})x");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value.dump(),
              R"([{"stream_id":1,"method":"fuzzy_strong","score":100,"matched_channel_id":"france2.fr"}])");
    auto list = fx.invoke("xtream_list_all_epg_channels", R"({"limit":5})");
    EXPECT_EQ(list.value.dump(),
              R"([{"channel_id":"tf1.fr","display_name":"TF1","score":0,"programs_count":1},)"
              R"({"channel_id":"france2.fr","display_name":"France 2","score":0,"programs_count":0}])");
}

// The fake provider's guide disagrees with its catalogue as real guides do; each kind of
// disagreement meets the matching step meant for it.
TEST(GuideMatchAfterLoad, TheProvidersMessyGuideIsMatched) {
    MatchFixture fx;
    constexpr int64_t kNow = 1'700'000'000;  // the fixture clock's start
    test::FakeProvider provider({.size = {.live_channels = 20}, .now_secs = [] { return kNow; }});
    auto load = fx.invoke("xtream_load_xmltv_epg",
                          R"({"creds":{"server":")" + provider.server() + R"(","username":"demo","password":"demo"}})");
    ASSERT_TRUE(load.ok) << load.error;
    EXPECT_EQ(load.value["totalChannels"], 18);  // the channel without an id is not kept

    json streams = json::array();
    for (const auto& s : json::parse(provider.player_api_body("get_live_streams")))
        streams.push_back(
            // The panel sends some ids as text; the page reads every id as a number before asking.
            json{{"stream_id",
                  s["stream_id"].is_string() ? json(std::stoll(s["stream_id"].get<std::string>())) : s["stream_id"]},
                 {"name", s["name"]},
                 {"epg_channel_id", s["epg_channel_id"]}});
    auto out = fx.invoke("xtream_compute_epg_matches", json{{"streams", streams}}.dump());
    ASSERT_TRUE(out.ok) << out.error;
    struct Case {
        int stream_id;
        const char* method;
        json matched;
    } cases[] = {
        {1, "exact", "TF1.fr"},               // other case
        {2, "exact", "france2.fr"},           // the same id
        {3, "exact", "France3.FR"},           // other case
        {5, "fuzzy_weak", "france5.fr"},      // no id: its name
        {7, "none", nullptr},                 // another country's id, and "FR | Arte" is too far from "ARTE"
        {10, "none", nullptr},                // not in the guide
        {11, "fuzzy_weak", "france2.fr"},     // "FR | N23" is nearest to "France 2": a wrong guess
        {12, "fuzzy_weak", "cherie-25.fr"},   // accents on one side only
        {16, "exact", "lci.fr"},              // a second channel on one id
        {19, "fuzzy_weak", "rmc.sport1.fr"},  // quality tags on one side only
    };
    for (const auto& c : cases) {
        const auto& r = out.value.at(static_cast<size_t>(c.stream_id - 1));
        EXPECT_EQ(r["stream_id"], c.stream_id);
        EXPECT_EQ(r["method"], c.method) << r.dump();
        EXPECT_EQ(r["matched_channel_id"], c.matched) << r.dump();
    }

    // Every zone read as the same instant: each channel's programme at the fixture's hour.
    const int64_t hour = kNow / 3600 * 3600;
    auto guide = fx.invoke("xtream_epg_for_channels",
                           R"({"channelIds":["TF1.fr","france2.fr","France3.FR","canalplus.fr","france5.fr"]})");
    ASSERT_TRUE(guide.ok) << guide.error;
    for (const char* id : {"TF1.fr", "france2.fr", "France3.FR", "canalplus.fr", "france5.fr"}) {
        bool found = false;
        for (const auto& p : guide.value[id]) found = found || p["start"] == hour;
        EXPECT_TRUE(found) << id << ": " << guide.value[id].dump().substr(0, 300);
    }
}

}  // namespace
}  // namespace zx
