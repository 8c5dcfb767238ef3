// The whole-catalogue search of the Films and Series grids, answered in the back end.

#include <gtest/gtest.h>

#include <atomic>

#include "fakes/fake_provider.h"
#include "support/app_fixture.h"
#include "xtream/catalogue_search.h"
#include "xtream/provider_commands.h"

using zx::CatalogueIndex;
using zx::CatalogueSearchQuery;
using zx::json;
using zx::test::FakeProvider;

namespace {

// Names as providers write them: accents, capitals, numbers inside names, entries without a
// name, a title instead of a name, ratings and dates as text or numbers or missing.
const char* kCatalogue = R"J([
  {"stream_id":1,"name":"Été meurtrier","added":"300","rating":"7.5","year":"1983"},
  {"stream_id":2,"name":"L'ÉTÉ INDIEN 4K","added":"100","rating":8,"releasedate":"2019-05-01"},
  {"stream_id":3,"name":"Film 10","added":"200","rating":"","last_modified":"900"},
  {"stream_id":4,"name":"Film 2","added":"200","rating":"6,9 /10"},
  {"stream_id":5,"name":"","added":"50"},
  {"stream_id":6,"title":"Cafe de la gare HD 1999","last_modified":"400","rating":"9"},
  {"stream_id":7,"name":"Chaîne SD","added":"300","rating":"abc"},
  "not an entry",
  {"stream_id":8,"name":"ete (2001)","added":"300"}
])J";

std::vector<int> ids(const CatalogueIndex& index, const CatalogueSearchQuery& q) {
    auto answer = zx::parse_json(index.answer(q).text);
    EXPECT_TRUE(answer.ok());
    std::vector<int> out;
    for (const json& item : (*answer)["items"]) out.push_back(item["stream_id"].get<int>());
    return out;
}

}  // namespace

