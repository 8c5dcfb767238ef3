#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zx {

// One entry of the recording schedule, as far as the close policy looks at it.
struct PendingRecording {
    std::string status;  // "scheduled", "recording", "completed", "cancelled", "failed"
    int64_t end_secs = 0;
    int64_t start_secs = 0;
};

// The schedule of recordings, which may keep the program alive; the recording subsystem
// implements it.
class PendingWork {
public:
    virtual ~PendingWork() = default;
    // A copy of the schedule as it stands (empty when it cannot be read).
    virtual std::vector<PendingRecording> scheduled_recordings() = 0;
};

}  // namespace zx
