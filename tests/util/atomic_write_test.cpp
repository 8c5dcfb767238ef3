/*
 * Checks how state files are written, read and moved aside on a real file system. Writes go
 * through a temporary file that is renamed over the target, so the tests look at both the target's
 * content and leftover .tmp files, after success and after failure. The reader is tried on files
 * it must refuse, each with its status and reason. Cases that depend on missing permissions run as
 * an ordinary user and report through a returned text, empty when all went well.
 */
#include "util/atomic_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "util/input_file.h"
#include "util/state_file.h"

namespace fs = std::filesystem;
using zx::test::read_file;
using zx::test::TempDir;

namespace {
// Looks at the folder itself, not below it, and goes by the last extension, which is how the names
// made by atomic_temp_path end.
size_t tmp_files_in(const fs::path& dir) {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".tmp") ++n;
    return n;
}
}  // namespace

TEST(AtomicWrite, CreatesMissingFoldersAndReplacesWithoutLeftovers) {
    TempDir dir;
    // Neither a nor b exists yet: the first write has to create both, the second has to replace an
    // existing file.
    auto target = dir / "a/b/state.json";
    ASSERT_TRUE(zx::storage_write_atomic(target, "first").ok());
    ASSERT_TRUE(zx::storage_write_atomic(target, "second").ok());
    EXPECT_EQ(read_file(target), "second");
    EXPECT_EQ(tmp_files_in(target.parent_path()), 0u);
}

TEST(AtomicWrite, ReadOnlyFolderFailsAndLeavesTargetAndNoTemporary) {
    // Root may write anywhere: the check runs as an ordinary user.
    const std::string outcome = zx::test::as_unprivileged_user([]() -> std::string {
        // Created inside the callback, so the folder belongs to the ordinary user and its
        // permissions bind that user.
        TempDir dir;
        auto target = dir / "ro/state.json";
        if (auto first = zx::storage_write_atomic(target, "old"); !first) return "first write: " + first.error();
        fs::permissions(target.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
        auto r = zx::storage_write_atomic(target, "new");
        // Restored before any of the returns below, so that the temporary folder can be removed
        // whichever way the test ends.
        fs::permissions(target.parent_path(), fs::perms::owner_all);
        if (r.ok()) return "the write into a read-only folder succeeded";
        // The prefix places the failure at the creation of the temporary file, before the target
        // could be touched.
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
    // The entry inside makes the target a non-empty folder, so the write gets as far as the rename
    // and fails there.
    fs::create_directories(target / "inside");
    auto r = zx::storage_write_atomic(target, "x");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("Rename ")) << r.error();
    // The message names both ends of the rename, with the arrow between them.
    EXPECT_NE(r.error().find(" → "), std::string::npos);
    EXPECT_EQ(tmp_files_in(dir.path()), 0u);
}

TEST(AtomicWrite, PathWithoutParentFails) {
    // A bare file name has an empty parent path; it must be refused, not written into the current
    // folder.
    auto r = zx::storage_write_atomic("state.json", "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Chemin cible sans parent : state.json");
}

TEST(AtomicWrite, TemporaryNameUsesFileForInvalidNamesAndZeroBefore1970) {
    // The byte 0xff never occurs in valid UTF-8, so the name cannot be used as text and "file"
    // takes its place.
    auto tmp = zx::atomic_temp_path(fs::path("/x") / std::string("bad\xff"), 0);
    auto name = tmp.filename().string();
    EXPECT_TRUE(name.starts_with(".file." + std::to_string(getpid()) + ".0.tmp")) << name;
    // The parts are a dot, the file name, the process id, the number passed in and .tmp: process
    // 4242 would get .settings.json.4242.12345.tmp.
    auto normal = zx::atomic_temp_path("/x/settings.json", 12345);
    EXPECT_EQ(normal.filename().string(), ".settings.json." + std::to_string(getpid()) + ".12345.tmp");
}

TEST(AtomicWrite, InvalidFileNameStillLandsUnderItsOwnName) {
    TempDir dir;
    // Only the temporary name may fall back to a substitute; the rename must still use the
    // target's exact bytes.
    auto target = dir.path() / std::string("n\xfe.json");
    ASSERT_TRUE(zx::storage_write_atomic(target, "ok").ok());
    EXPECT_EQ(read_file(target), "ok");
}

// The state-file reader: what it reads, what it refuses and with which word, without blocking.
TEST(StateFile, ReadsRegularFilesWithinTheLimitAndRefusesTheRest) {
    TempDir dir;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> place;  // nothing placed: missing
        zx::StateFileStatus status;
        std::string reason_or_text;  // the text read, else the start of the reason
    };
    // The limit passed below is 9 bytes: "[1,2,3,4]" has exactly 9 and is read, "[1,2,3,45]" has
    // 10 and is refused. The FIFO has no writer, so a reader that opened it in the ordinary
    // blocking way would hang the test.
    const std::vector<Case> cases = {
        {"missing", nullptr, zx::StateFileStatus::Missing, ""},
        {"at the limit", [](const fs::path& p) { zx::test::write_file(p, "[1,2,3,4]"); }, zx::StateFileStatus::Read,
         "[1,2,3,4]"},
        {"one byte over", [](const fs::path& p) { zx::test::write_file(p, "[1,2,3,45]"); },
         zx::StateFileStatus::Unreadable, "plus de 9 octets"},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, zx::StateFileStatus::Unreadable,
         "ce n'est pas un fichier ordinaire"},
        {"a directory", [](const fs::path& p) { fs::create_directory(p); }, zx::StateFileStatus::Unreadable,
         "ce n'est pas un fichier ordinaire"},
        {"invalid JSON", [](const fs::path& p) { zx::test::write_file(p, "[1,2,"); }, zx::StateFileStatus::Invalid,
         "[json.exception.parse_error"},
        {"not UTF-8", [](const fs::path& p) { zx::test::write_file(p, "[\"\xff\"]"); }, zx::StateFileStatus::Invalid,
         "[json.exception.parse_error"},
    };
    for (const auto& c : cases) {
        const fs::path path = dir / c.name;
        if (c.place) c.place(path);
        auto read = zx::state_file_read_json(path, 9);
        EXPECT_EQ(read.status, c.status) << c.name << ": " << read.error;
        // For a missing file the expected reason is empty, and every text starts with the empty
        // text, so that row really checks the status only.
        if (c.status == zx::StateFileStatus::Read)
            EXPECT_EQ(read.text, c.reason_or_text) << c.name;
        else
            EXPECT_TRUE(read.error.starts_with(c.reason_or_text)) << c.name << ": " << read.error;
    }
    // The word of each fault, for the messages.
    EXPECT_EQ(zx::state_file_problem(dir / "compat.json", zx::StateFileStatus::Invalid, "x"),
              "compat.json invalide (x)");
    EXPECT_EQ(zx::state_file_problem(dir / "compat.json", zx::StateFileStatus::Unreadable, "y"),
              "compat.json illisible (y)");

    // Without permission (as an ordinary user, root reads everything).
    EXPECT_EQ(zx::test::as_unprivileged_user([]() -> std::string {
                  TempDir d;
                  zx::test::write_file(d / "f", "[]");
                  fs::permissions(d / "f", fs::perms::none);
                  auto read = zx::state_file_read(d / "f", 100);
                  if (read.status != zx::StateFileStatus::Unreadable) return "read";
                  return read.error == "Permission denied (os error 13)" ? "" : read.error;
              }),
              "");
}

