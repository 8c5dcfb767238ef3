// The catalogue commands as the pages call them, through the dispatcher.

#include <gtest/gtest.h>

#include "fakes/fake_provider.h"
#include "support/app_fixture.h"
#include "xtream/catalogue_search.h"
#include "xtream/provider_commands.h"

using zx::test::FakeProvider;

namespace {
// The password is a parameter, so a test can send a wrong one for the same server and user.
// LoginFlowThroughTheCommands also compares this text whole with what xtream_creds_load returns.
std::string creds_arg(const FakeProvider& p, const std::string& password) {
    return zx::json{{"server", p.server()}, {"username", p.username()}, {"password", password}}.dump();
}

// Adds a catalogue store to the shared fixture. The app keeps a plain pointer to it, so the store
// lives here, beside the app that uses it.
struct AppFixture : zx::test::AppFixture {
    AppFixture() : zx::test::AppFixture({zx::register_provider_commands}) { app.catalogues = &catalogues; }
    zx::CatalogueSearchStore catalogues;
};
}  // namespace

TEST(CatalogueCommands, ArgumentsAndQueries) {
    AppFixture f;
    FakeProvider provider;
    const std::string creds = creds_arg(provider, provider.password());
    struct Case {
        // A raw piece of JSON with its own leading comma, pasted right after the creds object; ""
        // adds nothing.
        std::string command, extra_args;
        std::string query_tail;  // "" when the command must fail before any request
        std::string error;       // expected error, "" for success
    };
    // A missing categoryId and a null one both leave category_id out of the query, but an empty
    // string is sent as an empty value. The "&" in "a&b" must be escaped as %26, or the provider
    // would read a new parameter there. The short EPG limit is 2 when not given. Numbers and
    // strings are not converted into each other.
    const Case cases[] = {
        {"xtream_get_live_streams", "", "&action=get_live_streams", ""},
        {"xtream_get_live_streams", R"(,"categoryId":null)", "&action=get_live_streams", ""},
        {"xtream_get_live_streams", R"(,"categoryId":"")", "&action=get_live_streams&category_id=", ""},
        {"xtream_get_vod_streams", R"(,"categoryId":"a&b")", "&action=get_vod_streams&category_id=a%26b", ""},
        {"xtream_get_series", R"(,"categoryId":5)", "",
         "invalid args `categoryId` for command `xtream_get_series`: invalid type: integer `5`, expected a string"},
        {"xtream_get_vod_info", R"(,"vodId":12)", "&action=get_vod_info&vod_id=12", ""},
        {"xtream_get_vod_info", R"(,"vodId":"12")", "",
         "invalid args `vodId` for command `xtream_get_vod_info`: invalid type: string \"12\", expected i64"},
        {"xtream_get_series_info", R"(,"seriesId":1.5)", "",
         "invalid args `seriesId` for command `xtream_get_series_info`: invalid type: floating point `1.5`, expected "
         "i64"},
        {"xtream_get_series_info", R"(,"seriesId":3)", "&action=get_series_info&series_id=3", ""},
        {"xtream_get_short_epg", R"(,"streamId":7)", "&action=get_short_epg&stream_id=7&limit=2", ""},
        {"xtream_get_short_epg", R"(,"streamId":7,"limit":4)", "&action=get_short_epg&stream_id=7&limit=4", ""},
        {"xtream_get_short_epg", R"(,"streamId":7,"limit":-1)", "",
         "invalid args `limit` for command `xtream_get_short_epg`: invalid value: integer `-1`, expected u32"},
        {"xtream_get_live_categories", "", "&action=get_live_categories", ""},
    };
    for (const auto& c : cases) {
        // The provider is shared by all cases, so its log is emptied first; the counts below then
        // concern this call alone.
        provider.http().clear_log();
        auto a = f.invoke(c.command, R"({"creds":)" + creds + c.extra_args + "}");
        EXPECT_EQ(a.error, c.error) << c.command << c.extra_args;
        auto log = provider.requests();
        // A bad argument must be caught before anything goes out to the provider.
        if (c.query_tail.empty()) {
            EXPECT_TRUE(log.empty()) << c.command << c.extra_args;
        } else {
            ASSERT_EQ(log.size(), 1u) << c.command << c.extra_args;
            // The whole query is compared, so an extra, missing or reordered parameter fails the
            // case.
            EXPECT_EQ(log[0].query, "username=demo&password=demo" + c.query_tail);
        }
    }
}

