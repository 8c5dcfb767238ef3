/*
 * Checks what a download from the pages goes through: which addresses are accepted, what is left
 * of a suggested file name, and which free path the file gets. The first two are plain tables; the
 * last works in a temporary folder, where each file written changes the next answer.
 */
#include "shell/download_rules.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace zx;
using zx::test::TempDir;
using zx::test::write_file;

TEST(DownloadRules, OnlyOurOwnPagesObjectAddressesAreAccepted) {
    struct Case {
        const char* uri;
        bool accepted;
    };
    const Case cases[] = {
        {"blob:app://localhost/5b1c2d3e-0000-4000-8000-000000000000", true},
        {"app://localhost/index.html", false},
        {"blob:https://evil.example/5b1c2d3e", false},
        {"blob:app://localhost.evil.example/5b1c", false},
        {"blob:null/5b1c", false},
        {"https://example.com/x.json", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_own_blob(c.uri), c.accepted) << c.uri;
}

// Slash and backslash both separate folders, and control characters are dropped. Where no name is
// left, as with "dir/", it becomes "download".
TEST(DownloadRules, TheSuggestedNameIsReducedToAPlainFileName) {
    struct Case {
        std::string suggested;
        const char* plain;
    };
    const Case cases[] = {
        {"zephyrix-backup-2026-05-17.json", "zephyrix-backup-2026-05-17.json"},
        {"../x.json", "x.json"},
        {"a/b.json", "b.json"},
        {"/etc/passwd", "passwd"},
        {"..\\..\\win.json", "win.json"},
        {"", "download"},
        {"..", "download"},
        {"dir/", "download"},
        {std::string("a\nb\x01.json"), "ab.json"},
    };
    for (const auto& c : cases) EXPECT_EQ(plain_download_name(c.suggested), c.plain) << c.suggested;
}

TEST(DownloadRules, AnExistingFileIsNeverReplaced) {
    TempDir dir;
    const auto first = free_download_path(dir.path(), "x.json");
    EXPECT_EQ(first, dir.path() / "x.json");
    write_file(first, "one");
    const auto second = free_download_path(dir.path(), "x.json");
    EXPECT_EQ(second, dir.path() / "x (1).json");
    write_file(second, "two");
    EXPECT_EQ(free_download_path(dir.path(), "x.json"), dir.path() / "x (2).json");

    // A name without extension, and a dangling link that holds the name, count as taken too.
    write_file(dir.path() / "notes", "");
    EXPECT_EQ(free_download_path(dir.path(), "notes"), dir.path() / "notes (1)");
    // The target is never created, so an existence check that follows links would call this name
    // free.
    std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "link.json");
    EXPECT_EQ(free_download_path(dir.path(), "link.json"), dir.path() / "link (1).json");
}
