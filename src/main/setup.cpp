#include "main/setup.h"

#include <algorithm>
#include <iostream>

#include "core/desktop.h"
#include "core/names.h"
#include "main/main_window.h"
#include "main/setup_seams.h"
#include "shell/shell.h"
#include "storage/settings_store.h"
#include "sync/backup_restore.h"
#include "util/atomic_write.h"
#include "util/json.h"

namespace zx {

namespace {

void build_tray(App& app) {
    if (!app.desktop) {
        std::cerr << "[tray] setup : aucun bureau" << std::endl;
        return;
    }
    TrayDescription tray;
    tray.tooltip = "Zephyrix Desktop";
    // Named in the interface language from the start; the page names them again when it changes.
    auto label = [&app](const char* key, const char* french) {
        if (app.page_text)
            if (auto text = app.page_text(key)) return *text;
        return std::string(french);
    };
    tray.menu = {{"tray-show", label("tray.menu.show", "Afficher Zephyrix")},
                 {"tray-quit", label("tray.menu.quit", "Quitter")}};
    tray.on_click = [&app] { main_window_show(app); };
    tray.on_menu = [&app](const std::string& id) {
        if (id == "tray-show") main_window_show(app);
        if (id == "tray-quit") app_exit(app, 0);
    };
    if (auto r = app.desktop->build_tray(std::move(tray)); !r) std::cerr << "[tray] setup : " << r.error() << std::endl;
}

void listen_for_links(App& app) {
    if (!app.shell) return;
    DeepLinks& links = app.shell->deep_links();
    links.listen([&app](const std::string& url) { auth_deep_link_handler(app, {url}); });
    // The desktop started this very process to open a link: it was recorded before anyone
    // listened, and would otherwise be lost.
    if (auto first = links.current()) auth_deep_link_handler(app, {*first});
}

}  // namespace

void app_setup(App& app, const std::vector<std::string>& args) {
    // 1. Settings. A file that cannot be read leaves an empty store: the program starts anyway.
    //    A backup restore that the end of the last run cut short is put back first, before any
    //    store is read, and the pages are told through the store itself.
    if (app.settings) {
        auto recovered = backup_restore_recover(app.paths.data_dir);
        if (auto r = app.settings->load(); !r) std::cerr << "[storage] init : " << r.error() << std::endl;
        if (recovered) {
            const json note{{"putBack", recovered->put_back},
                            {"error", recovered->error},
                            {"folder", path_display(app.paths.data_dir)}};
            (void)app.settings->set(std::string(kBackupInterruptedKey), note.dump());
        }
    }
    // 2. Player compatibility settings.
    player_compat_load(app);
    // 3. The user's maximize of the main window toggles fullscreen: main_window_on_event,
    //    installed as the shell's window-event hook, handles it from now on.
    // 4. Scheduled recordings, then their scheduler.
    recording_schedule_load(app);
    recording_scheduler_start(app);
    // 5. Background work of the image cache and of synchronisation.
    image_cache_start_eviction(app);
    sync_periodic_loop_start(app);
    // 6. Tray icon.
    build_tray(app);
    // 7. Started hidden (the launch at login passes "--minimized").
    const bool minimized = std::find(args.begin(), args.end(), "--minimized") != args.end();
    if (minimized && app.settings && settings_flag(*app.settings, "background.start-hidden") && app.shell)
        (void)app.shell->hide(kMainWindow);
    // 8. Links of the program's scheme.
    if (app.desktop) {
        if (auto r = app.desktop->register_link_scheme("zephyrix"); !r)
            std::cerr << "[auth/deep_link] register_all failed (non-bloquant): " << r.error() << std::endl;
    }
    listen_for_links(app);
    // 9. Login restore.
    auth_restore_session_start(app);
}

}  // namespace zx
