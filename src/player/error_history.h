#pragma once
// The records of failed starts: the last failure and a ring of the 20 newest, kept for the
// process's life only.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "player/log_parser.h"
#include "util/json.h"

namespace zx {

struct PlaybackFailure {
    PlaybackFailureKind kind = PlaybackFailureKind::Unknown;
    std::optional<uint16_t> http_status;
    std::string sanitized_excerpt;
    std::vector<std::string> suggested_actions;
    // The stream had played before it failed: the pages tell a lost stream, not a failed start.
    bool after_start = false;
};

PlaybackFailure playback_failure_from(const LogClassification& classification);
json playback_failure_json(const PlaybackFailure& failure);

struct FailureHistoryEntry {
    uint64_t timestamp_secs = 0;
    PlaybackFailure failure;
};

inline constexpr size_t kFailureHistorySize = 20;

// Both records; each behind its own leaf lock.
class FailureRecords {
public:
    void set_last(const PlaybackFailure& failure);
    void clear_last();
    std::optional<PlaybackFailure> last() const;

    // Appends at the newest end, dropping the oldest beyond 20.
    void push(uint64_t timestamp_secs, const PlaybackFailure& failure);
    // Newest first.
    std::vector<FailureHistoryEntry> history() const;
    void clear_history();

private:
    mutable std::mutex m_last_lock;  // guards m_last
    std::optional<PlaybackFailure> m_last;
    mutable std::mutex m_history_lock;  // guards m_history
    std::deque<FailureHistoryEntry> m_history;
};

json failure_history_json(const std::vector<FailureHistoryEntry>& entries);

}  // namespace zx
