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
// After that first look, a start that plays is looked at again this often, until it ends.
inline constexpr std::chrono::seconds kFollowInterval{1};
// Buffering without a break for this long is a failure, as a start that never played is.
inline constexpr std::chrono::seconds kStallLimit{15};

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

    // What the following of one start keeps from one look to the next.
    struct Follow {
        std::optional<std::chrono::milliseconds> stalled_since;  // on the runtime's clock
        double position = 0;                                     // the last one seen playing
        bool done = false;  // a later start, a stop, a close, the end or a failure came
    };
    // One later look at the start `generation`, which played, at `now` (the runtime's clock): a
    // live stream that ended, a stream that ended before its end (an error), or buffering for
    // kStallLimit is a failure, recorded and told as at the first look. A film or episode that
    // reached its end closes the player as the user's close button does ("overlay-close-player",
    // with {"ended": true, "generation": its start's}), so that the engine's idle screen never
    // shows. Every event about one start names its generation, so that the pages never take it
    // for another playback's.
    std::optional<PlaybackFailure> follow(uint64_t generation, Follow& state, std::chrono::milliseconds now);

    // Counts a failure of `kind` and applies its remedy the first time it is due: hardware
    // decoding switched off for good at the third hardware-decoder failure, the network warning
    // at the second 511. Each remedy happens once per process.
    std::optional<RemediationAlert> remediate(PlaybackFailureKind kind);

private:
    // Records and tells the failure that `text` (the engine log) shows, unless a later start came;
    // `after_start`: the stream had played (a lost stream, not a failed start).
    std::optional<PlaybackFailure> report(uint64_t generation, const std::optional<std::string>& text,
                                          double network_timeout_secs, bool after_start);
    // The end of the film that the start `generation` plays: the player closes as the user's
    // close button closes it.
    void film_ended(uint64_t generation);
    // A start that plays tells the pages which server answered ("mpv-playback-started" with its
    // origin, no login in it): a list that server failed to give may be asked again.
    void announce_playing(uint64_t generation);
    // The end of the engine log, never before the start being watched.
    std::optional<std::string> read_log_tail() const;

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
// checks on the blocking pool; a start that plays is then followed every kFollowInterval until
// it ends, fails, or another start or a close replaces it.
boost::asio::awaitable<void> failure_watch_task(Runtime& runtime, FailureWatch& watch, uint64_t generation,
                                                std::chrono::milliseconds delay = kFailureWatchDelay);
}  // namespace zx
