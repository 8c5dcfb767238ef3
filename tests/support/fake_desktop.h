/*
 * Stands in for the real desktop by keeping what it is told in public fields. The test sets the
 * `fail_*`, `host` and `notification_server` switches, runs the program's code, then reads what
 * the overrides stored. The switches are read at the moment of the call, so a test can flip them
 * between two steps.
 */
#pragma once
// A desktop in memory for tests of the application commands, the close policy and setup: it
// records what the program opened and the tray it built, and lets the test play the tray host.

#include "core/desktop.h"

namespace zx::test {

class FakeDesktop : public Desktop {
public:
    Result<void> open_uri(const std::string& uri) override {
        // A refused open leaves no trace: `opened` holds only those that succeeded.
        if (fail_open) return make_error("pas de gestionnaire");
        opened.push_back(uri);
        return {};
    }
    // Goes through `open_uri`, so `fail_open` refuses folders too; the folder /tmp/a lands in
    // `opened` as "folder:/tmp/a".
    Result<void> open_folder(const std::filesystem::path& dir) override { return open_uri("folder:" + dir.string()); }
    std::filesystem::path download_folder() const override { return downloads; }
    Result<void> build_tray(TrayDescription description) override {
        // Logged before the failure check, so a refused attempt still shows in `calls` while
        // `tray` and `has_tray_icon` keep their earlier values.
        calls.push_back("build_tray");
        if (fail_tray) return make_error("asset not found: default_window_icon");
        tray = std::move(description);
        has_tray_icon = true;
        return {};
    }
    bool has_tray() const override { return has_tray_icon; }
    // With `host` false, a tray that was built is still reported by `has_tray` but not as shown.
    bool tray_shown() const override { return has_tray_icon && host; }
    Result<void> set_tray_tooltip(const std::string& text) override {
        tray.tooltip = text;
        return {};
    }
    Result<void> set_tray_menu_label(const std::string& id, const std::string& label) override {
        for (auto& item : tray.menu) {
            if (item.id != id) continue;
            item.label = label;
            return {};
        }
        return make_error("élément de menu inconnu : " + id);
    }
    bool notifications_available() override { return notification_server; }
    Result<void> notify(const std::string& title, const std::string& body) override {
        if (!notification_server) return make_error("aucun serveur de notifications");
        notices.emplace_back(title, body);
        return {};
    }
    Result<void> register_link_scheme(const std::string& scheme) override {
        calls.push_back("register_link_scheme:" + scheme);
        if (fail_scheme) return make_error("lecture seule");
        return {};
    }

    bool fail_open = false, fail_tray = false, fail_scheme = false;
    bool has_tray_icon = false;
    bool host = true;  // a panel shows the tray icon
    bool notification_server = true;
    std::vector<std::pair<std::string, std::string>> notices;
    TrayDescription tray;
    std::filesystem::path downloads;
    std::vector<std::string> opened;
    std::vector<std::string> calls;
};

}  // namespace zx::test
