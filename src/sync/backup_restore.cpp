#include "sync/backup_restore.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <iostream>
#include <system_error>

#include "categories/limits.h"
#include "util/atomic_write.h"
#include "util/json.h"
#include "util/state_file.h"

namespace zx {

namespace fs = std::filesystem;

namespace {

// The journal holds a few words; anything larger was not written by a restore.
constexpr size_t kJournalMaxBytes = 4096;
constexpr int kJournalVersion = 1;

// What the restore did with the category file before its first write: kept under its second name,
// absent (so that putting back removes the one the restore made), or left alone.
constexpr std::string_view kCategoriesKept = "kept";
constexpr std::string_view kCategoriesAbsent = "absent";
constexpr std::string_view kCategoriesUntouched = "untouched";

std::string errno_text(int err) { return std::system_category().message(err) + fmt::format(" (os error {})", err); }

fs::path kept_path(const fs::path& file) {
    return file.parent_path() / (file.filename().string() + std::string(kBeforeRestoreSuffix));
}

fs::path journal_path(const fs::path& dir) { return dir / kBackupRestoreJournal; }

// A rename or removal lasts once the folder's entry reaches the disk.
void sync_folder(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

Result<void> remove_if_there(const fs::path& file) {
    if (::unlink(file.c_str()) == 0 || errno == ENOENT) return {};
    return make_error(fmt::format("{} : {}", path_display(file), errno_text(errno)));
}

// Gives `file` a second name for its present bytes: a hard link takes no room and no time; where the
// file system has none, a copy read under the store's own limit.
Result<void> keep(const fs::path& file, size_t max_bytes) {
    const fs::path kept = kept_path(file);
    if (::link(file.c_str(), kept.c_str()) == 0) return {};
    StateFileText text = state_file_read(file, max_bytes);
    if (text.status != StateFileStatus::Read)
        return make_error(state_file_problem(
            file, text.status, text.status == StateFileStatus::Missing ? "absent" : std::string_view(text.error)));
    return storage_write_atomic(kept, text.text);
}

// The state a restore leaves when it is over, done or undone: no journal, then no kept file.
Result<void> drop_journal(const fs::path& dir, const fs::path& settings_file, const fs::path& categories_file) {
    ZX_TRY_VOID(remove_if_there(journal_path(dir)));
    sync_folder(dir);
    (void)remove_if_there(kept_path(settings_file));
    (void)remove_if_there(kept_path(categories_file));
    return {};
}

// Puts the files kept before the restore back in place (a rename: it needs no room on the disk),
// then drops the journal. On failure the journal stays, for the next start to try again.
Result<void> put_back(const fs::path& dir, const fs::path& settings_file, const fs::path& categories_file,
                      std::string_view categories_state) {
    auto restore = [](const fs::path& file) -> Result<void> {
        const fs::path kept = kept_path(file);
        if (::rename(kept.c_str(), file.c_str()) == 0 || errno == ENOENT) return {};
        return make_error(fmt::format("{} : {}", path_display(file), errno_text(errno)));
    };
    ZX_TRY_VOID(restore(settings_file));
    if (categories_state == kCategoriesKept) ZX_TRY_VOID(restore(categories_file));
    if (categories_state == kCategoriesAbsent) ZX_TRY_VOID(remove_if_there(categories_file));
    sync_folder(dir);
    return drop_journal(dir, settings_file, categories_file);
}

}  // namespace

Result<void> backup_restore(SettingsStore& settings, const CategoriesFolder& categories,
                            const BackupRestoreRequest& request, const BackupRestoreStop& stop) {
    auto stopped = [&stop](BackupRestoreStep step) { return stop && stop(step); };
    // A document its store would refuse is refused before anything is touched.
    if (request.categories) ZX_TRY_VOID(categories_check_document(*request.categories));
    const fs::path settings_file = ZX_TRY(settings.path());
    const fs::path categories_file = ZX_TRY(categories_file_path(categories.data_dir));
    const fs::path dir = settings_file.parent_path();

    // The settings file first holds what the user has in memory, so that the kept file is what to put
    // back; a settings file that cannot be written refuses the restore here, before any change.
    ZX_TRY_VOID(settings.flush());

    // Leftovers of an earlier restore are not this one's to keep.
    ZX_TRY_VOID(remove_if_there(kept_path(settings_file)));
    ZX_TRY_VOID(remove_if_there(kept_path(categories_file)));
    std::string_view categories_state = kCategoriesUntouched;
    auto begin = [&]() -> Result<void> {
        ZX_TRY_VOID(keep(settings_file, SettingsStore::kSettingsMaxBytes));
        if (request.categories) {
            std::error_code ec;
            const bool there = fs::exists(fs::symlink_status(categories_file, ec));
            if (there) ZX_TRY_VOID(keep(categories_file, categories.max_bytes));
            categories_state = there ? kCategoriesKept : kCategoriesAbsent;
        }
        // Written last: a journal names only files that are kept.
        const json journal{{"version", kJournalVersion}, {"categories", categories_state}};
        return storage_write_atomic(journal_path(dir), journal.dump());
    };
    if (auto begun = begin(); !begun) {
        (void)remove_if_there(journal_path(dir));
        (void)remove_if_there(kept_path(settings_file));
        (void)remove_if_there(kept_path(categories_file));
        return begun;
    }
    if (stopped(BackupRestoreStep::Kept)) return make_error("restauration interrompue");

    // From here a refusal puts back the memory and the files as they were.
    std::optional<std::vector<SettingsStore::Change>> before;
    auto undo = [&](std::string error) -> Result<void> {
        if (before) (void)settings.apply(*before, false);
        if (auto back = put_back(dir, settings_file, categories_file, categories_state); !back) {
            std::cerr << "[backup] restauration refusée, fichiers non remis en place (" << back.error()
                      << ") : ils le seront au prochain démarrage" << std::endl;
        }
        return make_error(std::move(error));
    };
    auto applied = settings.apply(request.settings);
    if (!applied) return undo(applied.error());
    before = std::move(applied.value());
    if (auto written = settings.flush(); !written) return undo(written.error());
    if (stopped(BackupRestoreStep::SettingsWritten)) return make_error("restauration interrompue");

    if (request.categories) {
        auto replace = [&request](CategoriesData& stored) -> Result<bool> {
            stored = *request.categories;
            categories_drop_protected_lists(stored);
            return true;
        };
        if (auto replaced = categories_update(categories, replace); !replaced) return undo(replaced.error());
    }
    if (stopped(BackupRestoreStep::CategoriesWritten)) return make_error("restauration interrompue");

    // Both files hold the backup. A journal that cannot be removed would undo a finished restore at
    // the next start, which then says so: the user is told either way.
    if (auto done = drop_journal(dir, settings_file, categories_file); !done)
        std::cerr << "[backup] journal de restauration non supprimé : " << done.error() << std::endl;
    return {};
}

std::optional<BackupRestoreRecovery> backup_restore_recover(const fs::path& data_dir) {
    const fs::path settings_file = data_dir / "settings.json";
    const fs::path categories_file = data_dir / kCategoriesFileName;
    StateFileJson journal = state_file_read_json(journal_path(data_dir), kJournalMaxBytes);
    if (journal.status == StateFileStatus::Missing) {
        // A restore that stopped before its journal changed nothing; one that ended dropped its journal
        // first. Either way the kept files are only leftovers.
        (void)remove_if_there(kept_path(settings_file));
        (void)remove_if_there(kept_path(categories_file));
        return std::nullopt;
    }
    // A journal that cannot be read still says that a restore was cut short: what was kept is put back,
    // and a category file is only removed when the journal says the restore made it.
    std::string categories_state(kCategoriesKept);
    if (journal.status == StateFileStatus::Read && !journal.doc.value.is_object()) {
        journal.status = StateFileStatus::Invalid;
        journal.error = "ce n'est pas un objet JSON";
    }
    if (journal.status == StateFileStatus::Read) {
        const auto& doc = journal.doc.value;
        if (auto it = doc.find("categories"); it != doc.end() && it->is_string()) {
            const auto& state = it->get_ref<const std::string&>();
            if (state == kCategoriesAbsent || state == kCategoriesUntouched) categories_state = state;
        }
    } else {
        std::cerr << "[backup] " << state_file_problem(journal_path(data_dir), journal.status, journal.error)
                  << " : les fichiers gardés sont remis en place" << std::endl;
    }
    BackupRestoreRecovery out;
    if (auto back = put_back(data_dir, settings_file, categories_file, categories_state); !back) {
        out.error = back.error();
        std::cerr << "[backup] restauration interrompue, données non remises en place : " << out.error << std::endl;
    } else {
        out.put_back = true;
        std::cerr << "[backup] restauration interrompue : données remises comme avant" << std::endl;
    }
    return out;
}

}  // namespace zx
