#include "shell/gtk_main_loop.h"

#include <glib.h>

namespace zx {

namespace {
gboolean run_once(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}
void destroy_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void GtkMainLoop::post(std::function<void()> fn) {
    auto* owned = new std::function<void()>(std::move(fn));
    // g_main_context_invoke would run the function at once when called on the main thread;
    // posting from the main thread must queue it instead, as callers expect from post().
    if (on_main_thread())
        g_idle_add_full(G_PRIORITY_DEFAULT, run_once, owned, destroy_fn);
    else
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once, owned, destroy_fn);
}

}  // namespace zx
