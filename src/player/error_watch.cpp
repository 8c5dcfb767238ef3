#include "player/error_watch.h"

#include <cmath>
#include <filesystem>
#include <iostream>

#include "player/player.h"
#include "player/stream_address.h"
#include "util/runtime.h"

namespace zx {

namespace {
// The log written since a start is read up to this length: on a first start with a video
// window, tens of kilobytes of output probing can follow the line that names the cause.
constexpr uint64_t kLogWindowBytes = 1 << 20;
// A film that stops this close to its duration has reached its end.
constexpr double kEndMargin = 3.0;
}  // namespace

std::string_view remediation_value(RemediationAlert alert) {
    return alert == RemediationAlert::HwdecAutoDisabled ? "hwdec_auto_disabled" : "vpn_warning";
}

FailureWatch::FailureWatch(Player& player, FailureRecords& records, FailureWatchHooks hooks)
    : m_player(player), m_records(records), m_hooks(std::move(hooks)) {}

std::optional<PlaybackFailure> FailureWatch::check(uint64_t generation) {
    const std::string tag = "[error_watch] gen=" + std::to_string(generation);
    std::cout << tag << " woke up from sleep" << std::endl;
    const uint64_t current = m_player.generation();
    if (current != generation) {
        std::cout << tag << " cancelled (current=" << current << ")" << std::endl;
        return std::nullopt;
    }
    std::cout << tag << " ticking after " << kFailureWatchDelay.count() << "s" << std::endl;

    bool engine = false;
    int64_t width = 0;
    double time_pos = 0;
    bool cache_wait = false, core_idle = false, paused = false;
    m_player.with_engine([&](MpvHandle* mpv) {
        if (!mpv) return;
        engine = true;
        if (auto v = mpv->get_int("width")) width = *v;
        if (auto v = mpv->get_double("time-pos")) time_pos = *v;
        if (auto v = mpv->get_flag("paused-for-cache")) cache_wait = *v;
        if (auto v = mpv->get_flag("core-idle")) core_idle = *v;
        if (auto v = mpv->get_flag("pause")) paused = *v;
    });
    if (!engine) return std::nullopt;
    std::cerr << "[error_watch] snapshot width=" << width << " time_pos=" << time_pos << " pfc=" << cache_wait
              << " core_idle=" << core_idle << " paused=" << paused << std::endl;
    if (paused) {
        std::cout << "[error_watch] user paused — no alert" << std::endl;
        return std::nullopt;
    }
    if (width != 0 || time_pos != 0 || std::isnan(time_pos) || !(cache_wait || core_idle)) {
        std::cout << "[error_watch] playback ok — no alert" << std::endl;
        announce_playing(generation);
        return std::nullopt;
    }

    const auto text = read_log_since(m_player.log_path(), m_player.log_offset_at_start(), kLogWindowBytes);
    if (text && engine_log_shows_normal_end(*text)) {
        std::cout << "[error_watch] ended normally — no alert" << std::endl;
        film_ended(generation);
        return std::nullopt;
    }
    std::cout << "[error_watch] silent_fail detected — analyzing log" << std::endl;
    return report(generation, text, kEngineNetworkTimeoutSecs, false);
}

void FailureWatch::announce_playing(uint64_t generation) {
    const auto url = m_player.last_url();
    const std::string origin = url ? stream_origin(*url) : "";
    if (origin.empty() || !m_hooks.emit) return;
    m_hooks.emit("mpv-playback-started", json{{"origin", origin}, {"generation", generation}});
}

std::optional<PlaybackFailure> FailureWatch::follow(uint64_t generation, Follow& state, std::chrono::milliseconds now) {
    if (state.done) return std::nullopt;
    if (m_player.generation() != generation) {
        state.done = true;
        return std::nullopt;
    }
    bool engine = false, idle = false, paused = false, core_idle = false, cache_wait = false;
    double time_pos = 0, duration = 0;
    m_player.with_engine([&](MpvHandle* mpv) {
        if (!mpv) return;
        engine = true;
        if (auto v = mpv->get_flag("idle-active")) idle = *v;
        if (auto v = mpv->get_flag("pause")) paused = *v;
        if (auto v = mpv->get_flag("core-idle")) core_idle = *v;
        if (auto v = mpv->get_flag("paused-for-cache")) cache_wait = *v;
        if (auto v = mpv->get_double("time-pos")) time_pos = *v;
        if (auto v = mpv->get_double("duration")) duration = *v;
    });
    if (!engine) {
        state.done = true;
        return std::nullopt;
    }
    const std::string tag = "[error_watch] gen=" + std::to_string(generation);
    if (!idle) {
        if (std::isfinite(time_pos) && time_pos > 0) state.position = time_pos;
        // Waiting for data while the user did not pause: a stall, which lasts until it ends.
        if (paused || !(cache_wait || core_idle)) {
            state.stalled_since.reset();
            return std::nullopt;
        }
        if (!state.stalled_since) state.stalled_since = now;
        if (now - *state.stalled_since < kStallLimit) return std::nullopt;
        std::cout << tag << " stalled for " << kStallLimit.count() << "s — analyzing log" << std::endl;
    } else {
        // The stream ended. A film or an episode may end; a live stream never does.
        const auto metadata = m_player.chrome().metadata();
        const bool live = metadata && metadata->kind == "live";
        const auto since = read_log_since(m_player.log_path(), m_player.log_offset_at_start(), kLogWindowBytes);
        const bool whole = duration <= 0 || state.position >= duration - kEndMargin;
        if (!live && whole && since && engine_log_shows_normal_end(*since)) {
            std::cout << tag << " ended normally — player closed" << std::endl;
            state.done = true;
            film_ended(generation);
            return std::nullopt;
        }
        std::cout << tag << (live ? " live stream ended" : " stream ended early") << " — analyzing log" << std::endl;
    }
    state.done = true;
    return report(generation, read_log_tail(), 0, true);
}

std::optional<std::string> FailureWatch::read_log_tail() const {
    // What the engine wrote last, never before this start.
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(m_player.log_path(), error);
    uint64_t from = m_player.log_offset_at_start();
    if (!error && size > from + kLogWindowBytes) from = size - kLogWindowBytes;
    return read_log_since(m_player.log_path(), from, kLogWindowBytes);
}

void FailureWatch::film_ended(uint64_t generation) {
    // Marked as an end: an episode whose next one is counting down goes on to it instead.
    if (m_hooks.emit) m_hooks.emit("overlay-close-player", json{{"ended", true}, {"generation", generation}});
}

std::optional<PlaybackFailure> FailureWatch::report(uint64_t generation, const std::optional<std::string>& text,
                                                    double network_timeout_secs, bool after_start) {
    LogClassification classification;
    if (text) classification = classify_engine_log(LogWindow{*text, network_timeout_secs});
    // The analysis took a moment: a start made meanwhile owns the screen now.
    if (m_player.generation() != generation) return std::nullopt;

    PlaybackFailure failure = playback_failure_from(classification);
    failure.after_start = after_start;
    m_records.set_last(failure);
    m_records.push(m_hooks.now_secs ? m_hooks.now_secs() : 0, failure);
    if (!m_hooks.show_overlay || !m_hooks.show_overlay())
        std::cout << "[error_watch] no overlay window — frontend will fetch on next boot" << std::endl;
    std::cerr << "[error_watch] emitting mpv-playback-failure kind=" << failure_kind_name(failure.kind)
              << " status=" << (failure.http_status ? std::to_string(*failure.http_status) : std::string("none"))
              << std::endl;
    if (m_hooks.emit) {
        json event = playback_failure_json(failure);
        event["generation"] = generation;
        m_hooks.emit("mpv-playback-failure", event);
    }
    if (auto alert = remediate(failure.kind)) {
        std::cout << "[error_watch] auto-remediation triggered: "
                  << (*alert == RemediationAlert::HwdecAutoDisabled ? "HwdecAutoDisabled" : "VpnWarning") << std::endl;
        if (m_hooks.emit) m_hooks.emit("auto-remediation-applied", std::string(remediation_value(*alert)));
    }
    return failure;
}

std::optional<RemediationAlert> FailureWatch::remediate(PlaybackFailureKind kind) {
    if (kind == PlaybackFailureKind::HwdecFailure) {
        const uint32_t count = ++m_hwdec_failures;
        if (count < 3 || m_hwdec_remedied.exchange(true)) return std::nullopt;
        if (auto saved = m_player.compat_set_hwdec(true); !saved)
            std::cerr << "[auto_remediation] persist hwdec failed: " << saved.error() << std::endl;
        return RemediationAlert::HwdecAutoDisabled;
    }
    if (kind == PlaybackFailureKind::Http511) {
        const uint32_t count = ++m_http511_failures;
        if (count < 2 || m_vpn_warned.exchange(true)) return std::nullopt;
        return RemediationAlert::VpnWarning;
    }
    return std::nullopt;
}

}  // namespace zx

namespace zx {

boost::asio::awaitable<void> failure_watch_task(Runtime& runtime, FailureWatch& watch, uint64_t generation,
                                                std::chrono::milliseconds delay) {
    std::cout << "[error_watch] gen=" << generation << " task spawned, will sleep "
              << std::chrono::duration_cast<std::chrono::seconds>(delay).count() << "s" << std::endl;
    co_await runtime.clock().sleep(delay);
    auto job = [&watch, generation] { return watch.check(generation); };
    if (co_await runtime.run_blocking(std::move(job))) co_return;
    FailureWatch::Follow state;
    while (!state.done) {
        co_await runtime.clock().sleep(kFollowInterval);
        const auto now =
            std::chrono::duration_cast<std::chrono::milliseconds>(runtime.clock().now_monotonic().time_since_epoch());
        auto look = [&watch, &state, generation, now] { return watch.follow(generation, state, now); };
        (void)co_await runtime.run_blocking(std::move(look));
    }
}

}  // namespace zx
