#pragma once
// The episodes the user has watched, by series, kept in "watched.json" in the data folder:
// {"version": 1, "episodes": {series id: [episode id, ...]}}, every id a text. Local to this
// computer: never synchronised, never in the profile file.
//
// Reading takes no lock: the file is only ever replaced whole (`storage_write_atomic`), so a
// reader sees the state before or after a change, never half of one. The changing commands
// hold one process-wide lock from their read to the end of their write, so two overlapping
// changes never drop each other.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zx {

class CommandTable;

inline constexpr std::string_view kWatchedFileName = "watched.json";
// The largest file read: far above a lifetime of marks, small enough to never swell the program.
inline constexpr size_t kWatchedMaxBytes = size_t{16} << 20;
inline constexpr size_t kWatchedIdMaxBytes = 64;
inline constexpr size_t kWatchedMaxSeries = 10000;
inline constexpr size_t kWatchedMaxEpisodesPerSeries = 5000;
inline constexpr size_t kWatchedMaxBulk = 5000;

struct WatchedData {
    uint32_t version = 1;
    std::map<std::string, std::set<std::string>> episodes;  // series id -> episode ids
    bool operator==(const WatchedData&) const = default;
};

// The stored marks. A missing, unreadable or malformed file gives the empty store of version 1;
// never fails. Entries of a malformed shape inside an otherwise valid file (an id that is not a
// text, a series whose value is not a list) are skipped.
WatchedData watched_load(const std::filesystem::path& data_dir);

// Nothing, or "{name} vide" / "{name} trop long ({len} > 64)" (length in bytes).
Result<void> watched_check_id(std::string_view name, std::string_view id);

// The pretty text of the file: "version" then "episodes", ids in order, no final newline.
std::string watched_serialize(const WatchedData& data);

// Writes the whole store through `storage_write_atomic`, creating the data folder. A store whose
// text would pass `kWatchedMaxBytes` is refused ("watched.json dépasserait 16777216 octets :
// modification refusée") and nothing is written.
Result<void> watched_save(const std::filesystem::path& data_dir, const WatchedData& data);

// The changes of the commands, each one read-change-write under the process-wide lock. A file
// that exists but does not read is moved aside ("watched.json.corrupt-<secs>", with a line on
// the standard error stream) before the first save replaces it; a refused change writes nothing.
Result<void> watched_set_episode(const std::filesystem::path& data_dir, const std::string& series_id,
                                 const std::string& episode_id, bool watched, int64_t now_secs);
Result<void> watched_set_bulk(const std::filesystem::path& data_dir, const std::string& series_id,
                              const std::vector<std::string>& episode_ids, bool watched, int64_t now_secs);
Result<void> watched_clear_series(const std::filesystem::path& data_dir, const std::string& series_id,
                                  int64_t now_secs);

// watched_get_all, watched_set_episode, watched_set_bulk, watched_clear_series: tasks; the file
// work runs on the blocking pool.
void register_watched_commands(CommandTable& table);

}  // namespace zx
