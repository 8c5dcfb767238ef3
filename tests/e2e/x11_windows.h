#pragma once
// What the X server shows of the program's native windows (the video window, the overlay), read
// with xdotool and xwininfo on the program's display, and a window manager to start there.

#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_app.h"

namespace zx::e2e {

// The titles the program gives its video window and its overlay window, as the patterns the
// window lookups take: the video window is titled in the interface language, English in the
// sandbox (LANG=C) unless the test stores French.
inline constexpr const char* kVideoWindowTitle = "^Zephyrix Desktop — (Lecteur|Player)$";
inline constexpr const char* kOverlayWindowTitle = "Zephyrix — Overlay";

// A command's standard output on `display` (its errors discarded).
std::string run_on_display(const std::string& display, const std::string& command);

struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
    bool viewable = false;
};

// The client area of the window whose title matches, in screen coordinates.
Geometry geometry_of(const std::string& display, const std::string& title);
bool within_a_pixel(const Geometry& a, const Geometry& b);
std::string describe(const Geometry& g);
// The map states (IsUnmapped, IsUnviewable, IsViewable of Xlib) and sizes of the windows of class
// `window_class` at any depth inside the window whose title matches: the engine's own window in
// the video window is of class "mpv". Empty when there is none.
inline constexpr int kMapStateViewable = 2;  // Xlib's IsViewable
struct InnerWindow {
    int map_state = 0;
    int width = 0, height = 0;
};
std::vector<InnerWindow> inner_window_states(const std::string& display, const std::string& title,
                                             const std::string& window_class);

// The window manager's state atoms of the window whose title matches ("_NET_WM_STATE_ABOVE"...)
// and its decoration hints.
std::string wm_state_of(const std::string& display, const std::string& title);

// The titles of the windows the window manager manages, from the bottom of its stacking order
// to the top (its _NET_CLIENT_LIST_STACKING on the root window); empty without a window manager.
std::vector<std::string> stacking_order(const std::string& display);

// Whether a compositing manager owns the screen's _NET_WM_CM_S0 selection on `display`.
bool screen_composited(const std::string& display);

// Polls until the window whose title matches is shown exactly over the screen rectangle of the
// main page's first element matching `selector` (its page rectangle, scaled by the page's pixel
// ratio, from the main window's client origin). Gives "" then, else what was seen.
std::string shown_over_element(E2eApp& app, const std::string& title, const std::string& selector);

// openbox on the program's display, stopped with this object: fullscreen and window moves are
// requests to a window manager.
class WindowManager {
public:
    static Result<std::unique_ptr<WindowManager>> start(E2eApp& app);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

private:
    explicit WindowManager(int pid) : m_pid(pid) {}
    int m_pid;
};

}  // namespace zx::e2e
