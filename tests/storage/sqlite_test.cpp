// The connection's cache of prepared statements: one statement per SQL text, handed out with
// its bindings cleared, and reset when the borrow ends so that no read stays open and the next
// borrow starts from the first row.

#include <gtest/gtest.h>

#include "storage/sqlite.h"
#include "support/temp_dir.h"

namespace zx {
namespace {

TEST(SqliteCache, BorrowsAreResetAndUnbound) {
    test::TempDir dir;
    auto db = sqlite::Database::open(dir / "t.sqlite");
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2), (3);"));
    const char* sql = "SELECT v, ?1 FROM t ORDER BY v";
    {
        auto stmt = db->prepare_cached(sql);
        ASSERT_TRUE(stmt) << stmt.error();
        ASSERT_TRUE((*stmt)->bind(1, int64_t{7}));
        auto row = (*stmt)->step();
        ASSERT_TRUE(row && *row);
        EXPECT_EQ((*stmt)->column_int64(1), 7);
        // Left inside its rows.
    }
    ASSERT_TRUE(db->exec("CREATE INDEX i ON t(v)"));
    auto again = db->prepare_cached(sql);
    ASSERT_TRUE(again);
    auto row = (*again)->step();
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*again)->column_int64(0), 1);   // from the first row
    EXPECT_TRUE((*again)->column_is_null(1));  // the earlier binding is gone
}

}  // namespace
}  // namespace zx
