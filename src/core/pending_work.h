#pragma once
#include <cstdint>

namespace zx {

// Scheduled recordings that keep the program alive; the recording subsystem implements it.
class PendingWork {
public:
    virtual ~PendingWork() = default;
    // True while a scheduled recording still scheduled or recording ends after `now_secs`.
    virtual bool has_pending(uint64_t now_secs) = 0;
};

}  // namespace zx
