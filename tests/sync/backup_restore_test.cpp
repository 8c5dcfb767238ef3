// The restore of a backup as one step of the back end: refused with every store as it was, byte for
// byte, whichever write fails; cut short at any point, the next start puts the user's data back and
// says so; finished, the backup's whole.
#include "sync/backup_restore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "support/app_fixture.h"
#include "util/atomic_write.h"

namespace fs = std::filesystem;
using zx::test::read_file;
using zx::test::write_file;

namespace {

// Writes past `bytes` fail for this process as they fail on a full disk, until the object goes; the
// signal the system sends with such a failure is ignored, so that the write answers the error.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit{bytes, m_old.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &m_old); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs sorted(Pairs pairs) {
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

zx::CategoriesData categories_named(const std::string& list, const std::string& renamed, size_t items = 0) {
    zx::CategoriesData data;
    data.live["3"] = zx::CategoryOverride{false, renamed};
    zx::LiveList l;
    l.id = 1;
    l.name = list;
    for (size_t i = 0; i < items; ++i) {
        zx::LiveListItem item;
        item.stream_id = i + 1;
        item.name = "Chaîne numéro " + std::to_string(i + 1);
        l.items.push_back(std::move(item));
    }
    data.live_lists.push_back(std::move(l));
    return data;
}

// The user's data on disk and in memory: favourites, two positions, a live list "Mine" and a renamed
// category; and a backup that brings other favourites, history and positions, and its own categories.
struct Restore {
    zx::test::AppFixture f;
    zx::CategoriesFolder folder{f.app.paths.data_dir, *f.clock};
    fs::path settings_file = f.app.paths.data_dir / "settings.json";
    fs::path categories_file = f.app.paths.data_dir / "categories.json";
    Pairs user_settings;
    std::string settings_bytes;
    std::string categories_bytes;

    Restore() {
        auto& s = *f.settings;
        (void)s.set("ui.lang", "fr");
        (void)s.set("favorites.entries", R"([{"kind":"movie","id":1,"title":"Mine"}])");
        (void)s.set("resume.movie.1", R"({"position":10,"duration":100})");
        (void)s.set("resume.movie.2", R"({"position":20,"duration":200})");
        EXPECT_TRUE(s.flush().ok());
        EXPECT_TRUE(zx::categories_save(folder, categories_named("Mine", "Renamed")).ok());
        user_settings = sorted(s.list(""));
        settings_bytes = read_file(settings_file);
        categories_bytes = read_file(categories_file);
    }

    // `history_bytes` sizes the history, `items` the backup's live list.
    static zx::BackupRestoreRequest backup(size_t history_bytes = 10, size_t items = 0) {
        zx::BackupRestoreRequest r;
        r.settings = {{"resume.movie.1", std::nullopt},
                      {"resume.movie.2", std::nullopt},
                      {"favorites.entries", R"([{"kind":"movie","id":7,"title":"Backup"}])"},
                      {"history.entries", std::string(history_bytes, 'h')},
                      {"resume.movie.7", R"({"position":70,"duration":700})"}};
        r.categories = categories_named("Backup", "", items);
        return r;
    }

    bool leftovers() const {
        for (const auto& e : fs::directory_iterator(f.app.paths.data_dir)) {
            const std::string name = e.path().filename().string();
            if (name == zx::kBackupRestoreJournal || name.ends_with(zx::kBeforeRestoreSuffix)) return true;
        }
        return false;
    }

    // What the next start reads, after it has put back what a restore cut short left.
    Pairs next_start_settings() const {
        auto runtime = zx::Runtime::create(1, 1);
        zx::SettingsStore store(*runtime, f.app.paths.data_dir);
        EXPECT_TRUE(store.load().ok());
        auto out = sorted(store.list(""));
        runtime->stop_and_join();
        return out;
    }
    std::string next_start_list_name() const {
        auto doc = zx::categories_load(folder);
        return doc.live_lists.empty() ? "" : doc.live_lists[0].name;
    }
};

}  // namespace

