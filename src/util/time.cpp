/*
 * Reads the system clock on each call and converts its offset from the epoch to the unit asked
 * for.
 */
#include "util/time.h"

#include <chrono>

namespace zx {

namespace {
template <typename Unit>
uint64_t since_epoch() {
    auto d = std::chrono::system_clock::now().time_since_epoch();
    // A negative count would wrap to a huge value in the unsigned cast.
    if (d.count() < 0) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<Unit>(d).count());
}
}  // namespace

uint64_t now_unix_secs() { return since_epoch<std::chrono::seconds>(); }
uint64_t now_unix_ms() { return since_epoch<std::chrono::milliseconds>(); }
unsigned __int128 now_unix_nanos() { return since_epoch<std::chrono::nanoseconds>(); }

}  // namespace zx
