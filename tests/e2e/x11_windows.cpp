/*
 * Looks at native windows from outside the program, by two routes. Shell tools run through
 * run_on_display turn a title pattern into a window id, then report that window's geometry or
 * properties. Direct Xlib connections, opened and closed within one call, walk child windows, read
 * the stacking list and check for a compositor. Lookups that find nothing return empty or default
 * values instead of failing, so a caller can poll while windows come and go, as shown_over_element
 * does.
 */
#include "e2e/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace zx::e2e {

// The command goes through a shell, so pipes and quotes in it work. The DISPLAY assignment in
// front applies to the first command of a pipeline, such as xdotool in window_id. The exit status
// is dropped: a command that fails and one that prints nothing both give "".
std::string run_on_display(const std::string& display, const std::string& command) {
    std::string full = "DISPLAY=" + display + " " + command + " 2>/dev/null";
    std::string out;
    if (FILE* p = popen(full.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

namespace {

// The title stands between single quotes in the shell command, so it must contain none itself.
// With several matches the first id printed wins; with no match the result is "", which callers
// test before using it.
std::string window_id(const std::string& display, const std::string& title, bool visible_only) {
    std::string id = run_on_display(display, std::string("xdotool search ") + (visible_only ? "--onlyvisible " : "") +
                                                 "--name '" + title + "' | head -1");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

}  // namespace

// A visible match is preferred, because a hidden window can share the title. The second search
// lets a window that exists but is unmapped still report its size, with viewable false. With no
// match at all, the -1 defaults come back.
Geometry geometry_of(const std::string& display, const std::string& title) {
    Geometry g;
    std::string id = window_id(display, title, true);
    if (id.empty()) id = window_id(display, title, false);
    if (id.empty()) return g;
    const std::string info = run_on_display(display, "xwininfo -id " + id);
    auto field = [&](const char* name) {
        auto at = info.find(name);
        // atoi skips the blanks after the label and stops at the first non-digit, so "Width: 1280"
        // followed by a line break gives 1280. A missing label gives -1, the same as the default
        // of Geometry.
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + std::string(name).size());
    };
    g.x = field("Absolute upper-left X:");
    g.y = field("Absolute upper-left Y:");
    g.width = field("Width:");
    g.height = field("Height:");
    g.viewable = info.find("IsViewable") != std::string::npos;
    return g;
}

// Compares position and size only; viewable plays no part. Widths of 800 and 801 match, 800 and
// 802 do not.
bool within_a_pixel(const Geometry& a, const Geometry& b) {
    return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1 && std::abs(a.width - b.width) <= 1 &&
           std::abs(a.height - b.height) <= 1;
}

std::string describe(const Geometry& g) {
    return std::to_string(g.x) + "," + std::to_string(g.y) + " " + std::to_string(g.width) + "x" +
           std::to_string(g.height) + (g.viewable ? " shown" : " hidden");
}

std::string wm_state_of(const std::string& display, const std::string& title) {
    // Searches visible windows only, unlike geometry_of, so a hidden window gives "" just as a
    // missing one does.
    const std::string id = window_id(display, title, true);
    if (id.empty()) return "";
    return run_on_display(display, "xprop -id " + id + " _NET_WM_STATE _MOTIF_WM_HINTS");
}

namespace {

// One property of `window` as bytes of 8-bit items; empty when it is missing or of another kind.
std::string text_property(Display* x, Window window, Atom property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    // The length limit counts 32-bit units, so 4096 reads at most 16384 bytes of text and a longer
    // property is cut there.
    if (XGetWindowProperty(x, window, property, 0, 4096, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        actual == type && format == 8 && data)
        out.assign(reinterpret_cast<const char*>(data), count);
    // Xlib can hand back a buffer even when the type or format check fails, so it is freed apart
    // from that check.
    if (data) XFree(data);
    return out;
}

// Xlib's default handler ends the process on an error such as BadWindow. This one lets the failing
// call return its failure status instead.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Appends matches depth first, a parent before its descendants. The starting window itself is not
// tested. A window that has vanished makes XQueryTree fail, which skips that branch and leaves the
// rest of the walk intact.
void collect_states(Display* x, Window window, const std::string& window_class, std::vector<InnerWindow>& out) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, window, &root, &parent, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) {
        XClassHint hint{};
        if (XGetClassHint(x, children[i], &hint)) {
            XWindowAttributes attributes{};
            // A window whose attributes can't be read any more is left out, so each entry holds
            // values the server really returned.
            if (hint.res_class && window_class == hint.res_class && XGetWindowAttributes(x, children[i], &attributes))
                out.push_back({attributes.map_state, attributes.width, attributes.height});
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        // Descends whether or not the child matched, since the wanted class may sit below windows
        // of another class or of none.
        collect_states(x, children[i], window_class, out);
    }
    if (children) XFree(children);
}

}  // namespace

std::vector<InnerWindow> inner_window_states(const std::string& display, const std::string& title,
                                             const std::string& window_class) {
    std::vector<InnerWindow> states;
    const std::string id = window_id(display, title, false);
    if (id.empty()) return states;
    Display* x = XOpenDisplay(display.c_str());
    if (!x) return states;
    // The engine may make or drop its window during the walk.
    auto* previous = XSetErrorHandler(ignore_x_errors);
    // xdotool prints window ids in decimal, hence base 10.
    collect_states(x, static_cast<Window>(std::strtoul(id.c_str(), nullptr, 10)), window_class, states);
    // Errors arrive asynchronously, so the round trip makes them land while the ignoring handler
    // is still set. The handler is global to the process and must be put back on the way out.
    XSync(x, False);
    XSetErrorHandler(previous);
    XCloseDisplay(x);
    return states;
}

std::vector<std::string> stacking_order(const std::string& display) {
    std::vector<std::string> titles;
    Display* x = XOpenDisplay(display.c_str());
    if (!x) return titles;
    // A window may go away between the list and the look at its title.
    auto* previous = XSetErrorHandler(ignore_x_errors);
    const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
    const Atom net_name = XInternAtom(x, "_NET_WM_NAME", False);
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_CLIENT_LIST_STACKING", False), 0, 1024, False,
                           XA_WINDOW, &actual, &format, &count, &after, &data) == Success &&
        actual == XA_WINDOW && format == 32 && data) {
        // Xlib delivers format 32 items as C longs, which take 8 bytes on 64-bit Linux, so reading
        // them as 32-bit integers would split each id.
        const auto* windows = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            std::string title = text_property(x, windows[i], net_name, utf8);
            // The older WM_NAME is tried when the UTF-8 name is missing or empty. A window with
            // neither still adds "", which keeps one entry per listed window.
            if (title.empty()) title = text_property(x, windows[i], XA_WM_NAME, XA_STRING);
            titles.push_back(title);
        }
    }
    if (data) XFree(data);
    XSync(x, False);
    XSetErrorHandler(previous);
    XCloseDisplay(x);
    return titles;
}