TEST(BackupRestore, ARefusedRestoreLeavesBothStoresAsTheyWere) {
    struct Case {
        const char* name;
        size_t history_bytes;
        size_t items;
        rlim_t file_limit;  // 0: none
        const char* error_has;
    };
    const Case cases[] = {
        // The settings file cannot be written whole: it is written before the categories.
        {"settings file on a full disk", 20000, 0, 8192, "settings.json : "},
        // The settings file is written, the category file is not: the settings are put back.
        {"category file on a full disk", 10, 400, 8192, "(os error 27)"},
        // The settings store refuses the change before anything is written.
        {"settings change past the store's limit", zx::SettingsStore::kSettingsMaxBytes, 0, 0,
         "settings.json dépasserait"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restore r;
        std::optional<FileSizeLimit> full;
        if (c.file_limit) full.emplace(c.file_limit);
        auto restored = zx::backup_restore(*r.f.settings, r.folder, Restore::backup(c.history_bytes, c.items));
        full.reset();
        ASSERT_FALSE(restored.ok());
        EXPECT_NE(restored.error().find(c.error_has), std::string::npos) << restored.error();
        EXPECT_EQ(sorted(r.f.settings->list("")), r.user_settings) << "in memory";
        EXPECT_EQ(read_file(r.settings_file), r.settings_bytes);
        EXPECT_EQ(read_file(r.categories_file), r.categories_bytes);
        EXPECT_FALSE(r.leftovers());
        EXPECT_FALSE(zx::backup_restore_recover(r.f.app.paths.data_dir).has_value()) << "nothing to put back";
        // A settings write that failed is told; the save of the put back settings that follows
        // works, and takes the warning down.
        EXPECT_EQ(r.f.settings->save_state().failing, c.file_limit != 0 && c.items == 0);
        for (int i = 0; i < 1000 && r.f.settings->save_state().failing; ++i) {
            r.f.clock->advance(zx::SettingsStore::kSaveDelay);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_FALSE(r.f.settings->save_state().failing);
    }
    // The file system error of a full disk reaches the message whole.
    {
        Restore r;
        FileSizeLimit full(8192);
        auto restored = zx::backup_restore(*r.f.settings, r.folder, Restore::backup(20000));
        ASSERT_FALSE(restored.ok());
        EXPECT_TRUE(restored.error().starts_with(zx::path_display(r.settings_file) + " : ")) << restored.error();
        EXPECT_NE(restored.error().find("File too large (os error 27)"), std::string::npos) << restored.error();
    }
    // A category document its store refuses touches nothing.
    {
        Restore r;
        auto request = Restore::backup();
        request.categories->live["3"].custom_name = std::string(600, 'x');
        ASSERT_FALSE(zx::backup_restore(*r.f.settings, r.folder, request).ok());
        EXPECT_EQ(sorted(r.f.settings->list("")), r.user_settings);
        EXPECT_EQ(read_file(r.categories_file), r.categories_bytes);
        EXPECT_FALSE(r.leftovers());
    }
}

TEST(BackupRestore, ARestoreCutShortGivesTheOldDataAtTheNextStartAndSaysSo) {
    using Step = zx::BackupRestoreStep;
    for (Step step : {Step::Kept, Step::SettingsWritten, Step::CategoriesWritten}) {
        SCOPED_TRACE(static_cast<int>(step));
        Restore r;
        auto stopped =
            zx::backup_restore(*r.f.settings, r.folder, Restore::backup(), [step](Step at) { return at == step; });
        ASSERT_FALSE(stopped.ok());
        auto recovered = zx::backup_restore_recover(r.f.app.paths.data_dir);
        ASSERT_TRUE(recovered.has_value());
        EXPECT_TRUE(recovered->put_back) << recovered->error;
        EXPECT_EQ(r.next_start_settings(), r.user_settings);
        EXPECT_EQ(r.next_start_list_name(), "Mine");
        EXPECT_EQ(read_file(r.categories_file), r.categories_bytes);
        EXPECT_FALSE(r.leftovers());
        EXPECT_FALSE(zx::backup_restore_recover(r.f.app.paths.data_dir).has_value()) << "told once";
    }
    // Finished, the restore is the backup's whole, and nothing is put back at the next start.
    Restore r;
    ASSERT_TRUE(zx::backup_restore(*r.f.settings, r.folder, Restore::backup()).ok());
    EXPECT_FALSE(r.leftovers());
    EXPECT_FALSE(zx::backup_restore_recover(r.f.app.paths.data_dir).has_value());
    const Pairs backup_settings{{"favorites.entries", R"([{"kind":"movie","id":7,"title":"Backup"}])"},
                                {"history.entries", "hhhhhhhhhh"},
                                {"resume.movie.7", R"({"position":70,"duration":700})"},
                                {"ui.lang", "fr"}};
    EXPECT_EQ(r.next_start_settings(), backup_settings);
    EXPECT_EQ(r.next_start_list_name(), "Backup");
}

TEST(BackupRestore, TheNextStartPutsBackWhatWasKeptWhateverTheJournalSays) {
    struct Case {
        const char* name;
        std::optional<std::string> journal;  // none: no journal
        bool categories_before;              // whether the user had a category file
        bool told;
        const char* list_after;  // the live list the next start reads
    };
    const Case cases[] = {
        // Stopped before the journal was written, or after it was removed: the kept files are leftovers.
        {"no journal", std::nullopt, true, false, "Backup"},
        {"a journal that does not read", std::string("{oops"), true, true, "Mine"},
        {"a journal that is not an object", std::string("[1]"), true, true, "Mine"},
        // The user had no category file: the one the restore made goes.
        {"no category file before", std::string(R"({"version":1,"categories":"absent"})"), false, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restore r;
        if (!c.categories_before) fs::remove(r.categories_file);
        // The disk as a restore leaves it once both files are written, before it drops its journal.
        fs::copy_file(r.settings_file, r.f.app.paths.data_dir / "settings.json.before-restore");
        if (c.categories_before)
            fs::copy_file(r.categories_file, r.f.app.paths.data_dir / "categories.json.before-restore");
        ASSERT_TRUE(r.f.settings->set("favorites.entries", "[]").ok());
        ASSERT_TRUE(r.f.settings->flush().ok());
        ASSERT_TRUE(zx::categories_save(r.folder, categories_named("Backup", "")).ok());
        if (c.journal) write_file(r.f.app.paths.data_dir / "backup-restore.json", *c.journal);

        auto recovered = zx::backup_restore_recover(r.f.app.paths.data_dir);
        EXPECT_EQ(recovered.has_value(), c.told);
        if (recovered) {
            EXPECT_TRUE(recovered->put_back) << recovered->error;
        }
        EXPECT_EQ(r.next_start_list_name(), c.list_after);
        EXPECT_EQ(r.next_start_settings() == r.user_settings, c.told);
        EXPECT_FALSE(r.leftovers());
    }
    // Files that cannot be put back (a folder stands in the settings file's place) are said, and the
    // journal stays for the next start.
    Restore r;
    fs::rename(r.settings_file, r.f.app.paths.data_dir / "settings.json.before-restore");
    fs::create_directories(r.settings_file / "in-the-way");
    write_file(r.f.app.paths.data_dir / "backup-restore.json", R"({"version":1,"categories":"untouched"})");
    auto recovered = zx::backup_restore_recover(r.f.app.paths.data_dir);
    ASSERT_TRUE(recovered.has_value());
    EXPECT_FALSE(recovered->put_back);
    EXPECT_NE(recovered->error.find("settings.json : "), std::string::npos) << recovered->error;
    EXPECT_TRUE(fs::exists(r.f.app.paths.data_dir / "backup-restore.json"));
    fs::remove_all(r.settings_file);
    recovered = zx::backup_restore_recover(r.f.app.paths.data_dir);
    ASSERT_TRUE(recovered.has_value());
    EXPECT_TRUE(recovered->put_back) << recovered->error;
    EXPECT_EQ(r.next_start_settings(), r.user_settings);
    EXPECT_FALSE(r.leftovers());
}