TEST(CatalogueSearch, MatchesSortsAndFiltersAsTheGridsDo) {
    const CatalogueIndex index(zx::parse_json(kCatalogue).value());
    ASSERT_EQ(index.size(), 8u);
    struct Case {
        const char* what;
        CatalogueSearchQuery query;
        std::vector<int> expected;
    };
    const Case cases[] = {
        // Accents and capitals of the name and of the query are ignored; the default sort is the
        // newest first, names breaking ties.
        {"accents", {.query = "ETE", .untitled = "Sans titre"}, {8, 1, 2}},
        {"accents in the query", {.query = "été", .sort = "name-asc", .untitled = "Sans titre"}, {8, 1, 2}},
        {"title when no name", {.query = "café", .untitled = "Sans titre"}, {6}},
        {"untitled text searched", {.query = "sans", .untitled = "Sans titre"}, {5}},
        {"no match", {.query = "zzz", .untitled = "Sans titre"}, {}},
        // Names are searched one by one: neither the end of one and the start of the next, nor a
        // query holding the NUL that parts them in memory, match across two names.
        {"not across names", {.query = "meurtrierl'ete", .untitled = "Sans titre"}, {}},
        {"NUL in the query", {.query = std::string("meurtrier\0l'ete", 15), .untitled = "Sans titre"}, {}},
        {"two matches in one name", {.query = "e", .sort = "name-asc", .untitled = "Sans titre"}, {6, 7, 8, 1, 2, 5}},
        // Numbers inside names compare by value; accents and capitals do not order names, punctuation does
        // (the order of the pages' French collator).
        {"name-asc", {.sort = "name-asc", .untitled = "Sans titre"}, {6, 7, 8, 1, 4, 3, 2, 5}},
        {"name-desc", {.sort = "name-desc", .untitled = "Sans titre"}, {5, 2, 3, 4, 1, 8, 7, 6}},
        // "added" first, "last_modified" when there is none; unknown sort is the newest first.
        {"added-asc", {.sort = "added-asc", .untitled = "Sans titre"}, {5, 2, 4, 3, 7, 8, 1, 6}},
        {"unknown sort", {.sort = "bogus", .untitled = "Sans titre"}, {6, 7, 8, 1, 4, 3, 2, 5}},
        // Ratings read as parseFloat reads them ("6,9 /10" is 6); unreadable ones count as 0.
        {"rating-desc", {.sort = "rating-desc", .untitled = "Sans titre"}, {6, 2, 1, 4, 7, 8, 3, 5}},
        {"rating-asc", {.sort = "rating-asc", .untitled = "Sans titre"}, {7, 8, 3, 5, 4, 1, 2, 6}},
        // Filters: quality tags of the name, a minimum rating (unreadable ratings fail it), years
        // from the year fields first, then from the name.
        {"quality", {.untitled = "Sans titre", .quality = {"4K", "SD"}}, {7, 2}},
        {"no quality", {.untitled = "Sans titre", .quality = {""}}, {8, 1, 4, 3, 5}},
        {"rating", {.untitled = "Sans titre", .rating_min = 7}, {6, 1, 2}},
        {"years", {.untitled = "Sans titre", .year_min = 1990, .year_max = 2005}, {6, 8}},
        {"query and filter", {.query = "ete", .untitled = "Sans titre", .year_max = 2000}, {1}},
        // One page of the matches.
        {"page", {.sort = "name-asc", .untitled = "Sans titre", .offset = 2, .limit = 3}, {8, 1, 4}},
        {"page past the end", {.untitled = "Sans titre", .offset = 20}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(index, c.query), c.expected) << c.what;

    auto answer = zx::parse_json(index.answer({.query = "ete", .untitled = "Sans titre", .limit = 1}).text).value();
    EXPECT_EQ(answer["total"], 8);
    EXPECT_EQ(answer["matched"], 3);
    // Each entry goes back as the provider wrote it.
    EXPECT_EQ(answer["items"][0].dump(), R"J({"stream_id":8,"name":"ete (2001)","added":"300"})J");
}

TEST(CatalogueSearch, EmptyOrUnusableCatalogue) {
    for (const char* list : {"[]", "{}", R"({"user_info":{"auth":0}})", "null"}) {
        const CatalogueIndex index(zx::parse_json(list).value());
        EXPECT_EQ(index.answer({.query = "a"}).text, R"({"total":0,"matched":0,"items":[]})") << list;
    }
}

namespace {
std::string creds_arg(const FakeProvider& p) {
    return json{{"server", p.server()}, {"username", p.username()}, {"password", p.password()}}.dump();
}
struct AppFixture : zx::test::AppFixture {
    AppFixture() : zx::test::AppFixture({zx::register_provider_commands}) { app.catalogues = &catalogues; }
    zx::CatalogueSearchStore catalogues;
};
}  // namespace

// Prepared once per account and kind; a reload fetches the catalogue again and later searches see it.
TEST(CatalogueSearch, CommandsPrepareOnceAndReload) {
    AppFixture f;
    FakeProvider provider;
    std::atomic<int> fetched{0};
    std::atomic<bool> renamed{false};
    provider.override_action("get_vod_streams", [&](const zx::test::TestRequest&) {
        ++fetched;
        return zx::test::TestResponse{.body = renamed ? R"([{"stream_id":1,"name":"Nouveau"}])"
                                                      : R"([{"stream_id":1,"name":"Ancien"},{"stream_id":2}])"};
    });
    const std::string creds = creds_arg(provider);
    auto search = [&](const std::string& query) {
        return f.invoke("xtream_search_catalogue", R"({"kind":"movie","untitled":"Sans titre","creds":)" + creds +
                                                       R"(,"query":)" + json(query).dump() + "}");
    };

    auto prepared = f.invoke("xtream_search_prepare", R"({"kind":"movie","creds":)" + creds + "}");
    ASSERT_TRUE(prepared.ok) << prepared.error;
    EXPECT_EQ(prepared.value.dump(), R"({"total":2})");
    auto first = search("ANCIEN");
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.value.dump(), R"({"total":2,"matched":1,"items":[{"stream_id":1,"name":"Ancien"}]})");
    EXPECT_EQ(fetched.load(), 1);

    renamed = true;
    EXPECT_EQ(search("ancien").value["matched"], 1);  // still the prepared catalogue
    EXPECT_EQ(fetched.load(), 1);
    ASSERT_TRUE(f.invoke("xtream_search_prepare", R"({"kind":"movie","reload":true,"creds":)" + creds + "}").ok);
    EXPECT_EQ(fetched.load(), 2);
    EXPECT_EQ(search("ancien").value["matched"], 0);
    EXPECT_EQ(search("nouveau").value["matched"], 1);

    auto wrong = f.invoke("xtream_search_catalogue", R"({"kind":"live","creds":)" + creds + "}");
    EXPECT_EQ(wrong.error,
              R"(invalid args `kind` for command `xtream_search_catalogue`: expected "movie" or "series", got "live")");
    // A failed fetch is the provider's error, and nothing is kept for the next search.
    provider.override_action("get_series", [](const zx::test::TestRequest&) {
        return zx::test::TestResponse{.status = 500, .body = "oops"};
    });
    auto failed = f.invoke("xtream_search_catalogue", R"({"kind":"series","creds":)" + creds + "}");
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(failed.error.empty());
}
