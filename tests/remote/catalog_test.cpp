// The phone's catalogue routes against the fake provider, with answers replaced where a case
// needs a particular shape (integer and string ids, numeric category ids, missing names), and
// the category document as the desktop writes it.

#include <gtest/gtest.h>

#include "categories/categories.h"
#include "categories/categories_commands.h"
#include "remote/data_routes_fixture.h"
#include "remote/handlers/catalog.h"
#include "sources/session_login.h"
#include "sources/sources.h"

namespace zx {
namespace {

using test::json_body;

// Each row gives a name and its rules and the exact text expected back. At most one prefix and one
// suffix come off, spaces at the cut are trimmed, and a name that would end up empty comes back
// whole.
TEST(LiveRename, Rules) {
    // One rule is the start of another: on "fr | TF1 hd", taking "FR" first would leave "| TF1",
    // while "FR |" leaves "TF1" once the "HD" suffix is gone too.
    const std::vector<RenameRule> fr = {{"FR |", "prefix"}, {"FR", "prefix"}, {"HD", "suffix"}};
    struct Case {
        const char* what;
        std::vector<RenameRule> rules;
        std::string name;
        std::string renamed;
    };
    // The byte escapes are UTF-8. C3 89 is a capital E acute, so a rule of C3 alone matches the
    // first byte but would leave a stray 89; the name is then kept whole. C2 A0 (no-break space)
    // and E2 80 83 (em space) count as white space for the trims.
    const std::vector<Case> cases = {
        {"longer prefix first, case ignored", fr, "fr | TF1 hd", "TF1"},
        {"only the prefix: kept whole", fr, "FR", "FR"},
        {"one prefix removed", fr, "FR FR 2", "FR 2"},
        {"no match", fr, "TF1", "TF1"},
        {"empty name", fr, "", ""},
        {"prefix cut inside a character", {{"\xC3", "prefix"}}, "\xC3\x89te", "\xC3\x89te"},
        {"suffix cut inside a character", {{"\xA9", "suffix"}}, "Caf\xC3\xA9", "Caf\xC3\xA9"},
        {"accented letters compared exactly", {{"\xC3\xA9", "prefix"}}, "\xC3\x89 1", "\xC3\x89 1"},
        {"accented prefix on a character boundary", {{"\xC3\x89", "prefix"}}, "\xC3\x89 1", "1"},
        {"type compared exactly", {{"FR", "Prefix"}}, "FR 1", "FR 1"},
        {"empty prefix trims the start only", {{"", "prefix"}}, "\xC2\xA0 TF1 ", "TF1 "},
        {"empty suffix trims the end only", {{"", "suffix"}}, " TF1\xE2\x80\x83", " TF1"},
        {"suffix only leaves nothing: kept", fr, "hd", "hd"},
    };
    for (const Case& c : cases) EXPECT_EQ(remote_live_rename(c.name, c.rules), c.renamed) << c.what;
}

// An empty optional means that no cleaned title was found, which is different from an empty title;
// SeriesDetailsWithCleanTitles shows the provider's title staying in place in such cases.
TEST(CleanEpisodeTitle, Codes) {
    // The code counts at the very start or right after " - ", and the first letter of what follows
    // is capitalised, accented letters included. In "A - S1 - B - S3E4 - later" the piece "S1" is
    // no full code, so the search goes on to "S3E4" and gives "Later". In "S01E01 - - - x" one
    // leading dash goes and the next one stays.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"My Show - S01E02 - the pilot", "The pilot"},
        {"Show - S02E05 - the return", "The return"},
        {"s01e02 - Pilot", "Pilot"},
        {"S01E02 Pilot", "Pilot"},
        {"S01E02 - \xC3\xA9lan", "\xC3\x89lan"},
        {"S01E02", std::nullopt},
        {"My Show - S01E02 -- x", std::nullopt},
        {"\xC3\x89pisode 5", std::nullopt},
        {"A - S1 - B - S3E4 - later", "Later"},  // the first occurrence has no code
        {"A - S01E01 - - ", std::nullopt},       // nothing after the code: stop looking
        {"S01E01 - --  x", "X"},                 // dashes and spaces cleaned off
        {"S01E01 - - - x", "- x"},               // the dashes that lead, only
        {"S1E1 x", "X"},                         // short, but six bytes
        {"S1E1x", std::nullopt},                 // no separator
        {"My Show S01E02 - x", std::nullopt},    // the code is neither after " - " nor first
    };
    for (const auto& [title, cleaned] : cases) EXPECT_EQ(remote_clean_episode_title(title), cleaned) << title;
}

// Sets up provider answers and a saved category document that the tests share. The base fixture
// gives the routes, the stores and the clock. No source is active until a test calls
// activate(provider), and a test may replace an answer at any time with override_action.
class CatalogRoutes : public ::testing::Test, protected test::DataRoutesFixture {
protected:
    CatalogRoutes() {
        // The ids overlap on purpose with the films: "3" is Kids here and Drame there, so a
        // setting applied to the wrong kind would show up as a wrong name.
        provider.override_action("get_live_categories",
                                 json_body(R"([{"category_id":"1","category_name":"News","parent_id":0},)"
                                           R"({"category_id":"2","category_name":"Sport","parent_id":0},)"
                                           R"({"category_id":"3","category_name":"Kids","parent_id":0}])"));
        provider.override_action("get_vod_categories",
                                 json_body(R"([{"category_id":"3","category_name":"Drame","parent_id":0},)"
                                           R"({"category_id":"5","category_name":"Adultes","parent_id":0},)"
                                           R"({"category_id":"6","category_name":"Docs","parent_id":0},)"
                                           R"({"category_id":"7","category_name":"Enfants","parent_id":0}])"));
        // The answer depends on the category asked for. 12 and 13 get the same three items, so
        // that their different settings explain the different results; other requests get one item
        // with its keys out of order, to show the sorting.
        provider.override_action("get_live_streams", [](const test::TestRequest& req) {
            std::string cat = req.param("category_id");
            // json_body builds a handler, so it is called with the request at once to get the
            // response itself.
            if (cat == "12" || cat == "13")
                return json_body(R"([{"stream_id":101,"name":"FR | TF1 HD","category_id":")" + cat +
                                 R"("},{"stream_id":"101","name":"FR | M6","category_id":")" + cat +
                                 R"("},{"stream_id":102,"category_id":")" + cat + R"(","name":7}])")(req);
            return json_body(R"([{"z":1,"stream_id":101,"name":"FR | TF1 HD","a":2}])")(req);
        });
        // The list is built by hand as JSON text. Every item up to the last ends with a comma, and
        // the last one closes the array, so new films must go before it.
        std::string films = "[";
        films += R"({"stream_id":1,"name":"The Abyss","category_id":"3","year":"1989"},)";
        films += R"({"stream_id":2,"name":"Ab\u00eeme","category_id":"3"},)";
        films += R"({"stream_id":3,"name":"Abyss in a hidden category","category_id":"5"},)";
        // The category id is the number 3, not the text "3". The searches for "abyss" expect this
        // film to be left out.
        films += R"({"stream_id":4,"name":"Abyss with a numeric category","category_id":3},)";
        // Hidden through hidden_streams["3"], which holds the integer 101. The next film has the
        // text id "101" in the same category and stays visible; its own category_name "old" must
        // give way to "Drame".
        films += R"({"stream_id":101,"name":"Abyss hidden by itself","category_id":"3"},)";
        films += R"({"stream_id":"101","name":"Abyss with a text id","category_id":"3","category_name":"old"},)";
        // 600 matches are more than both the default of 100 hits and the ceiling of 500, so
        // FilmSearch can see each limit cut the list.
        for (int i = 0; i < 600; ++i)
            films += R"({"stream_id":)" + std::to_string(1000 + i) + R"(,"name":"ABBA )" + std::to_string(i) +
                     R"(","category_id":"7"},)";
        // Neither the missing id nor the lack of settings for category "6" keeps a film out of the
        // results.
        films += R"({"name":"Abyss without an id","category_id":"6"}])";
        provider.override_action("get_vod_streams", json_body(films));

        CategoriesData doc;
        doc.movie["5"].hidden = true;
        // The spaces around the name are there to be trimmed: the routes answer "Kids".
        doc.movie["7"].custom_name = "  Kids  ";
        doc.live["2"].hidden = true;
        doc.live["3"].custom_name = "Enfants";
        // "99" matches no category and "7" comes twice. The expected list is 7, 3, then 6, which
        // is not in the order: unknown ids are skipped, repeats count once and unlisted categories
        // follow.
        doc.order["movie"] = {"7", "3", "99", "7"};
        // Hidden streams are keyed by category id with no kind, so "12" serves the live lists here
        // while "3" serves the films.
        doc.hidden_streams["12"] = {101};
        doc.hidden_streams["3"] = {101};
        doc.live_rename_rules["12"] = {{"FR |", "prefix"}, {"FR", "prefix"}, {"HD", "suffix"}};
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(categories_save(CategoriesFolder{fx.app.paths.data_dir, *fx.clock}, doc));
    }

    // Counts the requests seen so far for one action. The count runs from the start of the test,
    // so compare totals, not differences.
    size_t provider_calls(const std::string& action) {
        size_t n = 0;
        for (const auto& r : provider.requests())
            if (r.param("action") == action) ++n;
        return n;
    }

    test::FakeProvider provider;
};