TEST(StateFile, SetAsideTakesAFreeNameAndIsListed) {
    TempDir dir;
    // The same time is passed on all three rounds, so the names collide and the later ones get -2
    // and -3. Reading each copy back shows that no earlier one was overwritten.
    for (int i = 0; i < 3; ++i) {
        zx::test::write_file(dir / "settings.json", std::to_string(i));
        auto aside = zx::state_file_set_aside(dir / "settings.json", zx::kSetAsideCorrupt, 1700000000);
        ASSERT_TRUE(aside.ok()) << aside.error();
        EXPECT_EQ(read_file(*aside), std::to_string(i));
    }
    ::mkfifo((dir / "pip-state.json").c_str(), 0600);
    ASSERT_TRUE(zx::state_file_set_aside(dir / "pip-state.json", zx::kSetAsideUnreadable, 1700000001).ok());
    // Neither of these two may be listed: the first has no number after the marker, the second no
    // file name before it.
    zx::test::write_file(dir / "notes.corrupt-later", "");
    zx::test::write_file(dir / ".corrupt-1", "");
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& f : zx::state_files_set_aside(dir.path())) listed.emplace_back(f.file, f.aside);
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{
                          {"pip-state.json", "pip-state.json.unreadable-1700000001"},
                          {"settings.json", "settings.json.corrupt-1700000000"},
                          {"settings.json", "settings.json.corrupt-1700000000-2"},
                          {"settings.json", "settings.json.corrupt-1700000000-3"},
                      }));
}

TEST(InputFile, ReadsAFileThatNoChildInherits) {
    TempDir dir;
    // The links in /proc/self/fd show resolved paths, so the path must be resolved too or the
    // comparison below would miss it when the temporary folder is reached through a symbolic link.
    const fs::path file = fs::weakly_canonical(dir / "log");
    zx::test::write_file(file, "first line\nsecond line\n");
    zx::InputFile opened(file);
    std::istream& in = opened.stream();
    ASSERT_TRUE(in);
    // Its descriptor, while it is open, is close-on-exec.
    int held = -1;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec))
        if (fs::read_symlink(fd.path(), ec) == file) held = std::stoi(fd.path().filename().string());
    // Stops here if the descriptor was not found, as fcntl on -1 would fail and its result would
    // say nothing about the flag.
    ASSERT_GE(held, 0);
    EXPECT_NE(::fcntl(held, F_GETFD) & FD_CLOEXEC, 0);
    // "first line" and its newline take 11 bytes, so offset 11 is the start of the second line;
    // this also shows that the stream can seek.
    in.seekg(11);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "second line");

    zx::InputFile missing(dir / "none");
    // Saved at once, because the checks that follow may make calls that change errno.
    const int err = errno;
    EXPECT_FALSE(missing.stream());
    EXPECT_EQ(err, ENOENT);
}
