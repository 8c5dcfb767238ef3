// Favourites, watched episodes and resume positions as a paired phone reads them: the values the
// desktop pages stored in the settings store and "watched.json".

#include <gtest/gtest.h>

#include "remote/data_routes_fixture.h"
#include "remote/handlers/playback.h"
#include "storage/settings_store.h"
#include "util/atomic_write.h"

namespace zx {
namespace {

// The stored list is checked as raw text, without routes or a store, so odd and damaged values can
// be tried directly.
TEST(FavoritesCheck, Matching) {
    const std::string stored = R"([{"kind":"movie","id":1234},{"kind":"series","id":"77"},{"kind":"live","id":12.5},)"
                               R"({"kind":"live","id":null},{"kind":"live","id":true},"x",{"id":5},{"kind":"movie"}])";
    struct Case {
        std::string kind, id;
        bool favorite;
    };
    // Stored ids may be numbers or strings and are compared as text: the number 1234 matches
    // "1234" but not "01234". Kinds are case-sensitive. An id of null or true matches nothing, and
    // the entry without a kind is not found under an empty one.
    const std::vector<Case> cases = {
        {"movie", "1234", true},   {"movie", "01234", false}, {"Movie", "1234", false},
        {"series", "1234", false}, {"series", "77", true},    {"live", "12.5", true},
        {"live", "null", false},   {"live", "true", false},   {"", "5", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(remote_favorites_contains(stored, c.kind, c.id), c.favorite) << c.kind << c.id;
    // An absent value, an object in place of the list and a list cut short all answer false
    // instead of raising an error.
    EXPECT_FALSE(remote_favorites_contains(std::nullopt, "movie", "1234"));
    EXPECT_FALSE(remote_favorites_contains(R"({"kind":"movie","id":1234})", "movie", "1234"));
    EXPECT_FALSE(remote_favorites_contains(R"([{"kind":"movie","id":1234})", "movie", "1234"));
}

TEST(Resume, StoredValues) {
    // A position counts from 15 s inclusive, so 14.9 gives null. A duration that is missing or not
    // a number becomes 0.0, whereas a position that is not a number voids the whole answer.
    // updatedAt is not passed on.
    const std::vector<std::pair<std::optional<std::string>, json>> cases = {
        {R"({"position":14.9,"duration":100})", nullptr},
        {R"({"position":15,"duration":100,"updatedAt":1})", {{"position", 15.0}, {"duration", 100.0}}},
        {R"({"position":600.5})", {{"position", 600.5}, {"duration", 0.0}}},
        {R"({"position":600,"duration":"100"})", {{"position", 600.0}, {"duration", 0.0}}},
        {R"({"position":"600"})", nullptr},
        {R"([600])", nullptr},
        {R"({"position":600)", nullptr},
        {std::nullopt, nullptr},
    };
    for (const auto& [stored, answer] : cases) {
        const json got = remote_resume_json(stored);
        EXPECT_EQ(got, answer) << stored.value_or("(absent)");
        if (!answer.is_null()) {
            // In text that begins with {"position the word starts at index 2, after the brace and
            // the quote.
            EXPECT_EQ(got.dump().find("position"), 2u);  // position first
        }
    }
}

// Protected inheritance still lets the test bodies use get and fx, since TEST_F makes each of them
// a class derived from this one.
class PlaybackRoutes : public ::testing::Test, protected test::DataRoutesFixture {};

TEST_F(PlaybackRoutes, Favorites) {
    EXPECT_EQ(get("/api/favorites").body, "[]");
    EXPECT_EQ(get("/api/favorites/check?kind=movie&id=1234").body, R"({"favorite":false})");
    // The list is returned whole, including fields the check does not use. Keys come out sorted at
    // every level, so "z","a" inside data is answered as "a","z".
    ASSERT_TRUE(fx.settings->set(
        "favorites.entries",
        R"([{"kind":"movie","id":1234,"title":"Film","coverUrl":"","addedAt":1700000000000,"data":{"z":1,"a":2}}])"));
    EXPECT_EQ(
        get("/api/favorites").body,
        R"([{"addedAt":1700000000000,"coverUrl":"","data":{"a":2,"z":1},"id":1234,"kind":"movie","title":"Film"}])");
    EXPECT_EQ(get("/api/favorites/check?kind=movie&id=1234").body, R"({"favorite":true})");
    EXPECT_EQ(get("/api/favorites/check?kind=movie").body, "Failed to deserialize query string: missing field `id`");
    // Any valid JSON goes through unchanged, even a bare string, while text that does not parse is
    // answered as an empty list.
    ASSERT_TRUE(fx.settings->set("favorites.entries", R"("text")"));
    EXPECT_EQ(get("/api/favorites").body, R"("text")");
    ASSERT_TRUE(fx.settings->set("favorites.entries", R"([{"kind":"movie"} trailing)"));
    EXPECT_EQ(get("/api/favorites").body, "[]");
}

TEST_F(PlaybackRoutes, Resume) {
    // The settings key is built from the kind and the id, so the same id under another kind is a
    // separate entry.
    ASSERT_TRUE(fx.settings->set("resume.movie.42", R"({"position":15,"duration":5400.5,"updatedAt":1})"));
    ASSERT_TRUE(fx.settings->set("resume.series.9001", R"({"position":14.9,"duration":2700})"));
    struct Case {
        std::string target;
        unsigned status;
        std::string body;
    };
    // A position that is too short or was never stored is a normal answer, 200 with null. Only an
    // unknown kind or a missing parameter gives 400, and "Movie" counts as unknown because case
    // matters.
    const std::vector<Case> cases = {
        {"/api/resume?kind=movie&id=42", 200, R"({"position":15.0,"duration":5400.5})"},
        {"/api/resume?kind=series&id=9001", 200, "null"},
        {"/api/resume?kind=series&id=42", 200, "null"},
        {"/api/resume?kind=live&id=42", 400, "kind invalide"},
        {"/api/resume?kind=Movie&id=42", 400, "kind invalide"},
        {"/api/resume?kind=movie", 400, "Failed to deserialize query string: missing field `id`"},
    };
    for (const Case& c : cases) {
        test::Answered a = get(c.target);
        EXPECT_EQ(a.status, c.status) << c.target;
        EXPECT_EQ(a.body, c.body) << c.target;
    }
}

TEST_F(PlaybackRoutes, Watched) {
    // No file has been written yet, and that reads as an empty set rather than an error.
    EXPECT_EQ(get("/api/watched").body, R"({"episodes":{},"version":1})");
    const auto file = fx.app.paths.data_dir / "watched.json";
    // Covers the tidying done on reading: ids are sorted, the entry "11" is dropped because it is
    // not a list, the number 1 is dropped from "12", and the empty list of "10" is kept. Series
    // keys sort as text, so "10" comes before "9".
    ASSERT_TRUE(storage_write_atomic(
        file, R"({"version":1,"episodes":{"9":["9102","9101"],"10":[],"11":"x","12":[1,"1201"]}})"));
    EXPECT_EQ(get("/api/watched").body, R"({"episodes":{"10":[],"12":["1201"],"9":["9101","9102"]},"version":1})");
    // A damaged file gives the same answer as a missing one, and none of the earlier episodes
    // remain in it.
    ASSERT_TRUE(storage_write_atomic(file, "{not json"));
    EXPECT_EQ(get("/api/watched").body, R"({"episodes":{},"version":1})");
}

}  // namespace
}  // namespace zx
