#pragma once
// The overlay on GTK: an undecorated RGBA page window "player-overlay", transient for the video
// window and kept over its client area. The follower runs on the main loop: the video window's
// configure, window-state and map signals place the overlay again, and a short timer covers the
// waits (the video window not there yet, fullscreen not reached yet) and what no signal
// announces: one pass every 50 ms while it follows. It ends once the overlay window is gone.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "player/overlay.h"

typedef struct _GtkWidget GtkWidget;

namespace zx {

class Shell;
class MainLoop;

class GtkOverlayWindow final : public OverlayWindow {
public:
    GtkOverlayWindow(Shell& shell, MainLoop& loop) : m_shell(shell), m_loop(loop) {}
    ~GtkOverlayWindow() override;

    // Whether a fullscreen entry of the video window is still on its way, and its clearing.
    std::function<bool()> fullscreen_pending;
    std::function<void()> clear_fullscreen_pending;

    bool exists() override;
    Result<void> create_hidden() override;
    void hide_until_placed() override;
    void start_follow() override;
    void close() override;
    Result<void> set_cursor_visible(bool visible) override;
    void emit_refresh() override;
    void set_shape(const std::vector<std::array<int32_t, 4>>& rects) override;

    // See GtkVideoWindow::shut_down.
    void shut_down() { m_shut_down = true; }

    // Main thread: one pass of the follower. False once the overlay is gone (the follower ends).
    bool follow_pass();
    // Main thread: a shown overlay that the window manager has not mapped for a while is shown again.
    void remap_if_lost(GtkWidget* overlay, GtkWidget* video);
    // A pass a moment from now (passes asked meanwhile are one).
    void schedule_pass();
    // Main thread: the screen's compositing changed; the shape follows.
    void set_shape_again() { apply_shape(); }

private:
    struct Placement {
        int x = 0, y = 0, width = 0, height = 0;
        bool operator==(const Placement&) const = default;
    };
    void watch_video_window(GtkWidget* video);
    void unwatch_video_window();
    void end_follow();
    // Main thread: cuts the overlay to the page's shape when the screen is not composited, or
    // makes it whole again when it is.
    void apply_shape();
    void watch_screen(GtkWidget* overlay);
    void follow_pointer(GtkWidget* overlay, const Placement& place);

    Shell& m_shell;
    MainLoop& m_loop;
    std::atomic<bool> m_shut_down{false};
    // Main thread only.
    bool m_following = false;
    unsigned m_timer = 0;
    GtkWidget* m_watched = nullptr;
    std::vector<unsigned long> m_handlers;
    GtkWidget* m_overlay_seen = nullptr;  // a rebuilt overlay window starts over
    bool m_parented = false;
    bool m_shown = false;
    bool m_maximized_as_fullscreen = false;
    std::optional<Placement> m_placed;
    std::optional<int64_t> m_wait_start_us;
    std::optional<int64_t> m_unmapped_since_us;  // shown, yet not mapped by the window manager
    // What the page draws; empty (nothing) until it tells.
    std::vector<std::array<int32_t, 4>> m_shape;
    std::optional<std::array<int, 2>> m_pointer;  // where the pointer was at the last pass
    void* m_screen_watched = nullptr;             // the GdkScreen whose "composited-changed" is followed
    unsigned long m_screen_handler = 0;
};

}  // namespace zx
