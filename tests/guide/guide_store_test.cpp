/*
 * Tests the store that keeps one SQLite guide database per server: how an address names its file,
 * how a guide is replaced together with its one meta row, how a failed write is undone, and how an
 * old JSON cache is taken over. The shared fixture gives a temporary folder, a hand-moved clock
 * and one store; a test opens a server, then works through with_db on whichever database is open.
 * The legacy fixture adds the JSON file, which the store looks at while opening a server. The last
 * tests obstruct the open itself and check what stays on disk.
 */
#include "guide/guide_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "support/descriptor_limit.h"
#include "support/fault_vfs.h"
#include "support/temp_dir.h"

namespace zx {
namespace {

using test::TempDir;

GuideProgram prog(std::string channel, int64_t start, int64_t stop, std::string title, std::string desc = "") {
    return GuideProgram{std::move(channel), start, stop, std::move(title), std::move(desc)};
}

// The one row of epg_meta as plain values. The optional fields are columns that may be NULL, so a
// mark that was not set stays distinct from one set to 0.
struct Meta {
    int64_t updated_at, programs_count, channels_count, reads;
    std::optional<int64_t> min_start, max_end, migrated_at, verified_at, deleted_at, bytes;
};

// Reads the columns by position: the SELECT list, the indexes 0 to 9 and the field order of Meta
// must change together, or a value lands in the wrong field without a compile error.
Meta read_meta(sqlite::Database& db) {
    auto stmt = db.prepare(
        "SELECT updated_at, programs_count, channels_count, successful_db_reads_count, min_start, max_end, "
        "migrated_at_ms, db_verified_at_ms, legacy_json_deleted_at_ms, legacy_json_bytes FROM epg_meta");
    EXPECT_TRUE(stmt.ok());
    auto row = stmt->step();
    EXPECT_TRUE(row.ok() && *row) << "no meta row";
    auto opt = [&](int i) -> std::optional<int64_t> {
        if (stmt->column_is_null(i)) return std::nullopt;
        return stmt->column_int64(i);
    };
    Meta m{stmt->column_int64(0),
           stmt->column_int64(1),
           stmt->column_int64(2),
           stmt->column_int64(3),
           opt(4),
           opt(5),
           opt(6),
           opt(7),
           opt(8),
           opt(9)};
    EXPECT_FALSE(*stmt->step()) << "one meta row expected";
    return m;
}

// The text is pasted after FROM, so a caller may add a condition to the table name, as in
// "epg_programs WHERE desc_text IS NULL".
int64_t count_rows(sqlite::Database& db, const char* table) {
    auto stmt = db.prepare(std::string("SELECT COUNT(*) FROM ") + table);
    EXPECT_TRUE(stmt.ok());
    EXPECT_TRUE(*stmt->step());
    return stmt->column_int64(0);
}

class GuideDb : public ::testing::Test {
protected:
    // Declaration order matters: the store is built from dir and clock, and members are destroyed
    // in reverse, so the store goes before both.
    TempDir dir;
    // Milliseconds, with an odd 123 at the end: a mark cut to whole seconds would not equal the
    // clock's time in the migration test.
    ManualClock clock{1'700'000'000'123};
    GuideStore store{dir / "data", clock};