// Shows what is decided before a source is needed: the clean settings, a query that is too short
// and a malformed number get their own answers, and the rest get the 503.
TEST_F(CatalogRoutes, WithoutAnActiveSource) {
    // Bodies are compared as text, so the order of the keys matters; here it is not alphabetical.
    const std::string clean_defaults =
        R"({"autoMovies":false,"autoSeries":false,"autoEpisodes":false,"extraParen":[],"extraBare":[]})";
    struct Case {
        std::string target;
        unsigned status;
        std::string body;
    };
    // In the queries, %20 and + both decode to a space and are trimmed. " a " leaves one byte, too
    // short to search, so the answer is an empty list; %C3%A9 is one letter but two bytes, so it
    // goes on and meets the missing source.
    const std::vector<Case> cases = {
        {"/api/catalog/clean_settings", 200, clean_defaults},
        {"/api/catalog/movies/search?q=%20a%20", 200, "[]"},
        {"/api/catalog/series/search?q=+%C3%A9+", 503, "Aucune source Xtream active."},  // two bytes: a query
        {"/api/catalog/live/categories", 503, "Aucune source Xtream active."},
        {"/api/catalog/live/streams?cat=1", 503, "Aucune source Xtream active."},
        {"/api/catalog/movies/info?stream_id=-5", 503, "Aucune source Xtream active."},
        {"/api/catalog/movies/search?q=ab", 503, "Aucune source Xtream active."},
        {"/api/catalog/series/info?series_id=12a", 400,
         "Failed to deserialize query string: invalid digit found in string"},
    };
    // The cases run with no categories.json in the data folder, so the expected defaults are those
    // given without one.
    std::filesystem::remove(fx.app.paths.data_dir / "categories.json");
    for (const Case& c : cases) {
        test::Answered a = get(c.target);
        EXPECT_EQ(a.status, c.status) << c.target;
        EXPECT_EQ(a.body, c.body) << c.target;
    }
    // None of the cases may reach the provider, including those that answer 200.
    EXPECT_TRUE(provider.requests().empty());
}

