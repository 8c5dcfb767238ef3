#include "player/chrome/gtk_video_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "core/names.h"
#include "shell/shell.h"
#include "util/main_loop.h"

namespace zx {

namespace {

Error no_video_window() { return make_error(std::string("Fenêtre introuvable : ") + kVideoWindowTitle); }

// The player's keys, by the names the overlay page's keyboard handler knows them; none for a
// key it does not handle.
const char* player_key_name(guint keyval) {
    switch (keyval) {
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
        return " ";
    case GDK_KEY_k:
        return "k";
    case GDK_KEY_f:
        return "f";
    case GDK_KEY_F:
        return "F";
    case GDK_KEY_p:
        return "p";
    case GDK_KEY_P:
        return "P";
    case GDK_KEY_Escape:
        return "Escape";
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
        return "ArrowLeft";
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
        return "ArrowRight";
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up:
        return "PageUp";
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down:
        return "PageDown";
    default:
        return nullptr;
    }
}

// The video window holds the keyboard after each start, zap and change of fullscreen: the
// player's keys go on to the overlay's page ("player-key"), which acts on them as on its own,
// so that every shortcut works whichever of the two windows has the focus. Without a shown
// overlay (the player pinned in the Guide) PageUp and PageDown go to the pages as
// "mpv-page-up" and "mpv-page-down" and every other key to the engine.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK)) return FALSE;
    const char* key = player_key_name(event->keyval);
    if (!key) return FALSE;
    auto* overlay = static_cast<GtkWidget*>(shell->native_window(kOverlayWindow));
    if (overlay && gtk_widget_get_visible(overlay)) {
        (void)shell->emit("player-key", json{{"key", key}});
        return TRUE;
    }
    const std::string_view name = key;
    if (name == "PageUp" || name == "PageDown") {
        (void)shell->emit(name == "PageUp" ? "mpv-page-up" : "mpv-page-down", nullptr);
        return TRUE;
    }
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    static_cast<GtkVideoWindow*>(self)->state_changed(event);
    return FALSE;
}

gboolean on_main_window_state(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkVideoWindow*>(self)->main_window_changed(false);
    return FALSE;
}

gboolean on_main_window_map(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkVideoWindow*>(self)->main_window_changed(true);
    return FALSE;
}

// Before the window's own handler: GtkWindow ends the signal's emission for its toplevel, so a
// handler connected after it never runs. The engine's window then kept the size the video window
// was made with (a cropped picture in the Guide's slot and the mini-player, a corner of the screen
// in full screen), the window's own place never followed the user's moves and the pinned window
// was never put back on its slot. GDK has taken the new place and size before the signal.
gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
    auto* window = static_cast<GtkVideoWindow*>(self);
    window->fit_engine_host();
    window->configured();
    return FALSE;
}

bool window_fullscreen(GtkWindow* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
}

}  // namespace

std::optional<std::string> video_window_label(const Shell& shell) {
    if (!shell.has_window(kVideoWindowLabel)) return std::nullopt;
    return std::string(kVideoWindowLabel);
}

std::string GtkVideoWindow::title() {
    std::lock_guard lock(m_title_mutex);
    return m_title;
}

Result<std::optional<int64_t>> GtkVideoWindow::prepare() {
    if (m_shut_down) return no_video_window();
    return run_on_main_and_wait(m_loop, [this]() -> Result<std::optional<int64_t>> {
        std::string title = title_text ? title_text() : std::string(kVideoWindowTitle);
        {
            std::lock_guard lock(m_title_mutex);
            m_title = title;
        }
        auto label = video_window_label(m_shell);
        if (!label) {
            WindowConfig config;
            config.label = kVideoWindowLabel;
            config.title = title;
            config.width = 960;
            config.height = 540;
            config.center = true;
            config.visible = false;
            ZX_TRY_VOID(m_shell.create_window(config));
            label = config.label;
            if (auto* made = static_cast<GtkWidget*>(m_shell.native_window(*label))) {
                g_signal_connect(made, "key-press-event", G_CALLBACK(on_key_press), &m_shell);
                g_signal_connect_after(made, "window-state-event", G_CALLBACK(on_window_state), this);
                g_signal_connect(made, "configure-event", G_CALLBACK(on_configure), this);
            }
        }
        auto* widget = static_cast<GtkWidget*>(m_shell.native_window(*label));
        if (!widget) return no_video_window();
        // A window made before the language changed takes the new title at the next start.
        const char* shown = gtk_window_get_title(GTK_WINDOW(widget));
        if (!shown || title != shown) gtk_window_set_title(GTK_WINDOW(widget), title.c_str());
        // The engine draws in a window inside the video window's own X11 window, which exists
        // once it is realized, shown or not.
        gtk_widget_realize(widget);
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::optional<int64_t>{};
        return std::optional<int64_t>(static_cast<int64_t>(engine_host(widget)));
    });
}

