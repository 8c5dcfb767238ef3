#pragma once
// What the application commands need of the desktop they run on: the system opener, the tray
// icon and its host, notifications and the program's link scheme. The desktop integration (src/desktop) implements it
// over GIO and D-Bus; tests use a fake.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "util/result.h"

namespace zx {

// The tray icon as the program wants it; the desktop decides how it looks beyond that.
struct TrayDescription {
    struct Item {
        std::string id;
        std::string label;
    };
    std::string tooltip;
    std::vector<Item> menu;
    std::function<void()> on_click;                      // a left click on the icon
    std::function<void(const std::string& id)> on_menu;  // a menu item chosen
};

class Desktop {
public:
    virtual ~Desktop() = default;

    // Opens a web address with the user's default handler (never through a shell).
    virtual Result<void> open_uri(const std::string& uri) = 0;
    // Opens a folder in the user's file browser.
    virtual Result<void> open_folder(const std::filesystem::path& dir) = 0;
    // Where the user finds what the program saves for them (exports): the desktop's download
    // folder. Any thread; the folder may not exist yet.
    virtual std::filesystem::path download_folder() const = 0;

    // Builds the tray icon "main-tray"; it lives as long as the process.
    virtual Result<void> build_tray(TrayDescription tray) = 0;
    // Whether the tray icon "main-tray" exists (it is built once, at setup).
    virtual bool has_tray() const = 0;
    // Whether a tray host shows the icon: without one, hiding the main window would leave the
    // user no way back to it.
    virtual bool tray_shown() const = 0;
    virtual Result<void> set_tray_tooltip(const std::string& text) = 0;
    // Relabels the tray menu's item `id` (the pages give the labels in the interface language).
    virtual Result<void> set_tray_menu_label(const std::string& id, const std::string& label) = 0;

    // System notifications: whether a notification server answers, and one notice.
    virtual bool notifications_available() = 0;
    virtual Result<void> notify(const std::string& title, const std::string& body) = 0;

    // Makes the program the user's handler of links of `scheme`.
    virtual Result<void> register_link_scheme(const std::string& scheme) = 0;
};

}  // namespace zx
