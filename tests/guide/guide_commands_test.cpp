/*
 * Runs the guide's commands by name against a local HTTP server that serves a small XMLTV guide,
 * and compares the JSON they answer and their error texts. `xtream_load_xmltv_epg` downloads a
 * guide into the store, and `xtream_epg_for_channels` then answers from that store, so a query
 * shows programmes only after a load for the server that is active. The store also remembers which
 * server that is, which is why changing the source changes the answers without another download.
 * The later tests damage the database file, write rows straight into it, and load the guide of a
 * fake provider.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <future>
#include <limits>

#include "fakes/fake_provider.h"
#include "guide/guide_damage.h"
#include "guide/guide_fixture.h"
#include "guide/guide_match.h"
#include "sources/sources_commands.h"
#include "support/test_server.h"

namespace zx {
namespace {

using AppFixture = test::GuideFixture;

// Unix seconds. The first programme of `guide()` starts exactly here and ends an hour later, at
// 1700003600, and a load is expected to report this value as `fetchedAt`.
constexpr int64_t kNow = 1'700'000'000;

// Two programmes back to back for "abc" and one for "other", which counts in the total but must
// not show up under "abc". There is no `<channel>` element, so a load reports 0 channels and 3
// programmes.
std::string guide() {
    // 2023-11-14T22:13:20Z is the fixture clock's start.
    return R"(<tv>
<programme start="20231114221320 +0000" stop="20231114231320 +0000" channel="abc"><title>Now</title><desc>Told</desc></programme>
<programme start="20231114231320 +0000" stop="20231115001320 +0000" channel="abc"><title>Next</title></programme>
<programme start="20231114221320 +0000" stop="20231114231320 +0000" channel="other"><title>Elsewhere</title></programme>
</tv>)";
}

// GoogleTest builds a new object for each test, so each starts with its own store and its own
// server.
class GuideCommands : public ::testing::Test {
protected:
    AppFixture fx;
    test::TestServer server;
    // The default guide. A test that needs another one sets the same route again before it loads.
    void SetUp() override {
        test::TestResponse r;
        r.body = guide();
        server.route("/xmltv.php", r);
    }
    // Gives only the credentials object; the caller wraps it in the command's arguments. The
    // address goes in unescaped, so it must hold no quote or backslash.
    std::string creds(const std::string& server_url) {
        return R"({"server":")" + server_url + R"(","username":"u","password":"p"})";
    }
};

// With nothing loaded, each id asked still gets its member, with an empty list, and the command
// succeeds. Only an argument of the wrong type, such as the number 1 among the ids, is an error,
// and the error names the argument.
TEST_F(GuideCommands, QueriesAnswerEmptyBeforeTheFirstLoad) {
    auto a = fx.invoke("xtream_epg_for_channels", R"({"channelIds":["abc","x"]})");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, json::parse(R"({"abc":[],"x":[]})"));
    a = fx.invoke("xtream_epg_for_channels", R"({"channelIds":[]})");
    EXPECT_EQ(a.value.dump(), "{}");
    a = fx.invoke("xtream_epg_for_channels", R"({"channelIds":[1]})");
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.error.starts_with("invalid args `channelIds`")) << a.error;
}

TEST_F(GuideCommands, LoadThenQuery) {
    // A null `forceRefresh` is accepted, unlike the text "yes", which a later test sees refused.
    auto load =
        fx.invoke("xtream_load_xmltv_epg", R"({"creds":)" + creds(server.base_url()) + R"(,"forceRefresh":null})");
    ASSERT_TRUE(load.ok) << load.error;
    EXPECT_EQ(load.value.dump(), R"({"totalChannels":0,"totalPrograms":3,"fetchedAt":)" + std::to_string(kNow) + "}");

    // Four ids asked, three members answered: the second "abc" adds nothing, and "ABC" is a member
    // of its own.
    auto a = fx.invoke("xtream_epg_for_channels", R"({"channelIds":["abc","ABC","abc","nowhere"]})");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value.size(), 3u);
    EXPECT_EQ(a.value["abc"].dump(),
              R"([{"channelId":"abc","start":1700000000,"stop":1700003600,"title":"Now","desc":"Told"},)"
              R"({"channelId":"abc","start":1700003600,"stop":1700007200,"title":"Next"}])");
    // A stream's guide id in another letter case names the same guide channel, as the matching
    // says: its programmes come under the id the page asked with.
    EXPECT_EQ(a.value["ABC"].dump(),
              R"([{"channelId":"ABC","start":1700000000,"stop":1700003600,"title":"Now","desc":"Told"},)"
              R"({"channelId":"ABC","start":1700003600,"stop":1700007200,"title":"Next"}])");
    EXPECT_EQ(a.value["nowhere"], json::array());

    // After a switch to another provider, no answer comes from the previous provider's guide,
    // and a switch back finds it again.
    fx.app.guide->note_active_server(std::string("http://another.example"));
    a = fx.invoke("xtream_epg_for_channels", R"({"channelIds":["abc"]})");
    EXPECT_EQ(a.value["abc"], json::array());
    // With no active server the answer is empty too, not the last guide that was open.
    fx.app.guide->note_active_server(std::nullopt);
    EXPECT_EQ(fx.invoke("xtream_epg_for_channels", R"({"channelIds":["abc"]})").value["abc"], json::array());
    // The load used the address without the final slash. Both spellings must name the same server,
    // or the two programmes would not be found again.
    fx.app.guide->note_active_server(server.base_url() + "/");
    EXPECT_EQ(fx.invoke("xtream_epg_for_channels", R"({"channelIds":["abc"]})").value["abc"].size(), 2u);
}

// The relation of guide ids is worked out once per guide, shared by every reader, and worked out
// again when a load changes the guide.
TEST_F(GuideCommands, TheGuideIdsAreRelatedOncePerLoad) {
    // The first guide is still fresh at the second load, as nothing here moves the clock, so the
    // download has to be forced for the new body to be read.
    const std::string args = R"({"creds":)" + creds(server.base_url()) + R"(,"forceRefresh":true})";
    ASSERT_TRUE(fx.invoke("xtream_load_xmltv_epg", args).ok);
    // Kept until the end of the test, to be compared with the lookup after the second load. The
    // next line asks again with no load between and must get the very same object.
    const auto first = fx.app.guide->id_lookup();
    EXPECT_EQ(fx.app.guide->id_lookup(), first);
    EXPECT_EQ(first->find("ABC"), std::optional<std::string>("abc"));

    // The new guide drops "abc" and brings "Xyz.fr". Asking for "xyz.FR" shows that the new ids
    // are related, and "ABC" coming back empty shows that the old relation is gone.
    test::TestResponse renamed;
    renamed.body = R"(<tv><programme start="20231114221320 +0000" stop="20231114231320 +0000" channel="Xyz.fr">)"
                   R"(<title>Renamed</title></programme></tv>)";
    server.route("/xmltv.php", renamed);
    ASSERT_TRUE(fx.invoke("xtream_load_xmltv_epg", args).ok);
    auto a = fx.invoke("xtream_epg_for_channels", R"({"channelIds":["xyz.FR","ABC"]})");
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_EQ(a.value["xyz.FR"].size(), 1u);
    EXPECT_EQ(a.value["xyz.FR"][0]["title"], "Renamed");
    EXPECT_EQ(a.value["ABC"], json::array());
    EXPECT_NE(fx.app.guide->id_lookup(), first);
}

// A damaged page that the open does not reach, in a guide too young to be downloaded again: the
// query that meets it gets the load's check and rebuild, and the page is told, instead of the
// channels on that page answering no programme until the next download.
TEST_F(GuideCommands, AQueryThatMeetsADamagedPageRebuildsTheGuideAndSaysSo) {
    // Programme i goes to channel i % 30, so 3000 programmes give each channel 100. The 200-byte
    // descriptions add to the size, and the many rows make the index deep enough to have child
    // pages, one of which is damaged below.
    constexpr int kChannels = 30;
    std::string many = "<tv>";
    // `gmtime_r` gives UTC, so the fixed "+0000" is true in whatever time zone the test runs.
    auto xmltv_time = [](int64_t t) {
        const std::time_t tt = static_cast<std::time_t>(t);
        std::tm tm{};
        gmtime_r(&tt, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S +0000", &tm);
        return std::string(buf);
    };
    for (int i = 0; i < 3000; ++i) {
        many += R"(<programme start=")" + xmltv_time(kNow + i * 600) + R"(" stop=")" +
                xmltv_time(kNow + i * 600 + 600) + R"(" channel="ch)" + std::to_string(i % kChannels) +
                R"("><title>Old</title><desc>)" + std::string(200, 'd') + "</desc></programme>";
    }
    many += "</tv>";
    test::TestResponse body;
    body.body = many;
    server.route("/xmltv.php", body);
    // Not forced, so the load after the restart keeps the young database instead of downloading
    // over the damage.
    const std::string load_args = R"({"creds":)" + creds(server.base_url()) + R"(,"forceRefresh":false})";
    ASSERT_TRUE(fx.invoke("xtream_load_xmltv_epg", load_args).ok);
    // Asks for all 30 channels in one query, so that the damaged page is met whichever channels
    // its rows belong to.
    std::string all = R"({"channelIds":[)";
    for (int i = 0; i < kChannels; ++i) all += (i ? ",\"ch" : "\"ch") + std::to_string(i) + "\"";
    all += "]}";

    // The next run, with one page of the (channel, start) index away from its first rows damaged.
    const auto folder = fx.app.paths.data_dir / "epg-db";
    const auto file = folder / guide_db_file_name(guide_normalize_server(server.base_url()));
    // The store is closed before its file is changed. `fx.app.guide` still points to the old store
    // from here until it is set again below, so no command may run in between.
    fx.guide.reset();
    const uint32_t page = test::db_middle_child(file, test::db_root_page(file, "idx_epg_programs_channel_start"));
    // SQLite numbers its pages from 1, so 0 can only mean that no child page was found.
    ASSERT_NE(page, 0u);
    test::db_overwrite_page(file, page);
    // A second store on the same folder and clock stands for the next run of the program. The
    // application holds a plain pointer to it, which has to be set again.
    fx.guide = std::make_unique<GuideStore>(fx.app.paths.data_dir, *fx.clock);
    fx.app.guide = fx.guide.get();
    // This load succeeds and still counts 3000 programmes, so opening the database did not notice
    // the damage; it is left for the query to find.
    auto fresh = fx.invoke("xtream_load_xmltv_epg", load_args);
    ASSERT_TRUE(fresh.ok) << fresh.error;
    EXPECT_EQ(fresh.value["totalPrograms"], 3000);

    auto a = fx.invoke("xtream_epg_for_channels", all);
    ASSERT_FALSE(a.ok) << "answered " << a.value.dump().substr(0, 200);
    EXPECT_EQ(a.error, "Base EPG endommagée, mise de côté : le guide est à recharger");
    // One file set aside, no more: the damaged database is kept once under a name ending in
    // ".damaged".
    int copies = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        copies += entry.path().filename().string().ends_with(".damaged");
    EXPECT_EQ(copies, 1);
    // The guide is empty until the next load, which downloads it again though the damaged one was
    // young, and answers every channel.
    a = fx.invoke("xtream_epg_for_channels", all);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value["ch0"], json::array());
    ASSERT_TRUE(fx.invoke("xtream_load_xmltv_epg", load_args).ok);
    a = fx.invoke("xtream_epg_for_channels", all);
    ASSERT_TRUE(a.ok) << a.error;
    // 3000 programmes over 30 channels: all 100 must be back for each, so nothing was lost to the
    // damage after the new download.
    for (int i = 0; i < kChannels; ++i) EXPECT_EQ(a.value["ch" + std::to_string(i)].size(), 100u) << i;
}

// Every source command that can change the active provider tells the guide: each step below
// gives another answer than the step before would have left, had its command kept quiet.
TEST_F(GuideCommands, FollowsEveryChangeOfTheActiveSourceThroughTheCommands) {
    // The commands for sources join the same table, so that they act on the same application and
    // the same guide store as the guide's commands.
    register_sources_commands(fx.table);
    const std::string own = server.base_url(), other = "http://other.example";
    // The only load of the test. Every later answer of 2 is this stored guide found again, and
    // every 0 means that another server, or none, is active.
    ASSERT_TRUE(fx.invoke("xtream_load_xmltv_epg", R"({"creds":)" + creds(own) + "}").ok);
    // Arguments for both adding and updating: an empty id goes with an add, and the id the add
    // answered goes with an update.
    auto source = [](const std::string& id, const std::string& server_url) {
        return json{
            {"source", {{"id", id}, {"name", "n"}, {"server", server_url}, {"username", "u"}, {"password", "p"}}}}
            .dump();
    };
    std::string own_id;  // of the source added at step 3
    struct Step {
        std::string command;
        // A function and not a text, because `own_id` is still empty when the table is built; it
        // is read when the step runs.
        std::function<std::string()> args;
        size_t programmes;  // that the guide answers for "abc" afterwards
    };
    // The steps depend on each other and cannot be reordered. For instance, the third adds this
    // server's source while none is active, which makes it active and gives 2; the sixth adds it
    // while the other source is active, and the answer stays 0 until `sources_set_active` picks
    // it. An update moves the guide as well: the address with "/x" gives 0, and this server with a
    // final slash gives 2 again.
    const Step steps[] = {
        {"xtream_creds_save", [&] { return R"({"creds":)" + creds(other) + "}"; }, 0},
        {"xtream_creds_clear", [] { return std::string("{}"); }, 0},
        {"sources_add", [&] { return source("", own); }, 2},
        {"xtream_creds_clear", [] { return std::string("{}"); }, 0},
        {"sources_add", [&] { return source("", other); }, 0},
        {"sources_add", [&] { return source("", own); }, 0},  // another source is active already
        {"sources_set_active",
         [&] {
             return json{{"id", own_id}}.dump();
         },
         2},
        {"sources_update", [&] { return source(own_id, other + "/x"); }, 0},
        {"sources_update", [&] { return source(own_id, own + "/"); }, 2},
        {"sources_remove",
         [&] {
             return json{{"id", own_id}}.dump();
         },
         0},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const auto& step = steps[i];
        auto answer = fx.invoke(step.command, step.args());
        ASSERT_TRUE(answer.ok) << i << " " << step.command << ": " << answer.error;
        // Runs for each add of this server, so the steps from `sources_set_active` on use the id
        // that the later add answered. The add of the other server is passed over.
        if (step.command == "sources_add" && answer.value["server"] == own) own_id = answer.value["id"];
        auto guide = fx.invoke("xtream_epg_for_channels", R"({"channelIds":["abc"]})");
        EXPECT_EQ(guide.value["abc"].size(), step.programmes) << "after step " << i << " " << step.command;
    }
}

TEST_F(GuideCommands, ArgumentsOfTheWrongTypeAreRefused) {
    // One fault each, in order: no password, a fraction for a whole number of days, an offset of
    // 2^32, which does not fit in 32 bits, a text for a boolean, and no credentials at all.
    const char* bad[] = {
        R"({"creds":{"server":"x","username":"u"}})",
        R"({"creds":{"server":"x","username":"u","password":"p"},"retentionDays":1.5})",
        R"({"creds":{"server":"x","username":"u","password":"p"},"offsetHours":4294967296})",
        R"({"creds":{"server":"x","username":"u","password":"p"},"forceRefresh":"yes"})",
        R"({})",
    };
    for (const char* args : bad) {
        auto a = fx.invoke("xtream_load_xmltv_epg", args);
        EXPECT_FALSE(a.ok) << args;
        EXPECT_TRUE(a.error.starts_with("invalid args `")) << args << " -> " << a.error;
    }
    EXPECT_EQ(server.request_count(), 0u);
}

// The reply of xtream_epg_for_channels as the shell receives it: the text the command wrote.
std::string answer_text(AppFixture& fx, const std::string& args) {
    // Shared because both callbacks below keep it, and a promise cannot be copied. Only one of
    // them may answer: setting the value a second time would throw.
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    // The prefixes make a reply that came as a json value, or as an error, differ from the
    // expected text, so the comparison also proves which way the command answered. The arguments
    // are dereferenced without a check and must therefore be valid JSON.
    Invocation inv{
        "xtream_epg_for_channels", std::move(*parse_json_strict(args)), "main",
        Responder(
            "xtream_epg_for_channels",
            [promise](Result<json> r) { promise->set_value("not text: " + (r ? r->dump() : r.error())); },
            [promise](Result<JsonText> r) { promise->set_value(r ? std::move(r->text) : "error: " + r.error()); })};
    command_invoke(fx.table, fx.app, std::move(inv));
    // Waits for the reply, so it does not matter whether the command answers before returning or
    // from another thread.
    return future.get();
}

TEST(GuideAnswerText, WritesTheStoredProgrammesExactly) {
    AppFixture fx;
    // A repeated id is answered once, and the empty id is a key like any other.
    EXPECT_EQ(answer_text(fx, R"({"channelIds":["a","a",""]})"), R"({"a":[],"":[]})");
    EXPECT_EQ(answer_text(fx, R"({"channelIds":[]})"), "{}");

    // Opens a store for a server name without any download, so the rows can be put in by hand.
    ASSERT_TRUE(fx.app.guide->open_for_server("http://p").ok());
    auto stored = fx.app.guide->with_open([](sqlite::Database& db) -> Result<void> {
        constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
        // The rows for "a" go in with starts 200, -5 and 100 and must come out as -5, 100, 200.
        // "a" and "A" are both stored, so each must answer only its own rows. The 64-bit limits
        // would lose digits if they passed through a floating-point number, and the lone byte C3
        // must come out as the replacement character.
        ZX_TRY_VOID(replace_all(db, 0,
                                std::vector<GuideProgram>{
                                    {"a", 200, 300, "Later \"quoted\" \\ back", ""},
                                    {"a", -5, 0, "Before 1970", "Line\nbreak\ttab\x01"},
                                    {"a", 100, 200, "Télé « cœur » 📺", "Invalid \xC3 byte"},
                                    {"q\"", kMin, kMax, "Extremes", ""},
                                    {"A", 1, 2, "Upper case", ""},
                                    {"bad", 1, 2, "Fine", ""},
                                }));
        // A start that is not an integer sorts after the integers: the read fails after a row
        // was already read, and the whole channel answers empty.
        return db.exec("INSERT INTO epg_programs (channel_id, start, \"end\", title) VALUES ('bad', 'x', 3, 't')");
    });
    // Two results in one: the outer tells whether an open database was there to work on, the inner
    // whether the statements succeeded.
    ASSERT_TRUE(stored && stored->ok());

    // Members come in the order the ids were first asked, so the second "a" moves nothing. An
    // empty description, as in "Later", is left out of its programme.
    const std::string args = R"({"channelIds":["a","none","A","q\"","a","bad",""]})";
    // The failed read of "bad" leaves no trace in the answer, which shows an empty list as for an
    // unknown id. Only the diagnostics tell the two apart, so they are captured and checked.
    testing::internal::CaptureStderr();
    const std::string text = answer_text(fx, args);
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    EXPECT_EQ(
        text,
        R"({"a":[)"
        R"({"channelId":"a","start":-5,"stop":0,"title":"Before 1970","desc":"Line\nbreak\ttab\u0001"},)"
        R"({"channelId":"a","start":100,"stop":200,"title":"Télé « cœur » 📺","desc":"Invalid � byte"},)"
        R"({"channelId":"a","start":200,"stop":300,"title":"Later \"quoted\" \\ back"}],)"
        R"("none":[],)"
        R"("A":[{"channelId":"A","start":1,"stop":2,"title":"Upper case"}],)"
        R"("q\"":[{"channelId":"q\"","start":-9223372036854775808,"stop":9223372036854775807,"title":"Extremes"}],)"
        R"("bad":[],"":[]})");
    EXPECT_TRUE(diagnostics.starts_with("[epg-db] query : Row all_for_channel : ")) << diagnostics;
    // Callers that take a json value get the same answer.
    auto parsed = fx.invoke("xtream_epg_for_channels", args);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    // Equal to the byte, so the text route and the json route agree on member order and escaping
    // as well as on values.
    EXPECT_EQ(parsed.value.dump(), text);
}

TEST(GuideFakeProvider, FullLoadOfTheProvidersGuide) {
    AppFixture fx;
    test::FakeProviderOptions options;
    // The provider's clock stands at the same time as the fixture's, so its guide is dated around
    // the moment of the load.
    options.now_secs = [] { return kNow; };
    test::FakeProvider provider(options);
    const std::string body = provider.xmltv_body();
    // Counts the opening tags in the body itself, so the expected total follows whatever the
    // provider generates. The check after it keeps an empty guide from passing as 0 equal to 0.
    size_t expected = 0;
    for (size_t at = body.find("<programme "); at != std::string::npos; at = body.find("<programme ", at + 1))
        ++expected;
    ASSERT_GT(expected, 0u);

    // Builds the whole argument object, unlike the helper of the other tests, with a final slash
    // on the server and a forced download.
    auto creds = [&](const std::string& password) {
        return R"({"creds":{"server":")" + provider.server() + R"(/","username":")" + provider.username() +
               R"(","password":")" + password + R"("},"forceRefresh":true})";
    };
    // The wrong password comes first, so the good load also shows that a refusal leaves nothing
    // behind that blocks the next try.
    auto refused = fx.invoke("xtream_load_xmltv_epg", creds("wrong"));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "HTTP 401");

    auto load = fx.invoke("xtream_load_xmltv_epg", creds(provider.password()));
    ASSERT_TRUE(load.ok) << load.error;
    EXPECT_EQ(load.value["totalPrograms"].get<uint64_t>(), expected);

    // The first channel with a guide id, as the provider's catalogue names it.
    auto first = body.find("channel=\"");
    ASSERT_NE(first, std::string::npos);
    // Skips the 9 characters of `channel="`, so that the id runs from here up to the closing
    // quote.
    first += 9;
    const std::string id = body.substr(first, body.find('"', first) - first);
    auto answer = fx.invoke("xtream_epg_for_channels", R"({"channelIds":[")" + id + R"("]})");
    ASSERT_TRUE(answer.ok) << answer.error;
    const auto& list = answer.value[id];
    ASSERT_FALSE(list.empty());
    // Strictly rising starts: this rules out a wrong order and also a programme stored twice.
    for (size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1]["start"], list[i]["start"]);
    EXPECT_TRUE(list[0]["desc"].get<std::string>().starts_with("À propos de : ")) << list[0].dump();
    // The latest request the provider received, which comes after the refused one, so the header
    // checked is that of the successful load.
    EXPECT_EQ(provider.requests().back().header("User-Agent"),
              "TiviMate/4.7.0 (Linux; Android 11; TV Box Build/RTM1.1)");
}

}  // namespace
}  // namespace zx