void GtkVideoWindow::bring_to_front() {
    if (m_shut_down) return;
    run_on_main_and_wait(m_loop, [this] {
        if (auto label = video_window_label(m_shell)) {
            (void)m_shell.show(*label);
            (void)m_shell.restore(*label);
            (void)m_shell.focus(*label);
        }
    });
}

void GtkVideoWindow::hide() {
    if (m_shut_down) return;
    run_on_main_and_wait(m_loop, [this] {
        if (auto label = video_window_label(m_shell)) (void)m_shell.hide(*label);
    });
}

Result<void> GtkVideoWindow::set_fullscreen(bool on) {
    if (m_shut_down) return no_video_window();
    return run_on_main_and_wait(m_loop, [this, on]() -> Result<void> {
        auto label = video_window_label(m_shell);
        if (!label) return no_video_window();
        return m_shell.set_fullscreen(*label, on);
    });
}

bool GtkVideoWindow::is_fullscreen() {
    if (m_shut_down) return false;
    return run_on_main_and_wait(m_loop, [this] {
        auto label = video_window_label(m_shell);
        if (!label) return false;
        auto on = m_shell.is_fullscreen(*label);
        return on.ok() && *on;
    });
}

Result<void> GtkVideoWindow::with_window(const std::function<void(GtkWindow*)>& fn) {
    if (m_shut_down) return make_error("Lecteur absent");
    return run_on_main_and_wait(m_loop, [this, &fn]() -> Result<void> {
        auto label = video_window_label(m_shell);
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
    (void)with_window([this, on, &changed](GtkWindow* w) {
        if (gtk_window_is_maximized(w)) return;
        changed = true;
        // A window manager may take a change of the frame in fullscreen for a way out of it:
        // kept for the way out instead.
        if (window_fullscreen(w)) {
            m_decorated_wanted = on;
            return;
        }
        m_decorated_wanted.reset();
        gtk_window_set_decorated(w, on);
    });
    return changed;
}

namespace {

constexpr unsigned kMiniWatchMs = 100;
constexpr int kPinCorrections = 20;
constexpr int64_t kSettleUs = 1'000'000;
constexpr unsigned kPlaceAgainMs = 100;
constexpr int kPlaceAgainTimes = 15;

GtkWidget* video_widget(Shell& shell) {
    auto label = video_window_label(shell);
    return label ? static_cast<GtkWidget*>(shell.native_window(*label)) : nullptr;
}

ScreenRect rect_of(const GdkRectangle& r) { return {r.x, r.y, r.width, r.height}; }

// The monitor the window is on, or the primary one (the first when none is marked primary).
GdkMonitor* monitor_of(GtkWidget* widget, bool primary) {
    GdkDisplay* display = widget ? gtk_widget_get_display(widget) : gdk_display_get_default();
    if (!display) return nullptr;
    GdkWindow* gdk = widget ? gtk_widget_get_window(widget) : nullptr;
    GdkMonitor* monitor = nullptr;
    if (!primary && gdk) monitor = gdk_display_get_monitor_at_window(display, gdk);
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    return monitor;
}

void show_without_focus(GtkWindow* w) {
    gtk_window_set_focus_on_map(w, FALSE);
    gtk_widget_show(GTK_WIDGET(w));
    gtk_window_set_focus_on_map(w, TRUE);
}

}  // namespace

// libmpv (0.35 at least) watches the window it is given for its own map: it takes any map of that
// window for the map of the window it made inside, and maps its window only at its first picture
// when it has not seen one. Given the video window itself, a showing of the video window between
// the engine making its window and the first picture (a start that is still loading while the
// window leaves full screen for the mini-player, is pinned in the Guide, is shown again) left the
// engine's window unmapped for as long as the engine lived: a black picture while it played. The
// engine is given a window of its own inside the video window instead, mapped once before any
// engine sees it and never unmapped, which the video window's showing and hiding never reach.
unsigned long GtkVideoWindow::engine_host(GtkWidget* video) {
    GdkWindow* gdk = gtk_widget_get_window(video);
    const Window parent = GDK_WINDOW_XID(gdk);
    if (m_engine_host && m_engine_host_parent == parent) return m_engine_host;
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    const int scale = gdk_window_get_scale_factor(gdk);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
    const Window host = XCreateWindow(display, parent, 0, 0, std::max(1, gdk_window_get_width(gdk) * scale),
                                      std::max(1, gdk_window_get_height(gdk) * scale), 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWBackPixel, &attributes);
    XMapWindow(display, host);
    XFlush(display);
    m_engine_host = host;
    m_engine_host_parent = parent;
    return host;
}

void GtkVideoWindow::fit_engine_host() {
    GtkWidget* widget = video_widget(m_shell);
    GdkWindow* gdk = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!m_engine_host || !gdk || !GDK_IS_X11_WINDOW(gdk) || GDK_WINDOW_XID(gdk) != m_engine_host_parent) return;
    const int scale = gdk_window_get_scale_factor(gdk);
    XResizeWindow(GDK_WINDOW_XDISPLAY(gdk), m_engine_host, std::max(1, gdk_window_get_width(gdk) * scale),
                  std::max(1, gdk_window_get_height(gdk) * scale));
}

void GtkVideoWindow::fullscreen_left() {
    if (m_shut_down || !m_decorated_wanted) return;
    GtkWidget* widget = video_widget(m_shell);
    if (!widget) return;
    const bool on = *m_decorated_wanted;
    m_decorated_wanted.reset();
    if (!gtk_window_is_maximized(GTK_WINDOW(widget))) gtk_window_set_decorated(GTK_WINDOW(widget), on);
}

void GtkVideoWindow::state_changed(GdkEventWindowState* event) {
    if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) && !(event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN))
        fullscreen_left();
}

