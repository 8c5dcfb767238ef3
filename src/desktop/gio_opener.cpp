/*
 * Hands an address, or a folder turned into a file URI, to GIO's default handler and turns a
 * GError into the Result's message.
 */
#include "desktop/gio_opener.h"

#include <gio/gio.h>

namespace zx {

Result<void> gio_open_uri(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    std::string msg = error ? error->message : "échec";
    if (error) g_error_free(error);
    return make_error(msg);
}

Result<void> gio_open_folder(const std::filesystem::path& dir) {
    GError* error = nullptr;
    // GLib needs an absolute path here; a relative one takes the error branch below.
    gchar* uri = g_filename_to_uri(dir.c_str(), nullptr, &error);
    if (!uri) {
        std::string msg = error ? error->message : "chemin invalide";
        if (error) g_error_free(error);
        return make_error(msg);
    }
    auto result = gio_open_uri(uri);
    g_free(uri);
    return result;
}

}  // namespace zx