// A desktop without a Secret Service keeps its login in memory only: the phone is served with it,
// whether the store is empty or does not answer at all; signed out, the phone gets the 503.
TEST_F(CatalogRoutes, TheLoginTheDesktopSignedInWithServesThePhone) {
    SessionLogin session;
    // The application holds a plain pointer to this local object, so it must be reset before the
    // test ends, as the last line does.
    fx.app.session_login = &session;
    session.keep({provider.server(), provider.username(), provider.password()});
    const std::vector<std::string> targets = {"/api/catalog/live/categories", "/api/catalog/live/streams?cat=1",
                                              "/api/catalog/movies/categories", "/api/catalog/series/categories",
                                              "/api/guide/channels?cat=1"};
    // The order matters: fail_open is not undone, so the empty store has to be tried first. The
    // store is still failing when the signed-out requests run below.
    for (const bool store_answers : {true, false}) {
        SCOPED_TRACE(store_answers ? "empty store" : "no Secret Service");
        if (!store_answers) fx.credentials.fail_open("le trousseau du bureau (Secret Service) ne répond pas : absent");
        for (const auto& target : targets) {
            test::Answered a = get(target);
            EXPECT_EQ(a.status, 200u) << target << " : " << a.body;
            // A list route answers a JSON array, so the first character tells a real answer from
            // an error text.
            EXPECT_TRUE(a.body.starts_with("[")) << target << " : " << a.body;
        }
    }
    // Every provider call carried the login the desktop signed in with.
    ASSERT_FALSE(provider.requests().empty());
    for (const auto& r : provider.requests()) EXPECT_EQ(r.param("username"), provider.username()) << r.target;

    // With the login gone and the store not answering, the routes must report that there is no
    // active source, not an error of the store.
    session.forget();
    for (const auto& target : targets) {
        test::Answered a = get(target);
        EXPECT_EQ(a.status, 503u) << target;
        EXPECT_EQ(a.body, "Aucune source Xtream active.") << target;
    }
    fx.app.session_login = nullptr;
}

