// Process entry. The desktop shell replaces the waiting loop below with the GTK main loop.

#include <csignal>
#include <iostream>
#include <unistd.h>

#include "main/build_info.h"
#include "main/commands.h"
#include "storage/settings_store.h"
#include "updater/updater_service.h"
#include "util/app_paths.h"
#include "util/main_loop.h"
#include "util/runtime.h"
#include "xtream/epg_db.h"

int main() {
    auto paths = zx::resolve_app_paths();
    if (!paths) {
        std::cerr << "Échec au démarrage de Zephyrix Desktop: " << paths.error() << std::endl;
        std::abort();
    }
    auto runtime = zx::Runtime::create();
    zx::QueueMainLoop loop;
    zx::SettingsStore settings(*runtime, paths->data_dir);
    zx::App app;
    app.runtime = runtime.get();
    app.main_loop = &loop;
    app.paths = *paths;
    app.settings = &settings;
    zx::GuideStore guide(paths->data_dir, runtime->clock());
    app.guide = &guide;
    if (auto r = settings.load(); !r) std::cerr << "[storage] init : " << r.error() << std::endl;
    auto updater = zx::UpdaterService::create_for_this_program();
    if (updater) {
        // After a restart for an update, this process leaves through the same path as a signal.
        (*updater)->process().set_hooks({{}, {}, [](int) { kill(getpid(), SIGTERM); }});
        app.updater = updater->get();
    } else {
        std::cerr << "[updater] setup : " << updater.error() << std::endl;
    }
    auto table = zx::build_command_table();
    std::cout << "Zephyrix Desktop " << zx::kAppVersion << " (" << zx::kBuildHash << "), "
              << table.size() << " commandes" << std::endl;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int sig = 0;
    sigwait(&set, &sig);
    settings.flush();
    return 0;
}