bool screen_composited(const std::string& display) {
    Display* x = XOpenDisplay(display.c_str());
    if (!x) return false;
    const bool owned = XGetSelectionOwner(x, XInternAtom(x, "_NET_WM_CM_S0", False)) != None;
    XCloseDisplay(x);
    return owned;
}

// Both rectangles must agree exactly, without the tolerance of within_a_pixel. The selector is
// dumped as JSON so that its quotes and backslashes are escaped inside the script.
std::string shown_over_element(E2eApp& app, const std::string& title, const std::string& selector) {
    const std::string script = "const el = document.querySelector(" + json(selector).dump() +
                               "); if (!el) return null; const b = el.getBoundingClientRect(); "
                               "const o = await window.__ZEPHYRIX__.window.getCurrent().innerPosition(); "
                               "const d = window.devicePixelRatio || 1; const r = (v) => Math.floor(v + 0.5); "
                               "return {x: r(o.x + b.left * d), y: r(o.y + b.top * d), width: r(b.width * d), "
                               "height: r(b.height * d)}";
    // Declared outside the polling lambda so that the last values seen remain for the failure
    // text. An element that was not found in any poll leaves want at its defaults, described as
    // "-1,-1 -1x-1 hidden".
    Geometry want, seen;
    const bool over = wait_until(
        [&] {
            auto rect = app.eval(script);
            if (rect && rect->is_object())
                want = {(*rect)["x"].get<int>(), (*rect)["y"].get<int>(), (*rect)["width"].get<int>(),
                        (*rect)["height"].get<int>(), true};
            seen = geometry_of(app.display(), title);
            // The width test keeps an unset want, or an element of no width, from counting as a
            // match. Rounding happened in the script: an origin of 100, a left edge of 10.5 and a
            // ratio of 1.5 give 115.75, so x must be 116.
            return seen.viewable && want.width > 0 && seen.x == want.x && seen.y == want.y &&
                   seen.width == want.width && seen.height == want.height;
        },
        10s);
    if (over) return "";
    return "window " + describe(seen) + ", element " + selector + " at " + describe(want);
}

Result<std::unique_ptr<WindowManager>> WindowManager::start(E2eApp& app) {
    // HOME points into the sandbox, so openbox does not get the caller's home directory. Success
    // means the process was spawned; start does not itself wait until openbox manages windows.
    auto pid =
        spawn_process({"openbox", "--sm-disable"}, {"DISPLAY=" + app.display(), "HOME=" + app.sandbox().string()});
    if (!pid) return pid.take_error();
    // The constructor is private, which rules out std::make_unique here.
    return std::unique_ptr<WindowManager>(new WindowManager(*pid));
}

WindowManager::~WindowManager() {
    if (m_pid > 0) stop_process(m_pid);
}

}  // namespace zx::e2e
