#pragma once
// The program's desktop on Linux: GIO for opening folders and addresses, the tray icon as a
// StatusNotifierItem, libnotify for notifications. Main thread only.

#include <filesystem>
#include <memory>

#include "core/desktop.h"
#include "desktop/notifier.h"
#include "desktop/sni_tray.h"

namespace zx {

// The download folder of the XDG user directories (`configured`: as GLib reads it from
// user-dirs.dirs, null when none is set), else "Downloads" in `home`, the name those directories
// give it by default: a file saved at the top of the home folder is lost among its other files.
std::filesystem::path download_folder_of(const char* configured, const std::filesystem::path& home);

class LinuxDesktop final : public Desktop {
public:
    Result<void> open_uri(const std::string& uri) override;
    Result<void> open_folder(const std::filesystem::path& dir) override;
    std::filesystem::path download_folder() const override;

    explicit LinuxDesktop(std::filesystem::path executable);

    // Builds the tray icon once, with the program's icon; a second call fails.
    Result<void> build_tray(TrayDescription tray) override;
    bool has_tray() const override { return m_tray != nullptr; }
    bool tray_shown() const override { return m_tray && m_tray->shown(); }
    Result<void> set_tray_tooltip(const std::string& text) override;
    Result<void> set_tray_menu_label(const std::string& id, const std::string& label) override;
    // Writes the desktop entry that receives the links and makes it the default handler.
    Result<void> register_link_scheme(const std::string& scheme) override;

    bool notifications_available() override { return m_notifier.permission_granted(); }
    Result<void> notify(const std::string& title, const std::string& body) override {
        return m_notifier.notify(title, body);
    }

private:
    std::filesystem::path m_executable;
    std::unique_ptr<SniTray> m_tray;
    Notifier m_notifier;
};

}  // namespace zx
