#include "player/chrome/gtk_overlay_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <optional>

#include "core/names.h"
#include "player/chrome/gtk_video_window.h"
#include "player/video_window.h"
#include "shell/shell.h"
#include "util/main_loop.h"

namespace zx {

namespace {

const std::string kOverlayLabel(kOverlayWindow);
constexpr int64_t kFullscreenWaitUs = 1'500'000;
constexpr unsigned kPassMs = 50;
// How long a shown overlay may stay unmapped before it is shown again.
constexpr int64_t kRemapAfterUs = 500'000;

// The video window moved, changed size or state: a pass once GTK has taken the change in (the
// regular passes catch what no signal announces).
gboolean on_video_event(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkOverlayWindow*>(self)->schedule_pass();
    return FALSE;
}

void on_composited_changed(GdkScreen*, gpointer self) { static_cast<GtkOverlayWindow*>(self)->set_shape_again(); }

}  // namespace

GtkOverlayWindow::~GtkOverlayWindow() {
    if (m_timer) g_source_remove(m_timer);
    unwatch_video_window();
    if (m_screen_watched) g_signal_handler_disconnect(m_screen_watched, m_screen_handler);
}

void GtkOverlayWindow::set_shape(const std::vector<std::array<int32_t, 4>>& rects) {
    if (m_shut_down) return;
    run_on_main_and_wait(m_loop, [this, &rects] {
        m_shape = rects;
        apply_shape();
    });
}

void GtkOverlayWindow::watch_screen(GtkWidget* overlay) {
    GdkScreen* screen = gtk_widget_get_screen(overlay);
    if (!screen || screen == m_screen_watched) return;
    if (m_screen_watched) g_signal_handler_disconnect(m_screen_watched, m_screen_handler);
    m_screen_watched = screen;
    m_screen_handler = g_signal_connect(screen, "composited-changed", G_CALLBACK(on_composited_changed), this);
}

void GtkOverlayWindow::follow_pointer(GtkWidget* overlay, const Placement& place) {
    // Cut to its bars, the window no longer sees the pointer move over the video: the follower
    // tells its page, which shows the controls again as for a move over itself.
    if (gdk_screen_is_composited(gtk_widget_get_screen(overlay))) return;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(overlay));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    std::array<int, 2> at{};
    gdk_device_get_position(pointer, nullptr, &at[0], &at[1]);
    const bool inside =
        at[0] >= place.x && at[0] < place.x + place.width && at[1] >= place.y && at[1] < place.y + place.height;
    if (m_pointer && *m_pointer != at && inside) m_shell.emit_to(kOverlayLabel, "player-pointer-moved", nullptr);
    m_pointer = at;
}

void GtkOverlayWindow::apply_shape() {
    auto* overlay = static_cast<GtkWidget*>(m_shell.native_window(kOverlayLabel));
    if (!overlay) return;
    watch_screen(overlay);
    if (gdk_screen_is_composited(gtk_widget_get_screen(overlay))) {
        gtk_widget_shape_combine_region(overlay, nullptr);
        return;
    }
    cairo_region_t* region = cairo_region_create();
    for (const auto& r : m_shape) {
        const cairo_rectangle_int_t rect{r[0], r[1], r[2], r[3]};
        cairo_region_union_rectangle(region, &rect);
    }
    gtk_widget_shape_combine_region(overlay, region);
    cairo_region_destroy(region);
}

bool GtkOverlayWindow::exists() {
    if (m_shut_down) return false;
    return run_on_main_and_wait(m_loop, [this] { return m_shell.has_window(kOverlayLabel); });
}

Result<void> GtkOverlayWindow::create_hidden() {
    if (m_shut_down) return make_error("Fenêtre introuvable : " + kOverlayLabel);
    return run_on_main_and_wait(m_loop, [this]() -> Result<void> {
        WindowConfig config;
        config.label = kOverlayLabel;
        config.url = "overlay.html";
        config.title = "Zephyrix — Overlay";
        config.width = 960;
        config.height = 540;
        config.transparent = true;
        config.decorations = false;
        config.skip_taskbar = true;
        config.visible = false;
        config.resizable = true;
        ZX_TRY_VOID(m_shell.create_window(config));
        if (auto* w = static_cast<GtkWidget*>(m_shell.native_window(kOverlayLabel))) {
            gtk_window_set_focus_on_map(GTK_WINDOW(w), FALSE);
            gtk_window_set_skip_pager_hint(GTK_WINDOW(w), TRUE);
        }
        // A new page has drawn nothing yet.
        m_shape.clear();
        apply_shape();
        return {};
    });
}

