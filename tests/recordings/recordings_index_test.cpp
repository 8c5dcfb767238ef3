// The recordings folder's file names and the index that finished recordings join.

#include "recordings/index/recordings_index.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace zx {
namespace {

TEST(RecordingFileName, CleanedAndCut) {
    const std::pair<std::string, std::string> cases[] = {
        {"  France 2 HD  ", "France 2 HD_1700000000.ts"},
        {"TF1/../etc", "TF1____etc_1700000000.ts"},
        {"Первый канал", "Первый канал_1700000000.ts"},
        {"***", "____1700000000.ts"},
        {"   ", "Chaine_1700000000.ts"},
        {"a\xFF"
         "b",
         "a_b_1700000000.ts"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(recordings_session_file_name(in, 1700000000), out) << in;
    // 200 two-byte letters: cut on a character boundary so that the name fits 255 bytes.
    std::string long_name;
    for (int i = 0; i < 200; ++i) long_name += "é";
    const std::string name = recordings_session_file_name(long_name, 1700000000);
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name.substr(name.size() - 14), "_1700000000.ts");
    const std::string kept = name.substr(0, name.size() - 14);
    EXPECT_EQ(kept.size() % 2, 0u);
    EXPECT_EQ(kept.substr(0, 2), "é");
}

TEST(RecordingsIndexTest, ConcurrentAppendsLoseNothing) {
    test::TempDir dir;
    std::vector<std::thread> threads;
    for (int i = 0; i < 32; ++i) {
        threads.emplace_back([&dir, i] {
            RecordingsIndex index(dir.path());  // each its own, as two services would be
            RecordingSession s;
            s.id = std::to_string(i);
            s.file_name = "c_" + std::to_string(i) + ".ts";
            s.size_bytes = 10;
            EXPECT_TRUE(index.append(s));
        });
    }
    for (auto& t : threads) t.join();
    std::ifstream in(dir.path() / "recordings.json");
    const json doc = json::parse(in);
    EXPECT_EQ(doc.size(), 32u);
    // The same file name is not added twice.
    RecordingsIndex index(dir.path());
    RecordingSession again;
    again.file_name = "c_3.ts";
    ASSERT_TRUE(index.append(again));
    std::ifstream in2(dir.path() / "recordings.json");
    EXPECT_EQ(json::parse(in2).size(), 32u);
}

TEST(RecordingsIndexTest, UnreadableIndexIsKeptAside) {
    test::TempDir dir;
    {
        std::ofstream out(dir.path() / "recordings.json");
        out << "{ not json";
    }
    RecordingsIndex index(dir.path());
    RecordingSession s;
    s.file_name = "x.ts";
    ASSERT_TRUE(index.append(s));
    bool aside = false;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        if (e.path().filename().string().rfind("recordings.json.unreadable-", 0) == 0) {
            std::ifstream in(e.path());
            std::string text((std::istreambuf_iterator<char>(in)), {});
            aside = text == "{ not json";
        }
    }
    EXPECT_TRUE(aside);
}

}  // namespace
}  // namespace zx