// The mini-player is kept above the other windows ("keep above"), but the window managers'
// conventions stack an active full-screen window above those: over the main window in full
// screen, the mini-player would play out of sight. A window transient for another is kept above
// it whatever their layers, so the mini-player is made transient while the main window is in full
// screen on the screen, and only then (some managers treat transients apart: placement, task
// bar). It is made transient for the program's window group (the root window as its parent, the
// ICCCM way), not for the main window: a manager minimises the transients of a window along with
// it and minimises a window's parent along with the window (openbox does both), so the
// mini-player would leave the screen with the main window, and a minimise of the mini-player
// would take the main window away too. Kept above the whole group, the mini-player stays above the
// main window and is minimised only when it is itself. Pinned, the window is the main window's at
// all times: it stays above it and goes with it.
void GtkVideoWindow::apply_owner(GtkWidget* video, bool again) {
    auto* main = static_cast<GtkWidget*>(m_shell.native_window(kMainWindow));
    GtkWindow* owner = nullptr;
    bool over_group = false;
    if (main && m_mode == VideoWindowMode::Pinned) owner = GTK_WINDOW(main);
    if (main && m_mode == VideoWindowMode::Mini && gtk_widget_get_visible(main)) {
        GdkWindow* gdk = gtk_widget_get_window(main);
        const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GDK_WINDOW_STATE_WITHDRAWN;
        const auto off_screen = GdkWindowState(GDK_WINDOW_STATE_WITHDRAWN | GDK_WINDOW_STATE_ICONIFIED);
        over_group = (state & GDK_WINDOW_STATE_FULLSCREEN) && !(state & off_screen);
    }
    GtkWindow* w = GTK_WINDOW(video);
    if (gtk_window_get_transient_for(w) == owner && m_over_group == over_group && !(again && (owner || over_group)))
        return;
    // One hint for both: the toolkit deletes it when it leaves a parent of its own (and only
    // then), so the toolkit's parent goes before the group's hint is written, and comes after it
    // is taken away.
    if (!owner) gtk_window_set_transient_for(w, nullptr);
    set_transient_for_group(video, over_group);
    if (owner) gtk_window_set_transient_for(w, owner);
    // The windows transient for this one (the overlay) are given their hint anew: a manager moves
    // the window into its new parent's layer, but may leave the window's own transients in the
    // layer they had, under the full-screen main window.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it; it = it->next) {
        auto* other = GTK_WINDOW(it->data);
        if (other != w && gtk_window_get_transient_for(other) == w) gtk_window_set_transient_for(other, w);
    }
    g_list_free(toplevels);
}

