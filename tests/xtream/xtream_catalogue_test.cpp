/*
 * Checks how category lists are parsed and written back, which query each catalogue operation
 * sends, and how provider answers and errors reach the caller. The list tests work on text alone.
 * The others take their credentials from a FakeProvider, make real calls against it, and then
 * either read its request log or replace the answer of one action beforehand. Most tests are
 * tables of cases run by a single loop, so a new rule usually means a new row.
 */
#include "xtream/xtream_catalogue.h"

#include <gtest/gtest.h>

#include "fakes/fake_provider.h"

using zx::test::FakeProvider;
using zx::test::TestRequest;
using zx::test::TestResponse;

// The rows fix what a list may look like. Keys come in any order, unknown ones such as "icon" are
// skipped, and a row may be an array read as id, name, parent. Id and name must be strings, while
// the parent may be absent or any JSON value, which is kept as it stands. A single bad row or text
// after the list fails the parse.
TEST(CategoryList, ToleranceTable) {
    struct Case {
        std::string text;
        std::string expected;  // the written form, or "!" and the start of the error
    };
    const Case cases[] = {
        {R"([{"category_id":"5","category_name":"Sport","parent_id":0}])",
         R"([{"category_id":"5","category_name":"Sport","parent_id":0}])"},
        {R"([{"category_name":"Info","category_id":"7"}])",
         R"([{"category_id":"7","category_name":"Info","parent_id":null}])"},
        {R"([{"category_id":"1","category_name":"A","icon":{"u":[1,{"x":2}]},"parent_id":{"k":[1,"2"]}}])",
         R"([{"category_id":"1","category_name":"A","parent_id":{"k":[1,"2"]}}])"},
        {R"([["3","Tuple"],["4","Tuple parent","9"]])",
         R"([{"category_id":"3","category_name":"Tuple","parent_id":null},{"category_id":"4","category_name":"Tuple parent","parent_id":"9"}])"},
        {" [] \n", "[]"},
        {R"([{"category_id":5,"category_name":"Sport"}])", "!invalid type: integer `5`, expected a string"},
        {R"([{"category_id":"5","category_name":null}])", "!invalid type: null, expected a string"},
        {R"([{"category_id":"5"}])", "!missing field `category_name`"},
        {R"([{"category_id":"5","category_name":"a","category_id":"6"}])", "!duplicate field `category_id`"},
        {R"({"category_id":"5"})", "!invalid type: map, expected a sequence"},
        {R"(["5"])", "!invalid type: string \"5\", expected struct Category"},
        {R"([["1","a","p","extra"]])", "!invalid length 4"},
        {R"([["1"]])", "!missing field `category_name`"},
        {R"([] x)", "!parse error at line 1, column 4"},
    };
    for (const auto& c : cases) {
        auto r = zx::xtream_parse_categories(c.text);
        // The "!" is cut off and the rest is matched only as a prefix, so "!invalid length 4"
        // leaves the wording after the number open.
        if (c.expected.starts_with("!")) {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_TRUE(r.error().starts_with(c.expected.substr(1))) << c.text << " -> " << r.error();
        } else {
            ASSERT_TRUE(r.ok()) << c.text << " -> " << r.error();
            // Compares a full round trip: ["3","Tuple"] goes in as an array and comes out as an
            // object with all three keys, the absent parent written as null.
            EXPECT_EQ(zx::xtream_categories_serialize(*r), c.expected);
        }
    }
}

// Unlike xtream_categories_serialize, which writes a null parent, this form has no parent_id key
// at all.
TEST(CategoryList, VisibleListForTheRemote) {
    EXPECT_EQ(zx::xtream_categories_to_json({}).dump(), "[]");
    EXPECT_EQ(zx::xtream_categories_to_json({{"1", "Sport"}, {"2", "Info"}}).dump(),
              R"([{"category_id":"1","category_name":"Sport"},{"category_id":"2","category_name":"Info"}])");
}

TEST(CatalogueCalls, QueriesSentForEachOperation) {
    FakeProvider provider;
    zx::XtreamCredentials creds{provider.server(), provider.username(), provider.password()};
    struct Case {
        // The operations return different result types; reducing each to a bool lets them share
        // one table.
        std::function<bool()> call;
        std::string query_tail;  // after "username=demo&password=demo"
    };
    // An absent category and an empty one differ: std::nullopt leaves category_id out, "" sends
    // "category_id=" with no value. The "&" in "a&b" must go out as %26, or the provider would
    // read "b" as a separate parameter.
    const Case cases[] = {
        {[&] { return zx::xtream_fetch_live_streams(creds, std::nullopt).ok(); }, "&action=get_live_streams"},
        {[&] { return zx::xtream_fetch_live_streams(creds, "").ok(); }, "&action=get_live_streams&category_id="},
        {[&] { return zx::xtream_fetch_vod_streams(creds, "a&b").ok(); }, "&action=get_vod_streams&category_id=a%26b"},
        {[&] { return zx::xtream_fetch_series(creds, "201").ok(); }, "&action=get_series&category_id=201"},
        {[&] { return zx::xtream_fetch_vod_info(creds, 12).ok(); }, "&action=get_vod_info&vod_id=12"},
        {[&] { return zx::xtream_fetch_series_info(creds, -3).ok(); }, "&action=get_series_info&series_id=-3"},
        {[&] { return zx::xtream_fetch_short_epg(creds, 7, 2).ok(); }, "&action=get_short_epg&stream_id=7&limit=2"},
        {[&] { return zx::xtream_fetch_vod_categories(creds).ok(); }, "&action=get_vod_categories"},
        {[&] { return zx::xtream_fetch_series_categories(creds).ok(); }, "&action=get_series_categories"},
    };
    for (const auto& c : cases) {
        // The log holds the requests of earlier rows too; without this the count of one below
        // would fail from the second row on.
        provider.http().clear_log();
        EXPECT_TRUE(c.call()) << c.query_tail;
        auto log = provider.requests();
        // Stops the test when nothing was sent, as log[0] would then not exist.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].query, "username=demo&password=demo" + c.query_tail);
    }
}

