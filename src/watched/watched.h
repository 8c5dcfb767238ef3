#pragma once
// The episodes the user has watched, by series, kept in "watched.json" in the data folder:
// {"version": 1, "episodes": {series id: [episode id, ...]}}, every id a text.
//
// Reading takes no lock: the file is only ever replaced whole (`storage_write_atomic`), so a
// reader sees the state before or after a change, never half of one.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace zx {

inline constexpr std::string_view kWatchedFileName = "watched.json";
// The largest file read: far above a lifetime of marks, small enough to never swell the program.
inline constexpr size_t kWatchedMaxBytes = size_t{16} << 20;

struct WatchedData {
    uint32_t version = 1;
    std::map<std::string, std::set<std::string>> episodes;  // series id -> episode ids
    bool operator==(const WatchedData&) const = default;
};

// The stored marks. A missing, unreadable or malformed file gives the empty store of version 1;
// never fails. Entries of a malformed shape inside an otherwise valid file (an id that is not a
// text, a series whose value is not a list) are skipped.
WatchedData watched_load(const std::filesystem::path& data_dir);

}  // namespace zx
