// The process entry: prepares the environment of the browser engine, checks the bundled player
// library, makes sure only one instance runs, builds the shell with its main window and hands
// the main thread to the GTK loop. The process ends when the loop ends.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>

#include <boost/asio/post.hpp>

#include "core/build_info.h"
#include "desktop/app_icon.h"
#include "main/app_main.h"
#include "main/composition.h"
#include "main/library_check.h"
#include "main/main_window.h"
#include "main/setup.h"
#include "player/mpv.h"
#include "shell/app_config.h"
#include "shell/asset_store.h"
#include "shell/deep_link.h"
#include "shell/gtk_main_loop.h"
#include "shell/gtk_shell.h"
#include "shell/page_texts.h"
#include "shell/render_node.h"
#include "shell/single_instance.h"
#include "shell/x11_screen.h"
#include "storage/settings_store.h"
#include "updater/process_control.h"
#include "util/app_paths.h"
#include "util/main_loop.h"
#include "util/runtime.h"
#include "util/state_file.h"

namespace zx {

namespace {

namespace fs = std::filesystem;

// Variables that would point the browser engine elsewhere (another engine, other data, a
// remote inspector reachable from the network): removed before anything of it starts.
constexpr const char* kRemovedVariables[] = {
    "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
    "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
    "WEBVIEW2_USER_DATA_FOLDER",
    "WEBVIEW2_RELEASE_CHANNELS",
    "WEBVIEW2_CHANNEL_SEARCH_KIND",
    "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
    "WEBKIT_INSPECTOR_SERVER",
    "WEBKIT_INSPECTOR_HTTP_SERVER",
};

// How long quitting waits for the work still running once the windows are gone.
constexpr std::chrono::seconds kShutdownBound{3};
// The engine's library is opened this long after the start, out of the way of the page's boot.
constexpr guint kEngineLibraryPreloadSecs = 3;

[[noreturn]] void startup_failure(const std::string& what) {
    std::cerr << "Échec au démarrage de Zephyrix Desktop: " << what << std::endl;
    std::abort();
}

// A centred box with one OK button, shown before any window of ours exists; returns once dismissed.
void show_message_box(GtkMessageType type, const char* title, const std::string& text) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

// The modal error box of the library check; ends the process with exit code 1 once dismissed.
[[noreturn]] void security_fatal_dialog(const std::string& message) {
    std::cerr << "[security] " << message << std::endl;
    if (gtk_init_check(nullptr, nullptr)) show_message_box(GTK_MESSAGE_ERROR, "Zephyrix Desktop — Sécurité", message);
    std::exit(1);
}

// The interface language as the pages choose it. Read only: the running instance owns the
// settings file.
std::string stored_interface_language() {
    std::optional<std::string> stored;
    if (auto paths = resolve_app_paths()) {
        auto read = state_file_read_json(paths->data_dir / "settings.json", SettingsStore::kSettingsMaxBytes);
        if (read.status == StateFileStatus::Read && read.doc.value.is_object()) {
            auto it = read.doc.value.find("ui.lang");
            if (it != read.doc.value.end() && it->is_string()) stored = it->get<std::string>();
        }
    }
    return interface_language(stored, system_language());
}

// A later launch that carried a sign-in link could not give it to the running instance (busy or
// hung for longer than the hand-over waits): the user is told, so that the link is opened again
// rather than lost without a word. On the standard error stream always, and in a dialog when
// there is a display.
void report_link_not_handed_over(int argc, char** argv) {
    static const EmbeddedAssets assets;
    const std::string lang = stored_interface_language();
    const std::string text = page_text(assets, lang, "app.link_not_handed_over")
                                 .value_or(page_text(assets, "fr", "app.link_not_handed_over").value_or(""));
    std::cerr << "[single-instance] lien non transmis : " << text << std::endl;
    if (!std::getenv("DISPLAY") || !gtk_init_check(&argc, &argv)) return;
    show_message_box(GTK_MESSAGE_WARNING, "Zephyrix Desktop", text);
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

// Every window of the program carries its icon (the title bars, the task switcher, the video
// windows).
void set_window_icons() {
    GList* icons = app_icon_pixbuf_list();
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

gboolean on_terminate(gpointer data) {
    static_cast<Shell*>(data)->quit(0);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int app_main(int argc, char** argv, const EntryHooks& hooks) {
    // A sign-in link carries a token: once copied, it leaves the process's command line, before
    // anything else runs (a second launch hands the copy over; a first one may take seconds to
    // start), so that no other process of the user sees it in /proc/<pid>/cmdline.
    const std::vector<std::string> args(argv, argv + argc);
    wipe_deep_link_args(argc, argv, kDeepLinkScheme);

    for (const char* name : kRemovedVariables) unsetenv(name);
    // Window positions and the overlay need global coordinates, which only X11 gives.
    setenv("GDK_BACKEND", "x11", 1);
    prepare_renderer_environment(x11_screen_composited());

    if (auto dir = executable_dir()) {
        if (auto refusal = check_player_library(*dir, kPlayerLibrarySha256)) security_fatal_dialog(*refusal);
        // A shipped library is opened right after its check, not when the first play asks for it.
        std::error_code ec;
        if (fs::exists(*dir / kPlayerLibraryName, ec)) (void)mpv_library_load();
    }

    auto instance = SingleInstance::claim(SingleInstance::default_dir());
    if (!instance) {
        std::cerr << "[single-instance] " << instance.error() << std::endl;
    } else if (!(*instance)->primary()) {
        std::error_code ec;
        Launch launch{args, fs::current_path(ec).string()};
        auto r = (*instance)->hand_over(launch);
        if (!r) {
            std::cerr << "[single-instance] instance en cours injoignable : " << r.error() << std::endl;
            if (args.size() == 2 && is_deep_link(args[1], kDeepLinkScheme)) report_link_not_handed_over(argc, argv);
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

    auto own_path = current_executable();
    CompositionOptions options;
    options.paths = *paths;
    options.executable = own_path ? *own_path : fs::path(args.front());
    options.update_source = updater_build_source();
    if (hooks.update_source) options.update_source = hooks.update_source(options.update_source);
    if (hooks.ffmpeg_build) options.ffmpeg_build = hooks.ffmpeg_build(options.ffmpeg_build);
    if (hooks.api_origin) options.api_origin = hooks.api_origin(options.api_origin);
    if (hooks.account_token_pubkey)
        options.account_token_pubkey = hooks.account_token_pubkey(options.account_token_pubkey);
    options.console_to_stderr = hooks.console_to_stderr;
    options.engine_options = hooks.engine_options;
    if (hooks.remote_default_port) options.remote_default_port = *hooks.remote_default_port;
    auto composed = Composition::create(options);
    if (!composed) startup_failure(composed.error());
    std::unique_ptr<Composition> composition = std::move(*composed);
    App& app = composition->app();
    GtkShell& shell = composition->shell();
    GtkMainLoop& loop = composition->main_loop();
    set_window_icons();

    // A link given to the first launch is recorded as the current one; pages ask for it.
    shell.deep_links().handle_args(args);

    LaunchWatch watch{&app, instance ? instance->get() : nullptr};
    guint launch_source = 0;
    if (watch.instance && watch.instance->primary())
        launch_source = g_unix_fd_add(watch.instance->listen_fd(), G_IO_IN, on_second_launch, &watch);

    if (app.updater) {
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
    g_unix_signal_add(SIGTERM, on_terminate, &shell);
    g_unix_signal_add(SIGINT, on_terminate, &shell);

    std::shared_ptr<void> attached;
    if (hooks.attach) {
        auto r = hooks.attach(shell);
        if (!r) startup_failure(r.error());
        attached = std::move(*r);
    }

    for (const auto& window : composition->config().windows)
        if (auto r = shell.create_window(window); !r) startup_failure(r.error());
    app_setup(app, args);
    // The first play then finds the engine's library open; a failure is reported by that play.
    g_timeout_add_seconds_full(
        G_PRIORITY_LOW, kEngineLibraryPreloadSecs,
        [](gpointer data) -> gboolean {
            boost::asio::post(static_cast<App*>(data)->runtime->blocking_executor(), [] { (void)mpv_library_load(); });
            return G_SOURCE_REMOVE;
        },
        &app, nullptr);

    int code = shell.run();
    composition->stop_video_window();
    // A failed write is logged by the store; the settings are then lost with the process, as
    // nothing else can keep them.
    (void)composition->settings().flush();
    // Nothing may keep a process without windows alive: a keyring call waiting for its password
    // prompt is cancelled, and whatever blocking work still runs is not waited for long.
    composition->credentials().cancel();
    exit_after(kShutdownBound, code);
    attached.reset();
    composition.reset();
    return code;
}

}  // namespace zx
