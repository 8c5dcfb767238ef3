#include "desktop/scheme_handler.h"

#include <fmt/format.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "core/build_info.h"
#include "desktop/app_icon.h"
#include "desktop/desktop_entry.h"
#include "desktop/glib_result.h"
#include "util/app_paths.h"
#include "util/atomic_write.h"

namespace zx {

std::string scheme_handler_entry_text(const std::filesystem::path& executable, const std::string& scheme) {
    // "%u" hands the opened link over as one argument. NoDisplay keeps the entry out of the
    // application menus: it exists only to receive links.
    const std::string exec = desktop_exec_arg(executable.string()) + " %u";
    return desktop_application_entry(exec, fmt::format("NoDisplay=true\nMimeType=x-scheme-handler/{};\n", scheme));
}

Result<void> register_scheme_handler(const std::filesystem::path& data_home, const std::filesystem::path& executable,
                                     const std::string& scheme) {
    // The icon the entries name goes first into the user's icon theme folder.
    ZX_TRY_VOID(install_app_icon(data_home));
    const auto entry = data_home / "applications" / (std::string(kAppIdentifier) + ".desktop");
    ZX_TRY_VOID(storage_write_atomic(entry, scheme_handler_entry_text(executable, scheme)));

    // Loaded from inside a data folder, the entry gets its desktop id, which is what
    // mimeapps.list records.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    if (!info) return make_error(fmt::format("entrée illisible : {}", entry.string()));
    GError* error = nullptr;
    const std::string type = "x-scheme-handler/" + scheme;
    gboolean ok = g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error);
    g_object_unref(info);
    return glib_result(ok, error);
}

}  // namespace zx
