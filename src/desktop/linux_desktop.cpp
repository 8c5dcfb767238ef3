#include "desktop/linux_desktop.h"

#include "desktop/gio_opener.h"

namespace zx {

Result<void> LinuxDesktop::open_uri(const std::string& uri) { return gio_open_uri(uri); }

Result<void> LinuxDesktop::open_folder(const std::filesystem::path& dir) { return gio_open_folder(dir); }

Result<void> LinuxDesktop::build_tray(TrayOptions options) {
    if (m_tray) return make_error("tray déjà créé");
    m_tray = ZX_TRY(SniTray::create(std::move(options)));
    return {};
}

Result<void> LinuxDesktop::set_tray_tooltip(const std::string& text) {
    if (!m_tray) return make_error("Tray introuvable");
    m_tray->set_tooltip(text);
    return {};
}

}  // namespace zx
