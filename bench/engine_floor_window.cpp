// The least a start of the browser engine costs on this machine, for the start-up benchmark to
// set beside the program's own figures: a GTK window of the program's size holding one web view
// with a one-line page, in the environment the program chooses for itself (X11, and the same
// renderer variables without a GPU). Nothing of the program runs here.
//
// Prints on stdout, once the page has loaded (Unix ms, the page's own clock):
// navigation_unix_ms=<the navigation's start> load_event_unix_ms=<the load event>
// then stays open until it is sent SIGTERM, so that its memory can be read.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

#include "shell/render_node.h"

namespace {

void on_load_event_read(GObject* view, GAsyncResult* result, gpointer) {
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    if (!value) {
        std::fprintf(stderr, "the page's times could not be read\n");
        gtk_main_quit();
        return;
    }
    JSCValue* navigation = jsc_value_object_get_property_at_index(value, 0);
    JSCValue* load = jsc_value_object_get_property_at_index(value, 1);
    std::printf("navigation_unix_ms=%.0f load_event_unix_ms=%.0f\n", jsc_value_to_double(navigation),
                jsc_value_to_double(load));
    g_object_unref(navigation);
    g_object_unref(load);
    std::fflush(stdout);
    g_object_unref(value);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    // The engine's own clock of the page, as the benchmark reads it in the program's page.
    webkit_web_view_evaluate_javascript(view, "[performance.timing.navigationStart, performance.timing.loadEventEnd]",
                                        -1, nullptr, nullptr, nullptr, on_load_event_read, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("GDK_BACKEND", "x11", 1);
    // Under the benchmark's X server no compositing manager runs.
    zx::prepare_renderer_environment(false);
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>Zephyrix</p>", "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
