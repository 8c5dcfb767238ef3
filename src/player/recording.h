#pragma once
// Recording the playing stream: the engine writes what it receives to a file in the recordings
// folder ("stream-record"), without a second connection; a finished recording joins the
// recordings index. One recording at a time; it never outlives the stream it records.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "recordings/index/recordings_index.h"
#include "util/json.h"
#include "util/result.h"

namespace zx {

class Player;

struct ActiveRecording {
    std::string id;
    std::string channel_name;
    int64_t started_at = 0;
    std::string file_name;
    std::optional<int64_t> stream_id;
};

// {id, channelName, startedAt, fileName}
json active_recording_json(const ActiveRecording& recording);

class PlayerRecorder {
public:
    PlayerRecorder(Player& player, std::filesystem::path data_dir);

    Result<ActiveRecording> start(const std::string& channel_name, std::optional<int64_t> stream_id);
    // Ends the recording in progress, if any: the file is closed, an empty one deleted, a
    // written one added to the index.
    Result<void> finish();
    std::optional<ActiveRecording> status() const;

private:
    Player& m_player;
    std::filesystem::path m_data_dir;
    std::mutex m_start_lock;          // one start at a time, from the check to the store
    mutable std::mutex m_state_lock;  // guards m_active; never held with the engine lock
    std::optional<ActiveRecording> m_active;
};

}  // namespace zx
