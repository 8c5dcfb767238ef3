/*
 * Reads the stored PIN under the store's lock, against an instant the caller passes in, and draws
 * new PINs without touching the store.
 */
#include "remote/pin.h"

#include <fmt/format.h>

namespace zx {

std::optional<std::string> remote_pin_current(PinStore& store, MonotonicInstant now) {
    std::lock_guard lock(store.lock);
    if (!store.pin || now > store.expiry) return std::nullopt;
    return store.pin;
}

uint64_t remote_pin_seconds_left(PinStore& store, MonotonicInstant now) {
    std::lock_guard lock(store.lock);
    // At the exact expiry instant the PIN is still current but 0 seconds are left.
    if (!store.pin || now >= store.expiry) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(store.expiry - now).count());
}

std::string remote_pin_draw(const std::function<uint32_t()>& random) {
    // The largest multiple of a million that fits in 32 bits.
    constexpr uint32_t kLimit = 4'294'000'000u;
    uint32_t value = random();
    while (value >= kLimit) value = random();
    // Padded with zeros: a draw of 1,000,042 gives "000042".
    return fmt::format("{:06}", value % 1'000'000);
}

}  // namespace zx
