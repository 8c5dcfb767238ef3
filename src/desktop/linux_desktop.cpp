/*
 * Carries out the desktop interface by delegating: addresses and folders go to GIO, the tray to
 * SniTray and the link scheme to a desktop entry. build_tray must succeed before the tooltip or a
 * menu label can change, since both setters fail while m_tray is null. The executable path given
 * at construction is kept for the entry that register_link_scheme has written.
 */
#include "desktop/linux_desktop.h"

#include <cstdlib>

#include <glib.h>

#include "core/build_info.h"
#include "desktop/app_icon.h"
#include "desktop/gio_opener.h"
#include "desktop/scheme_handler.h"
#include "util/app_paths.h"

namespace zx {

LinuxDesktop::LinuxDesktop(std::filesystem::path executable) : m_executable(std::move(executable)) {}

Result<void> LinuxDesktop::open_uri(const std::string& uri) { return gio_open_uri(uri); }

Result<void> LinuxDesktop::open_folder(const std::filesystem::path& dir) { return gio_open_folder(dir); }

std::filesystem::path download_folder_of(const char* configured, const std::filesystem::path& home) {
    // An empty path counts as unset too: null or "" with home /home/u gives /home/u/Downloads.
    if (configured && *configured) return configured;
    return home / "Downloads";
}

std::filesystem::path LinuxDesktop::download_folder() const {
    return download_folder_of(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
}

Result<void> LinuxDesktop::build_tray(TrayDescription tray) {
    if (m_tray) return make_error("tray déjà créé");
    TrayOptions options;
    options.id = kAppIdentifier;
    options.title = kProductName;
    options.icon = app_icon_pixmaps();
    options.tooltip = std::move(tray.tooltip);
    // The description was taken by value, so its strings and handlers can be moved out; the menu
    // keeps its order.
    for (auto& item : tray.menu) options.menu.push_back({std::move(item.id), std::move(item.label)});
    options.on_activate = std::move(tray.on_click);
    options.on_menu = std::move(tray.on_menu);
    m_tray = ZX_TRY(SniTray::create(std::move(options)));
    return {};
}

Result<void> LinuxDesktop::set_tray_tooltip(const std::string& text) {
    if (!m_tray) return make_error("Tray introuvable");
    m_tray->set_tooltip(text);
    return {};
}

Result<void> LinuxDesktop::set_tray_menu_label(const std::string& id, const std::string& label) {
    if (!m_tray) return make_error("Tray introuvable");
    return m_tray->set_menu_label(id, label);
}

Result<void> LinuxDesktop::register_link_scheme(const std::string& scheme) {
    auto data_home = xdg_base_dir("XDG_DATA_HOME", ".local/share");
    if (!data_home) return make_error("HOME introuvable");
    return register_scheme_handler(*data_home, m_executable, scheme);
}

}  // namespace zx
