#pragma once
// The failure watch: some seconds after each start of playback, when nothing plays and the
// user neither paused nor stopped it, the engine log written since that start is read, the
// failure recorded and told to the pages, and a remedy applied when a cause repeats.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "player/error_history.h"
#include "util/json.h"

namespace zx {

class Player;

inline constexpr std::chrono::seconds kFailureWatchDelay{8};

enum class RemediationAlert { HwdecAutoDisabled, VpnWarning };
// "hwdec_auto_disabled", "vpn_warning".
std::string_view remediation_value(RemediationAlert alert);

struct FailureWatchHooks {
    // Sends an event to every window.
    std::function<void(const std::string& event, const json& payload)> emit;
    // Shows and raises the overlay window; false when there is none.
    std::function<bool()> show_overlay;
    // Unix seconds.
    std::function<uint64_t()> now_secs;
};

class FailureWatch {
public:
    FailureWatch(Player& player, FailureRecords& records, FailureWatchHooks hooks);

    // The check of the start `generation`, once its delay has passed: the failure recorded, or
    // none (a later start, a stop or a close came; no engine; paused; playing; ended normally).
    std::optional<PlaybackFailure> check(uint64_t generation);

    // Counts a failure of `kind` and applies its remedy the first time it is due: hardware
    // decoding switched off for good at the third hardware-decoder failure, the network warning
    // at the second 511. Each remedy happens once per process.
    std::optional<RemediationAlert> remediate(PlaybackFailureKind kind);

private:
    Player& m_player;
    FailureRecords& m_records;
    FailureWatchHooks m_hooks;
    std::atomic<uint32_t> m_hwdec_failures{0};
    std::atomic<uint32_t> m_http511_failures{0};
    std::atomic<bool> m_hwdec_remedied{false};
    std::atomic<bool> m_vpn_warned{false};
};

}  // namespace zx

namespace zx {
class Runtime;
// The watch of one start as a task: sleeps `delay` on the runtime's clock, holding nothing, then
// checks on the blocking pool.
boost::asio::awaitable<void> failure_watch_task(Runtime& runtime, FailureWatch& watch, uint64_t generation,
                                                std::chrono::milliseconds delay = kFailureWatchDelay);
}  // namespace zx