void GtkVideoWindow::set_transient_for_group(GtkWidget* video, bool on) {
    gtk_widget_realize(video);
    GdkWindow* gdk = gtk_widget_get_window(video);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) {
        m_over_group = false;
        return;
    }
    if (on) {
        GdkWindow* root = gdk_screen_get_root_window(gdk_window_get_screen(gdk));
        XSetTransientForHint(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), GDK_WINDOW_XID(root));
    } else if (m_over_group) {
        XDeleteProperty(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), gdk_x11_get_xatom_by_name("WM_TRANSIENT_FOR"));
    }
    m_over_group = on;
}

void GtkVideoWindow::watch_main_window() {
    auto* main = static_cast<GtkWidget*>(m_shell.native_window(kMainWindow));
    if (!main || main == m_main_watched) return;
    unwatch_main_window();
    m_main_watched = main;
    g_object_add_weak_pointer(G_OBJECT(main), reinterpret_cast<gpointer*>(&m_main_watched));
    m_main_handlers.push_back(
        g_signal_connect_after(main, "window-state-event", G_CALLBACK(on_main_window_state), this));
    m_main_handlers.push_back(g_signal_connect_after(main, "unmap-event", G_CALLBACK(on_main_window_state), this));
    m_main_handlers.push_back(g_signal_connect_after(main, "map-event", G_CALLBACK(on_main_window_map), this));
}

void GtkVideoWindow::unwatch_main_window() {
    if (m_main_watched) {
        for (auto id : m_main_handlers) g_signal_handler_disconnect(m_main_watched, id);
        g_object_remove_weak_pointer(G_OBJECT(m_main_watched), reinterpret_cast<gpointer*>(&m_main_watched));
    }
    m_main_handlers.clear();
    m_main_watched = nullptr;
}

void GtkVideoWindow::main_window_changed(bool shown_again) {
    if (m_shut_down) return;
    if (GtkWidget* video = video_widget(m_shell)) apply_owner(video, shown_again);
}

GtkVideoWindow::~GtkVideoWindow() {
    if (m_mini_timer) g_source_remove(m_mini_timer);
    unwatch_main_window();
}

bool GtkVideoWindow::exists() {
    if (m_shut_down) return false;
    return run_on_main_and_wait(m_loop, [this] { return video_widget(m_shell) != nullptr; });
}

std::optional<ScreenRect> GtkVideoWindow::frame_rect() {
    if (m_shut_down) return std::nullopt;
    return run_on_main_and_wait(m_loop, [this]() -> std::optional<ScreenRect> {
        GtkWidget* widget = video_widget(m_shell);
        GdkWindow* gdk = widget ? gtk_widget_get_window(widget) : nullptr;
        if (!gdk) return std::nullopt;
        GdkRectangle r{};
        gdk_window_get_frame_extents(gdk, &r);
        return rect_of(r);
    });
}

std::optional<ScreenRect> GtkVideoWindow::work_area(bool primary) {
    if (m_shut_down) return std::nullopt;
    return run_on_main_and_wait(m_loop, [this, primary]() -> std::optional<ScreenRect> {
        GdkMonitor* monitor = monitor_of(video_widget(m_shell), primary);
        if (!monitor) return std::nullopt;
        GdkRectangle r{};
        gdk_monitor_get_workarea(monitor, &r);
        return rect_of(r);
    });
}

std::optional<ScreenRect> GtkVideoWindow::monitor_rect() {
    if (m_shut_down) return std::nullopt;
    return run_on_main_and_wait(m_loop, [this]() -> std::optional<ScreenRect> {
        GdkMonitor* monitor = monitor_of(video_widget(m_shell), false);
        if (!monitor) return std::nullopt;
        GdkRectangle r{};
        gdk_monitor_get_geometry(monitor, &r);
        return rect_of(r);
    });
}

