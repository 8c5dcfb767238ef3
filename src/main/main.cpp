// Process entry: prepares the environment of the browser engine, checks the bundled player
// library, makes sure only one instance runs, builds the shell with its main window and hands
// the main thread to the GTK loop. The process ends when the loop ends.

#include <glib-unix.h>
#include <signal.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>

#include "desktop/app_icon.h"
#include "desktop/dbus_inhibit.h"
#include "desktop/linux_desktop.h"
#include "desktop/xdg_autostart.h"
#include "img_cache/protocol.h"
#include "main/build_info.h"
#include "main/commands.h"
#include "credentials/secret_service_store.h"
#include "main/library_check.h"
#include "main/main_window.h"
#include "main/setup.h"
#include "player/chrome/gtk_overlay_window.h"
#include "player/chrome/gtk_video_window.h"
#include "player/player.h"
#include "shell/capabilities.h"
#include "shell/app_config.h"
#include "shell/gtk_main_loop.h"
#include "shell/gtk_shell.h"
#include "shell/render_node.h"
#include "shell/shell_bounds_windows.h"
#include "shell/single_instance.h"
#include "storage/settings_store.h"
#include "updater/process_control.h"
#include "updater/updater_service.h"
#include "util/app_paths.h"
#include "util/main_loop.h"
#include "util/runtime.h"
#include "xtream/epg_db.h"
#ifdef ZX_TEST_BUILD
#include "shell/test_control.h"
#endif

namespace zx {

namespace {

namespace fs = std::filesystem;

// Variables that would point the browser engine elsewhere (another engine, other data, a
// remote inspector reachable from the network): removed before anything of it starts.
constexpr const char* kRemovedVariables[] = {
    "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
    "WEBVIEW2_USER_DATA_FOLDER",             "WEBVIEW2_RELEASE_CHANNELS",
    "WEBVIEW2_CHANNEL_SEARCH_KIND",          "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
    "WEBKIT_INSPECTOR_SERVER",               "WEBKIT_INSPECTOR_HTTP_SERVER",
};

[[noreturn]] void startup_failure(const std::string& what) {
    std::cerr << "Échec au démarrage de Zephyrix Desktop: " << what << std::endl;
    std::abort();
}

// The modal error box of the library check; ends the process with exit code 1 once dismissed.
[[noreturn]] void security_fatal_dialog(const std::string& message) {
    std::cerr << "[security] " << message << std::endl;
    if (gtk_init_check(nullptr, nullptr)) {
        GtkWidget* dialog =
            gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), "Zephyrix Desktop — Sécurité");
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    }
    std::exit(1);
}

std::optional<fs::path> executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

// A later launch, inside the running instance: its link (if any) goes to the deep-link
// facility, then the main window comes back, shown even from the tray (app_on_second_launch).
void single_instance_on_launch(App& app, const Launch& launch) { app_on_second_launch(app, launch.args); }

struct LaunchWatch {
    App* app;
    SingleInstance* instance;
};

gboolean on_second_launch(gint, GIOCondition, gpointer data) {
    auto* watch = static_cast<LaunchWatch*>(data);
    auto launch = watch->instance->accept_launch();
    if (!launch) {
        std::cerr << "[single-instance] " << launch.error() << std::endl;
        return G_SOURCE_CONTINUE;
    }
    single_instance_on_launch(*watch->app, *launch);
    return G_SOURCE_CONTINUE;
}

// Every window of the program carries its icon (the title bars, the task switcher).
void set_window_icons() {
    GList* icons = nullptr;
    for (const auto& pixmap : app_icon_pixmaps()) {
        // The icon comes as ARGB in network byte order; GdkPixbuf wants RGBA.
        GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, pixmap.width, pixmap.height);
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
        for (int y = 0; y < pixmap.height; ++y) {
            for (int x = 0; x < pixmap.width; ++x) {
                const uint8_t* argb = &pixmap.argb[(static_cast<size_t>(y) * pixmap.width + x) * 4];
                guchar* rgba = pixels + y * stride + x * 4;
                rgba[0] = argb[1];
                rgba[1] = argb[2];
                rgba[2] = argb[3];
                rgba[3] = argb[0];
            }
        }
        icons = g_list_append(icons, pixbuf);
    }
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