TEST_F(CatalogRoutes, CategoriesAsTheDesktopShowsThem) {
    activate(provider);
    test::Answered movies = get("/api/catalog/movies/categories");
    EXPECT_EQ(movies.status, 200u);
    EXPECT_EQ(movies.type, "application/json");
    // From the saved order 7, 3, 99, 7: "7" comes first under its trimmed custom name, then "3";
    // "6" follows as unlisted, and "5" is hidden. parent_id is dropped.
    EXPECT_EQ(movies.body, R"([{"category_id":"7","category_name":"Kids"},{"category_id":"3","category_name":"Drame"},)"
                           R"({"category_id":"6","category_name":"Docs"}])");
    EXPECT_EQ(get("/api/catalog/live/categories").body,
              R"([{"category_id":"1","category_name":"News"},{"category_id":"3","category_name":"Enfants"}])");
    // The series have no settings: the provider's list without `parent_id`.
    json series = json::parse(get("/api/catalog/series/categories").body);
    // Without this check an empty list would pass the loop below without testing anything.
    ASSERT_FALSE(series.empty());
    for (const json& c : series) EXPECT_EQ(c.size(), 2u) << c.dump();
}

TEST_F(CatalogRoutes, LiveStreamsOfACategory) {
    activate(provider);
    struct Case {
        std::string target;
        std::string body;
    };
    // For 12, "FR | M6" loses "FR |" and becomes "M6"; the name 7 is not text, so the rules leave
    // it alone and its item stays.
    const std::vector<Case> cases = {
        // The integer id 101 is hidden, the text id "101" is not; names renamed, a number kept.
        {"/api/catalog/live/streams?cat=12",
         R"([{"category_id":"12","name":"M6","stream_id":"101"},{"category_id":"12","name":7,"stream_id":102}])"},
        // No settings for 13.
        {"/api/catalog/live/streams?cat=13",
         R"([{"category_id":"13","name":"FR | TF1 HD","stream_id":101},{"category_id":"13","name":"FR | M6","stream_id":"101"},)"
         R"({"category_id":"13","name":7,"stream_id":102}])"},
        // No category: the provider's answer, keys in byte order.
        {"/api/catalog/live/streams", R"([{"a":2,"name":"FR | TF1 HD","stream_id":101,"z":1}])"},
    };
    for (const Case& c : cases) {
        test::Answered a = get(c.target);
        EXPECT_EQ(a.status, 200u) << c.target;
        EXPECT_EQ(a.body, c.body) << c.target;
    }
    // A repeated parameter is refused; neither value is picked over the other.
    EXPECT_EQ(get("/api/catalog/live/streams?cat=3&cat=4").body,
              "Failed to deserialize query string: duplicate field `cat`");
}

