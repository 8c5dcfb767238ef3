#pragma once
// The native window the engine draws in, as the player's logic sees it. The GTK back end
// (gtk_video_window.h) keeps it in the shell's window registry under kVideoWindowLabel and
// hands its X11 window to libmpv (`wid`); NullVideoWindow stands in for tests and for runs
// without a display, where the engine draws nowhere (vo=null) or in a window of its own.
//
// Any thread: the back end carries each call to the main thread and waits for it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zx {

inline constexpr const char* kVideoWindowLabel = "player";
// The video window's title when the interface language gives none (see
// GtkVideoWindow::title_text).
inline constexpr const char* kVideoWindowTitle = "Zephyrix Desktop — Lecteur";

// A rectangle in screen pixels: a window, a monitor or its work area.
struct ScreenRect {
    int32_t x = 0, y = 0, w = 0, h = 0;
    bool operator==(const ScreenRect&) const = default;
};

// Normal: framed, in the stacking order like any window. Mini: the mini-player, frameless, kept
// above every window, 16:9 with a minimum size. Pinned: frameless and owned by the main window,
// laid over a place of its page.
enum class VideoWindowMode { Normal, Mini, Pinned };

enum class WindowEdge { Left, Right, Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };
// "left", "top-right", ... (exact); none for any other text.
std::optional<WindowEdge> window_edge_from_name(std::string_view name);

class VideoWindow {
public:
    virtual ~VideoWindow() = default;
    // Makes the window when it is missing (hidden) and gives the native id libmpv embeds in,
    // or none when there is nothing to embed in.
    virtual Result<std::optional<int64_t>> prepare() = 0;
    // Shows the window and brings it to the front.
    virtual void bring_to_front() = 0;
    virtual void hide() = 0;
    virtual Result<void> set_fullscreen(bool on) = 0;
    virtual bool is_fullscreen() = 0;

    // The title bar's own actions, as the window manager carries them out; each fails with
    // "Lecteur absent" when the window does not exist.
    virtual Result<void> begin_move() = 0;
    virtual Result<void> begin_resize(WindowEdge edge) = 0;
    virtual Result<void> minimize() = 0;
    // Maximises the window, or restores it when it is maximised.
    virtual Result<void> toggle_maximize() = 0;
    // Shows or hides the title bar; false when it was left alone (no window, maximised).
    virtual bool set_decorated(bool on) = 0;

    // Geometry and modes. None or empty when the window or the monitor cannot be read.
    virtual bool exists() = 0;
    virtual std::optional<ScreenRect> frame_rect() = 0;
    // The work area of the monitor the window is on (or of the primary one), its full rectangle,
    // and every monitor's work area.
    virtual std::optional<ScreenRect> work_area(bool primary) = 0;
    virtual std::optional<ScreenRect> monitor_rect() = 0;
    virtual std::vector<ScreenRect> work_areas() = 0;
    // Gives the window the frame, stacking, owner and size rules of `mode`, places it at `rect`
    // when given and shows it without taking the focus when `show`. "Fenêtre lecteur introuvable"
    // without a window.
    virtual Result<void> set_mode(VideoWindowMode mode, std::optional<ScreenRect> rect, bool show) = 0;
    virtual void place(const ScreenRect& rect) = 0;
    // Where the window last was as a normal window of its own (neither fullscreen, maximised,
    // minimised, the mini-player nor pinned): its frame's place and its own size, as `set_mode`
    // takes them. None before it has been one.
    virtual std::optional<ScreenRect> normal_rect() = 0;
    // Shows the window without taking the focus.
    virtual void show_passive() = 0;
    // The title the window took at its last `prepare`, which the engine gives its own window too.
    virtual std::string title() { return kVideoWindowTitle; }
};

class NullVideoWindow : public VideoWindow {
public:
    Result<std::optional<int64_t>> prepare() override { return std::optional<int64_t>{}; }
    void bring_to_front() override { ++fronted; }
    void hide() override { ++hidden; }
    Result<void> set_fullscreen(bool on) override {
        fullscreen = on;
        return {};
    }
    bool is_fullscreen() override { return fullscreen; }
    Result<void> begin_move() override { return make_error("Lecteur absent"); }
    Result<void> begin_resize(WindowEdge) override { return make_error("Lecteur absent"); }
    Result<void> minimize() override { return make_error("Lecteur absent"); }
    Result<void> toggle_maximize() override { return make_error("Lecteur absent"); }
    bool set_decorated(bool) override { return false; }
    bool exists() override { return present; }
    std::optional<ScreenRect> frame_rect() override {
        if (!present) return std::nullopt;
        return rect;
    }
    std::optional<ScreenRect> work_area(bool) override { return work; }
    std::optional<ScreenRect> monitor_rect() override { return monitor; }
    std::vector<ScreenRect> work_areas() override {
        if (!work) return {};
        return {*work};
    }
    Result<void> set_mode(VideoWindowMode m, std::optional<ScreenRect> r, bool show) override {
        if (!present) return make_error("Fenêtre lecteur introuvable");
        mode = m;
        if (r) rect = *r;
        if (show) ++shown;
        return {};
    }
    void place(const ScreenRect& r) override {
        if (present) rect = r;
    }
    std::optional<ScreenRect> normal_rect() override { return normal; }
    void show_passive() override { ++shown; }

    // What the tests look at.
    int fronted = 0;
    int hidden = 0;
    int shown = 0;
    bool fullscreen = false;
    // What the tests set up: a window exists (prepare makes none) and its screen.
    bool present = false;
    ScreenRect rect{0, 0, 960, 540};
    VideoWindowMode mode = VideoWindowMode::Normal;
    std::optional<ScreenRect> work;
    std::optional<ScreenRect> monitor;
    std::optional<ScreenRect> normal;
};

}  // namespace zx