void GtkOverlayWindow::hide_until_placed() {
    if (m_shut_down) return;
    run_on_main_and_wait(m_loop, [this] {
        (void)m_shell.hide(kOverlayLabel);
        m_parented = false;
    });
}

void GtkOverlayWindow::start_follow() {
    if (m_shut_down) return;
    run_on_main_and_wait(m_loop, [this] {
        // One follower: a running one is only asked for a pass now.
        if (!m_following) {
            m_following = true;
            m_overlay_seen = nullptr;
        }
        follow_pass();
    });
}

void GtkOverlayWindow::close() {
    if (m_shut_down) return;
    run_on_main_and_wait(m_loop, [this] {
        if (m_shell.has_window(kOverlayLabel)) (void)m_shell.close(kOverlayLabel);
        if (!m_shell.has_window(kOverlayLabel)) end_follow();
    });
}

Result<void> GtkOverlayWindow::set_cursor_visible(bool visible) {
    if (m_shut_down) return make_error("Fenêtre introuvable : " + kOverlayLabel);
    return run_on_main_and_wait(m_loop, [this, visible]() -> Result<void> {
        auto* w = static_cast<GtkWidget*>(m_shell.native_window(kOverlayLabel));
        if (!w) return {};
        GdkDisplay* display = gtk_widget_get_display(w);
        GdkCursor* cursor = visible ? nullptr : gdk_cursor_new_for_display(display, GDK_BLANK_CURSOR);
        // The page's view sets its own cursor on its window: both are changed.
        GtkWidget* view = gtk_bin_get_child(GTK_BIN(w));
        for (GtkWidget* widget : {w, view}) {
            if (!widget) continue;
            if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_set_cursor(gdk, cursor);
        }
        if (cursor) g_object_unref(cursor);
        return {};
    });
}

void GtkOverlayWindow::emit_refresh() { (void)m_shell.emit("overlay-refresh", nullptr); }

void GtkOverlayWindow::watch_video_window(GtkWidget* video) {
    unwatch_video_window();
    m_watched = video;
    g_object_add_weak_pointer(G_OBJECT(video), reinterpret_cast<gpointer*>(&m_watched));
    // The configure event before the window's own handler, which ends its emission: one connected
    // after it never runs.
    m_handlers.push_back(g_signal_connect(video, "configure-event", G_CALLBACK(on_video_event), this));
    for (const char* signal : {"window-state-event", "map-event", "unmap-event"})
        m_handlers.push_back(g_signal_connect_after(video, signal, G_CALLBACK(on_video_event), this));
}

void GtkOverlayWindow::unwatch_video_window() {
    if (m_watched) {
        for (auto id : m_handlers) g_signal_handler_disconnect(m_watched, id);
        g_object_remove_weak_pointer(G_OBJECT(m_watched), reinterpret_cast<gpointer*>(&m_watched));
    }
    m_handlers.clear();
    m_watched = nullptr;
}

void GtkOverlayWindow::end_follow() {
    unwatch_video_window();
    if (m_timer) g_source_remove(m_timer);
    m_timer = 0;
    m_following = false;
    m_parented = false;
}

void GtkOverlayWindow::schedule_pass() {
    if (m_timer || !m_following) return;
    m_timer = g_timeout_add(
        kPassMs,
        [](gpointer self) -> gboolean {
            auto* me = static_cast<GtkOverlayWindow*>(self);
            me->m_timer = 0;
            me->follow_pass();
            return G_SOURCE_REMOVE;
        },
        this);
}

namespace {

// The window's map state as the X server has it (GTK's own state does not follow a window
// manager's unmapping); nothing for a window that is not an X11 one.
std::optional<int> x_map_state(GtkWidget* widget) {
    GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!window || !GDK_IS_X11_WINDOW(window)) return std::nullopt;
    GdkDisplay* display = gdk_window_get_display(window);
    XWindowAttributes attributes{};
    gdk_x11_display_error_trap_push(display);
    const Status ok = XGetWindowAttributes(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), &attributes);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (!ok) return std::nullopt;
    return attributes.map_state;
}

// Shows the hidden overlay. One hidden while the window manager had it minimised along with its
// video window is still minimised for the toolkit, which would map it minimised: a manager that
// minimises a window's parents with it (openbox) would take the video window away again, just
// brought back by the user. It is shown as a normal window.
void show_again(GtkWidget* overlay) {
    gtk_window_deiconify(GTK_WINDOW(overlay));
    gtk_widget_show(overlay);
}

}  // namespace

