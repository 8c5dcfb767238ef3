// The recordings folder's file names and the index that finished recordings join.

#include "recordings/index/recordings_index.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "support/temp_dir.h"

namespace zx {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

constexpr int64_t T = 1700000000;

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

RecordingSession session(const std::string& id, const std::string& file, int64_t started_at = T, uint64_t size = 3) {
    RecordingSession s;
    s.id = id;
    s.channel_name = "Chaîne " + id;
    s.started_at = started_at;
    s.duration_secs = 60;
    s.file_name = file;
    s.size_bytes = size;
    return s;
}

std::vector<std::string> ids(const std::vector<RecordingSession>& sessions) {
    std::vector<std::string> out;
    for (const auto& s : sessions) out.push_back(s.id);
    return out;
}

std::vector<std::string> stored_ids(const fs::path& data) { return ids(recordings_index_load(data).sessions); }

// A data folder with a Recordings folder holding one file per entry, and the index.
struct Folder {
    test::TempDir tmp;
    fs::path data = tmp.path() / "data";
    fs::path recordings() const { return data / "Recordings"; }
    void add(const RecordingSession& s, const std::string& content = "abc") {
        fs::create_directories(recordings());
        write_file(recordings() / s.file_name, content);
        ASSERT_TRUE(recordings_append_session(data, s));
    }
};

TEST(RecordingFileName, CleanedAndCut) {
    const std::pair<std::string, std::string> cases[] = {
        {"A/B:C", "A_B_C_1700000000.ts"},
        {"  Ciné+ HD  ", "Ciné_ HD_1700000000.ts"},
        {"***", "____1700000000.ts"},
        // Hyphens and underscores stay; dots do not, so no name holds "..".
        {"Ligue-1_HD", "Ligue-1_HD_1700000000.ts"},
        {"a.b..c", "a_b__c_1700000000.ts"},
        {"", "Chaine_1700000000.ts"},
        {"   ", "Chaine_1700000000.ts"},
        {"Первый канал", "Первый канал_1700000000.ts"},
        // A vowel sign is a letter (Alphabetic), "²" a number (No), a tab and a no-break space not.
        {"\xE0\xA4\x95\xE0\xA4\xBE", "\xE0\xA4\x95\xE0\xA4\xBE_1700000000.ts"},
        {"M6²", "M6²_1700000000.ts"},
        {"a\tb\xC2\xA0"
         "c",
         "a_b_c_1700000000.ts"},
        {"a\xFF"
         "b",
         "a_b_1700000000.ts"},
        {repeat("x", 250), repeat("x", 200) + "_1700000000.ts"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(recordings_session_file_name(in, T), out) << in;
    EXPECT_EQ(recordings_session_file_name("TF1", T, 3), "TF1_1700000000-3.ts");

    // 200 letters of two and three bytes: cut on a character boundary to at most 240 bytes, and
    // still a safe name.
    for (const std::string letter : {"é", "中"}) {
        for (unsigned n : {1u, 12u}) {
            const std::string name = recordings_session_file_name(repeat(letter, 200), T, n);
            const std::string suffix = n == 1 ? "_1700000000.ts" : "_1700000000-12.ts";
            EXPECT_LE(name.size(), kRecordingFileNameMax) << letter;
            EXPECT_GT(name.size(), kRecordingFileNameMax - letter.size()) << letter;
            ASSERT_EQ(name.substr(name.size() - suffix.size()), suffix);
            EXPECT_EQ((name.size() - suffix.size()) % letter.size(), 0u);
            EXPECT_TRUE(recordings_is_safe_file_name(name)) << name;
        }
    }
}

TEST(RecordingFileName, SafeNames) {
    const std::pair<std::string, bool> cases[] = {
        {"TF1_1700000000.ts", true}, {repeat("a", 240), true},
        {repeat("a", 241), false},   {"", false},
        {"a..b.ts", false},          {"..", false},
        {"a/b.ts", false},           {"a\\b.ts", false},
        {"Ciné.ts", true},
    };
    for (const auto& [name, safe] : cases) EXPECT_EQ(recordings_is_safe_file_name(name), safe) << name;
}

TEST(RecordingsIndexTest, WrittenFormAndMissingFile) {
    Folder f;
    // No index: an empty list, and nothing written.
    auto empty = recordings_list(f.data);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(fs::exists(f.data / "recordings.json"));

    RecordingSession s = session("p1", "a_1.ts");
    s.duration_secs = 3600;
    s.stream_id = 42;
    f.add(s);
    EXPECT_EQ(read_file(f.data / "recordings.json"), R"({
  "version": 1,
  "sessions": [
    {
      "id": "p1",
      "streamId": 42,
      "channelName": "Chaîne p1",
      "startedAt": 1700000000,
      "durationSecs": 3600.0,
      "fileName": "a_1.ts",
      "sizeBytes": 3
    }
  ]
})");
    // The same id again changes nothing.
    ASSERT_TRUE(recordings_append_session(f.data, session("p1", "other.ts")));
    EXPECT_EQ(stored_ids(f.data), std::vector<std::string>{"p1"});
}

TEST(RecordingsIndexTest, ListDropsMissingFilesUpdatesSizesAndSortsNewestFirst) {
    Folder f;
    f.add(session("old", "old.ts", T - 100));
    f.add(session("a", "a.ts", T), "abcdef");  // 6 bytes on disk, 3 in the index
    f.add(session("gone", "gone.ts", T + 50));
    f.add(session("b", "b.ts", T));
    fs::remove(f.recordings() / "gone.ts");

    auto list = recordings_list(f.data);
    ASSERT_TRUE(list);
    EXPECT_EQ(ids(*list), (std::vector<std::string>{"a", "b", "old"}));  // equal starts keep their order
    EXPECT_EQ((*list)[0].size_bytes, 6u);
    const auto stored = recordings_index_load(f.data).sessions;
    EXPECT_EQ(ids(stored), ids(*list));
    EXPECT_EQ(stored[0].size_bytes, 6u);

    // Nothing changed: the index is not rewritten.
    struct stat before {
    }, after{};
    ::stat((f.data / "recordings.json").c_str(), &before);
    ASSERT_TRUE(recordings_list(f.data));
    ::stat((f.data / "recordings.json").c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST(RecordingsIndexTest, DeleteGetPathAndDiskUsage) {
    Folder f;
    f.add(session("a", "a.ts"));
    f.add(session("unsafe", "a..b.ts"));
    write_file(f.recordings() / "stray.txt", "12345");
    fs::create_directories(f.recordings() / "sub");
    write_file(f.recordings() / "sub" / "inner.ts", "1234567");
    // Recordings known from the folder alone are found by their file name, and only inside it.
    write_file(f.recordings() / "M6_1700000000.ts", "");
    write_file(f.data / "TF1_1700000000.ts", "");
    write_file(f.recordings() / "sub" / "TF1_1700000000.ts", "");

    const std::pair<std::string, std::string> paths[] = {
        {"a", (f.recordings() / "a.ts").string()},
        {"unknown", "Enregistrement introuvable"},
        {"unsafe", "Nom de fichier non sûr"},
        {"M6_1700000000.ts", (f.recordings() / "M6_1700000000.ts").string()},
        {"../TF1_1700000000.ts", "Enregistrement introuvable"},
        {"sub/TF1_1700000000.ts", "Enregistrement introuvable"},
    };
    for (const auto& [id, expected] : paths) {
        auto path = recordings_get_path(f.data, id);
        EXPECT_EQ(path ? path->string() : path.error(), expected) << id;
    }

    auto usage = recordings_disk_usage(f.data);
    ASSERT_TRUE(usage);
    // a.ts, a..b.ts, M6's empty file and the stray file; the sub-folder is not entered.
    EXPECT_EQ(usage->count, 4u);
    EXPECT_EQ(usage->total_bytes, 11u);
    EXPECT_EQ(recordings_disk_usage_json(*usage).dump(), R"({"totalBytes":11,"count":4,"quotaBytes":53687091200})");

    // An unknown id deletes nothing and rewrites the index unchanged; an unsafe name removes
    // the entry but no file; a known one both.
    ASSERT_TRUE(recordings_delete(f.data, "unknown"));
    EXPECT_EQ(stored_ids(f.data), (std::vector<std::string>{"a", "unsafe"}));
    ASSERT_TRUE(recordings_delete(f.data, "unsafe"));
    EXPECT_TRUE(fs::exists(f.recordings() / "a..b.ts"));
    ASSERT_TRUE(recordings_delete(f.data, "a"));
    EXPECT_FALSE(fs::exists(f.recordings() / "a.ts"));
    EXPECT_TRUE(stored_ids(f.data).empty());
    EXPECT_EQ(recordings_delete(f.data, "").error(), "id invalide");
    EXPECT_EQ(recordings_delete(f.data, repeat("x", 241)).error(), "id invalide");

    // A file removed by hand: not found while the index still lists it.
    f.add(session("b", "b.ts"));
    fs::remove(f.recordings() / "b.ts");
    EXPECT_EQ(recordings_get_path(f.data, "b").error(), "Fichier d'enregistrement introuvable");
}

TEST(RecordingsIndexTest, ConcurrentAppendsAndDeletesLoseNothing) {
    Folder f;
    for (int i = 0; i < 32; ++i) f.add(session("old" + std::to_string(i), "old" + std::to_string(i) + ".ts"));
    std::vector<std::thread> threads;
    for (int i = 0; i < 32; ++i) {
        threads.emplace_back([&f, i] {
            EXPECT_TRUE(recordings_append_session(f.data, session("new" + std::to_string(i), "n.ts")));
            EXPECT_TRUE(recordings_delete(f.data, "old" + std::to_string(i)));
        });
    }
    for (auto& t : threads) t.join();
    auto stored = stored_ids(f.data);
    std::sort(stored.begin(), stored.end());
    std::vector<std::string> expected;
    for (int i = 0; i < 32; ++i) expected.push_back("new" + std::to_string(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(stored, expected);
}

TEST(RecordingsIndexTest, DamagedIndexKeepsWhatReadsAndACopyAside) {
    struct Case {
        std::string name, text;
        std::vector<std::string> kept;
    };
    const std::string good =
        R"({"id":"a","channelName":"A","startedAt":1,"durationSecs":2,"fileName":"a.ts","sizeBytes":3})";
    const Case cases[] = {
        {"entry without sizeBytes",
         R"({"version":1,"sessions":[)" + good +
             R"(,{"id":"b","channelName":"B","startedAt":1,"durationSecs":2,"fileName":"b.ts"}]})",
         {"a"}},
        {"entry with a text startedAt",
         R"({"sessions":[{"id":"b","channelName":"B","startedAt":"1","durationSecs":2,"fileName":"b.ts","sizeBytes":3},)" +
             good + "]}",
         {"a"}},
        {"not JSON", "{ not json", {}},
    };
    for (const auto& c : cases) {
        Folder f;
        write_file(f.data / "recordings.json", c.text);
        EXPECT_EQ(stored_ids(f.data), c.kept) << c.name;
        ASSERT_TRUE(recordings_append_session(f.data, session("new", "new.ts"))) << c.name;
        auto expected = c.kept;
        expected.push_back("new");
        EXPECT_EQ(stored_ids(f.data), expected) << c.name;
        bool aside = false;
        for (const auto& e : fs::directory_iterator(f.data))
            if (e.path().filename().string().rfind("recordings.json.unreadable-", 0) == 0)
                aside = read_file(e.path()) == c.text;
        EXPECT_TRUE(aside) << c.name;
    }
    // Extra keys and a missing streamId read as they are.
    Folder f;
    write_file(f.data / "recordings.json", R"({"extra":1,"sessions":[)" + good + "]}");
    ASSERT_EQ(recordings_index_load(f.data).sessions.size(), 1u);
    EXPECT_FALSE(recordings_index_load(f.data).sessions[0].stream_id);
}

// A recording file written as a finished one: some bytes, last written `age` seconds ago.
void finished_file(const fs::path& path, std::chrono::seconds age, const std::string& content = "mpegts") {
    write_file(path, content);
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

TEST(RecordingsIndexTest, FilesTheIndexLacksJoinItAtTheNextList) {
    Folder f;
    using namespace std::chrono_literals;
    fs::create_directories(f.recordings());
    f.add(session("p5", "Held_1700000005.ts", T - 100));
    struct File {
        std::string name;
        std::chrono::seconds age;
        std::string content;
        bool joins;
    };
    const File files[] = {
        {"TF1_1700000000.ts", 3600s, "mpegts", true},
        {"Ciné_ HD_1700000001-2.ts", 120s, "mpegts", true},
        {"Fresh_1700000002.ts", 0s, "mpegts", false},  // still written, perhaps by an ffmpeg of an earlier run
        {"Empty_1700000003.ts", 3600s, "", false},
        {"Writing_1700000004.ts", 3600s, "mpegts", false},  // a running job's, as the caller says
        {"notes.txt", 3600s, "text", false},
        {"NoSecond.ts", 3600s, "mpegts", false},
        {"Held_1700000005.ts", 3600s, "mpegts", false},  // an entry holds it already
    };
    for (const auto& file : files) finished_file(f.recordings() / file.name, file.age, file.content);
    fs::create_symlink(f.recordings() / "TF1_1700000000.ts", f.recordings() / "Link_1700000006.ts");
    const auto in_progress = [](const std::string& name) { return name == "Writing_1700000004.ts"; };

    auto list = recordings_list(f.data, in_progress);
    ASSERT_TRUE(list);
    std::vector<std::string> expected = {"Ciné_ HD_1700000001-2.ts", "TF1_1700000000.ts", "p5"};
    EXPECT_EQ(ids(*list), expected);  // newest first
    const auto stored = recordings_index_load(f.data).sessions;
    ASSERT_EQ(ids(stored), expected);
    // What the file says: the channel as the name keeps it, its start second, its length up to its
    // last write, and its size.
    const RecordingSession& taken = stored[1];
    EXPECT_EQ(taken.file_name, "TF1_1700000000.ts");
    EXPECT_EQ(taken.channel_name, "TF1");
    EXPECT_EQ(taken.started_at, 1700000000);
    EXPECT_FALSE(taken.stream_id);
    EXPECT_EQ(taken.size_bytes, 6u);
    EXPECT_GT(taken.duration_secs, 0);
    EXPECT_EQ(recordings_get_path(f.data, "TF1_1700000000.ts")->filename(), "TF1_1700000000.ts");

    // The writer of a file taken in this way adds its own entry: it replaces the one from the list.
    RecordingSession own = session("p1700000000", "TF1_1700000000.ts", 1700000000, 6);
    own.channel_name = "TF1 HD";
    ASSERT_TRUE(recordings_append_session(f.data, own));
    const auto after = recordings_index_load(f.data).sessions;
    ASSERT_EQ(ids(after), (std::vector<std::string>{"Ciné_ HD_1700000001-2.ts", "p1700000000", "p5"}));
    EXPECT_EQ(after[1].channel_name, "TF1 HD");
}

TEST(RecordingsIndexTest, AnIndexThatCannotBeReadIsLeftAloneAndToldWhy) {
    using namespace std::chrono_literals;
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string kind;
    };
    const Case cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, "folder"},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "special"},
    };
    for (const auto& c : cases) {
        Folder f;
        const fs::path index = f.data / "recordings.json";
        fs::create_directories(f.recordings());
        c.make(index);
        const std::string refusal =
            "Index des enregistrements inutilisable : recordings.json illisible (ce n'est pas un fichier ordinaire)";

        // A recording that ends now cannot be indexed: the refusal says why in words.
        finished_file(f.recordings() / "TF1_1700000000.ts", 3600s);
        auto appended = recordings_append_session(f.data, session("p1700000000", "TF1_1700000000.ts"));
        ASSERT_FALSE(appended) << c.name;
        EXPECT_EQ(appended.error(), refusal) << c.name;
        EXPECT_EQ(recordings_delete(f.data, "p1700000000").error(), refusal) << c.name;
        const auto problem = recordings_index_problem(f.data);
        ASSERT_TRUE(problem) << c.name;
        EXPECT_EQ(problem->kind, c.kind) << c.name;
        EXPECT_EQ(problem->text, "recordings.json illisible (ce n'est pas un fichier ordinaire)") << c.name;

        // It is listed all the same, from the folder, and plays.
        auto list = recordings_list(f.data);
        ASSERT_TRUE(list) << c.name;
        EXPECT_EQ(ids(*list), std::vector<std::string>{"TF1_1700000000.ts"}) << c.name;
        EXPECT_TRUE(recordings_get_path(f.data, "TF1_1700000000.ts")) << c.name;

        // Nothing was copied aside nor put in its place.
        for (const auto& e : fs::directory_iterator(f.data))
            EXPECT_FALSE(e.path().filename().string().starts_with("recordings.json.")) << c.name;
        EXPECT_FALSE(fs::is_regular_file(index)) << c.name;

        // Once it is gone, the next list writes the recording into a new index.
        fs::remove_all(index);
        EXPECT_FALSE(recordings_index_problem(f.data)) << c.name;
        ASSERT_TRUE(recordings_list(f.data)) << c.name;
        EXPECT_EQ(stored_ids(f.data), std::vector<std::string>{"TF1_1700000000.ts"}) << c.name;
    }
}

TEST(RecordingsIndexTest, StartsInOneSecondGetDistinctIdsAndFiles) {
    Folder f;
    // The player's recording: a first one still on disk and not yet indexed, then a second of
    // another channel and one of the same channel in the same second.
    auto first = recordings_reserve(f.data, "", "TF1", T);
    ASSERT_TRUE(first);
    auto second = recordings_reserve(f.data, "", "M6", T);
    ASSERT_TRUE(second);
    auto third = recordings_reserve(f.data, "", "TF1", T);
    ASSERT_TRUE(third);
    EXPECT_EQ(first->id, "1700000000");
    EXPECT_EQ(first->file_name, "TF1_1700000000.ts");
    EXPECT_EQ(second->id, "1700000000-2");
    EXPECT_EQ(second->file_name, "M6_1700000000-2.ts");
    EXPECT_EQ(third->id, "1700000000-3");
    struct stat st {};
    ASSERT_EQ(::stat(third->path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);

    // An id that is indexed (its file gone) or claimed by a running job is not given again.
    ASSERT_TRUE(recordings_append_session(f.data, session("p5", "x.ts")));
    auto job = recordings_reserve(f.data, "p", "TF1", 5, [](const std::string& id) { return id == "p5-2"; });
    ASSERT_TRUE(job);
    EXPECT_EQ(job->id, "p5-3");
    EXPECT_EQ(job->file_name, "TF1_5-3.ts");

    // Both recordings of the player end up indexed.
    for (const auto* slot : {&*first, &*third}) {
        write_file(slot->path, "data");
        ASSERT_TRUE(recordings_append_session(f.data, session(slot->id, slot->file_name)));
    }
    auto list = recordings_list(f.data);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 2u);
}

}  // namespace
}  // namespace zx