    template <typename Fn>
    auto with_db(Fn fn) {
        // The answer has two layers. The outer one, empty when no database is open, is unwrapped
        // here; a Result returned by fn is left for the caller to check.
        auto r = store.with_open(fn);
        EXPECT_TRUE(r.has_value()) << "no database open";
        return std::move(*r);
    }
};

TEST(GuideDbName, NormalisedServerNamesTheFile) {
    EXPECT_EQ(guide_normalize_server("http://h:8080///"), "http://h:8080");
    EXPECT_EQ(guide_normalize_server("http://h:8080/"), "http://h:8080");
    EXPECT_EQ(guide_normalize_server("http://h:8080/path"), "http://h:8080/path");
    // SHA-256("abc") begins ba7816bf8f01cfea.
    EXPECT_EQ(guide_db_file_name("abc"), "ba7816bf8f01cfea.sqlite");
    EXPECT_NE(guide_db_file_name("HTTP://h:8080"), guide_db_file_name("http://h:8080"));
}

TEST_F(GuideDb, TrailingSlashesShareOneDatabaseAndSchemeCaseDoesNot) {
    ASSERT_TRUE(store.open_for_server(guide_normalize_server("http://h:1/")).ok());
    auto path = dir / "data" / "epg-db" / guide_db_file_name("http://h:1");
    EXPECT_TRUE(std::filesystem::exists(path));
    ASSERT_TRUE(with_db([&](sqlite::Database& db) { return replace_all(db, 1000, {prog("a", 1, 2, "x")}); }).ok());
    ASSERT_TRUE(store.open_for_server(guide_normalize_server("http://h:1///")).ok());
    EXPECT_EQ(store.stats()->programs_count, 1);  // reused, same guide
    ASSERT_TRUE(store.open_for_server("HTTP://h:1").ok());
    EXPECT_FALSE(store.stats().has_value());  // another, empty database
    // SQLite's -wal and -shm files may sit beside the two databases, so the folder must hold at
    // least two entries, not exactly two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "data" / "epg-db"), {}) >= 2, true);

    auto journal = with_db([](sqlite::Database& db) {
        auto s = db.prepare("PRAGMA journal_mode");
        (void)s->step();
        return std::string(s->column_text(0));
    });
    EXPECT_EQ(journal, "wal");
}

TEST_F(GuideDb, SwitchingServersReopensAndReadersSeeTheOpenOne) {
    ASSERT_TRUE(store.open_for_server("http://a").ok());
    ASSERT_TRUE(with_db([](sqlite::Database& db) { return replace_all(db, 1000, {prog("c", 1, 2, "from A")}); }).ok());
    ASSERT_TRUE(store.open_for_server("http://b").ok());
    ASSERT_TRUE(with_db([](sqlite::Database& db) { return replace_all(db, 1000, {prog("c", 1, 2, "from B")}); }).ok());
    EXPECT_EQ(with_db([](sqlite::Database& db) { return all_for_channel(db, "c"); })->front().title, "from B");
    ASSERT_TRUE(store.open_for_server("http://a").ok());
    EXPECT_EQ(with_db([](sqlite::Database& db) { return all_for_channel(db, "c"); })->front().title, "from A");

    // Changing the active provider closes a database that is not its own.
    store.forget_unless(std::string("http://a/"));
    EXPECT_EQ(store.open_server(), "http://a");
    store.forget_unless(std::string("http://b"));
    EXPECT_EQ(store.open_server(), "");
    EXPECT_FALSE(store.stats().has_value());
}

TEST_F(GuideDb, ReplaceAllWritesMetaAndKeepsMarks) {
    ASSERT_TRUE(store.open_for_server("http://a").ok());
    // Checks inside the lambda are EXPECT, not ASSERT: an ASSERT macro returns without a value,
    // which does not compile in a lambda that returns int.
    with_db([](sqlite::Database& db) {
        EXPECT_TRUE(replace_all(db, 5'000, {prog("a", 100, 200, "x", "d"), prog("b", 50, 300, "y")}).ok());
        EXPECT_TRUE(bump_read_success(db, 6'000).ok());
        EXPECT_TRUE(mark_migrated(db, 7'000, 42).ok());
        // Replaces the first guide whole, while the read count and the migration mark set in
        // between are carried over. The time is stored in seconds, rounded down: 9,999 ms gives 9.
        EXPECT_TRUE(replace_all(db, 9'999, {prog("a", 10, 20, "z")}).ok());
        auto m = read_meta(db);
        EXPECT_EQ(m.updated_at, 9);
        EXPECT_EQ(m.programs_count, 1);
        // Not derived from the programmes: one is stored for channel "a", yet the count is 0
        // because the call gives no number of channels.
        EXPECT_EQ(m.channels_count, 0);
        EXPECT_EQ(m.min_start, 10);
        EXPECT_EQ(m.max_end, 20);
        EXPECT_EQ(m.reads, 1);
        EXPECT_EQ(m.migrated_at, 7'000);
        EXPECT_EQ(m.bytes, 42);
        EXPECT_EQ(count_rows(db, "epg_programs"), 1);

        EXPECT_TRUE(replace_all(db, 12'000, std::vector<GuideProgram>{}).ok());
        m = read_meta(db);
        EXPECT_EQ(m.programs_count, 0);
        EXPECT_FALSE(m.min_start.has_value());
        EXPECT_FALSE(m.max_end.has_value());
        EXPECT_EQ(count_rows(db, "epg_programs"), 0);

        // A meta row deleted by hand: counters and marks start again from nothing.
        EXPECT_TRUE(db.exec("DELETE FROM epg_meta").ok());
        EXPECT_TRUE(replace_all(db, 13'000, {prog("a", 1, 2, "t")}).ok());
        m = read_meta(db);
        EXPECT_EQ(m.reads, 0);
        EXPECT_FALSE(m.migrated_at.has_value());
        return 0;
    });
    auto stats = store.stats();
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->programs_count, 1);
    EXPECT_EQ(stats->updated_at, 13);
}

TEST_F(GuideDb, EmptyDescriptionIsNullAndLeftOutOfJson) {
    ASSERT_TRUE(store.open_for_server("http://a").ok());
    with_db([](sqlite::Database& db) {
        EXPECT_TRUE(
            replace_all(db, 0, {prog("abc", 1, 2, "t"), prog("abc", 3, 4, "u", "story"), prog("ABC", 1, 2, "v")}).ok());
        EXPECT_EQ(count_rows(db, "epg_programs WHERE desc_text IS NULL"), 2);
        auto list = all_for_channel(db, "abc");
        EXPECT_TRUE(list.ok());
        EXPECT_EQ(list->size(), 2u);  // "ABC" is another channel
        // The dumped text is compared whole, so key order counts, and a missing description leaves
        // the key out rather than writing null.
        EXPECT_EQ(guide_program_to_json(list->at(0)).dump(), R"({"channelId":"abc","start":1,"stop":2,"title":"t"})");
        EXPECT_EQ(guide_program_to_json(list->at(1)).dump(),
                  R"({"channelId":"abc","start":3,"stop":4,"title":"u","desc":"story"})");
        return 0;
    });
}

TEST_F(GuideDb, FailedWriteRollsBackToThePreviousGuide) {
    ASSERT_TRUE(store.open_for_server("http://a").ok());
    with_db([](sqlite::Database& db) {
        EXPECT_TRUE(replace_all(db, 1'000, {prog("a", 1, 2, "old")}).ok());
        // ABORT undoes only the failing INSERT and leaves the transaction open, so the rollback
        // checked here has to come from replace_all itself.
        EXPECT_TRUE(db.exec("CREATE TRIGGER refuse BEFORE INSERT ON epg_programs WHEN NEW.title = 'boom' "
                            "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END")
                        .ok());
        // "fine" goes in before "boom" is refused, so the write fails halfway, with one new
        // programme already inserted.
        auto r = replace_all(db, 2'000, {prog("a", 5, 6, "fine"), prog("a", 7, 8, "boom")});
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Insert program : refused by trigger");
        auto list = all_for_channel(db, "a");
        EXPECT_EQ(list->size(), 1u);
        EXPECT_EQ(list->front().title, "old");
        // The meta row is rolled back with the programmes: still 1 (from 1,000 ms), not 2.
        EXPECT_EQ(read_meta(db).updated_at, 1);
        // The index rebuilt during the write is back as it was.
        EXPECT_EQ(count_rows(db, "sqlite_master WHERE type = 'index' AND name LIKE 'idx_epg_programs_%'"), 3);
        // The connection is usable again after the rollback.
        EXPECT_TRUE(replace_all(db, 3'000, {prog("a", 5, 6, "fine")}).ok());
        // A write that succeeds also ends with the three indexes. The trigger is still there, but
        // "fine" does not meet its condition.
        EXPECT_EQ(count_rows(db, "sqlite_master WHERE type = 'index' AND name LIKE 'idx_epg_programs_%'"), 3);
        return 0;
    });
}

TEST_F(GuideDb, RowMapperRefusesMistypedValues) {
    ASSERT_TRUE(store.open_for_server("http://a").ok());
    with_db([](sqlite::Database& db) {
        // SQLite accepts text in the start column, so the insert succeeds and it is the read that
        // must refuse, failing the whole list instead of skipping the row. The name end is quoted
        // because it is an SQL keyword.
        EXPECT_TRUE(
            db.exec("INSERT INTO epg_programs (channel_id, start, \"end\", title) VALUES ('a', 'x', 2, 't')").ok());
        auto list = all_for_channel(db, "a");
        EXPECT_FALSE(list.ok());
        EXPECT_TRUE(list.error().starts_with("Row all_for_channel : ")) << list.error();
        return 0;
    });
}

// ---- legacy cache --------------------------------------------------------------------------

std::string legacy_json(const std::string& server, int64_t fetched_at = 1'700'000'000) {
    // Programme T carries an unknown key, "extra", and the one listed under "b" names channel
    // "b2": the migration has to tolerate the first and go by the programme's own channelId, not
    // the list's key.
    return R"({"server":")" + server + R"(","fetched_at":)" + std::to_string(fetched_at) +
           R"(,"programs_by_channel":{"a":[{"channelId":"a","start":10,"stop":20,"title":"T","desc":"D","extra":1}],)"
           R"("b":[{"channelId":"b2","start":30,"stop":40,"title":"U"}]}})";
}

class LegacyCache : public GuideDb {
protected:
    std::filesystem::path legacy() { return dir / "data" / "epg-cache.json"; }
    void write_legacy(const std::string& text) {
        std::filesystem::create_directories(dir / "data");
        test::write_file(legacy(), text);
    }
    // Reopens "http://p" after another server, which runs the legacy steps again.
    void reopen() {
        ASSERT_TRUE(store.open_for_server("http://other").ok());
        ASSERT_TRUE(store.open_for_server("http://p").ok());
    }
    // Sets the count directly instead of making n reads. An UPDATE changes nothing without a meta
    // row, so a guide must have been migrated or stored first.
    void set_reads(int64_t n) {
        with_db([n](sqlite::Database& db) {
            auto s = db.prepare("UPDATE epg_meta SET successful_db_reads_count = ?1");
            EXPECT_TRUE(s->bind(1, n).ok());
            return s->step().ok();
        });
    }
};

TEST_F(LegacyCache, MigratesVerifiesAndKeepsTheFileUntilThresholds) {
    write_legacy(legacy_json("http://p///"));
    auto size = static_cast<int64_t>(std::filesystem::file_size(legacy()));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(store.open_for_server("http://p").ok());
    auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[epg-db] Migré 2 programmes depuis epg-cache.json (" + std::to_string(size) + " octets)"),
              std::string::npos)
        << log;
    const int64_t migrated_at = clock.now_unix_ms();
    with_db([&](sqlite::Database& db) {
        auto m = read_meta(db);
        EXPECT_EQ(m.migrated_at, migrated_at);
        EXPECT_EQ(m.verified_at, migrated_at);
        EXPECT_EQ(m.bytes, size);
        EXPECT_EQ(m.programs_count, 2);
        EXPECT_EQ(all_for_channel(db, "b2")->size(), 1u);  // each programme keeps its own channel
        EXPECT_EQ(all_for_channel(db, "a")->front().desc, "D");
        return 0;
    });

    struct Step {
        int64_t reads;
        int64_t age_ms;
        bool deleted;
    };
    // The file goes only when both thresholds are met: 5 reads and 259,200,000 ms, which is 3 ×
    // 86,400,000, three days. The first step is one read short, the second one millisecond short,
    // and the third reaches both exactly.
    for (const Step& step : {Step{4, 259200000, false}, Step{5, 259199999, false}, Step{5, 259200000, true}}) {
        set_reads(step.reads);
        // Moves the clock to migrated_at plus the step's age, wherever the last step left it: the
        // second step goes back 1 ms, the third forward 1 ms. The cast keeps the difference
        // signed.
        clock.advance(std::chrono::milliseconds(migrated_at + step.age_ms - int64_t(clock.now_unix_ms())));
        reopen();
        EXPECT_EQ(std::filesystem::exists(legacy()), !step.deleted) << step.reads << " " << step.age_ms;
    }
    with_db([&](sqlite::Database& db) {
        EXPECT_EQ(read_meta(db).deleted_at, migrated_at + 259200000);
        return 0;
    });
}

TEST_F(LegacyCache, RefusesOtherServersBadFilesAndOversizedFiles) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"other server", legacy_json("http://q")},
        {"fetched_at 0", legacy_json("http://p", 0)},
        {"no channel", R"({"server":"http://p","fetched_at":5,"programs_by_channel":{}})"},
        {"missing title",
         R"({"server":"http://p","fetched_at":5,"programs_by_channel":{"a":[{"channelId":"a","start":1,"stop":2}]}})"},
        {"key twice", R"({"server":"http://p","server":"http://p","fetched_at":5,"programs_by_channel":{"a":[]}})"},
        {"fractional start",
         R"({"server":"http://p","fetched_at":5,"programs_by_channel":{"a":[{"channelId":"a","start":1.5,"stop":2,"title":"t"}]}})"},
        {"not json", "{"},
    };
    for (const auto& c : cases) {
        // Closes the database, so that the next open goes through the legacy steps with this
        // case's file. The database file stays, so a guide wrongly taken from one case would show
        // in the following ones too.
        store.forget_unless(std::nullopt);
        write_legacy(c.text);
        ASSERT_TRUE(store.open_for_server("http://p").ok());
        EXPECT_FALSE(store.stats().has_value()) << c.name;
    }

    // One byte over 256 MiB: not read at all (a sparse file keeps the test small).
    store.forget_unless(std::nullopt);
    { std::ofstream(legacy()) << "x"; }
    std::filesystem::resize_file(legacy(), 268435457);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(store.open_for_server("http://p").ok());
    auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[epg-cache] taille 268435457 > limite 268435456 → cache ignoré"), std::string::npos) << log;
}

TEST_F(GuideDb, AFolderInPlaceOfTheDatabaseIsSetAside) {
    ASSERT_TRUE(store.open_for_server("http://a").ok());
    const auto file = dir / "data" / "epg-db" / guide_db_file_name("http://b");
    std::filesystem::create_directories(file);
    auto r = store.open_for_server("http://b");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(store.open_server(), "http://b");
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_TRUE(std::filesystem::is_directory(file.string() + ".damaged"));
}

// A failure of the moment (a full disk, no free descriptor, a failing disk, another program
// holding the database) says nothing of the stored guide: the file stays as it was, its stored past
// with it, the open answers why, and the next open reads the guide again. Only the checks' own
// verdicts set a file aside (the damage tests of the load).
TEST_F(GuideDb, AFailureOfTheMomentLeavesTheGuideInPlace) {
    const std::string server = "http://a";
    const auto file = dir / "data" / "epg-db" / guide_db_file_name(server);
    auto damaged_copies = [&] {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
            n += entry.path().filename().string().find(".damaged") != std::string::npos;
        return n;
    };
    // No open database, a failed read and a count other than one all give "", which cannot equal
    // the expected title.
    auto read_back = [&](GuideStore& s) -> std::string {
        auto r = s.with_open([](sqlite::Database& db) { return all_for_channel(db, "c"); });
        if (!r || !r->ok() || r->value().size() != 1) return "";
        return r->value()[0].title;
    };
    struct Case {
        const char* name;
        std::string error_has;
        // Opens `s` for the server while the failure lasts.
        std::function<Result<void>(GuideStore& s)> open;
    };
    const Case cases[] = {
        {"disk full", "database or disk is full",
         [&](GuideStore& s) {
             // The fault lasts as long as this local, so it is over when the lambda returns and
             // the later retry can succeed.
             test::FaultVfs vfs;
             vfs.fail(test::FaultVfs::Fault::DiskFull);
             return s.open_for_server(server);
         }},
        {"no free descriptor", "Too many open files",
         [&](GuideStore& s) {
             test::NoFreeDescriptor none;
             EXPECT_TRUE(none.active());
             return s.open_for_server(server);
         }},
        {"reads fail", "disk I/O error",
         [&](GuideStore& s) {
             test::FaultVfs vfs;
             vfs.fail(test::FaultVfs::Fault::ReadError);
             return s.open_for_server(server);
         }},
        {"another program holds the database", "database is locked",
         [&](GuideStore& s) {
             auto other = sqlite::Database::open(file);
             EXPECT_TRUE(other.ok());
             // In WAL mode BEGIN EXCLUSIVE alone still lets others read; the exclusive locking
             // mode shuts them out as well. The lock goes when other closes at the end of the
             // lambda.
             EXPECT_TRUE(other->exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;").ok());
             return s.open_for_server(server);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Scoped so that the database is closed before the failure starts; next then has to
            // open the file itself while the failure lasts.
            GuideStore first{dir / "data", clock};
            ASSERT_TRUE(first.open_for_server(server).ok());
            auto written = first.with_open(
                [](sqlite::Database& db) { return replace_all(db, 1000, {prog("c", 1, 2, "stored past")}); });
            ASSERT_TRUE(written && written->ok());
        }
        GuideStore next{dir / "data", clock};
        auto opened = c.open(next);
        ASSERT_FALSE(opened.ok());
        EXPECT_NE(opened.error().find(c.error_has), std::string::npos) << opened.error();
        EXPECT_EQ(next.open_server(), "");
        EXPECT_TRUE(std::filesystem::is_regular_file(file));
        EXPECT_EQ(damaged_copies(), 0);
        ASSERT_TRUE(next.open_for_server(server).ok());
        EXPECT_EQ(read_back(next), "stored past");
    }

    // The load's check after a failed read: one that cannot run leaves the open guide as it is.
    test::FaultVfs vfs;
    {
        // vfs is declared before the store because a SQLite connection keeps the file system layer
        // it was opened with. The fault is switched on only once the open has succeeded, and off
        // again before the guide is read back.
        GuideStore s{dir / "data", clock};
        ASSERT_TRUE(s.open_for_server(server).ok());
        vfs.fail(test::FaultVfs::Fault::ReadError);
        auto rebuilt = s.rebuild_if_damaged(server);
        vfs.fail(test::FaultVfs::Fault::None);
        ASSERT_FALSE(rebuilt.ok());
        // The check names the pages it could not read and why (266: SQLITE_IOERR_READ).
        EXPECT_TRUE(rebuilt.error().starts_with("Query quick_check : ")) << rebuilt.error();
        EXPECT_NE(rebuilt.error().find("error code=266"), std::string::npos) << rebuilt.error();
        EXPECT_EQ(damaged_copies(), 0);
        EXPECT_EQ(read_back(s), "stored past");
    }
}

}  // namespace
}  // namespace zx