TEST(CatalogueCalls, ProviderAnswersPassThroughUnchanged) {
    FakeProvider provider;
    zx::XtreamCredentials creds{provider.server(), provider.username(), provider.password()};
    // The provider's answer starts with a byte-order mark, which the reader skips.
    std::string body = provider.player_api_body("get_vod_streams");
    ASSERT_TRUE(body.starts_with("\xEF\xBB\xBF"));
    // Drops the three bytes of the mark, so that body is the text both forms must return.
    body.erase(0, 3);
    auto films = zx::xtream_fetch_vod_streams(creds, std::nullopt);
    ASSERT_TRUE(films.ok()) << films.error();
    // dump() writes compact JSON, so this equality also needs the fake's film list to be compact,
    // with its keys in the order the parsed value keeps.
    EXPECT_EQ(films->dump(), body);
    auto text = zx::xtream_fetch_json_text(creds, zx::xtream_vod_streams_call(std::nullopt));
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text->text, body);

    // A list answered as an object is handed back as it is; a numeric category id fails the
    // whole category list.
    provider.override_action("get_live_streams", [](const TestRequest&) { return TestResponse{.body = "{}"}; });
    EXPECT_EQ(zx::xtream_fetch_live_streams(creds, std::nullopt)->dump(), "{}");
    provider.override_action("get_live_categories", [](const TestRequest&) {
        return TestResponse{.body =
                                R"([{"category_id":"1","category_name":"A"},{"category_id":5,"category_name":"B"}])"};
    });
    auto bad = zx::xtream_fetch_live_categories(creds);
    ASSERT_FALSE(bad.ok());
    // The error is the call's context, " : " and the parser's own message. The valid first row
    // does not rescue the list.
    EXPECT_EQ(bad.error(), "Parsing catégories : invalid type: integer `5`, expected a string");
}

// An answer that is not JSON names the call it came from, in the words the pages show.
TEST(CatalogueCalls, UnreadableAnswersNameTheirCall) {
    FakeProvider provider;
    zx::XtreamCredentials creds{provider.server(), provider.username(), provider.password()};
    // Success becomes "ok", which matches no context, so an answer wrongly accepted fails the
    // check in the loop.
    auto text_error = [&](const zx::XtreamCall& call) {
        auto r = zx::xtream_fetch_json_text(creds, call);
        return r.ok() ? std::string("ok") : r.error();
    };
    // Category calls give a parsed vector and not JSON text, so this helper takes the finished
    // result instead of a call to make.
    auto category_error = [](const zx::Result<std::vector<zx::Category>>& r) {
        return r.ok() ? std::string("ok") : r.error();
    };
    struct Case {
        std::string action;
        // Held as a function so that the request is made only after the loop has replaced the
        // answer for this action.
        std::function<std::string()> call;
        std::string context;
    };
    const Case cases[] = {
        {"get_live_streams", [&] { return text_error(zx::xtream_live_streams_call(std::nullopt)); }, "Parsing streams"},
        {"get_vod_streams", [&] { return text_error(zx::xtream_vod_streams_call("1")); }, "Parsing VOD"},
        {"get_series", [&] { return text_error(zx::xtream_series_call(std::nullopt)); }, "Parsing séries"},
        {"get_vod_info", [&] { return text_error(zx::xtream_vod_info_call(4)); }, "Parsing détails film"},
        {"get_series_info", [&] { return text_error(zx::xtream_series_info_call(5)); }, "Parsing détails série"},
        {"get_short_epg", [&] { return text_error(zx::xtream_short_epg_call(6, 2)); }, "Parsing EPG"},
        {"get_live_categories", [&] { return category_error(zx::xtream_fetch_live_categories(creds)); },
         "Parsing catégories"},
        {"get_vod_categories", [&] { return category_error(zx::xtream_fetch_vod_categories(creds)); },
         "Parsing catégories VOD"},
        {"get_series_categories", [&] { return category_error(zx::xtream_fetch_series_categories(creds)); },
         "Parsing catégories séries"},
    };
    for (const auto& c : cases) {
        // Only the row's own action gets the broken body; a call that sent some other action would
        // not receive it.
        provider.override_action(c.action, [](const TestRequest&) { return TestResponse{.body = "<html>oops"}; });
        const std::string error = c.call();
        // The " : " is part of the match because "Parsing catégories" is also the start of
        // "Parsing catégories VOD".
        EXPECT_TRUE(error.starts_with(c.context + " : ")) << c.action << ": " << error;
    }
}
