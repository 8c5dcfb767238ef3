#include "storage/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <mutex>
#include <thread>

#include "storage/storage_commands.h"
#include "support/app_fixture.h"
#include "support/unprivileged.h"
#include "util/atomic_write.h"

using namespace std::chrono_literals;
namespace {
struct AppFixture : zx::test::AppFixture {
    AppFixture() : zx::test::AppFixture({zx::register_storage_commands}) {}
};
}  // namespace
using zx::test::read_file;
using zx::test::write_file;

namespace {
ino_t inode_of(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Waits (in real time, however busy the machine) until `done` holds; false if it never does.
bool real_time_wait(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Waits until the save task has gone to sleep on the manual clock.
void wait_for_sleepers(AppFixture& f, size_t n) {
    ASSERT_TRUE(real_time_wait([&] { return f.clock->sleepers() >= n; })) << "no save task waits on the clock";
}

// The store writes its file whole under a temporary name, then renames it: once there, it is complete.
bool wait_for_file(const std::filesystem::path& p) {
    return real_time_wait([&] { return std::filesystem::exists(p); });
}
}  // namespace

TEST(SettingsStore, RenderGoldenTexts) {
    EXPECT_EQ(zx::SettingsStore::render({}), "{}");
    EXPECT_EQ(zx::SettingsStore::render({{"a", "b"}}), "{\n  \"a\": \"b\"\n}");
    EXPECT_EQ(zx::SettingsStore::render({{"k", "line\n\"q\"\\ é"}}), "{\n  \"k\": \"line\\n\\\"q\\\"\\\\ é\"\n}");
}

TEST(SettingsStore, BurstGivesOneDelayedWriteHoldingEveryChange) {
    AppFixture f;
    auto file = f.app.paths.data_dir / "settings.json";
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(f.invoke("storage_set", zx::json{{"key", "k" + std::to_string(i)}, {"value", "v"}}.dump()).ok);
        wait_for_sleepers(f, static_cast<size_t>(i + 1));
        if (i < 9) f.clock->advance(10ms);
    }
    EXPECT_EQ(f.invoke("storage_get", R"({"key":"k9"})").value, "v");  // visible before any write
    f.clock->advance(199ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(std::filesystem::exists(file));
    f.clock->advance(1ms);
    ASSERT_TRUE(wait_for_file(file));
    auto written = zx::json::parse(read_file(file));
    EXPECT_EQ(written.size(), 10u);
    auto ino = inode_of(file);
    f.clock->advance(1000ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(inode_of(file), ino) << "only one write expected for the burst";
}

TEST(SettingsStore, DeletingAnAbsentKeyStillRewritesAndValuesRoundTrip) {
    AppFixture f;
    auto file = f.app.paths.data_dir / "settings.json";
    const std::string tricky = "two\nlines and a \"quote\" \u00e9\u263a";
    ASSERT_TRUE(f.invoke("storage_set", zx::json{{"key", "t"}, {"value", tricky}}.dump()).ok);
    // The answers carry the text as it was stored, and nothing for a key that has no value.
    EXPECT_EQ(f.invoke("storage_get", R"({"key":"t"})").value, tricky);
    EXPECT_EQ(f.invoke("storage_list", R"({"prefix":"t"})").value, zx::json::array({zx::json::array({"t", tricky})}));
    EXPECT_TRUE(f.invoke("storage_get", R"({"key":"none"})").value.is_null());
    wait_for_sleepers(f, 1);
    f.clock->advance(200ms);
    ASSERT_TRUE(wait_for_file(file));
    auto first = inode_of(file);
    EXPECT_TRUE(f.invoke("storage_delete", R"({"key":"absent"})").value.is_null());
    wait_for_sleepers(f, 1);
    f.clock->advance(200ms);
    EXPECT_TRUE(real_time_wait([&] { return inode_of(file) != first; })) << "the file was not written again";

    zx::SettingsStore reread(*f.runtime, f.app.paths.data_dir);
    ASSERT_TRUE(reread.load().ok());
    EXPECT_EQ(reread.get("t"), tricky);
}

TEST(SettingsStore, ListMatchesBytePrefixes) {
    AppFixture f;
    for (const char* k : {"ui.theme", "ui.lang", "uix", "resume.movie.1", "resumeX", "UI.other"})
        (void)f.settings->set(k, "1");
    auto keys = [&](const std::string& prefix) {
        std::set<std::string> out;
        for (auto& pair : f.invoke("storage_list", zx::json{{"prefix", prefix}}.dump()).value)
            out.insert(pair[0].get<std::string>());
        return out;
    };
    EXPECT_EQ(keys("ui."), (std::set<std::string>{"ui.theme", "ui.lang"}));
    EXPECT_EQ(keys("resume"), (std::set<std::string>{"resume.movie.1", "resumeX"}));
    EXPECT_EQ(keys("UI."), (std::set<std::string>{"UI.other"}));
    EXPECT_EQ(keys("").size(), 6u);
    EXPECT_EQ(keys("zzz").size(), 0u);
}

TEST(SettingsStore, UnreadableFileIsMovedAsideAndStoreStartsEmpty) {
    const char* bad_files[] = {"{not json", "[1,2]", R"({"a":1})"};
    for (const char* bad : bad_files) {
        AppFixture f;
        auto file = f.app.paths.data_dir / "settings.json";
        write_file(file, bad);
        auto r = f.settings->load();
        EXPECT_FALSE(r.ok()) << bad;
        EXPECT_FALSE(f.settings->get("a").has_value());
        EXPECT_FALSE(std::filesystem::exists(file));
        bool found = false;
        for (auto& e : std::filesystem::directory_iterator(f.app.paths.data_dir))
            if (e.path().filename().string().starts_with("settings.json.corrupt-")) {
                found = true;
                EXPECT_EQ(read_file(e.path()), bad);
            }
        EXPECT_TRUE(found) << bad;
    }
}

// A file the user may not read is reported and put aside like a malformed one, so that the next
// save cannot replace the settings it holds.
TEST(SettingsStore, FileWithoutReadPermissionIsReportedAndKeepsItsBytes) {
    const std::string outcome = zx::test::as_unprivileged_user([]() -> std::string {
        zx::test::TempDir dir;
        const auto file = dir / "settings.json";
        const std::string saved = R"({"theme":"dark"})";
        write_file(file, saved);
        std::filesystem::permissions(file, std::filesystem::perms::none);
        auto runtime = zx::Runtime::create(1, 1);
        zx::SettingsStore store(*runtime, dir.path());
        auto loaded = store.load();
        if (loaded.ok()) return "the unreadable file loaded";
        if (!loaded.error().starts_with("settings.json illisible (Permission denied (os error 13)), mis de côté sous "
                                        "settings.json.corrupt-"))
            return "error: " + loaded.error();
        (void)store.set("volume", "5");
        if (auto saved = store.flush(); !saved) return "flush: " + saved.error();
        std::string kept;
        for (auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename().string().starts_with("settings.json.corrupt-")) {
                std::filesystem::permissions(e.path(), std::filesystem::perms::owner_read);
                kept = read_file(e.path());
            }
        if (kept != saved) return "kept aside: '" + kept + "'";
        if (read_file(file) != "{\n  \"volume\": \"5\"\n}") return "saved: " + read_file(file);
        runtime->stop_and_join();
        return "";
    });
    EXPECT_EQ(outcome, "");
}

TEST(SettingsStore, FlushWritesAtOnceAndPendingSaveDoesNotOverwriteWithOlderState) {
    AppFixture f;
    auto file = f.app.paths.data_dir / "settings.json";
    (void)f.settings->set("a", "1");
    wait_for_sleepers(f, 1);
    ASSERT_TRUE(f.settings->flush().ok());
    EXPECT_EQ(read_file(file), "{\n  \"a\": \"1\"\n}");
    auto ino = inode_of(file);
    f.clock->advance(200ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(inode_of(file), ino);
}

// The fixture's store replaced by one with a small limit, so that the files stay small.
zx::SettingsStore& store_of_at_most(AppFixture& f, size_t max_bytes) {
    f.settings = std::make_unique<zx::SettingsStore>(*f.runtime, f.app.paths.data_dir, max_bytes);
    f.app.settings = f.settings.get();
    return *f.settings;
}

// A file larger than what `load` reads would be moved aside at the next start with every setting
// in it: the store refuses the value that would make it so, and keeps what it had.
TEST(SettingsStore, RefusesAValueThatWouldTakeTheFilePastWhatLoadReads) {
    AppFixture f;
    auto file = f.app.paths.data_dir / "settings.json";
    EXPECT_FALSE(f.settings->set("k", std::string(zx::SettingsStore::kSettingsMaxBytes, 'x')).ok());
    EXPECT_FALSE(f.settings->get("k").has_value());

    constexpr size_t kMax = 4096;
    zx::SettingsStore& store = store_of_at_most(f, kMax);
    // Escaped characters take more room in the file than in the value: 12 bytes for these 6.
    const std::string escaped = "\"\\\n\x01\u00e9";
    const std::string exact = escaped + std::string(kMax - zx::SettingsStore::render({{"k", escaped}}).size(), 'x');
    ASSERT_TRUE(store.set("k", exact).ok());

    auto refused = f.invoke("storage_set", R"({"key":"k2","value":""})");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "settings.json dépasserait 4096 octets : valeur refusée");
    EXPECT_FALSE(store.get("k2").has_value());
    EXPECT_FALSE(store.set("k", exact + "x").ok());
    EXPECT_EQ(store.get("k"), exact);

    ASSERT_TRUE(store.flush().ok());
    EXPECT_EQ(std::filesystem::file_size(file), kMax);
    // Emptied first, so that only what `load` counts is left.
    ASSERT_TRUE(store.remove("k").ok());
    ASSERT_TRUE(store.load().ok());
    EXPECT_EQ(store.get("k"), exact);
    EXPECT_FALSE(store.set("k2", "").ok()) << "the loaded file counts";

    // A replaced value counts no more, nor does a removed one.
    const std::string half(kMax / 2, 'y');
    ASSERT_TRUE(store.set("k", "small").ok());
    ASSERT_TRUE(store.set("k2", half).ok());
    EXPECT_FALSE(store.set("k3", half).ok());
    ASSERT_TRUE(store.remove("k2").ok());
    EXPECT_TRUE(store.set("k3", half).ok());
}

// A file written elsewhere without white space may load and still render past the limit: a change
// that makes it smaller is taken, one that makes it larger is not.
TEST(SettingsStore, AFileAlreadyPastTheLimitCanStillShrink) {
    AppFixture f;
    constexpr size_t kMax = 4096;
    write_file(f.app.paths.data_dir / "settings.json", "{\"k\":\"" + std::string(kMax - 8, 'x') + "\"}");
    zx::SettingsStore& store = store_of_at_most(f, kMax);
    ASSERT_TRUE(store.load().ok());
    EXPECT_FALSE(store.set("k2", "").ok());
    // One byte less is still past the limit, and taken; the byte back is not.
    EXPECT_TRUE(store.set("k", std::string(kMax - 9, 'x')).ok());
    EXPECT_FALSE(store.set("k", std::string(kMax - 8, 'x')).ok());
    EXPECT_TRUE(store.set("k", "small").ok());
    EXPECT_TRUE(store.set("k2", "").ok());
}

// A save that cannot be made (here a folder stands where the file goes, so the rename fails) is
// answered by the flush with the file and the system's reason and told, and so is every later
// failed save, however many come; the state stays failing for whoever asks, until a save works
// again: that one is told too, and a later failure is told again.
TEST(SettingsStore, EveryFailedSaveIsToldAndKeptUntilASaveWorks) {
    AppFixture f;
    const auto file = f.app.paths.data_dir / "settings.json";
    std::mutex told_lock;
    std::vector<zx::SettingsSaveState> told;
    f.settings->set_save_state_hook([&](const zx::SettingsSaveState& state) {
        std::lock_guard lock(told_lock);
        told.push_back(state);
    });
    auto told_copy = [&] {
        std::lock_guard lock(told_lock);
        return told;
    };
    EXPECT_FALSE(f.settings->save_state().failing);
    std::filesystem::create_directories(file / "in-the-way");
    (void)f.settings->set("a", "1");
    auto first = f.settings->flush();
    ASSERT_FALSE(first.ok());
    EXPECT_TRUE(first.error().starts_with(zx::path_display(file) + " : Rename ")) << first.error();
    EXPECT_NE(first.error().find("(os error 21)"), std::string::npos) << first.error();
    // The delayed save of the next change fails too, and is told as well (the first change's
    // delayed save sleeps beside it, and skips: the flush made it old).
    (void)f.settings->set("b", "2");
    wait_for_sleepers(f, 2);
    f.clock->advance(200ms);
    ASSERT_TRUE(real_time_wait([&] { return told_copy().size() >= 2; }));
    EXPECT_FALSE(f.settings->flush().ok());
    auto failures = told_copy();
    ASSERT_EQ(failures.size(), 3u);
    for (size_t i = 0; i < failures.size(); ++i) {
        EXPECT_TRUE(failures[i].failing);
        EXPECT_EQ(failures[i].file, zx::path_display(file));
        EXPECT_TRUE(failures[i].reason.starts_with("Rename ") && failures[i].reason.ends_with("(os error 21)"))
            << failures[i].reason;
        EXPECT_EQ(failures[i].seq, i + 1) << "each state told is newer than the one before";
    }
    const auto asked = f.settings->save_state();
    EXPECT_EQ(std::tuple(asked.seq, asked.failing, asked.file, asked.reason),
              std::tuple(uint64_t{3}, true, zx::path_display(file), failures[2].reason))
        << "a page that loads now learns the failure";
    EXPECT_EQ(f.invoke("storage_save_state").value, zx::settings_save_state_json(asked));
    EXPECT_EQ(f.settings->get("a"), "1") << "the map stays in memory";

    std::filesystem::remove_all(file);
    (void)f.settings->set("c", "3");
    // The change's delayed save is the only one left: the clock goes on until it has run.
    for (int i = 0; i < 1000 && !std::filesystem::exists(file); ++i) {
        f.clock->advance(200ms);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(wait_for_file(file));
    EXPECT_TRUE(real_time_wait([&] { return !f.settings->save_state().failing; }));
    auto written = zx::json::parse(read_file(file));
    EXPECT_EQ(written.size(), 3u);
    EXPECT_EQ(std::tuple(written.value("a", ""), written.value("b", ""), written.value("c", "")),
              std::tuple("1", "2", "3"))
        << "every change kept in memory is written";
    auto cleared = told_copy();
    ASSERT_EQ(cleared.size(), 4u);
    EXPECT_EQ(std::tuple(cleared[3].seq, cleared[3].failing, cleared[3].file), std::tuple(uint64_t{4}, false, ""));
    EXPECT_FALSE(f.settings->save_state().failing);
    ASSERT_TRUE(f.settings->flush().ok());
    EXPECT_EQ(told_copy().size(), 4u) << "saves that work after a working one tell nothing";

    std::filesystem::remove(file);
    std::filesystem::create_directories(file / "in-the-way");
    EXPECT_FALSE(f.settings->flush().ok());
    EXPECT_EQ(told_copy().size(), 5u) << "a failure after a save that worked is told again";
}

// A batch of changes is made whole or not at all, and answers what puts it back.
TEST(SettingsStore, ApplyMakesEveryChangeOrNoneAndAnswersItsUndo) {
    AppFixture f;
    zx::SettingsStore& store = store_of_at_most(f, 200);
    ASSERT_TRUE(store.set("keep", "k").ok());
    ASSERT_TRUE(store.set("old", "o").ok());
    const std::vector<zx::SettingsStore::Change> changes{
        {"old", std::nullopt}, {"new", "n"}, {"keep", "first"}, {"keep", "second"}};
    auto before = store.apply(changes);
    ASSERT_TRUE(before.ok()) << before.error();
    EXPECT_EQ(store.get("keep"), "second");
    EXPECT_EQ(store.get("new"), "n");
    EXPECT_FALSE(store.get("old").has_value());
    ASSERT_TRUE(store.apply(*before, false).ok());
    EXPECT_EQ(store.get("keep"), "k") << "a key changed twice gets its first value back";
    EXPECT_EQ(store.get("old"), "o");
    EXPECT_FALSE(store.get("new").has_value());

    // The last change passes the limit: none is made.
    auto refused = store.apply({{"old", std::nullopt}, {"big", std::string(190, 'x')}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "settings.json dépasserait 200 octets : valeur refusée");
    EXPECT_EQ(store.get("old"), "o");
    EXPECT_FALSE(store.get("big").has_value());
}
