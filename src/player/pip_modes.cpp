// The video window's two other modes: the mini-player (a small frameless window above every
// other, 16:9, remembered in "pip-state.json") and the pinned mode (frameless, owned by the main
// window and laid over a place of its page, without the overlay nor libmpv's own controls).

#include <chrono>
#include <iostream>
#include <thread>

#include "player/player.h"
#include "player/video_window.h"

namespace zx {

namespace {

using namespace std::chrono_literals;

// Time for the window manager to take a window out of fullscreen before it is given another
// place, so that it never shows at its old size on the way.
constexpr auto kFullscreenSettle = 220ms;
constexpr auto kPinFullscreenSettle = 200ms;
constexpr int kPinFindAttempts = 100;
constexpr auto kPinFindPause = 20ms;

Error no_window() { return make_error("Fenêtre lecteur introuvable"); }

// A fullscreen video window hidden and taken out of fullscreen (under the engine lock), then
// `settle` for the window manager (outside it), so that it never shows at its old size on the
// way to another mode.
void leave_fullscreen_hidden(Player& player, VideoWindow& window, std::chrono::milliseconds settle) {
    bool was_fullscreen = false;
    player.with_engine([&](MpvHandle*) {
        if (!window.is_fullscreen()) return;
        was_fullscreen = true;
        window.hide();
        (void)window.set_fullscreen(false);
    });
    if (was_fullscreen) std::this_thread::sleep_for(settle);
}

}  // namespace

void Player::save_pip_bounds(const ScreenRect& rect) {
    if (!m_pip_active.load()) return;
    // Called on the main thread after each move: the flushed write goes elsewhere, and a writer
    // already asked for takes the newer rectangle.
    if (!m_pip_file->queue(window_rect_min(rect))) return;
    auto job = [file = m_pip_file] { file->write_queued(); };
    if (m_hooks.off_main)
        m_hooks.off_main(std::move(job));
    else
        job();
}

void Player::save_current_pip_bounds() {
    if (!m_pip_active.load()) return;
    if (auto rect = m_options.window->frame_rect()) {
        if (auto saved = m_pip_file->save(window_rect_min(*rect)); !saved)
            std::cerr << "[pip] sauvegarde : " << saved.error() << std::endl;
    }
}

Result<bool> Player::toggle_pip(bool target_fullscreen) {
    std::lock_guard mode(m_window_mode);
    if (pinned()) return make_error("Mode mini-player Guide actif");
    ZX_TRY_VOID(ensure_instance());
    VideoWindow& window = *m_options.window;
    if (!window.exists()) return no_window();

    if (m_pip_active.load()) {
        save_current_pip_bounds();
        m_pip_active = false;
        if (target_fullscreen) {
            window.hide();
            (void)window.set_mode(VideoWindowMode::Normal, std::nullopt, false);
            {
                std::lock_guard lock(m_engine);
                m_fullscreen_pending = true;
                if (m_mpv) (void)window.set_fullscreen(true);
            }
            std::this_thread::sleep_for(kFullscreenSettle);
        } else {
            // Back where the user had the window, at its size; a window never shown out of the
            // mini-player is centred.
            (void)window.set_mode(VideoWindowMode::Normal,
                                  window.normal_rect().value_or(centred_window_rect(window.work_area(false), 200, 200)),
                                  true);
        }
        // The full player again, in front with the keyboard as after a start: a window shown
        // without the focus stays under the main window when that is the active full-screen one.
        window.bring_to_front();
    } else {
        leave_fullscreen_hidden(*this, window, kFullscreenSettle);
        const int64_t now = m_hooks.now_secs ? m_hooks.now_secs() : 0;
        ScreenRect rect;
        if (auto saved = m_pip_file->load(now))
            rect = onto_work_areas(*saved, window.work_areas());
        else
            rect = pip_default_rect(window.work_area(true));
        m_pip_active = true;
        (void)window.set_mode(VideoWindowMode::Mini, rect, true);
    }
    const bool active = m_pip_active.load();
    if (m_hooks.emit) m_hooks.emit("pip-state-changed", json(active));
    return active;
}

void Player::set_engine_controls_locked(bool on) {
    if (!m_mpv) return;
    for (const char* option : {"osc", "input-default-bindings", "input-vo-keyboard"})
        (void)m_mpv.set_string(option, on ? "yes" : "no");
}

Result<void> Player::pin_to_rect(const ScreenRect& rect) {
    ZX_TRY_VOID(ensure_instance());
    VideoWindow& window = *m_options.window;
    bool found = window.exists();
    for (int i = 0; i < kPinFindAttempts && !found; ++i) {
        std::this_thread::sleep_for(kPinFindPause);
        found = window.exists();
    }
    if (!found) return no_window();
    std::lock_guard mode(m_window_mode);
    leave_fullscreen_hidden(*this, window, kPinFullscreenSettle);
    // A mini-player being pinned stops being one: its rectangle is kept first.
    save_current_pip_bounds();
    m_pip_active = false;
    ZX_TRY_VOID(window.set_mode(VideoWindowMode::Pinned, rect, true));
    m_chrome->pinned = true;
    {
        std::lock_guard lock(m_engine);
        set_engine_controls_locked(false);
        m_fullscreen_pending = false;
    }
    m_chrome->close_overlay();
    return {};
}

void Player::update_pin_rect(const ScreenRect& rect) {
    if (pinned() && m_options.window->exists()) m_options.window->place(rect);
}

void Player::unpin() {
    std::lock_guard mode(m_window_mode);
    VideoWindow& window = *m_options.window;
    // Back to the window's own place and size: the slot's would stay its size for good (the
    // window manager restores it when full screen ends).
    if (window.exists())
        (void)window.set_mode(VideoWindowMode::Normal,
                              window.normal_rect().value_or(centred_window_rect(window.monitor_rect(), 100, 100)),
                              false);
    {
        std::lock_guard lock(m_engine);
        set_engine_controls_locked(true);
    }
    m_chrome->pinned = false;
}

void Player::set_chrome_visible(bool visible, std::optional<uint64_t> seq) {
    std::lock_guard mode(m_window_mode);
    if (m_pip_active.load() || pinned()) return;
    m_chrome->set_chrome_visible(visible, *m_options.window, seq);
}

void Player::pinned_show(bool shown) {
    if (!pinned() || !m_options.window->exists()) return;
    if (shown)
        m_options.window->show_passive();
    else
        m_options.window->hide();
}

}  // namespace zx
