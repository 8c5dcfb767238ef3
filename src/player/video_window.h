#pragma once
// The native window the engine draws in, as the player's logic sees it. The GTK back end
// (gtk_video_window.h) keeps it in the shell's window registry under kVideoWindowLabel and
// hands its X11 window to libmpv (`wid`); NullVideoWindow stands in for tests and for runs
// without a display, where the engine draws nowhere (vo=null) or in a window of its own.
//
// Any thread: the back end carries each call to the main thread and waits for it.

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/result.h"

namespace zx {

inline constexpr const char* kVideoWindowLabel = "player";
inline constexpr const char* kVideoWindowTitle = "Zephyrix Desktop — Lecteur";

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
};

class NullVideoWindow final : public VideoWindow {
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

    // What the tests look at.
    int fronted = 0;
    int hidden = 0;
    bool fullscreen = false;
};

}  // namespace zx
