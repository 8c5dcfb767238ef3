// The manifest that names the installed ffmpeg: what reads as one and what does not.

#include "ffmpeg/ffmpeg_manifest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zx {
namespace {

namespace fs = std::filesystem;

// Puts hand-written texts at bin/ffmpeg-current.json under a temporary data folder and checks
// which of them the reader accepts. The second test starts without a data folder, so its steps
// build on each other: a first read creates bin, the writer fills it, and a last read gets the
// path back.
TEST(FfmpegManifest, Reading) {
    struct Case {
        std::string name, text;
        bool read;
    };
    // The "too large" text is well-formed with both keys valid, so only its length, 70,053 bytes,
    // can get it refused.
    const Case cases[] = {
        {"as written", R"({"version":"7.1","exePath":"/opt/ff/ffmpeg"})", true},
        {"extra keys", R"({"size":3,"version":"7.1","exePath":"/opt/ff/ffmpeg","x":{"y":[]}})", true},
        {"no exePath", R"({"version":"7.1"})", false},
        {"exePath a number", R"({"version":"7.1","exePath":3})", false},
        {"version a number", R"({"version":7,"exePath":"/opt/ff/ffmpeg"})", false},
        {"version twice", R"({"version":"7.1","exePath":"/opt/ff/ffmpeg","version":"7.2"})", false},
        {"not JSON", "ffmpeg", false},
        {"text after the value", R"({"version":"7.1","exePath":"/opt/ff/ffmpeg"} x)", false},
        {"an array", R"(["7.1","/opt/ff/ffmpeg"])", false},
        {"too large", R"({"version":"7.1","exePath":"/opt/ff/ffmpeg","pad":")" + std::string(70000, 'a') + "\"}",
         false},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        fs::create_directories(dir.path() / "bin");
        test::write_file(dir.path() / "bin" / "ffmpeg-current.json", c.text);
        const auto m = ffmpeg_manifest_read(dir.path());
        EXPECT_EQ(m.has_value(), c.read) << c.name;
        // EXPECT_EQ does not stop the test, so an empty result must be kept from the dereferences
        // below.
        if (m && c.read) {
            EXPECT_EQ(m->version, "7.1");
            EXPECT_EQ(m->exe_path, "/opt/ff/ffmpeg");  // given as stored, though no such file exists
        }
    }
    // A folder or a pipe in its place is no manifest (and reading it does not hang).
    test::TempDir dir;
    fs::create_directories(dir.path() / "bin");
    // Opening a pipe that has no writer blocks a plain read, so a reader that did so would hang
    // here instead of failing.
    ASSERT_EQ(::mkfifo((dir.path() / "bin" / "ffmpeg-current.json").c_str(), 0600), 0);
    EXPECT_FALSE(ffmpeg_manifest_read(dir.path()));
}

TEST(FfmpegManifest, FreshProfileAndWrite) {
    test::TempDir dir;
    const fs::path data = dir.path() / "data";
    // Must come before the stat: this read finds nothing, yet creates data/bin.
    EXPECT_FALSE(ffmpeg_manifest_read(data));
    struct stat st {};
    ASSERT_EQ(::stat((data / "bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits, leaving owner-only access to compare.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_empty(data / "bin"));

    ASSERT_TRUE(ffmpeg_manifest_write(data, {"7.1", "/home/u/bin/ffmpeg"}));
    // Compared byte for byte: key order, two-space indent and no final newline all count.
    EXPECT_EQ(test::read_file(data / "bin" / "ffmpeg-current.json"),
              "{\n  \"version\": \"7.1\",\n  \"exePath\": \"/home/u/bin/ffmpeg\"\n}");
    const auto m = ffmpeg_manifest_read(data);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->exe_path, "/home/u/bin/ffmpeg");
    EXPECT_STREQ(kFfmpegExecutableName, "ffmpeg");
}

}  // namespace
}  // namespace zx
