#pragma once
// Every service of the program, owned in one place. `Composition::create` builds them in
// dependency order (runtime and main loop, the stores, the command table, the shell and its
// windows' adapter, the desktop integration) and points the application handle at them; the
// destructor takes them down in the reverse order. Main thread only.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "auth/auth_service.h"
#include "auth/client/auth_client.h"
#include "core/app.h"
#include "core/dispatcher.h"
#include "credentials/secret_service_store.h"
#include "desktop/dbus_inhibit.h"
#include "desktop/linux_desktop.h"
#include "desktop/xdg_autostart.h"
#include "ffmpeg/ffmpeg_install.h"
#include "guide/guide_store.h"
#include "img_cache/store.h"
#include "main/main_window.h"
#include "player/chrome/gtk_overlay_window.h"
#include "player/chrome/gtk_video_window.h"
#include "player/error_watch.h"
#include "player/player.h"
#include "recordings/recording_jobs.h"
#include "recordings/scheduler.h"
#include "remote/remote.h"
#include "shell/app_config.h"
#include "shell/asset_store.h"
#include "shell/gtk_main_loop.h"
#include "shell/gtk_shell.h"
#include "sources/session_login.h"
#include "storage/settings_store.h"
#include "sync/client/sync_client.h"
#include "sync/engine/sync_engine.h"
#include "sync/sync_store.h"
#include "updater/updater_service.h"
#include "util/app_paths.h"
#include "util/runtime.h"
#include "window_bounds/shell_bounds_windows.h"
#include "xtream/catalogue_search.h"

namespace zx {

struct CompositionOptions {
    AppPaths paths;
    // This program's file: the autostart and desktop entries start it.
    std::filesystem::path executable;
    UpdateSource update_source;
    // The ffmpeg build the installation downloads.
    FfmpegBuild ffmpeg_build = ffmpeg_pinned_build();
    bool console_to_stderr = false;  // page console lines on the standard streams
    // Engine options added after the program's own (the end-to-end tests' "vo=x11", "ao=null").
    std::vector<std::pair<std::string, std::string>> engine_options;
    // The LAN remote's port when the pages name none.
    uint16_t remote_default_port = kRemoteDefaultPort;
    // The account client's built-in API origin (ZEPHYRIX_API_URL still replaces it).
    std::string api_origin{auth_builtin_api_origin()};
    // The account server's token-signing public key, 64 hexadecimal digits.
    std::string account_token_pubkey{auth_builtin_token_pubkey()};
};

class Composition {
public:
    // Call after gtk_init; the folders of `options.paths` exist.
    static Result<std::unique_ptr<Composition>> create(const CompositionOptions& options);
    ~Composition();
    Composition(const Composition&) = delete;
    Composition& operator=(const Composition&) = delete;

    App& app() { return m_app; }
    GtkShell& shell() { return *m_shell; }
    GtkMainLoop& main_loop() { return m_loop; }
    SettingsStore& settings() { return *m_settings; }
    SecretServiceStore& credentials() { return m_credentials; }
    const AppConfig& config() const { return m_config; }
    // The one account HTTP client of the process.
    AuthHttpClient& auth_client() { return *m_auth_client; }

    // Once the loop has ended: what a player command posted to the main thread runs now, and later
    // calls of the video and overlay windows give up, so that the engine can be taken down with the rest.
    void stop_video_window();

private:
    Composition() = default;

    // In construction order; the destructor stops the runtime first (no task runs any more),
    // then takes down the failure watch, the player and the shell, then the members go in the
    // reverse order.
    std::unique_ptr<Runtime> m_runtime;
    GtkMainLoop m_loop;
    ImgCacheWork m_image_cache;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<GuideStore> m_guide;
    CatalogueSearchStore m_catalogues;
    std::unique_ptr<SyncStoreService> m_sync_store;
    SecretServiceStore m_credentials;
    SessionLogin m_session_login;
    std::unique_ptr<UpdaterService> m_updater;
    std::unique_ptr<AuthHttpClient> m_auth_client;
    std::unique_ptr<AuthService> m_auth;
    std::unique_ptr<SyncHttpClient> m_sync_client;
    std::unique_ptr<SyncEngine> m_sync_engine;
    std::unique_ptr<SyncEnginePass> m_sync_pass;
    CommandTable m_table;
    EmbeddedAssets m_assets;
    CachedAssets m_served_assets{m_assets};  // what the windows' page scheme reads
    AppConfig m_config;
    std::unique_ptr<GtkShell> m_shell;
    std::unique_ptr<ShellBoundsWindows> m_bounds_windows;
    std::unique_ptr<LinuxDesktop> m_desktop;
    std::unique_ptr<XdgAutostart> m_autostart;
    // The player draws in the shell's video window, so it goes before the shell.
    std::unique_ptr<GtkVideoWindow> m_video_window;
    std::unique_ptr<GtkOverlayWindow> m_overlay_window;
    DbusKeepAwake m_keep_awake;
    std::unique_ptr<Player> m_player;
    // Each start's watch task refers to it: it lasts until the runtime has stopped.
    std::unique_ptr<FailureWatch> m_failure_watch;
    // Its watchers run on the runtime; ffmpeg processes outlive it.
    std::unique_ptr<RecordingJobs> m_recording_jobs;
    // Scheduled recordings over the jobs; the close policy reads its table.
    std::unique_ptr<RecordingScheduler> m_recording_scheduler;
    // The LAN server; its routes drive the player and read the stores.
    std::unique_ptr<RemoteControl> m_remote;
    std::unique_ptr<FfmpegInstaller> m_ffmpeg;
    CloseQuestion m_close_question;
    App m_app;
};

}  // namespace zx