// Engine options of end-to-end runs ("vo=x11,ao=null"), read only under the test control.
std::vector<std::pair<std::string, std::string>> test_engine_options([[maybe_unused]] const char* control_path) {
    std::vector<std::pair<std::string, std::string>> out;
#ifdef ZX_TEST_BUILD
    const char* text = std::getenv("ZX_TEST_MPV_OPTIONS");
    if (!control_path || !*control_path || !text) return out;
    std::string_view rest(text);
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        if (auto eq = item.find('='); eq != std::string_view::npos)
            out.emplace_back(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
#endif
    return out;
}

gboolean on_terminate(gpointer data) {
    static_cast<Shell*>(data)->quit(0);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int app_main(int argc, char** argv) {
    for (const char* name : kRemovedVariables) unsetenv(name);
    // Window positions and the overlay need global coordinates, which only X11 gives.
    setenv("GDK_BACKEND", "x11", 1);
    prepare_renderer_environment();

    if (auto dir = executable_dir()) {
        if (auto refusal = check_player_library(*dir, kPlayerLibrarySha256)) security_fatal_dialog(*refusal);
    }

    std::vector<std::string> args(argv, argv + argc);
    auto instance = SingleInstance::claim(SingleInstance::default_dir());
    if (!instance) {
        std::cerr << "[single-instance] " << instance.error() << std::endl;
    } else if (!(*instance)->primary()) {
        std::error_code ec;
        Launch launch{args, fs::current_path(ec).string()};
        auto r = (*instance)->hand_over(launch);
        if (!r) {
            std::cerr << "[single-instance] instance en cours injoignable : " << r.error() << std::endl;
            return 1;
        }
        return 0;
    }

    if (!gtk_init_check(&argc, &argv)) startup_failure("affichage indisponible");
    // GTK sets the locale from the environment; the player library needs C number formatting.
    setlocale(LC_NUMERIC, "C");

    auto paths = resolve_app_paths();
    if (!paths) startup_failure(paths.error());
    for (const auto& dir : {paths->data_dir, paths->cache_dir})
        if (auto r = ensure_private_dir(dir); !r) startup_failure(r.error());

    auto runtime = Runtime::create();
    GtkMainLoop loop;
    SettingsStore settings(*runtime, paths->data_dir);
    App app;
    app.runtime = runtime.get();
    app.main_loop = &loop;
    app.paths = *paths;
    app.settings = &settings;
    GuideStore guide(paths->data_dir, runtime->clock());
    app.guide = &guide;
    SecretServiceStore credentials;
    app.credentials = &credentials;
    const char* control_path = std::getenv("ZX_TEST_CONTROL");
    UpdateSource update_source = updater_build_source();
#ifdef ZX_TEST_BUILD
    // Under end-to-end control, the tests publish updates from a loopback server and sign them
    // with a key made for the test.
    const char* test_origin = std::getenv("ZX_TEST_UPDATE_ORIGIN");
    const char* test_key = std::getenv("ZX_TEST_UPDATER_PUBKEY");
    if (control_path && *control_path && test_origin && test_key)
        update_source = {std::string(test_origin) + "/latest.json", test_key};
#endif
    auto updater = UpdaterService::create_for_this_program(update_source);
    if (updater) {
        app.updater = updater->get();
    } else {
        std::cerr << "[updater] setup : " << updater.error() << std::endl;
    }
    const CommandTable table = build_command_table();
    const EmbeddedAssets assets;
    const AppConfig config = app_context();

    GtkShell::Options options;
    options.app = &app;
    options.table = &table;
    options.assets = &assets;
    options.content_security_policy = config.content_security_policy;
    options.web_data_dir = paths->data_dir / "webview";
    options.web_cache_dir = paths->cache_dir / "webview";
#ifndef NDEBUG
    options.inspector = true;
#endif
    options.console_to_stderr = control_path != nullptr;
    auto shell = GtkShell::create(options);
    if (!shell) startup_failure(shell.error());
    app.shell = shell->get();
    ShellBoundsWindows bounds_windows(**shell);
    app.bounds_windows = &bounds_windows;
    (*shell)->set_window_event_handler(
        [&app](const std::string& label, WindowEvent event) { return main_window_on_event(app, label, event); });
    set_window_icons();

    // The player: libmpv in the video window, the display kept awake while it plays.
    GtkVideoWindow video_window(**shell, loop);
    GtkOverlayWindow overlay_window(**shell, loop);
    DbusKeepAwake keep_awake;
    PlayerOptions player_options;
    player_options.data_dir = paths->data_dir;
    player_options.temp_dir = paths->temp_dir;
    player_options.recordings_dir = paths->data_dir / "Recordings";
    player_options.window = &video_window;
    player_options.overlay = &overlay_window;
    player_options.keep_awake = &keep_awake;
    // Without a GPU the engine's GL output would be refused as a software renderer and its next
    // choices do not follow the window's size: it draws through X11 instead, as the pages do.
    if (!gpu_render_node_usable()) player_options.extra_options.emplace_back("vo", "x11");
    for (auto& option : test_engine_options(control_path)) player_options.extra_options.push_back(std::move(option));
    PlayerHooks player_hooks;
    // The failure watch of each start joins here once it exists.
    player_hooks.start_failure_watch = [](uint64_t) {};
    auto player = std::make_unique<Player>(std::move(player_options), std::move(player_hooks));
    app.player = player.get();
    overlay_window.fullscreen_pending = [p = player.get()] { return p->fullscreen_pending(); };
    overlay_window.clear_fullscreen_pending = [p = player.get()] { (void)p->take_fullscreen_pending(); };

    // The desktop integration: tray, opener, notifications, links, launch at login.
    auto own_path = current_executable();
    const fs::path executable = own_path ? *own_path : fs::path(args.front());
    LinuxDesktop desktop(executable);
    app.desktop = &desktop;
    std::unique_ptr<XdgAutostart> autostart;
    if (auto config_home = XdgAutostart::config_home_from_env()) {
        autostart = std::make_unique<XdgAutostart>(*config_home, executable);
        app.autostart = autostart.get();
    }

    // The "asset" scheme serves the image cache; each request runs as a task of its own.
    (*shell)->set_asset_handler([&app](const std::string& uri, AssetResponder respond) {
        asset_protocol_handler(app, uri, [respond = std::move(respond)](AssetResponse r) {
            AssetReply reply;
            reply.status = r.status;
            reply.content_type = r.content_type();
            reply.headers = r.headers;
            reply.body = std::move(r.body);
            respond(std::move(reply));
        });
    });

    // A link given to the first launch is recorded as the current one; pages ask for it.
    (*shell)->deep_links().handle_args(args);

    LaunchWatch watch{&app, instance ? instance->get() : nullptr};
    guint launch_source = 0;
    if (watch.instance && watch.instance->primary())
        launch_source = g_unix_fd_add(watch.instance->listen_fd(), G_IO_IN, on_second_launch, &watch);

    if (app.updater) {
        // The download reports to the page on the progress channel it passed.
        app.updater->set_progress_channel_opener(
            [&app](const json& channel, const std::string& window) -> Result<ProgressSink> {
                auto id = parse_channel_ref(channel);
                if (!id) return make_error("canal de progression invalide");
                Shell* target = app.shell;
                return ProgressSink([target, window, id = *id](const json& m) { target->channel_send(window, id, m); });
            });
        // The restart runs on the blocking pool; the claim and its watch belong to the main thread.
        auto on_main = [&loop](const std::function<void()>& fn) { run_on_main_and_wait(loop, fn); };
        // The claim is released before the new program starts, so that it becomes the instance
        // instead of handing its command line over to this one; taken back if it cannot start.
        auto release = [&, on_main] {
            on_main([&] {
                if (launch_source) g_source_remove(launch_source);
                launch_source = 0;
                watch.instance = nullptr;
                if (instance) instance->reset();
            });
        };
        auto reclaim = [&, on_main] {
            on_main([&] {
                instance = SingleInstance::claim(SingleInstance::default_dir());
                if (instance && (*instance)->primary()) {
                    watch.instance = instance->get();
                    launch_source = g_unix_fd_add(watch.instance->listen_fd(), G_IO_IN, on_second_launch, &watch);
                }
            });
        };
        // This process then leaves through the same path as a signal.
        app.updater->process().set_hooks({release, reclaim, [](int) { kill(getpid(), SIGTERM); }});
    }
    g_unix_signal_add(SIGTERM, on_terminate, shell->get());
    g_unix_signal_add(SIGINT, on_terminate, shell->get());

#ifdef ZX_TEST_BUILD
    std::unique_ptr<TestControl> control;
    if (control_path && *control_path) {
        auto started = TestControl::start(**shell, control_path);
        if (!started) startup_failure("contrôle de test : " + started.error());
        control = std::move(*started);
    }
#endif

    for (const auto& window : config.windows)
        if (auto r = (*shell)->create_window(window); !r) startup_failure(r.error());
    app_setup(app, args);

    int code = (*shell)->run();
    // A player command may be waiting for the main thread: what it posted runs now, and later
    // calls of the video window give up, so that the engine can be taken down below.
    video_window.shut_down();
    overlay_window.shut_down();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    settings.flush();
#ifdef ZX_TEST_BUILD
    control.reset();
#endif
    // The engine goes before the shell whose window it draws in.
    app.player = nullptr;
    player.reset();
    app.bounds_windows = nullptr;
    app.desktop = nullptr;
    app.autostart = nullptr;
    app.shell = nullptr;
    shell->reset();
    runtime->stop_and_join();
    return code;
}

}  // namespace zx

int main(int argc, char** argv) { return zx::app_main(argc, argv); }
