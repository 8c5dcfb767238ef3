#pragma once
// The recordings folder "Recordings" and its index "recordings.json", both in the data folder:
// file names, the index document and every change of it, and the folder's listing. The
// player's own recording and the background jobs both add to it through these functions.
//
// The index lives only in its file. Every change loads it, changes it and writes it back whole,
// under one exclusive lock on ".recordings.json.lock" beside it (a `flock`, which also orders
// threads of this process, each of which opens the lock file on its own), so that two changes
// at the same time never lose one another. The calls block: run them on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace zx {

inline constexpr const char* kRecordingsIndexName = "recordings.json";
inline constexpr std::string_view kIndexUnusablePrefix = "Index des enregistrements inutilisable : ";
// Longest file name (bytes) of a recording: every name the program makes fits, with room under
// the file system's 255 bytes.
inline constexpr size_t kRecordingFileNameMax = 240;
// Shown beside the disk usage; enforced nowhere.
inline constexpr uint64_t kRecordingsQuotaBytes = 53687091200ULL;

struct RecordingSession {
    std::string id;
    std::optional<int64_t> stream_id;
    std::string channel_name;
    int64_t started_at = 0;
    double duration_secs = 0;
    std::string file_name;
    uint64_t size_bytes = 0;
};

struct RecordingsData {
    uint32_t version = 1;
    std::vector<RecordingSession> sessions;
};

struct RecordingsDiskUsage {
    uint64_t total_bytes = 0;
    uint64_t count = 0;
};

// {id, streamId, channelName, startedAt, durationSecs, fileName, sizeBytes}
json recording_session_json(const RecordingSession& session);
// {totalBytes, count, quotaBytes}
json recordings_disk_usage_json(const RecordingsDiskUsage& usage);

// "<data>/Recordings", made (0700) with its parents on every call.
Result<std::filesystem::path> recordings_dir(const std::filesystem::path& data_dir);

// The cleaned channel name, "_", the seconds, "-<n>" when `n` is 2 or more, and ".ts". Letters
// (Unicode Alphabetic) and numbers (Nd, Nl, No) of any script, space, "-" and "_" stay; any
// other character becomes "_"; the ends are trimmed; at most 200 characters, cut further on a
// character boundary so that the whole name is at most `kRecordingFileNameMax` bytes; "Chaine"
// when nothing is left.
std::string recordings_session_file_name(std::string_view channel_name, int64_t unix_secs, unsigned n = 1);

// 1 to 240 bytes, no "/", no "\", no "..".
bool recordings_is_safe_file_name(std::string_view name);

// "<data>/recordings.json"; the data folder is made when missing.
Result<std::filesystem::path> recordings_index_path(const std::filesystem::path& data_dir);

// The index as stored. A missing or unreadable file reads as an empty index; an entry that does
// not read is left out and the others kept.
RecordingsData recordings_index_load(const std::filesystem::path& data_dir);

// Writes the whole index (two-space indentation) through the atomic replace; an index that its
// reader would refuse for its size is not written ("recordings.json dépasserait 16777216 octets :
// modification refusée").
Result<void> recordings_index_save(const std::filesystem::path& data_dir, const RecordingsData& data);

// One change of the index under its lock. `change` answers whether the index is to be written.
// Before an index that did not read whole (a file that is not JSON, an entry left out) is
// replaced, it is copied aside as "recordings.json.unreadable-<seconds>"; when that copy fails
// nothing is written and the copy's error is the answer. An index that cannot be read at all (a
// folder or a FIFO in its place, a file refused or too large) is left as it stands: the change
// is refused with `kIndexUnusablePrefix` and what is wrong with it.
Result<void> recordings_index_update(const std::filesystem::path& data_dir,
                                     const std::function<Result<bool>(RecordingsData&)>& change);

// Adds `session` at the end, unless an entry has its id.
Result<void> recordings_append_session(const std::filesystem::path& data_dir, const RecordingSession& session);

// Where a new recording goes: its id and its file, which exists (empty, mode 0600) from here on.
struct RecordingSlot {
    std::string id;
    std::string file_name;
    std::filesystem::path path;
};

// Reserves the id and file of a recording that starts at `unix_secs`: the first of
// "<prefix><secs>", "<prefix><secs>-2", "<prefix><secs>-3", ... that no index entry holds, that
// `taken` does not claim, and whose file name (`recordings_session_file_name` with the same
// number) no file of the folder has; its file is created before the index lock is released, so
// two starts in one second never share an id or a file. Fails with `recordings_dir`'s messages or
// "Création fichier : {}".
Result<RecordingSlot> recordings_reserve(const std::filesystem::path& data_dir, std::string_view prefix,
                                         std::string_view channel_name, int64_t unix_secs,
                                         const std::function<bool(const std::string& id)>& taken = {});

// What keeps the index from being read and written. A missing or damaged file has none: it is
// made or replaced.
struct RecordingsIndexProblem {
    std::string kind;    // "folder", "special" (a FIFO, a socket, a device), "too_large" or "unreadable"
    std::string reason;  // the reader's reason ("Permission denied (os error 13)", ...)
    std::string text;    // "recordings.json illisible (<reason>)"
};
std::optional<RecordingsIndexProblem> recordings_index_problem(const std::filesystem::path& data_dir);

// The entries whose file exists, sizes brought up to date, newest first (equal starts keep their
// order); the index is written back when an entry was dropped or a size changed. A recording file
// of the folder that no entry holds ("<name>_<secs>[-<n>].ts", not empty, untouched for a minute,
// and not named by `in_progress`, which tells the files still being written) joins the index with
// its file name as id; while the index cannot be written such files are listed all the same.
Result<std::vector<RecordingSession>> recordings_list(
    const std::filesystem::path& data_dir, const std::function<bool(const std::string& file_name)>& in_progress = {});

// Removes the entries of `id` and the file of the last one (when its name is safe); the index is
// written back even when nothing was removed.
Result<void> recordings_delete(const std::filesystem::path& data_dir, std::string_view id);

// The file of the first entry of `id`, or, for an id that no entry holds, the recording file of
// that name that the list showed while the index could not be written.
Result<std::filesystem::path> recordings_get_path(const std::filesystem::path& data_dir, std::string_view id);

// Regular files directly in the folder, whatever their name.
Result<RecordingsDiskUsage> recordings_disk_usage(const std::filesystem::path& data_dir);

}  // namespace zx
