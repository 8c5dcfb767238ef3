#pragma once
// The tray icon as a StatusNotifierItem on the session bus, with its menu exported by
// libdbusmenu. We speak the item's protocol ourselves rather than through
// libayatana-appindicator because that library neither reports a left click (it always opens
// the menu) nor sets a tooltip, and the tray's left click must bring the main window back.
//
// The item registers with the StatusNotifierWatcher whenever one appears on the bus; it is
// "shown" while the watcher has it registered and reports a host that draws the icons.
//
// Main thread only: create it on the thread whose main context runs, and every handler is
// called there.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace zx {

// One icon image: `argb` holds width × height pixels of four bytes, alpha first, in network
// byte order, as the protocol carries them.
struct TrayPixmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> argb;
};

struct TrayMenuItem {
    std::string id;
    std::string label;
};

struct TrayOptions {
    std::string id;  // the item's Id, stable across starts
    std::string title;
    std::string icon_name;
    std::vector<TrayPixmap> icon;
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    // A primary (left) click on the icon.
    std::function<void()> on_activate;
    // A menu item chosen, by its id.
    std::function<void(const std::string& id)> on_menu;
};

class SniTray {
public:
    static Result<std::unique_ptr<SniTray>> create(TrayOptions options);
    ~SniTray();
    SniTray(const SniTray&) = delete;
    SniTray& operator=(const SniTray&) = delete;

    void set_tooltip(const std::string& text);
    const std::string& tooltip() const;
    // Relabels the menu item `id`; hosts showing the menu are told. Fails for an unknown id.
    Result<void> set_menu_label(const std::string& id, const std::string& label);
    // True while a watcher has the item registered and a host shows it.
    bool shown() const;
    // The bus name under which the item is exported.
    const std::string& bus_name() const;

    struct State;

private:
    explicit SniTray(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}  // namespace zx