std::vector<ScreenRect> GtkVideoWindow::work_areas() {
    if (m_shut_down) return {};
    return run_on_main_and_wait(m_loop, [] {
        std::vector<ScreenRect> out;
        GdkDisplay* display = gdk_display_get_default();
        for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
            GdkRectangle r{};
            gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &r);
            out.push_back(rect_of(r));
        }
        return out;
    });
}

Result<void> GtkVideoWindow::set_mode(VideoWindowMode mode, std::optional<ScreenRect> rect, bool show) {
    if (m_shut_down) return make_error("Fenêtre lecteur introuvable");
    return run_on_main_and_wait(m_loop, [this, mode, rect, show]() -> Result<void> {
        GtkWidget* widget = video_widget(m_shell);
        if (!widget) return make_error("Fenêtre lecteur introuvable");
        GtkWindow* w = GTK_WINDOW(widget);
        ++m_placing;
        m_decorated_wanted.reset();
        const bool mini = mode == VideoWindowMode::Mini;
        const bool pinned = mode == VideoWindowMode::Pinned;
        m_mode = mode;
        m_pin_rect = pinned ? rect : std::nullopt;
        m_pin_corrections = 0;
        m_settled_after = g_get_monotonic_time() + kSettleUs;
        if (mode == VideoWindowMode::Normal && rect) m_normal_rect = rect;
        gtk_window_set_decorated(w, mode == VideoWindowMode::Normal);
        gtk_window_set_keep_above(w, mini);
        gtk_window_set_skip_taskbar_hint(w, pinned);
        gtk_window_set_skip_pager_hint(w, pinned);
        watch_main_window();
        apply_owner(widget, false);
        if (mini) {
            // 16:9 and at least 400 × 225 while the user resizes it (the window manager keeps it).
            GdkGeometry hints{};
            hints.min_width = kPipMinWidth;
            hints.min_height = kPipMinHeight;
            hints.min_aspect = hints.max_aspect = 16.0 / 9.0;
            gtk_window_set_geometry_hints(w, nullptr, &hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_ASPECT));
        } else {
            gtk_window_set_geometry_hints(w, nullptr, nullptr, GdkWindowHints(0));
        }
        // Frameless, the window's own area is the rectangle: placed by it whatever frame the
        // window manager is still taking away.
        gtk_window_set_gravity(w, mode == VideoWindowMode::Normal ? GDK_GRAVITY_NORTH_WEST : GDK_GRAVITY_STATIC);
        if (rect) {
            gtk_window_move(w, rect->x, rect->y);
            gtk_window_resize(w, std::max(1, rect->w), std::max(1, rect->h));
            // GTK asks a shown window's new size at its next frame, after a request for full
            // screen that may follow at once: the window manager would keep the old size (the
            // Guide slot's) as the one to give back when full screen ends. Asked now instead.
            GdkWindow* gdk = gtk_widget_get_window(widget);
            if (gdk && gtk_widget_get_mapped(widget)) {
                gdk_window_resize(gdk, std::max(1, rect->w), std::max(1, rect->h));
                gdk_display_flush(gdk_window_get_display(gdk));
            }
        }
        if (show) show_without_focus(w);
        if (rect && mode != VideoWindowMode::Normal) {
            // The window manager may still be taking the frame away: the rectangle is asked
            // again every 100 ms until the window has it, for at most 1.5 s.
            struct Again {
                GtkVideoWindow* self;
                unsigned placing;
                ScreenRect rect;
                int left;
            };
            g_timeout_add_full(
                G_PRIORITY_DEFAULT, kPlaceAgainMs,
                [](gpointer data) -> gboolean {
                    auto* again = static_cast<Again*>(data);
                    // A later placement (the page moved the pinned window) wins.
                    if (again->placing != again->self->m_placing) return G_SOURCE_REMOVE;
                    GtkWidget* widget = video_widget(again->self->m_shell);
                    GdkWindow* gdk = widget ? gtk_widget_get_window(widget) : nullptr;
                    if (!gdk || --again->left < 0) return G_SOURCE_REMOVE;
                    GdkRectangle r{};
                    gdk_window_get_frame_extents(gdk, &r);
                    if (rect_of(r) == again->rect) return G_SOURCE_REMOVE;
                    gtk_window_move(GTK_WINDOW(widget), again->rect.x, again->rect.y);
                    gtk_window_resize(GTK_WINDOW(widget), std::max(1, again->rect.w), std::max(1, again->rect.h));
                    return G_SOURCE_CONTINUE;
                },
                new Again{this, m_placing, *rect, kPlaceAgainTimes},
                [](gpointer data) { delete static_cast<Again*>(data); });
        }

        m_mini_watch.observe(std::nullopt, 0);
        if (mini && !m_mini_timer) {
            m_mini_timer = g_timeout_add(
                kMiniWatchMs,
                [](gpointer self) -> gboolean {
                    static_cast<GtkVideoWindow*>(self)->watch_mini_bounds();
                    return G_SOURCE_CONTINUE;
                },
                this);
        } else if (!mini && m_mini_timer) {
            g_source_remove(m_mini_timer);
            m_mini_timer = 0;
        }
        return {};
    });
}

