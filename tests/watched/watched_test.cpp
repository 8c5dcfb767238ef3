// The watched episodes as the pages change them: ids, limits, the file's text, a damaged file
// and overlapping changes.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "support/app_fixture.h"
#include "util/atomic_write.h"
#include "util/state_file.h"
#include "watched/watched.h"

namespace zx {
namespace {

// Registers only the watched commands and drives them through the dispatcher with JSON arguments,
// as a page would. The helpers mark() and bulk() return the error text, or "" on success, so one
// comparison checks both the outcome and the wording.
struct WatchedFixture : test::AppFixture {
    WatchedFixture() : test::AppFixture({register_watched_commands}) {}
    std::filesystem::path file() const { return app.paths.data_dir / "watched.json"; }
    std::string text() const {
        auto r = storage_read_file(file());
        return r ? r.value() : "<none>";
    }
    // A file replaced by a new one has another inode even when its text is the same, so comparing
    // this value before and after one call shows a rewrite that text() can't. It is 0 when stat
    // fails.
    ino_t inode() const {
        struct stat st {};
        return ::stat(file().c_str(), &st) == 0 ? st.st_ino : 0;
    }
    std::string mark(const std::string& series, const std::string& episode, bool watched = true) {
        json args{{"seriesId", series}, {"episodeId", episode}, {"watched", watched}};
        auto a = invoke("watched_set_episode", args.dump());
        return a.ok ? "" : a.error;
    }
    std::string bulk(const std::string& series, const std::vector<std::string>& ids, bool watched = true) {
        json args{{"seriesId", series}, {"episodeIds", ids}, {"watched", watched}};
        auto a = invoke("watched_set_bulk", args.dump());
        return a.ok ? "" : a.error;
    }
    // Writes through watched_save rather than the commands, so a test can start right at a limit.
    // A failed ASSERT_TRUE leaves only this helper, and the calling test goes on.
    void store(const WatchedData& data) { ASSERT_TRUE(watched_save(app.paths.data_dir, data)); }
};

// Consecutive decimal ids without padding, all distinct: numbered(4998, 5) gives "4998" to "5002".
std::vector<std::string> numbered(size_t from, size_t count) {
    std::vector<std::string> out;
    for (size_t i = from; i < from + count; ++i) out.push_back(std::to_string(i));
    return out;
}

TEST(WatchedIds, LengthInBytes) {
    WatchedFixture f;
    std::string euro;  // 22 characters of three bytes: 66 bytes
    for (int i = 0; i < 22; ++i) euro += "\u20ac";
    struct Case {
        std::string series, episode, error;
    };
    // Both sides of the 64 byte limit. The euro text would pass if characters were counted (22),
    // so its refusal with 66 in the message proves that bytes are.
    const Case cases[] = {
        {std::string(64, 's'), "1", ""},
        {std::string(65, 's'), "1", "series_id trop long (65 > 64)"},
        {euro, "1", "series_id trop long (66 > 64)"},
        {"", "1", "series_id vide"},
        {"9", "", "episode_id vide"},
        {"9", std::string(65, 'e'), "episode_id trop long (65 > 64)"},
    };
    for (const Case& c : cases) EXPECT_EQ(f.mark(c.series, c.episode), c.error) << c.series;
    // The cases share one fixture, so a single stored series means the five refused calls added
    // none.
    EXPECT_EQ(watched_load(f.app.paths.data_dir).episodes.size(), 1u);
}

TEST(WatchedCommands, MarksAndTheFileText) {
    WatchedFixture f;
    EXPECT_EQ(f.invoke("watched_get_all").value.dump(), R"({"version":1,"episodes":{}})");
    // Marked out of order, and 9101 twice: the text below must show the ids sorted and listed
    // once.
    EXPECT_EQ(f.mark("9", "9102"), "");
    EXPECT_EQ(f.mark("9", "9101"), "");
    EXPECT_EQ(f.mark("9", "9101"), "");
    // Marking an empty list still creates the series, with an empty array. Keys sort as text,
    // which puts "10" before "9".
    EXPECT_EQ(f.bulk("10", {}), "");
    EXPECT_EQ(f.text(),
              "{\n  \"version\": 1,\n  \"episodes\": {\n    \"10\": [],\n    \"9\": [\n      \"9101\",\n"
              "      \"9102\"\n    ]\n  }\n}");
    EXPECT_EQ(f.invoke("watched_get_all").value.dump(), R"({"version":1,"episodes":{"10":[],"9":["9101","9102"]}})");

    // Unmarking the last episode drops the series; an unknown series still rewrites the file.
    EXPECT_EQ(f.mark("9", "9101", false), "");
    EXPECT_EQ(f.mark("9", "9102", false), "");
    EXPECT_FALSE(watched_load(f.app.paths.data_dir).episodes.count("9"));
    const ino_t before = f.inode();
    EXPECT_EQ(f.mark("77", "1", false), "");
    EXPECT_NE(f.inode(), before);
    // The empty series "10" has survived the earlier rewrites: unmarking drops the series it has
    // just emptied, not others that were already empty.
    EXPECT_EQ(f.invoke("watched_get_all").value.dump(), R"({"version":1,"episodes":{"10":[]}})");

    // Clearing the last series keeps the file, with an empty map in it.
    ASSERT_TRUE(f.invoke("watched_clear_series", R"({"seriesId":"10"})").ok);
    EXPECT_EQ(f.text(), "{\n  \"version\": 1,\n  \"episodes\": {}\n}");

    // A season unmarked in one call (one of its ids never marked) leaves the other season; the
    // last season unmarked takes the series out of the file.
    EXPECT_EQ(f.bulk("5", {"101", "102", "201"}), "");
    EXPECT_EQ(f.bulk("5", {"103", "101", "102"}, false), "");
    EXPECT_EQ(f.invoke("watched_get_all").value.dump(), R"({"version":1,"episodes":{"5":["201"]}})");
    EXPECT_EQ(f.bulk("5", {"201"}, false), "");
    EXPECT_EQ(f.text(), "{\n  \"version\": 1,\n  \"episodes\": {}\n}");

    // A lone string is not taken as a list of one id. The error names the argument as the page
    // spells it.
    auto refused = f.invoke("watched_set_bulk", R"({"seriesId":"9","episodeIds":"1","watched":true})");
    EXPECT_EQ(
        refused.error,
        "invalid args `episodeIds` for command `watched_set_bulk`: invalid type: string \"1\", expected a sequence");
}

TEST(WatchedCommands, SeriesLimit) {
    WatchedFixture f;
    WatchedData full;
    // Exactly at the limit, with one episode in each series.
    for (const std::string& s : numbered(0, 10000)) full.episodes[s] = {"1"};
    f.store(full);
    EXPECT_EQ(f.mark("new", "1"), "Trop de séries dans watched : > 10000");
    EXPECT_EQ(f.bulk("new", {"1"}), "Trop de séries dans watched : > 10000");
    // A known series still takes episodes at the limit, since the number of series does not grow.
    EXPECT_EQ(f.mark("5", "2"), "");
    // Series "6" loses its only episode and is dropped, and unmarking in the unknown "new" must
    // not create it: 10000 - 1 = 9999.
    EXPECT_EQ(f.mark("6", "1", false), "");
    EXPECT_EQ(f.mark("new", "1", false), "");
    EXPECT_EQ(watched_load(f.app.paths.data_dir).episodes.size(), 9999u);
}

TEST(WatchedCommands, EpisodeLimits) {
    WatchedFixture f;
    WatchedData data;
    // Ids "0" to "4997", which leaves room for two more.
    for (const std::string& id : numbered(0, 4998)) data.episodes["9"].insert(id);
    f.store(data);

    // 5001 ids are refused before any id is looked at (the empty one included).
    std::vector<std::string> too_many = numbered(0, 5000);
    too_many.push_back("");
    EXPECT_EQ(f.bulk("9", too_many), "Trop d'épisodes dans le bulk : 5001 > 5000");

    const std::string before = f.text();
    const ino_t inode = f.inode();
    // All five ids are new, so the total would be 4998 + 5 = 5003. The call is refused as a whole:
    // the two that would fit are not kept, and the file is not even rewritten.
    EXPECT_EQ(f.bulk("9", numbered(4998, 5)), "Trop d'épisodes vus pour cette série : 5003 > 5000");
    EXPECT_EQ(f.text(), before);
    EXPECT_EQ(f.inode(), inode);

    // The repeated id counts once, so this lands on exactly 5000. Marking "17" again then passes
    // because it is already in the set, while "5000" would be one more.
    EXPECT_EQ(f.bulk("9", {"4998", "4999", "4998"}), "");
    EXPECT_EQ(f.mark("9", "17"), "");
    EXPECT_EQ(f.mark("9", "5000"), "Trop d'épisodes vus pour cette série : > 5000");
    // Unmarking works at the limit too: 5000 - 2 = 4998.
    EXPECT_EQ(f.bulk("9", {"1", "2"}, false), "");
    EXPECT_EQ(watched_load(f.app.paths.data_dir).episodes["9"].size(), 4998u);
}

TEST(WatchedCommands, DamagedFileIsKeptAsideAndReplacedByTheNextMark) {
    // Cut short, or marks of another shape: nothing of it is read, and nothing of it is lost.
    for (const char* damaged : {R"({"version":1,"episodes":{"9":["1"]})", R"({"version":"1","episodes":[1]})",
                                R"({"version":1,"episodes":"9"})"}) {
        // A new fixture for each text, so the count of files set aside below concerns this text
        // alone.
        WatchedFixture f;
        ASSERT_TRUE(storage_write_atomic(f.file(), damaged));
        EXPECT_EQ(f.invoke("watched_get_all").value.dump(), R"({"version":1,"episodes":{}})") << damaged;
        EXPECT_EQ(f.mark("4", "40"), "");
        EXPECT_EQ(f.invoke("watched_get_all").value.dump(), R"({"version":1,"episodes":{"4":["40"]}})") << damaged;
        // Two reads and a mark have gone by, yet there must be one copy, with the damaged text
        // unchanged in it.
        auto aside = state_files_set_aside(f.app.paths.data_dir);
        ASSERT_EQ(aside.size(), 1u) << damaged;
        EXPECT_TRUE(aside[0].aside.starts_with("watched.json.corrupt-")) << aside[0].aside;
        EXPECT_EQ(storage_read_file(f.app.paths.data_dir / aside[0].aside).value(), damaged);
    }
}

TEST(WatchedCommands, OverlappingMarksAreAllKept) {
    WatchedFixture f;
    std::vector<std::thread> threads;
    std::vector<std::string> errors(32);
    // Each thread writes its own slot of a vector sized beforehand, so the errors need no lock.
    // The index is captured by value because the loop goes on changing it.
    for (size_t i = 0; i < 32; ++i) threads.emplace_back([&, i] { errors[i] = f.mark("9", std::to_string(i)); });
    for (auto& t : threads) t.join();
    for (const std::string& e : errors) EXPECT_EQ(e, "");
    // All threads change the same series. If two of them loaded the same state and both saved, one
    // mark would be lost and the count would fall below 32.
    EXPECT_EQ(watched_load(f.app.paths.data_dir).episodes["9"].size(), 32u);
}

}  // namespace
}  // namespace zx
