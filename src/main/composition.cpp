#include "main/composition.h"

#include <glib.h>

#include <boost/asio/post.hpp>
#include <iostream>

#include "img_cache/img_cache_commands.h"
#include "img_cache/protocol.h"
#include "main/commands.h"
#include "main/main_window.h"
#include "recordings/recording_jobs.h"
#include "remote/handlers/cast.h"
#include "remote/handlers/routes.h"
#include "shell/page_texts.h"
#include "shell/render_node.h"
#include "shell/shell.h"

namespace zx {

Result<std::unique_ptr<Composition>> Composition::create(const CompositionOptions& options) {
    std::unique_ptr<Composition> c(new Composition());
    App& app = c->m_app;
    app.paths = options.paths;

    c->m_runtime = Runtime::create();
    app.runtime = c->m_runtime.get();
    app.main_loop = &c->m_loop;
    app.image_cache = &c->m_image_cache;
    c->m_settings = std::make_unique<SettingsStore>(*c->m_runtime, options.paths.data_dir);
    app.settings = c->m_settings.get();
    // The pages tell the user of a settings file that cannot be written, and take the warning
    // down once a save works again; a page that loads later asks for the state itself.
    c->m_settings->set_save_state_hook([&app](const SettingsSaveState& state) {
        if (app.shell) (void)app.shell->emit(kSettingsSaveStateEvent, settings_save_state_json(state));
    });
    c->m_guide = std::make_unique<GuideStore>(options.paths.data_dir, c->m_runtime->clock());
    app.guide = c->m_guide.get();
    app.catalogues = &c->m_catalogues;
    // The guide answers from the active provider's database only.
    app.on_active_server = [guide = c->m_guide.get()](const std::optional<std::string>& server) {
        guide->note_active_server(server);
    };
    c->m_sync_store = std::make_unique<SyncStoreService>(options.paths.data_dir, c->m_runtime->clock());
    app.sync_store = c->m_sync_store.get();
    app.credentials = &c->m_credentials;
    app.session_login = &c->m_session_login;
    AuthClientOptions auth_options;
    auth_options.runtime = c->m_runtime.get();
    auth_options.builtin_origin = options.api_origin;
    c->m_auth_client = std::make_unique<AuthHttpClient>(std::move(auth_options));
    AuthServiceOptions login_options;
    login_options.credentials = &c->m_credentials;
    login_options.client = c->m_auth_client.get();
    login_options.token_pubkey_hex = options.account_token_pubkey;
    // The shell comes later; events before it exists go nowhere.
    login_options.emit = [&app](const std::string& event, const std::string& payload) {
        if (app.shell) (void)app.shell->emit(event, json(payload));
    };
    login_options.emit_value = [&app](const std::string& event, const json& payload) {
        if (app.shell) (void)app.shell->emit(event, payload);
    };
    c->m_auth = std::make_unique<AuthService>(std::move(login_options));
    app.auth = c->m_auth.get();
    SyncClientOptions sync_options;
    sync_options.runtime = c->m_runtime.get();
    sync_options.builtin_origin = options.api_origin;
    c->m_sync_client = std::make_unique<SyncHttpClient>(std::move(sync_options));
    c->m_sync_engine =
        std::make_unique<SyncEngine>(SyncEngineOptions{c->m_sync_store.get(), c->m_auth.get(), c->m_sync_client.get()});
    app.sync_engine = c->m_sync_engine.get();
    c->m_sync_pass = std::make_unique<SyncEnginePass>(*c->m_sync_engine);
    app.sync_pass = c->m_sync_pass.get();
    auto updater = UpdaterService::create_for_this_program(options.update_source);
    if (updater) {
        c->m_updater = std::move(*updater);
        app.updater = c->m_updater.get();
    } else {
        std::cerr << "[updater] setup : " << updater.error() << std::endl;
    }
    c->m_table = build_command_table();
    c->m_config = app_context();

    GtkShell::Options shell_options;
    shell_options.app = &app;
    shell_options.table = &c->m_table;
    shell_options.assets = &c->m_served_assets;
    shell_options.content_security_policy = c->m_config.content_security_policy;
    shell_options.web_data_dir = options.paths.data_dir / "webview";
    shell_options.web_cache_dir = options.paths.cache_dir / "webview";
#ifndef NDEBUG
    shell_options.inspector = true;
#endif
    shell_options.console_to_stderr = options.console_to_stderr;
    c->m_shell = ZX_TRY(GtkShell::create(shell_options));
    GtkShell& shell = *c->m_shell;
    app.shell = &shell;
    c->m_bounds_windows = std::make_unique<ShellBoundsWindows>(shell);
    app.bounds_windows = c->m_bounds_windows.get();
    shell.set_window_event_handler(
        [&app](const std::string& label, WindowEvent event) { return main_window_on_event(app, label, event); });

    // The player: libmpv in the video window, the display kept awake while it plays.
    c->m_video_window = std::make_unique<GtkVideoWindow>(shell, c->m_loop);
    // What the back end shows itself (the close question's dialog, the tray menu's first labels,
    // the pages' alert boxes) in the interface language, decided as the pages decide it; French,
    // the pages' own fallback, for a text that table lacks.
    app.page_text = [settings = c->m_settings.get(),
                     assets = &c->m_served_assets](std::string_view key) -> std::optional<std::string> {
        const std::string lang = interface_language(settings->get("ui.lang"), system_language());
        if (auto text = page_text(*assets, lang, key)) return text;
        return page_text(*assets, "fr", key);
    };
    c->m_video_window->title_text = [&app] { return app.page_text("player.window_title").value_or(kVideoWindowTitle); };
    app.close_question = &c->m_close_question;
    c->m_overlay_window = std::make_unique<GtkOverlayWindow>(shell, c->m_loop);
    PlayerOptions player_options;
    player_options.data_dir = options.paths.data_dir;
    player_options.temp_dir = options.paths.temp_dir;
    player_options.recordings_dir = options.paths.data_dir / "Recordings";
    player_options.window = c->m_video_window.get();
    player_options.overlay = c->m_overlay_window.get();
    player_options.keep_awake = &c->m_keep_awake;
    // Without a GPU the engine's GL output would be refused as a software renderer and its next
    // choices do not follow the window's size: it draws through X11 instead, as the pages do.
    if (!gpu_render_node_usable()) player_options.extra_options.emplace_back("vo", "x11");
    for (const auto& option : options.engine_options) player_options.extra_options.push_back(option);
    PlayerHooks player_hooks;
    // Each start's failure watch; the watch is made once the player exists.
    player_hooks.start_failure_watch = [comp = c.get()](uint64_t generation) {
        if (comp->m_failure_watch)
            comp->m_runtime->spawn(failure_watch_task(*comp->m_runtime, *comp->m_failure_watch, generation));
    };
    player_hooks.emit = [&app](const std::string& event, const json& payload) {
        if (app.shell) (void)app.shell->emit(event, payload);
    };
    player_hooks.now_secs = [&app] { return static_cast<int64_t>(app.runtime->clock().now_unix_ms() / 1000); };
    player_hooks.off_main = [&app](std::function<void()> job) {
        boost::asio::post(app.runtime->blocking_executor(), std::move(job));
    };
    c->m_player = std::make_unique<Player>(std::move(player_options), std::move(player_hooks));
    app.player = c->m_player.get();
    Player* player = c->m_player.get();
    c->m_video_window->on_mini_bounds_still = [player](const ScreenRect& rect) { player->save_pip_bounds(rect); };
    c->m_overlay_window->fullscreen_pending = [player] { return player->fullscreen_pending(); };
    c->m_overlay_window->clear_fullscreen_pending = [player] { (void)player->take_fullscreen_pending(); };
    FailureWatchHooks watch_hooks;
    watch_hooks.emit = [&app](const std::string& event, const json& payload) {
        if (app.shell) (void)app.shell->emit(event, payload);
    };
    watch_hooks.show_overlay = [&app] {
        Shell* target = app.shell;
        if (!target) return false;
        app.main_loop->post([target] {
            const std::string overlay(kOverlayWindow);
            if (!target->has_window(overlay)) {
                std::cout << "[error_watch] no overlay window — frontend will fetch on next boot" << std::endl;
                return;
            }
            if (auto shown = target->show(overlay); !shown)
                std::cout << "[error_watch] overlay.show() failed: " << shown.error() << std::endl;
            else
                std::cout << "[error_watch] overlay.show() forced" << std::endl;
            if (auto focused = target->focus(overlay); !focused)
                std::cout << "[error_watch] overlay.set_focus() failed: " << focused.error() << std::endl;
            else
                std::cout << "[error_watch] overlay raised to top" << std::endl;
        });
        return true;
    };
    watch_hooks.now_secs = [&app] { return app.runtime->clock().now_unix_ms() / 1000; };
    c->m_failure_watch = std::make_unique<FailureWatch>(*c->m_player, c->m_player->failures(), std::move(watch_hooks));

    // Background recordings tell both windows of every job that starts and ends.
    RecordingJobs::Options jobs_options;
    jobs_options.data_dir = options.paths.data_dir;
    jobs_options.emit = [&app](const std::string& event, const json& payload) {
        if (app.shell) (void)app.shell->emit(event, payload);
    };
    c->m_recording_jobs = std::make_unique<RecordingJobs>(*c->m_runtime, std::move(jobs_options));
    app.recording_jobs = c->m_recording_jobs.get();
    ScheduledTable::Options schedule_options;
    schedule_options.data_dir = options.paths.data_dir;
    schedule_options.credentials = &c->m_credentials;
    schedule_options.now_secs = [&app] { return static_cast<int64_t>(app.runtime->clock().now_unix_ms() / 1000); };
    schedule_options.emit = [&app](const std::string& event, const json& payload) {
        if (app.shell) (void)app.shell->emit(event, payload);
    };
    c->m_recording_scheduler =
        std::make_unique<RecordingScheduler>(*c->m_runtime, *c->m_recording_jobs, std::move(schedule_options),
                                             RecordingScheduler::Options{options.paths.data_dir});
    app.recording_scheduler = c->m_recording_scheduler.get();
    app.pending_work = &c->m_recording_scheduler->table();
    c->m_ffmpeg = std::make_unique<FfmpegInstaller>(
        options.paths.data_dir, options.ffmpeg_build, [&app](const FfmpegDownloadProgress& progress) {
            if (app.shell) (void)app.shell->emit("ffmpeg-download-progress", ffmpeg_progress_json(progress));
        });
    app.ffmpeg = c->m_ffmpeg.get();
    // The LAN remote control, off until the pages switch it on.
    RemoteOptions remote_options;
    remote_options.default_port = options.remote_default_port;
    // The cast addresses of streams played on a television come from the cast token store.
    remote_options.router = [](const RemoteServerState& state) {
        return remote_router(state, cast_address_issuer(state));
    };
    c->m_remote = std::make_unique<RemoteControl>(app, std::move(remote_options));
    app.remote = c->m_remote.get();

    // The desktop integration: tray, opener, notifications, links, launch at login.
    c->m_desktop = std::make_unique<LinuxDesktop>(options.executable);
    app.desktop = c->m_desktop.get();
    if (auto config_home = XdgAutostart::config_home_from_env()) {
        c->m_autostart = std::make_unique<XdgAutostart>(*config_home, options.executable);
        app.autostart = c->m_autostart.get();
    }

    // The "asset" scheme serves the image cache; each request runs as a task of its own.
    shell.set_asset_handler([&app](const std::string& uri, AssetResponder respond) {
        asset_protocol_handler(img_cache_of(app), uri, [respond = std::move(respond)](AssetResponse r) {
            AssetReply reply;
            reply.status = r.status;
            reply.content_type = r.content_type();
            reply.headers = r.headers;
            reply.body = std::move(r.body);
            respond(std::move(reply));
        });
    });

    if (app.updater) {
        // The download reports to the page on the progress channel it passed.
        app.updater->set_progress_channel_opener(
            [&app](const json& channel, const std::string& window) -> Result<ProgressSink> {
                auto id = parse_channel_ref(channel);
                if (!id) return make_error("canal de progression invalide");
                Shell* target = app.shell;
                return ProgressSink([target, window, id = *id](const json& m) { target->channel_send(window, id, m); });
            });
    }
    return c;
}

void Composition::stop_video_window() {
    if (m_video_window) m_video_window->shut_down();
    if (m_overlay_window) m_overlay_window->shut_down();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

Composition::~Composition() {
    // The tasks go first: a command or a failure watch still running uses the player, the shell
    // and the stores, so the runtime's threads are joined while every service exists. Blocking
    // work that cannot end is cut short by the process's own exit bound.
    if (m_runtime) m_runtime->stop_and_join();
    m_app.remote = nullptr;
    m_remote.reset();
    // The engine goes before the shell whose window it draws in.
    m_failure_watch.reset();
    m_app.player = nullptr;
    m_player.reset();
    m_app.bounds_windows = nullptr;
    m_app.desktop = nullptr;
    m_app.autostart = nullptr;
    m_app.shell = nullptr;
    m_shell.reset();
}

}  // namespace zx