TEST_F(CatalogRoutes, FilmSearch) {
    activate(provider);
    // Turns the hits into "name/category" so that one comparison covers which films come back, in
    // what order and under which category name. A missing field shows as empty text.
    auto names = [&](const std::string& target) {
        test::Answered a = get(target);
        EXPECT_EQ(a.status, 200u) << target << " " << a.body;
        std::vector<std::string> out;
        for (const json& hit : json::parse(a.body))
            out.push_back(hit.value("name", "") + "/" + hit.value("category_name", ""));
        return out;
    };
    using Names = std::vector<std::string>;
    // Five other films or groups are in the list, but of those named Abyss, the one in hidden
    // category 5, the one with a numeric category and the hidden integer 101 are left out.
    EXPECT_EQ(names("/api/catalog/movies/search?q=AbYsS"),
              (Names{"The Abyss/Drame", "Abyss with a text id/Drame", "Abyss without an id/Docs"}));
    // The query is " Îme" with a capital: the space is trimmed and case is ignored for accented
    // letters too. The next search shows that accents still count, as "abime" does not find
    // "Abîme".
    EXPECT_EQ(names("/api/catalog/movies/search?q=+%C3%8Eme"), (Names{"Ab\u00eeme/Drame"}));
    EXPECT_EQ(names("/api/catalog/movies/search?q=abime"), Names{});
    EXPECT_EQ(names("/api/catalog/movies/search?q=abba&limit=3"), (Names{"ABBA 0/Kids", "ABBA 1/Kids", "ABBA 2/Kids"}));
    // 600 films match: with no limit 100 come back, and a limit of 10000 is brought down to 500.
    EXPECT_EQ(names("/api/catalog/movies/search?q=abba").size(), 100u);
    EXPECT_EQ(names("/api/catalog/movies/search?q=abba&limit=10000").size(), 500u);

    // A limit of zero is valid and gives an empty list, unlike an empty limit, which is an error
    // further down.
    EXPECT_EQ(names("/api/catalog/movies/search?q=ab&limit=0"), Names{});
    EXPECT_EQ(names("/api/catalog/movies/search?q=a"), Names{});

    // A hit is the provider's item with its category's display name, keys in byte order.
    EXPECT_EQ(get("/api/catalog/movies/search?q=the%20abyss").body,
              R"([{"category_id":"3","category_name":"Drame","name":"The Abyss","stream_id":1,"year":"1989"}])");
    EXPECT_EQ(get("/api/catalog/movies/search?q=abc&limit=").body,
              "Failed to deserialize query string: cannot parse integer from empty string");
}

