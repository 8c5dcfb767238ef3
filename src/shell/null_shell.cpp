/*
 * Keeps each window as a record in the `windows` map and turns calls into changes to that record
 * or into list entries that a test reads back. The window getters and setters look the label up
 * with `find` first, so an unknown label gives an error and changes nothing. Events, channel
 * messages and questions are recorded without checking their label. Closing asks the window event
 * handler before it goes on to `destroy`, and timers wait until run_timers is called.
 */
#include "shell/null_shell.h"

#include <utility>

namespace zx {

namespace {
Error no_window(const std::string& label) { return make_error("Fenêtre introuvable : " + label); }
}  // namespace

// The pointer leads into the map itself, so writes through it change the stored window. It stays
// valid while other windows come and go, but not once this label is erased.
Result<NullShell::Window*> NullShell::find(const std::string& label) {
    auto it = windows.find(label);
    if (it == windows.end()) return no_window(label);
    return &it->second;
}

Result<const NullShell::Window*> NullShell::find(const std::string& label) const {
    auto it = windows.find(label);
    if (it == windows.end()) return no_window(label);
    return &it->second;
}

Result<void> NullShell::create_window(const WindowConfig& config) {
    // A second window with the same label is refused and the first keeps its state.
    if (windows.count(config.label)) return make_error("Fenêtre déjà ouverte : " + config.label);
    Window w;
    w.config = config;
    w.visible = config.visible;
    w.fullscreen = config.fullscreen;
    w.maximized = config.maximized;
    w.size = {config.width, config.height};
    // A missing x or y becomes 0, each on its own: x = 40 without y gives the position (40, 0).
    w.position = {config.x.value_or(0), config.y.value_or(0)};
    windows.emplace(config.label, w);
    return {};
}

bool NullShell::has_window(const std::string& label) const { return windows.count(label) != 0; }

std::vector<std::string> NullShell::window_labels() const {
    std::vector<std::string> out;
    // The map is sorted, so labels come out in alphabetical order, not in order of creation.
    for (const auto& [label, _] : windows) out.push_back(label);
    return out;
}

// A failed lookup leaves the method before `stmt` runs, so `w` always points to a window there.
#define ZX_NULL_SET(method, stmt)                              \
    Result<void> NullShell::method(const std::string& label) { \
        Window* w = ZX_TRY(find(label));                       \
        stmt;                                                  \
        return {};                                             \
    }
// Each of these changes one flag and no other: minimize leaves `visible` true, restore leaves
// `maximized` as it was, and focus does not clear the flag of the window focused before.
ZX_NULL_SET(show, w->visible = true)
ZX_NULL_SET(hide, w->visible = false)
ZX_NULL_SET(focus, w->focused = true)
ZX_NULL_SET(restore, w->minimized = false)
ZX_NULL_SET(minimize, w->minimized = true)
ZX_NULL_SET(maximize, w->maximized = true)
ZX_NULL_SET(unmaximize, w->maximized = false)
#undef ZX_NULL_SET

bool NullShell::take_user_maximize(const std::string& label) {
    auto it = windows.find(label);
    if (it == windows.end()) return false;
    // Reading the flag also clears it, so one maximize by the user is reported once and the next
    // call gives false.
    return std::exchange(it->second.user_maximized, false);
}

Result<bool> NullShell::is_visible(const std::string& label) const { return ZX_TRY(find(label))->visible; }
Result<bool> NullShell::is_minimized(const std::string& label) const { return ZX_TRY(find(label))->minimized; }
Result<bool> NullShell::is_focused(const std::string& label) const { return ZX_TRY(find(label))->focused; }
Result<bool> NullShell::is_fullscreen(const std::string& label) const { return ZX_TRY(find(label))->fullscreen; }
Result<bool> NullShell::is_maximized(const std::string& label) const { return ZX_TRY(find(label))->maximized; }

Result<void> NullShell::set_fullscreen(const std::string& label, bool on) {
    ZX_TRY(find(label))->fullscreen = on;
    return {};
}

Result<WindowPoint> NullShell::position(const std::string& label) const { return ZX_TRY(find(label))->position; }

Result<void> NullShell::set_position(const std::string& label, WindowPoint p) {
    ZX_TRY(find(label))->position = p;
    return {};
}

Result<WindowSize> NullShell::size(const std::string& label) const { return ZX_TRY(find(label))->size; }

Result<void> NullShell::set_size(const std::string& label, WindowSize s) {
    ZX_TRY(find(label))->size = s;
    return {};
}

Result<double> NullShell::scale_factor(const std::string& label) const {
    // The lookup is made only for its error: an unknown label must fail here as in the other
    // getters.
    ZX_TRY(find(label));
    return 1.0;
}

Result<std::string> NullShell::title(const std::string& label) const { return ZX_TRY(find(label))->config.title; }

Result<void> NullShell::close(const std::string& label) {
    ZX_TRY(find(label));
    // A handler that returns true has taken charge of the request, and the window stays open. With
    // false, or with no handler set, the window is destroyed at once.
    if (window_event_handler && window_event_handler(label, WindowEvent::CloseRequested)) return {};
    return destroy(label);
}

Result<void> NullShell::destroy(const std::string& label) {
    ZX_TRY(find(label));
    // The record goes before the event is sent, so a handler that calls has_window or
    // window_labels no longer finds this window.
    windows.erase(label);
    if (window_event_handler) window_event_handler(label, WindowEvent::Destroyed);
    return {};
}

void NullShell::emit_to(const std::string& label, const std::string& event, const json& payload) {
    std::lock_guard g(lock);
    emitted.push_back({label, event, payload});
}

Result<void> NullShell::emit(const std::string& event, const json& payload) {
    std::lock_guard g(lock);
    // The failure text is tested under the lock and before the push, so a failing emit leaves
    // `emitted` unchanged.
    if (emit_failure) return make_error(*emit_failure);
    emitted.push_back({"", event, payload});
    return {};
}

void NullShell::channel_send(const std::string& label, uint64_t channel_id, const json& message) {
    std::lock_guard g(lock);
    channel_messages.push_back({label, channel_id, message});
}

Result<void> NullShell::ask(const std::string& parent, NativeQuestion question, NativeAnswer answered) {
    // On failure `answered` is dropped without being called: the caller learns of it from the
    // returned error alone.
    if (ask_failure) return make_error(*ask_failure);
    questions.push_back({parent, std::move(question), std::move(answered)});
    return {};
}

void NullShell::run_timers() {
    // The list is moved out first because a callback may call run_after, and growing the vector
    // being walked would invalidate the loop. Delays are ignored: a 500 ms timer set before a 10
    // ms one runs first.
    auto due = std::move(timers);
    timers.clear();
    for (auto& [delay, fn] : due) fn();
}

}  // namespace zx
