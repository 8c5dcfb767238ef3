/*
 * Checks that the player library in a folder is compared with an expected SHA-256, and that the
 * digest built into the program fits the library the loader really finds. The first test puts
 * small files in a temporary folder and compares the whole refusal text; the second loads the
 * library and hashes the file it came from.
 */
#include "main/library_check.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include "core/build_info.h"
#include "support/temp_dir.h"
#include "util/digest.h"

using namespace zx;
using zx::test::TempDir;
using zx::test::write_file;

TEST(LibraryCheck, Table) {
    // sha256("hello"), computed independently.
    const std::string good = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
    // The digest of "hellp", the content of the changed file.
    const std::string changed = "fdd7585e08c4e2afd71dcabdb4636c89d557a3f42db9e2040c8bbd1708aa4ce7";
    std::string upper = good;
    // toupper is undefined for a negative char, hence the cast.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto mismatch = [&](const std::string& expected, const std::string& actual) {
        return "libmpv.so.2 altérée — substitution potentielle détectée.\nHash attendu : " + expected +
               "\nHash réel    : " + actual +
               "\n\nRefusez de continuer et reinstallez Zephyrix Desktop depuis la source officielle.";
    };
    enum class File { None, Folder, Hello, Changed };
    struct Case {
        const char* name;
        File file;
        std::string expected;
        std::optional<std::string> refusal;
    };
    // A missing file is no refusal, but one that cannot be read is. Digests are compared as text,
    // so the right digest in capitals is refused, and an empty expected one does not turn the
    // check off.
    const Case cases[] = {
        {"no file", File::None, good, std::nullopt},
        {"matching file", File::Hello, good, std::nullopt},
        {"folder of that name", File::Folder, good, "Lecture libmpv.so.2 : Is a directory (os error 21)"},
        {"one byte changed", File::Changed, good, mismatch(good, changed)},
        {"upper-case expected digest", File::Hello, upper, mismatch(upper, good)},
        {"empty expected digest", File::Hello, "", mismatch("", good)},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.file == File::Folder) std::filesystem::create_directory(dir / "libmpv.so.2");
        if (c.file == File::Hello) write_file(dir / "libmpv.so.2", "hello");
        if (c.file == File::Changed) write_file(dir / "libmpv.so.2", "hellp");
        EXPECT_EQ(check_player_library(dir.path(), c.expected), c.refusal) << c.name;
    }
}

// A default build expects the digest of the player library that this machine's loader gives
// the program.
TEST(LibraryCheck, BuiltInDigestIsThatOfTheLinkedLibrary) {
    void* handle = dlopen(kPlayerLibraryName, RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    // The link map gives the path the loader resolved, which the bare library name does not tell.
    link_map* map = nullptr;
    ASSERT_EQ(dlinfo(handle, RTLD_DI_LINKMAP, &map), 0) << dlerror();
    const std::string file = map->l_name;
    // Left open, as the program leaves it: unloading it would orphan what its libraries allocated
    // when they were loaded.
    EXPECT_EQ(kPlayerLibrarySha256, sha256_hex(zx::test::read_file(file))) << file;
}