// A search reads the whole list that the desktop's grids keep (the one copy of it in the
// program): a list the grids have read already is not read again, the next queries scan it (the
// desktop's category settings still read at each), and another active source has its own. The
// categories are read again after ten minutes; the list, when the grids reload it.
TEST_F(CatalogRoutes, SearchesReadTheListTheDesktopKeeps) {
    test::FakeProvider other;
    other.override_action("get_vod_streams",
                          json_body(R"([{"stream_id":9,"name":"Abyss elsewhere","category_id":"1"}])"));
    other.override_action("get_vod_categories", json_body(R"([{"category_id":"1","category_name":"Autres"}])"));
    activate(provider);
    // A search's hits as "name/category", films unless named.
    auto names = [&](const std::string& q, const std::string& kind = "movies") {
        std::vector<std::string> out;
        for (const json& hit : json::parse(get("/api/catalog/" + kind + "/search?q=" + q).body))
            out.push_back(hit.value("name", "") + "/" + hit.value("category_name", ""));
        return out;
    };
    using Names = std::vector<std::string>;
    // What each provider has been asked for: a kind's list, its categories (films unless named).
    auto asked = [](test::FakeProvider& p, const std::string& list = "get_vod_streams",
                    const std::string& categories = "get_vod_categories") {
        // Adding a comparison adds 1 when it is true, so both totals come from one pass over the
        // requests.
        size_t lists = 0, category_lists = 0;
        for (const auto& r : p.requests()) {
            lists += r.param("action") == list;
            category_lists += r.param("action") == categories;
        }
        return std::pair{lists, category_lists};
    };
    using Asked = std::pair<size_t, size_t>;
    auto creds_of = [](const test::FakeProvider& p) {
        return XtreamCredentials{p.server(), p.username(), p.password()};
    };

    // The desktop's grids have read the films already.
    ASSERT_TRUE(catalogues.get(creds_of(provider), "movie"));
    EXPECT_EQ(asked(provider), (Asked{1, 0}));
    EXPECT_EQ(names("abyss"), (Names{"The Abyss/Drame", "Abyss with a text id/Drame", "Abyss without an id/Docs"}));
    EXPECT_EQ(names("the%20ab"), (Names{"The Abyss/Drame"}));
    EXPECT_EQ(names("abba&limit=1"), (Names{"ABBA 0/Kids"}));
    // Three searches have added a single category request and no list request.
    EXPECT_EQ(asked(provider), (Asked{1, 1}));

    // The desktop hides a category: the next search follows without asking the provider.
    CategoriesData doc = categories_load_for_serving(CategoriesFolder{fx.app.paths.data_dir, *fx.clock});
    // Category 6 holds "Abyss without an id", so that film alone must drop out of the next result.
    doc.movie["6"].hidden = true;
    ASSERT_TRUE(categories_save(CategoriesFolder{fx.app.paths.data_dir, *fx.clock}, doc));
    EXPECT_EQ(names("abyss"), (Names{"The Abyss/Drame", "Abyss with a text id/Drame"}));
    EXPECT_EQ(asked(provider), (Asked{1, 1}));

    // Another active source: its own list.
    Source second;
    second.name = "Other";
    second.server = other.server();
    second.username = other.username();
    second.password = other.password();
    auto added = sources_add(fx.credentials, second, [] { return uint64_t{1'700'000'000'001}; });
    // The id of the added source is read just below, so the test has to stop here if the add
    // failed.
    ASSERT_TRUE(added) << added.error();
    ASSERT_TRUE(sources_set_active(fx.credentials, added->id, [] { return uint64_t{1'700'000'000'002}; }));
    EXPECT_EQ(names("abyss"), (Names{"Abyss elsewhere/Autres"}));
    EXPECT_EQ(asked(other), (Asked{1, 1}));
    EXPECT_EQ(names("elsewhere"), (Names{"Abyss elsewhere/Autres"}));
    EXPECT_EQ(asked(other), (Asked{1, 1}));

    // The categories are kept ten minutes; the list until the grids read it again.
    other.override_action("get_vod_streams", json_body(R"([{"stream_id":10,"name":"Abyss 2","category_id":"1"}])"));
    fx.clock->advance(std::chrono::minutes(9));
    EXPECT_EQ(names("abyss"), (Names{"Abyss elsewhere/Autres"}));
    fx.clock->advance(std::chrono::minutes(1));
    EXPECT_EQ(names("abyss"), (Names{"Abyss elsewhere/Autres"}));
    // Over the two searches the category requests go from 1 to 2 while the list requests stay at
    // 1, so the old film is still found.
    EXPECT_EQ(asked(other), (Asked{1, 2}));
    // The last argument forces a new read even though a list is kept. It raises the list count to
    // 2, and the search after it finds "Abyss 2" with no further request.
    ASSERT_TRUE(catalogues.get(creds_of(other), "movie", true));
    EXPECT_EQ(names("abyss"), (Names{"Abyss 2/Autres"}));
    EXPECT_EQ(asked(other), (Asked{2, 2}));
    // The series are a list of their own, read once and kept apart from the films.
    other.override_action("get_series", json_body(R"([{"series_id":4,"name":"Abyss the series","category_id":"8"}])"));
    other.override_action("get_series_categories", json_body(R"([{"category_id":"8","category_name":"Feuilletons"}])"));
    EXPECT_EQ(names("abyss", "series"), (Names{"Abyss the series/Feuilletons"}));
    EXPECT_EQ(names("the%20series", "series"), (Names{"Abyss the series/Feuilletons"}));
    EXPECT_EQ(asked(other, "get_series", "get_series_categories"), (Asked{1, 1}));
    EXPECT_EQ(names("abyss"), (Names{"Abyss 2/Autres"}));
    // The series searches must leave the film counts as they were.
    EXPECT_EQ(asked(other), (Asked{2, 2}));
}

TEST_F(CatalogRoutes, SeriesDetailsWithCleanTitles) {
    activate(provider);
    // Mixes shapes the cleaning has to pass over: a title with no code, an empty one, a number, an
    // item that is plain text, and season "3" given as an object instead of an array.
    provider.override_action(
        "get_series_info",
        json_body(R"({"info":{"name":"Show"},"episodes":{"2":[{"title":"Show - S02E05 - the return","id":"205"},)"
                  R"({"title":"\u00c9pisode 5"},{"title":""},{"title":7},"x"],"3":{"title":"S03E01 - z"}}})"));
    test::Answered a = get("/api/catalog/series/info?series_id=9");
    EXPECT_EQ(a.status, 200u);
    // Only the first title changes. "S03E01 - z" would clean to "Z" inside an array, but stays as
    // it is in season 3. The accented bytes sit in an ordinary literal because raw strings do not
    // read escapes.
    EXPECT_EQ(a.body, R"({"episodes":{"2":[{"id":"205","title":"The return"},{"title":")"
                      "\xC3\x89"
                      R"(pisode 5"},{"title":""},)"
                      R"({"title":7},"x"],"3":{"title":"S03E01 - z"}},"info":{"name":"Show"}})");
    bool asked = false;
    for (const auto& r : provider.requests()) asked |= r.param("series_id") == "9";
    EXPECT_TRUE(asked);
}

