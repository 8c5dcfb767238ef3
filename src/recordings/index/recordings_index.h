#pragma once
// The recordings folder and its index "recordings.json": the folder, the file names and adding a
// finished recording, as the player's own recording uses them.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace zx {

inline constexpr const char* kRecordingsIndexName = "recordings.json";

struct RecordingSession {
    std::string id;
    std::optional<int64_t> stream_id;
    std::string channel_name;
    int64_t started_at = 0;
    std::optional<double> duration_secs;  // none when not finite
    std::string file_name;
    uint64_t size_bytes = 0;
};

json recording_session_json(const RecordingSession& session);

// "<data>/Recordings", made (0700) when missing.
Result<std::filesystem::path> recordings_dir(const std::filesystem::path& data_dir);

// The cleaned channel name, "_", the seconds and ".ts": letters and digits of any script, space,
// "-" and "_" stay, anything else becomes "_"; trimmed, at most 200 characters, "Chaine" when
// empty; the whole name fits the file system's 255 bytes, cut on a character boundary.
std::string recordings_session_file_name(std::string_view channel_name, int64_t unix_secs);

// The index, written whole through an atomic replace. One lock covers the read and the write,
// so that two recordings finishing together are both kept.
class RecordingsIndex {
public:
    explicit RecordingsIndex(std::filesystem::path data_dir) : m_data_dir(std::move(data_dir)) {}

    // Adds `session` at the end unless an entry with its file name exists. An index that cannot
    // be read is copied aside ("recordings.json.unreadable-<seconds>") before it is replaced.
    Result<void> append(const RecordingSession& session);

    std::filesystem::path path() const { return m_data_dir / kRecordingsIndexName; }

private:
    std::filesystem::path m_data_dir;
    std::mutex m_lock;  // guards the index file from read to write
};

}  // namespace zx
