// Unpacking the ffmpeg archive (which names are refused, where entries go, when a cancel
// stops it) and finding the executable in what was unpacked.

#include "ffmpeg/ffmpeg_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "ffmpeg/ffmpeg_manifest.h"
#include "ffmpeg/zip_maker.h"

namespace zx {
namespace {

namespace fs = std::filesystem;
using test::ZipEntry;

// Every path under `root`, relative, folders ending in '/'.
std::set<std::string> tree(const fs::path& root) {
    // A set makes the comparison independent of the order in which folders are read. Whatever is
    // not a folder, a pipe included, appears under its bare name.
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out.insert(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    return out;
}

TEST(FfmpegExtract, EntryNames) {
    struct Case {
        std::string name;
        bool safe;
    };
    // A name is accepted as long as its parts, read from the left, never climb above the starting
    // folder: a/../b goes to depth 1, 0, 1, while a/../../x goes to 1, 0, -1. Backslashes count as
    // separators, and a leading separator or a drive letter is refused. The name with a null byte
    // is given its length, since the literal would otherwise end at that byte.
    const Case cases[] = {
        {"a/../b", true},       {"./x", true},        {"x/../y.txt", true},
        {"dir/", true},         {"a//b", true},       {"a\\b\\c.txt", true},
        {"../evil", false},     {"a/../../x", false}, {"/x", false},
        {"\\x", false},         {"C:x", false},       {"c:/x", false},
        {"//srv/share", false}, {"..\\x", false},     {std::string("a\0b", 3), false},
        {"../", false},         {"a/../", true},      {"a/../../", false},
        {"..\\up\\", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ffmpeg_entry_name_safe(c.name), c.safe) << c.name;
}

// Each case unpacks a small archive and compares the whole destination, on failure as well as on
// success: entries before the refused one stay written, and it and those after it must leave
// nothing. Clearing up after a failure is thus left to the caller.
TEST(FfmpegExtract, Archives) {
    struct Case {
        std::string name;
        std::vector<ZipEntry> entries;
        std::string error;  // "" for success
        std::set<std::string> written;
    };
    // Folders a name passes through are created even when it leaves them again: x/../y.txt gives
    // both x/ and y.txt. The number in the last error counts from zero, so `Entrée zip 1` is the
    // second entry.
    const Case cases[] = {
        {"nested files without folder entries",
         {{"a/b/c.txt", "c"}, {"dir/", ""}, {"./x", "x"}},
         "",
         {"a/", "a/b/", "a/b/c.txt", "dir/", "x"}},
        {"dot-dot inside the folder", {{"x/../y.txt", "y"}, {"a/../b", "b"}}, "", {"x/", "y.txt", "a/", "b"}},
        {"backslashes separate", {{"top\\bin\\ffmpeg", "f"}}, "", {"top/", "top/bin/", "top/bin/ffmpeg"}},
        {"empty archive", {}, "", {}},
        {"climbs out first", {{"../evil", "e"}, {"later.txt", "l"}}, "Entrée zip suspecte : ../evil", {}},
        {"climbs out later",
         {{"ok.txt", "o"}, {"a/../../x", "e"}, {"later.txt", "l"}},
         "Entrée zip suspecte : a/../../x",
         {"ok.txt"}},
        {"root", {{"/x", "e"}}, "Entrée zip suspecte : /x", {}},
        {"backslash root", {{"\\x", "e"}}, "Entrée zip suspecte : \\x", {}},
        {"drive", {{"C:x", "e"}}, "Entrée zip suspecte : C:x", {}},
        {"folder climbs out", {{"ok/", ""}, {"../evil/", ""}}, "Entrée zip suspecte : ../evil/", {"ok/"}},
        {"folder climbs out through a folder", {{"a/../../evil/", ""}}, "Entrée zip suspecte : a/../../evil/", {}},
        {"dot-dot folder inside", {{"a/../b/", ""}}, "", {"a/", "b/"}},
        {"encrypted", {{"ok.txt", "o"}, {"secret.txt", "s", true}}, "Entrée zip 1 : ", {"ok.txt"}},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        // The archive and the destination folder are the two paths added to the expected count
        // below; a third one would have been written outside the destination.
        const fs::path archive = dir / "a.zip";
        const fs::path dest = dir / "dest";
        fs::create_directories(dest);
        test::make_zip(archive, c.entries);
        std::atomic<bool> cancel{false};
        auto r = ffmpeg_extract_zip(archive, dest, cancel);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.name << ": " << r.error();
        } else {
            ASSERT_FALSE(r) << c.name;
            // Searching backwards from position 0 can only match at the start, so this tests a
            // prefix and leaves the rest of the message open.
            EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.name << ": " << r.error();
        }
        EXPECT_EQ(tree(dest), c.written) << c.name;
        // Nothing beside the destination, nor at the root.
        EXPECT_EQ(tree(dir.path()).size(), c.written.size() + 2) << c.name;
        // An absolute name taken literally would land here. The content is compared too, so that
        // an unrelated /x on the machine does not fail the test.
        EXPECT_FALSE(fs::exists("/x") && test::read_file("/x") == "e") << c.name;
    }
}

TEST(FfmpegExtract, ReadFailures) {
    test::TempDir dir;
    fs::create_directories(dir / "dest");
    std::atomic<bool> cancel{false};
    // The prefix of the error tells the two failures apart: a file that cannot be opened, and one
    // that is there but is not a zip.
    auto missing = ffmpeg_extract_zip(dir / "none.zip", dir / "dest", cancel);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("Open zip : ", 0), 0u) << missing.error();
    test::write_file(dir / "junk.zip", "not a zip at all");
    auto junk = ffmpeg_extract_zip(dir / "junk.zip", dir / "dest", cancel);
    ASSERT_FALSE(junk);
    EXPECT_EQ(junk.error().rfind("Lecture zip : ", 0), 0u) << junk.error();
}

TEST(FfmpegExtract, CancelIsSeenBetweenEntries) {
    test::TempDir dir;
    const fs::path dest = dir / "dest";
    fs::create_directories(dest);
    test::make_zip(dir / "a.zip", {{"e0", "zero"}, {"e1", std::string(100000, '1')}, {"e2", "two"}});

    // A cancel set before the start must stop even the first entry, hence the empty destination.
    std::atomic<bool> before{true};
    auto r = ffmpeg_extract_zip(dir / "a.zip", dest, before);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Téléchargement annulé");
    EXPECT_TRUE(tree(dest).empty());

    // Entry 1 goes into a pipe: the cancel is set while it is being written.
    ASSERT_EQ(::mkfifo((dest / "e1").c_str(), 0600), 0);
    std::atomic<bool> cancel{false};
    std::string drained;
    // Opening a pipe for reading waits for its writer, so `cancel` is set only once the extraction
    // has opened e1. The extraction cannot finish e1 before that: its 100,000 bytes exceed the
    // 65,536 a Linux pipe holds by default, and reading starts after the flag is set. This gives a
    // cancel in the middle of an entry without any sleep.
    std::thread reader([&] {
        int fd = ::open((dest / "e1").c_str(), O_RDONLY);
        cancel = true;
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) drained.append(buf, static_cast<size_t>(n));
        ::close(fd);
    });
    r = ffmpeg_extract_zip(dir / "a.zip", dest, cancel);
    // The reader ends when the extraction closes the pipe; `drained` has no lock, so it may be
    // read only after this join.
    reader.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Téléchargement annulé");
    EXPECT_EQ(drained.size(), 100000u);  // entry 1 finished
    // e0 was written before the cancel, e1 is the pipe itself, and e2 was never begun.
    EXPECT_EQ(tree(dest), (std::set<std::string>{"e0", "e1"}));
}

// Each case lays out empty-looking folders of one-byte files and expects the full path of the
// executable, or nothing.
TEST(FfmpegExtract, FindExe) {
    const std::string exe = kFfmpegExecutableName;
    struct Case {
        std::string name;
        std::vector<std::string> files;
        std::string found;  // "" for none
    };
    // The executable is found directly in bin or up to two folders down, beside other top folders:
    // a/b/ is reached, a/b/c/ is not. The name must match exactly, in case and in length.
    const Case cases[] = {
        {"top folder's bin", {"other/readme", "ffmpeg-7/bin/" + exe, "ffmpeg-7/lib/x.so"}, "ffmpeg-7/bin/" + exe},
        {"bin directly", {"bin/" + exe}, "bin/" + exe},
        {"two levels down", {"a/b/" + exe}, "a/b/" + exe},
        {"three levels down", {"a/b/c/" + exe}, ""},
        {"another case", {"a/" + exe + "X", "a/FFMPEG"}, ""},
        {"nothing", {}, ""},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        for (const auto& f : c.files) {
            fs::create_directories((dir.path() / f).parent_path());
            test::write_file(dir.path() / f, "x");
        }
        auto found = ffmpeg_find_exe(dir.path());
        if (c.found.empty()) {
            EXPECT_FALSE(found) << c.name << ": " << found.value_or("");
        } else {
            ASSERT_TRUE(found) << c.name;
            EXPECT_EQ(*found, dir.path() / c.found) << c.name;
        }
    }
}

}  // namespace
}  // namespace zx