TEST(CatalogueCommands, LoginFlowThroughTheCommands) {
    // What the welcome form does: check the login, save it, read it back, load the catalogue.
    AppFixture f;
    FakeProvider provider;
    auto refused = f.invoke("xtream_connect", R"({"creds":)" + creds_arg(provider, "wrong") + "}");
    ASSERT_TRUE(refused.ok) << refused.error;  // a refused login is the provider's answer, not a failure
    EXPECT_EQ(refused.value["user_info"]["auth"], 0);

    auto creds = creds_arg(provider, provider.password());
    auto login = f.invoke("xtream_connect", R"({"creds":)" + creds + "}");
    ASSERT_TRUE(login.ok) << login.error;
    EXPECT_EQ(login.value["user_info"]["auth"], 1);
    ASSERT_TRUE(f.invoke("xtream_creds_save", R"({"creds":)" + creds + "}").ok);
    // The later calls send these loaded credentials rather than the ones typed in, so they also
    // prove that what was stored can be used.
    auto loaded = f.invoke("xtream_creds_load");
    EXPECT_EQ(loaded.value.dump(), creds);

    auto categories = f.invoke("xtream_get_live_categories", R"({"creds":)" + loaded.value.dump() + "}");
    ASSERT_TRUE(categories.ok) << categories.error;
    // The category keeps its field order, the accented letter and a numeric parent_id.
    EXPECT_EQ(categories.value[0].dump(), R"({"category_id":"1","category_name":"FR | Généraliste","parent_id":0})");
    auto streams = f.invoke("xtream_get_live_streams", R"({"creds":)" + loaded.value.dump() + R"(,"categoryId":"1"})");
    ASSERT_TRUE(streams.ok) << streams.error;
    // The page must get the provider's list for category 1 with nothing added, dropped or
    // reordered.
    EXPECT_EQ(streams.value.dump(), provider.player_api_body("get_live_streams", "1"));

    // Nothing is expected to listen on port 1 of the local machine, so the connection fails. The
    // message quotes the URL, and the user name and password must be masked in it. Only the start
    // is compared, which leaves the wording of the cause after the URL free.
    auto unreachable =
        f.invoke("xtream_connect", R"({"creds":{"server":"http://127.0.0.1:1","username":"u","password":"secret"}})");
    EXPECT_TRUE(
        unreachable.error.starts_with("Serveur injoignable : error sending request for url (http://127.0.0.1:1/"
                                      "player_api.php?username=***&password=***)"))
        << unreachable.error;
}

// A provider's category list is read without a depth limit of its own: a parent_id nested past
// the readers' limit must fail the command (on the runtime's ordinary worker threads) with the
// call's own wording, never overflow the stack, and the deepest accepted list must come back
// whole.
TEST(CatalogueCommands, DeeplyNestedParentIdIsRefused) {
    AppFixture f;
    FakeProvider provider;
    const std::string creds = creds_arg(provider, provider.password());
    // `depth` counts the whole answer: the list, the category and the parent_id's own levels.
    auto nested = [](size_t levels, bool objects) {
        std::string text;
        text.reserve(levels * 6);
        for (size_t i = 0; i < levels; ++i) text += objects ? R"({"p":)" : "[";
        text += "0";
        for (size_t i = 0; i < levels; ++i) text += objects ? '}' : ']';
        return text;
    };
    struct Case {
        size_t depth;
        bool objects;
        bool accepted;
    };
    // 512 and 513 sit on either side of the limit, and 100000 is deep enough to endanger the stack
    // of a reader that recurses without one. Arrays and objects are both tried, so that neither
    // can escape the count.
    const Case cases[] = {
        {100000, false, false}, {100000, true, false}, {513, false, false},
        {513, true, false},     {512, false, true},    {512, true, true},
    };
    // Each provider action with the words that must open its error. The command name is the action
    // with "xtream_" in front.
    const std::pair<std::string, std::string> commands[] = {
        {"get_live_categories", "Parsing catégories"},
        {"get_vod_categories", "Parsing catégories VOD"},
        {"get_series_categories", "Parsing catégories séries"},
    };
    for (const auto& c : cases) {
        // The list and the category take two of the levels, so a depth of 512 leaves 510 for
        // parent_id.
        const std::string parent = nested(c.depth - 2, c.objects);
        const std::string body = R"([{"category_id":"1","category_name":"A","parent_id":)" + parent + "}]";
        for (const auto& [action, context] : commands) {
            // The handler is kept by the provider and runs later, during the call below, so it
            // holds its own copy of the body.
            provider.override_action(
                action, [body](const zx::test::TestRequest&) { return zx::test::TestResponse{.body = body}; });
            auto a = f.invoke("xtream_" + action, R"({"creds":)" + creds + "}");
            const std::string where = action + " at " + std::to_string(c.depth) + (c.objects ? " (objects)" : "");
            if (c.accepted) {
                ASSERT_TRUE(a.ok) << where << ": " << a.error;
                // Comparing the full text shows that no level was cut off or flattened on the way
                // back.
                EXPECT_EQ(a.value[0]["parent_id"].dump(), parent) << where;
            } else {
                // The message gives the limit and not the depth found, so 513 and 100000 levels
                // read the same.
                EXPECT_EQ(a.error, context + " : JSON nested deeper than 512 levels") << where;
            }
        }
    }
}