void GtkVideoWindow::watch_mini_bounds() {
    GtkWidget* widget = video_widget(m_shell);
    GdkWindow* gdk = widget && gtk_widget_get_mapped(widget) ? gtk_widget_get_window(widget) : nullptr;
    std::optional<ScreenRect> rect;
    if (gdk) {
        GdkRectangle r{};
        gdk_window_get_frame_extents(gdk, &r);
        rect = rect_of(r);
    }
    const auto save = m_mini_watch.observe(rect, g_get_monotonic_time() / 1000);
    if (save && on_mini_bounds_still) on_mini_bounds_still(*save);
}

void GtkVideoWindow::configured() {
    GtkWidget* widget = video_widget(m_shell);
    GdkWindow* gdk = widget && gtk_widget_get_mapped(widget) ? gtk_widget_get_window(widget) : nullptr;
    if (!gdk) return;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    if (m_mode == VideoWindowMode::Pinned) {
        if (!m_pin_rect || rect_of(frame) == *m_pin_rect || m_pin_corrections >= kPinCorrections) return;
        ++m_pin_corrections;
        gdk_window_move_resize(gdk, m_pin_rect->x, m_pin_rect->y, std::max(1, m_pin_rect->w),
                               std::max(1, m_pin_rect->h));
        return;
    }
    if (m_mode != VideoWindowMode::Normal || g_get_monotonic_time() < m_settled_after) return;
    // Full screen, maximised and minimised are states the window leaves again: its own place is
    // the one it has between them. A window as large as its monitor is on its way into full
    // screen (the manager may size it before it says so).
    const auto states = GdkWindowState(GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_MAXIMIZED |
                                       GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_TILED);
    if (gdk_window_get_state(gdk) & states) return;
    if (GdkMonitor* monitor = monitor_of(widget, false)) {
        GdkRectangle screen{};
        gdk_monitor_get_geometry(monitor, &screen);
        if (frame.width >= screen.width && frame.height >= screen.height) return;
    }
    // Where its own area is: a window given its place back leaves a frameless mode (the mini-player,
    // the Guide's slot), and the window manager keeps that area where it is asked to be as it puts
    // the frame back around it.
    int x = 0, y = 0, w = 0, h = 0;
    gdk_window_get_origin(gdk, &x, &y);
    gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
    if (w > 0 && h > 0) m_normal_rect = ScreenRect{x, y, w, h};
}

std::optional<ScreenRect> GtkVideoWindow::normal_rect() {
    if (m_shut_down) return std::nullopt;
    return run_on_main_and_wait(m_loop, [this] { return m_normal_rect; });
}

void GtkVideoWindow::place(const ScreenRect& rect) {
    (void)with_window([this, rect](GtkWindow* w) {
        ++m_placing;
        if (m_pin_rect) {
            m_pin_rect = rect;
            m_pin_corrections = 0;
        }
        gtk_window_move(w, rect.x, rect.y);
        gtk_window_resize(w, std::max(1, rect.w), std::max(1, rect.h));
    });
}

void GtkVideoWindow::show_passive() {
    (void)with_window([](GtkWindow* w) { show_without_focus(w); });
}

}  // namespace zx
