#pragma once
// The pairing PIN of a running server: at most one, valid 300 seconds on the monotonic clock, and
// the pairing attempts of the last minute. A new store is made at every start of the server.
//
// Lock: `PinStore::lock` guards every field; held for short sections only, never together with
// the clients store's lock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zx {

using MonotonicInstant = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::seconds kPinLifetime{300};

struct PinStore {
    std::mutex lock;
    std::vector<MonotonicInstant> attempts;
    std::optional<std::string> pin;
    MonotonicInstant expiry{};
    std::map<std::string, std::vector<MonotonicInstant>> attempts_by_address;
};

// The PIN while it is set and not past its expiry; an expired PIN stays stored.
std::optional<std::string> remote_pin_current(PinStore& store, MonotonicInstant now);
// Whole seconds until the expiry, fractions dropped; 0 without a valid PIN.
uint64_t remote_pin_seconds_left(PinStore& store, MonotonicInstant now);
// Six decimal digits, each of the million PINs equally likely: a 32-bit draw of `random` that falls
// in the incomplete last block of a million (4,294,000,000 and above) is drawn again before the
// modulo, so that low PINs are not favoured.
std::string remote_pin_draw(const std::function<uint32_t()>& random);

}  // namespace zx
