#include "player/chrome/gtk_video_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "shell/shell.h"
#include "util/main_loop.h"

namespace zx {

namespace {

Error no_video_window() { return make_error(std::string("Fenêtre introuvable : ") + kVideoWindowTitle); }

// PageUp and PageDown go to the pages (the guide changes channel) and not to the engine; every
// other key goes on.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer shell) {
    const char* name = nullptr;
    if (event->keyval == GDK_KEY_Page_Up || event->keyval == GDK_KEY_KP_Page_Up) name = "mpv-page-up";
    if (event->keyval == GDK_KEY_Page_Down || event->keyval == GDK_KEY_KP_Page_Down) name = "mpv-page-down";
    if (!name) return FALSE;
    static_cast<Shell*>(shell)->emit(name, nullptr);
    return TRUE;
}

}  // namespace

Result<std::optional<int64_t>> GtkVideoWindow::prepare() {
    if (m_shut_down) return no_video_window();
    return run_on_main_and_wait(m_loop, [this]() -> Result<std::optional<int64_t>> {
        auto label = m_shell.find_by_title(kVideoWindowTitle);
        if (!label) {
            WindowConfig config;
            config.label = kVideoWindowLabel;
            config.title = kVideoWindowTitle;
            config.width = 960;
            config.height = 540;
            config.center = true;
            config.visible = false;
            ZX_TRY_VOID(m_shell.create_window(config));
            label = config.label;
            if (auto* made = static_cast<GtkWidget*>(m_shell.native_window(*label)))
                g_signal_connect(made, "key-press-event", G_CALLBACK(on_key_press), &m_shell);
        }
        auto* widget = static_cast<GtkWidget*>(m_shell.native_window(*label));
        if (!widget) return no_video_window();
        // The engine draws in the window's own X11 window, which exists once it is realized,
        // shown or not.
        gtk_widget_realize(widget);
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::optional<int64_t>{};
        return std::optional<int64_t>(static_cast<int64_t>(gdk_x11_window_get_xid(gdk)));
    });
}

void GtkVideoWindow::bring_to_front() {
    if (m_shut_down) return;
    run_on_main_and_wait(m_loop, [this] {
        if (auto label = m_shell.find_by_title(kVideoWindowTitle)) {
            (void)m_shell.show(*label);
            (void)m_shell.restore(*label);
            (void)m_shell.focus(*label);
        }
    });
}

void GtkVideoWindow::hide() {
    if (m_shut_down) return;
    run_on_main_and_wait(m_loop, [this] {
        if (auto label = m_shell.find_by_title(kVideoWindowTitle)) (void)m_shell.hide(*label);
    });
}

Result<void> GtkVideoWindow::set_fullscreen(bool on) {
    if (m_shut_down) return no_video_window();
    return run_on_main_and_wait(m_loop, [this, on]() -> Result<void> {
        auto label = m_shell.find_by_title(kVideoWindowTitle);
        if (!label) return no_video_window();
        return m_shell.set_fullscreen(*label, on);
    });
}

bool GtkVideoWindow::is_fullscreen() {
    if (m_shut_down) return false;
    return run_on_main_and_wait(m_loop, [this] {
        auto label = m_shell.find_by_title(kVideoWindowTitle);
        if (!label) return false;
        auto on = m_shell.is_fullscreen(*label);
        return on.ok() && *on;
    });
}

Result<void> GtkVideoWindow::with_window(const std::function<void(GtkWindow*)>& fn) {
    if (m_shut_down) return make_error("Lecteur absent");
    return run_on_main_and_wait(m_loop, [this, &fn]() -> Result<void> {
        auto label = m_shell.find_by_title(kVideoWindowTitle);
        auto* widget = label ? static_cast<GtkWidget*>(m_shell.native_window(*label)) : nullptr;
        if (!widget) return make_error("Lecteur absent");
        fn(GTK_WINDOW(widget));
        return {};
    });
}

namespace {

// The pointer's place on the screen, where a drag or resize starts.
void pointer_position(GtkWindow* window, int& x, int& y) {
    x = y = 0;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
}

GdkWindowEdge gdk_edge(WindowEdge edge) {
    switch (edge) {
    case WindowEdge::Left:
        return GDK_WINDOW_EDGE_WEST;
    case WindowEdge::Right:
        return GDK_WINDOW_EDGE_EAST;
    case WindowEdge::Top:
        return GDK_WINDOW_EDGE_NORTH;
    case WindowEdge::Bottom:
        return GDK_WINDOW_EDGE_SOUTH;
    case WindowEdge::TopLeft:
        return GDK_WINDOW_EDGE_NORTH_WEST;
    case WindowEdge::TopRight:
        return GDK_WINDOW_EDGE_NORTH_EAST;
    case WindowEdge::BottomLeft:
        return GDK_WINDOW_EDGE_SOUTH_WEST;
    case WindowEdge::BottomRight:
        return GDK_WINDOW_EDGE_SOUTH_EAST;
    }
    return GDK_WINDOW_EDGE_SOUTH_EAST;
}

}  // namespace

Result<void> GtkVideoWindow::begin_move() {
    return with_window([](GtkWindow* w) {
        int x = 0, y = 0;
        pointer_position(w, x, y);
        gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
    });
}

Result<void> GtkVideoWindow::begin_resize(WindowEdge edge) {
    return with_window([edge](GtkWindow* w) {
        int x = 0, y = 0;
        pointer_position(w, x, y);
        gtk_window_begin_resize_drag(w, gdk_edge(edge), 1, x, y, GDK_CURRENT_TIME);
    });
}

Result<void> GtkVideoWindow::minimize() {
    return with_window([](GtkWindow* w) { gtk_window_iconify(w); });
}

Result<void> GtkVideoWindow::toggle_maximize() {
    return with_window([](GtkWindow* w) {
        if (gtk_window_is_maximized(w))
            gtk_window_unmaximize(w);
        else
            gtk_window_maximize(w);
    });
}

bool GtkVideoWindow::set_decorated(bool on) {
    bool changed = false;
    (void)with_window([on, &changed](GtkWindow* w) {
        if (gtk_window_is_maximized(w)) return;
        gtk_window_set_decorated(w, on);
        changed = true;
    });
    return changed;
}

}  // namespace zx