// A list answered again is the same as a fresh one: the provider is asked each time, and a change
// of its list, of the category's settings or of the category shows at once.
TEST_F(CatalogRoutes, ALiveListAnsweredAgainFollowsTheProviderAndTheSettings) {
    activate(provider);
    // The items name no category, so 12 and 13 get the very same bytes from the provider; a result
    // reused on the strength of the bytes alone would give 13 the settings of 12.
    const std::string same_for_all = R"([{"stream_id":101,"name":"FR | TF1 HD"},{"stream_id":102,"name":"FR | M6"}])";
    provider.override_action("get_live_streams", json_body(same_for_all));
    const std::string as_given = R"([{"name":"FR | TF1 HD","stream_id":101},{"name":"FR | M6","stream_id":102}])";
    const std::string with_settings_of_12 = R"([{"name":"M6","stream_id":102}])";
    EXPECT_EQ(get("/api/catalog/live/streams?cat=12").body, with_settings_of_12);
    EXPECT_EQ(get("/api/catalog/live/streams?cat=12").body, with_settings_of_12);
    EXPECT_EQ(get("/api/catalog/live/streams?cat=13").body, as_given);
    // Three requests from the phone make three provider calls, even for the repeated category.
    EXPECT_EQ(provider_calls("get_live_streams"), 3u);

    provider.override_action("get_live_streams", json_body(R"([{"stream_id":103,"name":"FR | Arte"}])"));
    EXPECT_EQ(get("/api/catalog/live/streams?cat=12").body, R"([{"name":"Arte","stream_id":103}])");

    // Back to the first bytes, so that from here on any difference in the answers comes from the
    // settings.
    provider.override_action("get_live_streams", json_body(same_for_all));
    CategoriesFolder folder{fx.app.paths.data_dir, *fx.clock};
    CategoriesData doc = categories_load_for_serving(folder);
    // This swaps the hidden stream from 101 to 102, so TF1 appears and M6 goes; both the prefix
    // and "HD" are still removed.
    doc.hidden_streams["12"] = {102};
    ASSERT_TRUE(categories_save(folder, doc));
    EXPECT_EQ(get("/api/catalog/live/streams?cat=12").body, R"([{"name":"TF1","stream_id":101}])");
    // With the suffix rule gone, "FR | TF1 HD" keeps its "HD".
    doc.live_rename_rules["12"] = {{"FR |", "prefix"}};
    ASSERT_TRUE(categories_save(folder, doc));
    EXPECT_EQ(get("/api/catalog/live/streams?cat=12").body, R"([{"name":"TF1 HD","stream_id":101}])");
    EXPECT_EQ(get("/api/catalog/live/streams?cat=13").body, as_given);
}

TEST_F(CatalogRoutes, ProviderFailuresAnswer500) {
    activate(provider);
    // The provider answers 502 with no body; the route must turn that into its own 500 with a
    // message in plain text.
    provider.override_action("get_vod_info", [](const test::TestRequest&) {
        test::TestResponse r;
        r.status = 502;
        return r;
    });
    // A negative id is accepted as a number, so the request gets past the parameter check and
    // fails at the provider.
    test::Answered a = get("/api/catalog/movies/info?stream_id=-5");
    EXPECT_EQ(a.status, 500u);
    EXPECT_FALSE(a.body.empty());
    EXPECT_EQ(a.type, "text/plain; charset=utf-8");
}

// The desktop hides a category through its own command; the phone's next list leaves it out.
TEST_F(CatalogRoutes, ADesktopChangeShowsOnTheNextRequest) {
    // The command has to be in the table before invoke can find it.
    register_categories_commands(fx.table);
    activate(provider);
    // Confirms that category 1 is listed beforehand, so its absence afterwards is due to the
    // command.
    EXPECT_NE(get("/api/catalog/live/categories").body.find(R"("category_id":"1")"), std::string::npos);
    auto hidden = fx.invoke("categories_bulk_hidden", R"({"kind":"live","categoryIds":["1"],"hidden":true})");
    ASSERT_TRUE(hidden.ok) << hidden.error;
    // Category 2 was already hidden and 3 keeps its custom name, so the command changed category 1
    // without losing the other saved settings.
    EXPECT_EQ(get("/api/catalog/live/categories").body, R"([{"category_id":"3","category_name":"Enfants"}])");
}

}  // namespace
}  // namespace zx
