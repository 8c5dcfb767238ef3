#include "util/atomic_write.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace fs = std::filesystem;
using zx::test::read_file;
using zx::test::TempDir;

namespace {
size_t tmp_files_in(const fs::path& dir) {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".tmp") ++n;
    return n;
}
}  // namespace

TEST(AtomicWrite, CreatesMissingFoldersAndReplacesWithoutLeftovers) {
    TempDir dir;
    auto target = dir / "a/b/state.json";
    ASSERT_TRUE(zx::storage_write_atomic(target, "first").ok());
    ASSERT_TRUE(zx::storage_write_atomic(target, "second").ok());
    EXPECT_EQ(read_file(target), "second");
    EXPECT_EQ(tmp_files_in(target.parent_path()), 0u);
}

TEST(AtomicWrite, ReadOnlyFolderFailsAndLeavesTargetAndNoTemporary) {
    // Root may write anywhere: the check runs as an ordinary user.
    const std::string outcome = zx::test::as_unprivileged_user([]() -> std::string {
        TempDir dir;
        auto target = dir / "ro/state.json";
        if (auto first = zx::storage_write_atomic(target, "old"); !first) return "first write: " + first.error();
        fs::permissions(target.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
        auto r = zx::storage_write_atomic(target, "new");
        fs::permissions(target.parent_path(), fs::perms::owner_all);
        if (r.ok()) return "the write into a read-only folder succeeded";
        if (!r.error().starts_with("Création tmp ")) return "error: " + r.error();
        if (read_file(target) != "old") return "target now holds: " + read_file(target);
        if (tmp_files_in(target.parent_path()) != 0) return "a temporary file is left";
        return "";
    });
    EXPECT_EQ(outcome, "");
}

TEST(AtomicWrite, RenameOntoFolderFailsWithItsMessageAndCleansUp) {
    // Works as root too: a rename of a file over a non-empty folder always fails.
    TempDir dir;
    auto target = dir / "taken";
    fs::create_directories(target / "inside");
    auto r = zx::storage_write_atomic(target, "x");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("Rename ")) << r.error();
    EXPECT_NE(r.error().find(" → "), std::string::npos);
    EXPECT_EQ(tmp_files_in(dir.path()), 0u);
}

TEST(AtomicWrite, PathWithoutParentFails) {
    auto r = zx::storage_write_atomic("state.json", "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Chemin cible sans parent : state.json");
}

TEST(AtomicWrite, TemporaryNameUsesFileForInvalidNamesAndZeroBefore1970) {
    auto tmp = zx::atomic_temp_path(fs::path("/x") / std::string("bad\xff"), 0);
    auto name = tmp.filename().string();
    EXPECT_TRUE(name.starts_with(".file." + std::to_string(getpid()) + ".0.tmp")) << name;
    auto normal = zx::atomic_temp_path("/x/settings.json", 12345);
    EXPECT_EQ(normal.filename().string(), ".settings.json." + std::to_string(getpid()) + ".12345.tmp");
}

TEST(AtomicWrite, InvalidFileNameStillLandsUnderItsOwnName) {
    TempDir dir;
    auto target = dir.path() / std::string("n\xfe.json");
    ASSERT_TRUE(zx::storage_write_atomic(target, "ok").ok());
    EXPECT_EQ(read_file(target), "ok");
}
