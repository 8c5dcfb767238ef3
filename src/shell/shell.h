#pragma once
// The platform layer as the rest of the program sees it: windows by label, events to and from
// the pages, the pages' progress channels, the "asset" scheme hook and the end of the loop.
// The GTK + WebKitGTK back end (gtk_shell.h) implements it for the program; NullShell
// (null_shell.h) implements it in memory for tests of other subsystems.
//
// Threads: every window operation must be called on the main thread (MainLoop::post gets you
// there). emit, emit_to and channel_send may be called from any thread: they post themselves.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/deep_link.h"
#include "util/json.h"
#include "util/result.h"

namespace zx {

struct WindowConfig {
    std::string label;
    // A page of the front end ("index.html", "overlay.html"); empty for a window without a page,
    // which native code draws in (the video window).
    std::string url;
    std::string title;
    int width = 800;
    int height = 600;
    std::optional<int> min_width, min_height;
    std::optional<int> x, y;
    bool center = false;
    bool fullscreen = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool resizable = true;
    bool focus = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    // Label of a window this one stays above (GTK transient parent), when it has one.
    std::optional<std::string> parent;
};

struct WindowPoint {
    int x = 0;
    int y = 0;
};
struct WindowSize {
    int width = 0;
    int height = 0;
};
// A monitor's work area (the screen minus panels), in global logical coordinates.
struct MonitorArea {
    int x = 0, y = 0, width = 0, height = 0;
    double scale = 1.0;
};

enum class WindowEvent { CloseRequested, Destroyed, Moved, Resized, Focused, Unfocused, StateChanged };

// Answer of one "asset" scheme request; callable once, from any thread.
struct AssetReply {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};
using AssetResponder = std::function<void(AssetReply)>;
// Gets the full request URI ("asset://localhost/?u=...") and answers later through the
// responder, typically from a task on the runtime.
using AssetHandler = std::function<void(const std::string& uri, AssetResponder respond)>;

// Window events of every window. For CloseRequested, returning true keeps the window open
// (the close policy hides it instead); the return value of other events is ignored.
using WindowEventHandler = std::function<bool(const std::string& label, WindowEvent event)>;

// A question the program asks with a dialog of the desktop's own, not in a page: for when the
// page cannot be counted on to answer (its script still loading, or hung).
struct NativeQuestion {
    std::string title;
    std::string text;
    std::string detail;                // smaller text under the question; may be empty
    std::vector<std::string> buttons;  // left to right; the last one is the default
};
// The button chosen, by its index in `buttons`; nothing when the dialog was closed without one.
using NativeAnswer = std::function<void(std::optional<size_t> button)>;

// Events the pages emit, seen by the back end: (source window, event name, payload).
using PageEventHandler = std::function<void(const std::string& window, const std::string& event, const json& payload)>;

class Shell {
public:
    virtual ~Shell() = default;

    // Windows.
    virtual Result<void> create_window(const WindowConfig& config) = 0;
    virtual bool has_window(const std::string& label) const = 0;
    virtual std::vector<std::string> window_labels() const = 0;
    // The label of the first window (in label order) whose title is `title`.
    std::optional<std::string> find_by_title(const std::string& title) const;
    virtual Result<void> show(const std::string& label) = 0;
    virtual Result<void> hide(const std::string& label) = 0;
    virtual Result<void> focus(const std::string& label) = 0;
    virtual Result<void> restore(const std::string& label) = 0;  // leave the minimized state
    virtual Result<void> minimize(const std::string& label) = 0;
    virtual Result<bool> is_visible(const std::string& label) const = 0;
    virtual Result<bool> is_minimized(const std::string& label) const = 0;
    virtual Result<bool> is_focused(const std::string& label) const = 0;
    virtual Result<bool> is_fullscreen(const std::string& label) const = 0;
    virtual Result<void> set_fullscreen(const std::string& label, bool on) = 0;
    virtual Result<bool> is_maximized(const std::string& label) const = 0;
    virtual Result<void> maximize(const std::string& label) = 0;
    virtual Result<void> unmaximize(const std::string& label) = 0;
    // True once after the user (not the program) maximized the window: its button, a double
    // click on its title bar. The flag is cleared by the call.
    virtual bool take_user_maximize(const std::string& label) = 0;
    virtual Result<WindowPoint> position(const std::string& label) const = 0;  // outer, global
    // The client area's origin on the screen; the outer position where a back end cannot tell.
    virtual Result<WindowPoint> inner_position(const std::string& label) const { return position(label); }
    virtual Result<void> set_position(const std::string& label, WindowPoint p) = 0;
    virtual Result<WindowSize> size(const std::string& label) const = 0;  // inner, logical
    virtual Result<void> set_size(const std::string& label, WindowSize s) = 0;
    virtual Result<double> scale_factor(const std::string& label) const = 0;
    virtual Result<std::string> title(const std::string& label) const = 0;
    virtual std::vector<MonitorArea> monitor_work_areas() const = 0;
    // Every monitor's full rectangle, in global coordinates.
    virtual std::vector<MonitorArea> monitor_geometries() const = 0;
    // Asks the window to close, as its close button would (the window-event hook may refuse).
    virtual Result<void> close(const std::string& label) = 0;
    // Destroys the window at once, without asking the hook.
    virtual Result<void> destroy(const std::string& label) = 0;
    // The native toplevel (a GtkWindow*) for platform code of other subsystems; null if absent.
    virtual void* native_window(const std::string& label) const = 0;

    // Events to the pages: one window, or every window. `emit` fails when the event cannot be
    // handed to the windows; delivery itself is posted, so success does not mean a page got it.
    virtual void emit_to(const std::string& label, const std::string& event, const json& payload) = 0;
    virtual Result<void> emit(const std::string& event, const json& payload) = 0;
    // A message on a progress channel that a page passed in a command's arguments.
    virtual void channel_send(const std::string& label, uint64_t channel_id, const json& message) = 0;

    // Hooks; set them before the loop runs.
    virtual void set_asset_handler(AssetHandler handler) = 0;
    virtual void set_window_event_handler(WindowEventHandler handler) = 0;
    void set_page_event_handler(PageEventHandler handler) { m_page_event_handler = std::move(handler); }

    // An event emitted by a page: the back end's handler sees it, then it goes to the target
    // window or, without one, to every window (the sender's included). Main thread.
    void relay_page_event(const std::string& source, const std::string& event, const json& payload,
                          const std::optional<std::string>& target);

    // Shows `question` above the window `parent` (on its own when there is none) and returns at
    // once; `answered` is called on the main thread once the user has chosen. Fails when no
    // dialog can be shown.
    virtual Result<void> ask(const std::string& parent, NativeQuestion question, NativeAnswer answered) = 0;
    // Runs `fn` on the main thread once `delay` has passed.
    virtual void run_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;

    // Ends the loop with this exit code.
    virtual void quit(int exit_code) = 0;

    // The deep-link facility (scheme "zephyrix"). Main thread.
    DeepLinks& deep_links() { return m_deep_links; }

private:
    PageEventHandler m_page_event_handler;
    DeepLinks m_deep_links{"zephyrix"};
};

// A progress channel as a command receives it: the page's Channel object serialises to
// "__CHANNEL__:<id>", and the invoking window is the command's window.
std::optional<uint64_t> parse_channel_ref(const json& value);

}  // namespace zx
