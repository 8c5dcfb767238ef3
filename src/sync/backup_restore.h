#pragma once
// The restore of the pages' backup file as one step of the back end. A restore changes two files,
// "settings.json" (favourites, history, reminders, resume positions, preferences) and
// "categories.json"; a process that stops between them, or during them, must leave the user's data
// as it was, or the backup's whole, or say so at the next start. Before the first write the two files
// are kept as they are on disk (a second name for the same bytes, "<file>.before-restore", then a
// journal "backup-restore.json" that says a restore is under way); the journal goes once both files
// hold the backup, or once a refused restore is undone. A journal found at start means the restore
// did not finish: the kept files are put back before the stores are read, and the pages say so.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "categories/categories.h"
#include "storage/settings_store.h"
#include "util/result.h"

namespace zx {

inline constexpr std::string_view kBackupRestoreJournal = "backup-restore.json";
inline constexpr std::string_view kBeforeRestoreSuffix = ".before-restore";
// The settings key under which setup leaves the outcome of an interrupted restore for the pages:
// {"putBack": bool, "error": text, "folder": text}; the pages delete it once they have told it.
inline constexpr std::string_view kBackupInterruptedKey = "backup.restore_interrupted";

struct BackupRestoreRequest {
    // Settings changes in order: a key and its new value, or no value to remove the key.
    std::vector<SettingsStore::Change> settings;
    // The category document that replaces the stored one; none leaves it alone.
    std::optional<CategoriesData> categories;
};

// The points a restore passes, for tests that stop it there as a killed process would stop.
enum class BackupRestoreStep { Kept, SettingsWritten, CategoriesWritten };
using BackupRestoreStop = std::function<bool(BackupRestoreStep)>;

// Makes the whole restore, or refuses it with every store as it was: a category document its store
// would refuse, a settings change the store refuses, a file that cannot be kept or written (the
// error names the file and the system's reason). `stop` answering true leaves everything as it is
// at that point and answers an error, as if the process had been killed there.
Result<void> backup_restore(SettingsStore& settings, const CategoriesFolder& categories,
                            const BackupRestoreRequest& request, const BackupRestoreStop& stop = {});

struct BackupRestoreRecovery {
    bool put_back = false;  // the files are as before the restore
    std::string error;      // why they could not be put back; the journal stays for the next start
};

// Run at start before any store is read: when the journal is there, puts back the files kept before
// the restore and removes the journal; leftovers of a restore that never started or that finished
// are removed. Nothing when no restore was cut short.
std::optional<BackupRestoreRecovery> backup_restore_recover(const std::filesystem::path& data_dir);

}  // namespace zx