// A window manager that gets the overlay's hide and its showing again in quick succession (a
// second showing right after the first, as when the guide's programme comes in) may end up with
// the window unmapped and unmanaged. GTK is not told and counts the overlay shown: it would never
// appear. So the server is asked whether a shown overlay is mapped while its video window is on
// screen; one still unmapped half a second on is shown once more. (A video window that the
// manager itself hides, on another desktop, takes its overlay along: that one is left alone.)
void GtkOverlayWindow::remap_if_lost(GtkWidget* overlay, GtkWidget* video) {
    const bool lost = x_map_state(overlay) == IsUnmapped && x_map_state(video) == IsViewable;
    if (!lost) {
        m_unmapped_since_us.reset();
        return;
    }
    const int64_t now = g_get_monotonic_time();
    if (!m_unmapped_since_us) {
        m_unmapped_since_us = now;
    } else if (now - *m_unmapped_since_us > kRemapAfterUs) {
        gtk_widget_hide(overlay);
        show_again(overlay);
        m_unmapped_since_us.reset();
    }
}

bool GtkOverlayWindow::follow_pass() {
    if (!m_following) return false;
    auto* overlay = static_cast<GtkWidget*>(m_shell.native_window(kOverlayLabel));
    if (!overlay) {
        end_follow();
        return false;
    }
    if (overlay != m_overlay_seen) {
        // A window built again since the last pass: its placement starts over.
        m_overlay_seen = overlay;
        m_parented = false;
        m_placed.reset();
    }

    auto label = video_window_label(m_shell);
    auto* video = label ? static_cast<GtkWidget*>(m_shell.native_window(*label)) : nullptr;
    if (!video) {
        schedule_pass();
        return true;
    }
    if (video != m_watched) watch_video_window(video);

    if (!m_parented) {
        m_shown = false;
        gtk_widget_hide(overlay);
        gtk_window_set_transient_for(GTK_WINDOW(overlay), GTK_WINDOW(video));
        m_parented = true;
        m_wait_start_us.reset();
    }

    GdkWindow* gdk = gtk_widget_get_window(video);
    const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    const bool fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;

    // A maximise from the title bar becomes fullscreen.
    const bool maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
    if (maximized && !m_maximized_as_fullscreen) {
        if (!fullscreen) {
            gtk_window_unmaximize(GTK_WINDOW(video));
            gtk_window_fullscreen(GTK_WINDOW(video));
        }
        m_maximized_as_fullscreen = true;
    } else {
        m_maximized_as_fullscreen = maximized;
    }

    // The client area; a minimised or hidden video window has none.
    Placement place;
    const bool minimized = state & GDK_WINDOW_STATE_ICONIFIED;
    if (gdk && gtk_widget_get_mapped(video) && !minimized) {
        gdk_window_get_origin(gdk, &place.x, &place.y);
        place.width = std::max(0, gdk_window_get_width(gdk));
        place.height = std::max(0, gdk_window_get_height(gdk));
    }
    if (place.width == 0 || place.height == 0) {
        // Minimised with its video window, as an owned window is.
        if (m_shown) {
            gtk_widget_hide(overlay);
            m_shown = false;
        }
        schedule_pass();
        return true;
    }
    if (!m_placed || !(*m_placed == place)) {
        gtk_window_move(GTK_WINDOW(overlay), place.x, place.y);
        gtk_window_resize(GTK_WINDOW(overlay), place.width, place.height);
        m_placed = place;
        // The window manager may still be settling the video window: look again shortly.
        schedule_pass();
    }

    follow_pointer(overlay, place);

    if (!m_shown) {
        bool show = true;
        if (fullscreen_pending && fullscreen_pending()) {
            GdkRectangle monitor{};
            GdkDisplay* display = gtk_widget_get_display(video);
            GdkMonitor* m = display ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
            if (m) gdk_monitor_get_geometry(m, &monitor);
            const bool reached =
                m && std::abs(place.width - monitor.width) <= 2 && std::abs(place.height - monitor.height) <= 2;
            const int64_t now = g_get_monotonic_time();
            if (!m_wait_start_us) m_wait_start_us = now;
            show = reached || now - *m_wait_start_us > kFullscreenWaitUs;
            if (show && clear_fullscreen_pending) clear_fullscreen_pending();
        }
        if (show) {
            show_again(overlay);
            m_shown = true;
            m_wait_start_us.reset();
            m_unmapped_since_us.reset();
        }
    } else {
        remap_if_lost(overlay, video);
    }
    schedule_pass();
    return true;
}

}  // namespace zx
