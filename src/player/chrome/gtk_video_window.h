#pragma once
// The video window on GTK: a toplevel without a page, kept in the shell's window registry under
// kVideoWindowLabel and found again by that label; its title follows the interface language.
// libmpv draws in its X11 window (`wid`); fullscreen is the GTK window's own state.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "player/pip.h"
#include "player/video_window.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _GdkEventWindowState GdkEventWindowState;

namespace zx {

class Shell;
class MainLoop;

// kVideoWindowLabel while the shell holds the video window, else nothing. Main thread.
std::optional<std::string> video_window_label(const Shell& shell);

class GtkVideoWindow final : public VideoWindow {
public:
    GtkVideoWindow(Shell& shell, MainLoop& loop) : m_shell(shell), m_loop(loop) {}
    ~GtkVideoWindow() override;

    Result<std::optional<int64_t>> prepare() override;
    void bring_to_front() override;
    void hide() override;
    Result<void> set_fullscreen(bool on) override;
    bool is_fullscreen() override;
    Result<void> begin_move() override;
    Result<void> begin_resize(WindowEdge edge) override;
    Result<void> minimize() override;
    Result<void> toggle_maximize() override;
    bool set_decorated(bool on) override;
    bool exists() override;
    std::optional<ScreenRect> frame_rect() override;
    std::optional<ScreenRect> work_area(bool primary) override;
    std::optional<ScreenRect> monitor_rect() override;
    std::vector<ScreenRect> work_areas() override;
    Result<void> set_mode(VideoWindowMode mode, std::optional<ScreenRect> rect, bool show) override;
    void place(const ScreenRect& rect) override;
    std::optional<ScreenRect> normal_rect() override;
    void show_passive() override;
    std::string title() override;

    // Main thread: the window's title in the interface language, asked at each `prepare` (each
    // time the engine is made), so that a language chosen meanwhile shows from the next player
    // opened. kVideoWindowTitle without it.
    std::function<std::string()> title_text;

    // Main thread: the mini-player's rectangle once it has been still after a move or resize.
    std::function<void(const ScreenRect&)> on_mini_bounds_still;

    // Main thread: the window left fullscreen; a title bar asked for meanwhile is applied now.
    void fullscreen_left();
    // Main thread: the window manager placed or sized the window (its configure event).
    void configured();
    // Main thread: the main window changed state (full screen, minimised), was hidden or shown
    // again; `shown_again` for a map of the main window.
    void main_window_changed(bool shown_again);
    // Main thread: the window's own state changed.
    void state_changed(GdkEventWindowState* event);
    // Main thread: the engine's host window takes the video window's size.
    void fit_engine_host();

    // Called on the main thread once its loop has ended: later calls give up at once instead of
    // waiting for a loop that no longer runs.
    void shut_down() { m_shut_down = true; }

private:
    // Runs `fn` with the window on the main thread; "Lecteur absent" without one.
    Result<void> with_window(const std::function<void(GtkWindow*)>& fn);

    // Main thread: one look at the mini-player's rectangle.
    void watch_mini_bounds();
    // Main thread: the X11 window the engine draws in (see the definition), made once per video
    // window.
    unsigned long engine_host(GtkWidget* video);

    // Main thread: makes the window transient for the main window, for the program's window
    // group, or for none, as its mode and the main window's state ask (see the definition);
    // `again` writes the hint anew even when it is unchanged, for a main window that the window
    // manager manages anew.
    void apply_owner(GtkWidget* video, bool again);
    // Main thread: writes (or takes away) the hint that makes the window transient for its group.
    void set_transient_for_group(GtkWidget* video, bool on);
    // Main thread: follows the main window's state changes from now on (once).
    void watch_main_window();
    void unwatch_main_window();

    Shell& m_shell;
    MainLoop& m_loop;
    std::atomic<bool> m_shut_down{false};
    // Main thread only.
    unsigned m_mini_timer = 0;
    unsigned m_placing = 0;  // counts placements: a pending re-placement of an older one stops
    PipBoundsWatch m_mini_watch;
    VideoWindowMode m_mode = VideoWindowMode::Normal;
    // The window's own place and size while it was last a normal window.
    std::optional<ScreenRect> m_normal_rect;
    // Until then (monotonic µs) the window is still taking the place its mode gave it, passing
    // through the sizes of the mode it left.
    int64_t m_settled_after = 0;
    // Pinned: the place of the page it lies over, which it keeps whatever the window manager
    // does with it (a window mapped again may be placed by the manager's own rule, after the
    // window had its place); a bounded number of times per placement, should a manager refuse.
    std::optional<ScreenRect> m_pin_rect;
    int m_pin_corrections = 0;
    // The main window whose signals are followed (a weak pointer) and those signals.
    GtkWidget* m_main_watched = nullptr;
    std::vector<unsigned long> m_main_handlers;
    // The window is transient for its group (a hint the toolkit knows nothing of).
    bool m_over_group = false;
    // The title bar asked for while the window was fullscreen, where it is left alone.
    std::optional<bool> m_decorated_wanted;
    // The engine's host window (an X11 window id) and the video window's X11 window it lies in.
    unsigned long m_engine_host = 0;
    unsigned long m_engine_host_parent = 0;
    // The title given at the last `prepare`: written on the main thread, read by the engine's start.
    std::mutex m_title_mutex;
    std::string m_title = kVideoWindowTitle;
};

}  // namespace zx
