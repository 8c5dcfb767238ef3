#include "player/chrome/gtk_video_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "shell/shell.h"
#include "util/main_loop.h"

namespace zx {

namespace {

Error no_video_window() { return make_error(std::string("Fenêtre introuvable : ") + kVideoWindowTitle); }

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

}  // namespace zx
