/*
 * Launch at login is held wholly in one desktop entry on disk: enable writes it, disable removes
 * it and is_enabled reads it back. Nothing is cached, so a change made to the entry by other tools
 * counts at the next call. The path is fixed at construction, from a config folder that
 * config_home_from_env can supply.
 */
#include "desktop/xdg_autostart.h"

#include <fmt/format.h>
#include <glib.h>

#include <cstdlib>
#include <system_error>

#include "core/build_info.h"
#include "desktop/desktop_entry.h"
#include "util/app_paths.h"
#include "util/atomic_write.h"

namespace zx {

XdgAutostart::XdgAutostart(std::filesystem::path config_home, std::filesystem::path executable)
    : m_entry(config_home / "autostart" / (std::string(kAppIdentifier) + ".desktop")),
      m_executable(std::move(executable)) {}

Result<std::filesystem::path> XdgAutostart::config_home_from_env() {
    auto dir = xdg_base_dir("XDG_CONFIG_HOME", ".config");
    if (!dir) return make_error("HOME introuvable");
    return *dir;
}

std::string XdgAutostart::entry_text(const std::filesystem::path& executable) {
    const std::string exec = desktop_exec_arg(executable.string()) + " --minimized";
    return desktop_application_entry(exec, "X-GNOME-Autostart-enabled=true\n");
}

Result<bool> XdgAutostart::is_enabled() {
    std::error_code ec;
    if (!std::filesystem::exists(m_entry, ec)) {
        // The existence test is also false when the lookup itself fails; only with a clear error
        // code is the entry really absent.
        if (ec) return make_error(ec.message());
        return false;
    }
    // An entry that the user's session tools turned off ("Hidden=true") counts as off.
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    bool on = false;
    if (g_key_file_load_from_file(file, m_entry.c_str(), G_KEY_FILE_NONE, &error)) {
        GError* key_error = nullptr;
        gboolean hidden = g_key_file_get_boolean(file, "Desktop Entry", "Hidden", &key_error);
        // A missing Hidden key sets key_error and counts as on; Hidden=true gives off,
        // Hidden=false on.
        on = key_error ? true : !hidden;
        if (key_error) g_error_free(key_error);
    }
    g_key_file_free(file);
    if (error) {
        std::string msg = error->message;
        g_error_free(error);
        return make_error(msg);
    }
    return on;
}

Result<void> XdgAutostart::enable() { return storage_write_atomic(m_entry, entry_text(m_executable)); }

Result<void> XdgAutostart::disable() {
    std::error_code ec;
    // Removing an entry that is not there sets no error, so disabling twice succeeds.
    std::filesystem::remove(m_entry, ec);
    if (ec) return make_error(ec.message());
    return {};
}

}  // namespace zx
