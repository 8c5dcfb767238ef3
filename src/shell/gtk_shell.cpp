#include "shell/gtk_shell.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <iostream>
#include <vector>

#include <fmt/format.h>

#include "core/app.h"
#include "core/desktop.h"
#include "shell/download_rules.h"
#include "shell/page_server.h"
#include "shell/page_texts.h"
#include "util/main_loop.h"

namespace zx {

struct GtkShell::Window {
    GtkShell* shell = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool fullscreen = false;
    bool maximized = false;
    bool minimized = false;
    bool focused = false;
    // A maximize the program asked for; any other maximize came from the user.
    bool program_maximize_pending = false;
    bool user_maximized = false;
    WindowPoint last_position{INT32_MIN, INT32_MIN};
    WindowSize last_size{-1, -1};
};

namespace {

Error no_window(const std::string& label) { return make_error("Fenêtre introuvable : " + label); }

GtkWindow* gtk_win(GtkShell::Window* w) { return GTK_WINDOW(w->window); }

// One pending answer of a page invocation: the reply object of WebKit and the script context
// that makes its value. Both are referenced until the answer is given.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

void give_reply(PendingReply pending, const std::string& text) {
    JSCValue* value = jsc_value_new_string(pending.context, text.c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
}

// The text of a translation key in the interface language, for what the shell draws itself.
std::string interface_text(const App* app, const char* key, const char* fallback) {
    if (app && app->page_text)
        if (auto found = app->page_text(key)) return *found;
    return fallback;
}

// Every frame of a transparent window's page handed over whole. With the engine's damage
// tracking a frame carries only the rectangles that changed, and a frame buffer the engine takes
// afresh (as it does on a busy machine, while the window still holds the others) then holds only
// those: the overlay shown again showed the box of its technical line and clock alone, without
// its title, controls or shading, until something else changed the whole page. Over a live
// stream, the overlay's web process takes the same processor time either way.
void keep_frames_whole(WebKitSettings* settings) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), "PropagateDamagingInformation") == 0)
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);
}

}  // namespace

// Once the program quits, a command still running is cut short by the shutdown, and its answer
// ("interrompue") would reach a page that is still shown and report a failure the user never
// had. From then on answers are not given: their replies stay referenced until the process ends
// (a reply released unanswered gives its page `undefined`). Main thread only.
struct GtkShell::Replies {
    bool closed = false;

    void give(PendingReply pending, const std::string& text) {
        if (!closed) give_reply(pending, text);
    }
};

// Static trampolines for the GTK and WebKit signals; they reach the shell through the window
// record or the shell pointer given as user data.
struct GtkShellCallbacks {
    // The pages' alert and confirmation boxes (window.alert, window.confirm): the web view would
    // title them "JavaScript - <address>" with buttons in the system's language. They stay the
    // web view's own boxes, which hold the page until answered, but in the program's title and
    // the interface language. Prompts and the leave-page question keep the web view's drawing.
    static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script, gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
        if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
        const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
        const App* app = w->shell->m_options.app;
        auto text = [app](const char* key, const char* fallback) { return interface_text(app, key, fallback); };
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
        GtkWindow* owner = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
        GtkWidget* dialog =
            gtk_message_dialog_new(owner, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                   confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                   webkit_script_dialog_get_message(script));
        const char* title = owner ? gtk_window_get_title(owner) : nullptr;
        gtk_window_set_title(GTK_WINDOW(dialog), title && *title ? title : "Zephyrix Desktop");
        // Labels are plain text: no mnemonic underscores.
        auto add = [dialog](const std::string& label, gint response) {
            GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(dialog), label.c_str(), response);
            gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
        };
        if (confirm) add(text("common.cancel", "Cancel"), GTK_RESPONSE_CANCEL);
        add(text("common.ok", "OK"), GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer held) {
                auto* answered = static_cast<WebKitScriptDialog*>(held);
                if (webkit_script_dialog_get_dialog_type(answered) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
                    webkit_script_dialog_confirm_set_confirmed(answered, response == GTK_RESPONSE_OK);
                webkit_script_dialog_close(answered);
                gtk_widget_destroy(GTK_WIDGET(d));
            }),
            webkit_script_dialog_ref(script),
            [](gpointer held, GClosure*) { webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(held)); },
            GConnectFlags(0));
        gtk_window_present(GTK_WINDOW(dialog));
        return TRUE;
    }

    // The pages' file pickers (a backup to restore, a profile, an icon): a dialog of ours rather than
    // the web view's, so that it opens where the exports are saved instead of on an empty "Recent",
    // and its title and buttons speak the interface language. The folder view inside it is GTK's,
    // in the language the program was started in.
    static gboolean on_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        const App* app = w->shell->m_options.app;
        auto text = [app](const char* key, const char* fallback) { return interface_text(app, key, fallback); };
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
        GtkWindow* owner = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
        const std::string title = text("file_picker.title", "Choose a file");
        GtkWidget* dialog =
            gtk_file_chooser_dialog_new(title.c_str(), owner, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
        auto add = [dialog](const std::string& label, gint response) {
            GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(dialog), label.c_str(), response);
            gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
        };
        add(text("common.cancel", "Cancel"), GTK_RESPONSE_CANCEL);
        add(text("file_picker.open", "Open"), GTK_RESPONSE_ACCEPT);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, webkit_file_chooser_request_get_select_multiple(request));
        if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request))
            gtk_file_chooser_set_filter(chooser, filter);
        // Nothing exported yet: the folder may not exist, and the home folder is the next best.
        std::error_code ec;
        const std::filesystem::path folder = w->shell->export_folder();
        gtk_file_chooser_set_current_folder(
            chooser, std::filesystem::is_directory(folder, ec) ? folder.c_str() : g_get_home_dir());
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer held) {
                auto* asked = static_cast<WebKitFileChooserRequest*>(held);
                GSList* names =
                    response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d)) : nullptr;
                if (names) {
                    std::vector<const gchar*> chosen;
                    for (GSList* n = names; n; n = n->next) chosen.push_back(static_cast<const gchar*>(n->data));
                    chosen.push_back(nullptr);
                    webkit_file_chooser_request_select_files(asked, chosen.data());
                    g_slist_free_full(names, g_free);
                } else {
                    webkit_file_chooser_request_cancel(asked);
                }
                gtk_widget_destroy(GTK_WIDGET(d));
            }),
            g_object_ref(request), [](gpointer held, GClosure*) { g_object_unref(held); }, GConnectFlags(0));
        gtk_window_present(GTK_WINDOW(dialog));
        return TRUE;
    }

    // Gives true (handled: no menu) unless the right click was in an editable element.
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
        return hit && webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
    }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        GtkShell* shell = w->shell;
        char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
        const char* uri = webkit_web_view_get_uri(w->view);
        BridgeRequest request{w->label, uri ? uri : "", text ? text : ""};
        g_free(text);
        PendingReply pending{webkit_script_message_reply_ref(reply),
                             static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value)))};
        MainLoop* loop = shell->m_options.app->main_loop;
        // Answers may come from a runtime task: WebKit objects are touched on the main thread only.
        // The reply text is written where the answer comes from, off the main thread.
        auto deliver = [pending, loop, replies = shell->m_replies](std::string text) {
            text = ascii_json_text(std::move(text));
            if (loop->on_main_thread()) {
                replies->give(pending, text);
            } else {
                loop->post([pending, replies, text = std::move(text)] { replies->give(pending, text); });
            }
        };
        auto sink = [deliver](Result<json> r) { deliver(bridge_reply(r)); };
        auto text_sink = [deliver](Result<JsonText> r) { deliver(bridge_reply(std::move(r))); };
        bridge_invoke(*shell->m_options.table, *shell->m_options.app, shell->m_key, request, sink, text_sink);
        return TRUE;
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // Our pages never leave their own origin; outside addresses open through the
        // program's own command in the user's browser.
        if (uri && is_own_page(uri)) return FALSE;
        // A page saves a file through a link to an object address it made: always a download,
        // never a page of its own.
        if (uri && is_own_blob(uri)) {
            webkit_policy_decision_download(decision);
            return TRUE;
        }
        std::cerr << "[shell] navigation refusée" << std::endl;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // Downloads: only the files our own pages save, written into the user's download folder
    // (where exports go) under a plain name that replaces nothing there.
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
        const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
        if (!uri || !is_own_blob(uri)) {
            std::cerr << "[shell] téléchargement refusé" << std::endl;
            webkit_download_cancel(download);
            return;
        }
        webkit_download_set_allow_overwrite(download, FALSE);
        g_signal_connect(download, "decide-destination", G_CALLBACK(on_download_destination), data);
        g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
        g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
    }

    static gboolean on_download_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
        const std::filesystem::path folder = static_cast<GtkShell*>(data)->export_folder();
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        const auto target = free_download_path(folder, plain_download_name(suggested ? suggested : ""));
        gchar* target_uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
        if (!target_uri) {
            webkit_download_cancel(download);
            return TRUE;
        }
        webkit_download_set_destination(download, target_uri);
        g_free(target_uri);
        return TRUE;
    }

    static void on_download_finished(WebKitDownload* download, gpointer) {
        const char* dest = webkit_download_get_destination(download);
        gchar* path = dest ? g_filename_from_uri(dest, nullptr, nullptr) : nullptr;
        if (path) std::cerr << "[shell] fichier enregistré : " << path << std::endl;
        g_free(path);
    }

    static void on_download_failed(WebKitDownload*, GError* error, gpointer) {
        if (error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
        std::cerr << "[shell] échec de l'enregistrement : " << (error ? error->message : "") << std::endl;
    }

    static void on_page_scheme(WebKitURISchemeRequest* request, gpointer data) {
        auto* shell = static_cast<GtkShell*>(data);
        const char* path = webkit_uri_scheme_request_get_path(request);
        PageAnswer answer = serve_page_request(*shell->m_options.assets, shell->m_options.content_security_policy,
                                               path ? path : "/", kPageOrigin, secure_random_u64);
        finish(request, 200, answer.content_type, std::move(answer.body), answer.headers);
    }

    static void on_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
        auto* shell = static_cast<GtkShell*>(data);
        if (!shell->m_asset_handler) {
            finish(request, 404, "text/plain", "", {});
            return;
        }
        std::string uri = webkit_uri_scheme_request_get_uri(request);
        // The responder may run on any thread, or be dropped: a guard answers 500 then, so
        // that the page never waits forever.
        struct Guard {
            WebKitURISchemeRequest* request;
            MainLoop* loop;
            bool answered = false;
            void answer(AssetReply reply) {
                if (answered) return;
                answered = true;
                auto* req = static_cast<WebKitURISchemeRequest*>(g_object_ref(request));
                auto deliver = [req, reply = std::move(reply)]() mutable {
                    finish(req, reply.status, reply.content_type, std::move(reply.body), reply.headers);
                    g_object_unref(req);
                };
                if (loop->on_main_thread())
                    deliver();
                else
                    loop->post(std::move(deliver));
            }
            ~Guard() {
                answer(AssetReply{500, "text/plain", "", {}});
                g_object_unref(request);
            }
        };
        auto guard = std::make_shared<Guard>();
        guard->request = static_cast<WebKitURISchemeRequest*>(g_object_ref(request));
        guard->loop = shell->m_options.app->main_loop;
        auto mutex = std::make_shared<std::mutex>();
        shell->m_asset_handler(uri, [guard, mutex](AssetReply reply) {
            std::lock_guard g(*mutex);
            guard->answer(std::move(reply));
        });
    }

    static void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string body,
                       const std::vector<std::pair<std::string, std::string>>& headers) {
        auto* owned = new std::string(std::move(body));
        GBytes* bytes = g_bytes_new_with_free_func(
            owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
        gsize length = g_bytes_get_size(bytes);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
        webkit_uri_scheme_response_set_status(response, status, nullptr);
        if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
        SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
        if (!content_type.empty()) soup_message_headers_replace(h, "Content-Type", content_type.c_str());
        webkit_uri_scheme_response_set_http_headers(response, h);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        auto& handler = w->shell->m_window_event_handler;
        return handler && handler(w->label, WindowEvent::CloseRequested) ? TRUE : FALSE;
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        GtkShell* shell = w->shell;
        std::string label = w->label;
        shell->m_windows.erase(label);  // frees `w`
        if (shell->m_window_event_handler) shell->m_window_event_handler(label, WindowEvent::Destroyed);
        // The loop ends with the last window of the application.
        if (shell->m_windows.empty() && shell->m_running) shell->quit(shell->m_quit_requested ? shell->m_exit_code : 0);
    }

    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        GtkShell* shell = w->shell;
        int x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_position(gtk_win(w), &x, &y);
        gtk_window_get_size(gtk_win(w), &width, &height);
        if (x != w->last_position.x || y != w->last_position.y) {
            w->last_position = {x, y};
            shell->emit_to(w->label, "zx://moved", json{{"x", x}, {"y", y}});
            if (shell->m_window_event_handler) shell->m_window_event_handler(w->label, WindowEvent::Moved);
        }
        if (width != w->last_size.width || height != w->last_size.height) {
            w->last_size = {width, height};
            shell->emit_to(w->label, "zx://resized", json{{"width", width}, {"height", height}});
            if (shell->m_window_event_handler) shell->m_window_event_handler(w->label, WindowEvent::Resized);
        }
        return FALSE;
    }

    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        w->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
        const bool maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
        if (maximized && !w->maximized) {
            if (w->program_maximize_pending)
                w->program_maximize_pending = false;
            else
                w->user_maximized = true;
        }
        w->maximized = maximized;
        w->minimized = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
        if (w->shell->m_window_event_handler) w->shell->m_window_event_handler(w->label, WindowEvent::StateChanged);
        return FALSE;
    }

    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        w->focused = true;
        if (w->shell->m_window_event_handler) w->shell->m_window_event_handler(w->label, WindowEvent::Focused);
        return FALSE;
    }

    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        w->focused = false;
        if (w->shell->m_window_event_handler) w->shell->m_window_event_handler(w->label, WindowEvent::Unfocused);
        return FALSE;
    }

    static gboolean on_draw_black(GtkWidget*, cairo_t* cr, gpointer) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        return FALSE;
    }

    // The ground of a transparent window's page: clear where a compositor blends the window over
    // what lies below, opaque black where none does. There the transparent pixels show black all
    // the same, and WebKit draws each change of a transparent page over what the place showed
    // before without clearing it: the previous title stayed beside the new one, the old thumb
    // beside a slider's new one, a removed dialog stayed on screen.
    static void on_composited_changed(WebKitWebView* view) {
        const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(view)));
        GdkRGBA ground{0, 0, 0, composited ? 0.0 : 1.0};
        webkit_web_view_set_background_color(view, &ground);
    }

    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
        std::cerr << "[shell] processus web terminé (" << static_cast<int>(reason) << "), rechargement" << std::endl;
        webkit_web_view_reload(view);
    }
};

std::string system_language() {
    std::vector<std::string> names;
    for (const gchar* const* name = g_get_language_names(); name && *name; ++name) names.emplace_back(*name);
    return environment_language(names);
}

GtkShell::GtkShell(Options options) : m_options(std::move(options)), m_replies(std::make_shared<Replies>()) {}

Result<std::unique_ptr<GtkShell>> GtkShell::create(Options options) {
    if (!options.app || !options.app->main_loop || !options.table || !options.assets)
        return make_error("shell : options incomplètes");
    std::unique_ptr<GtkShell> shell(new GtkShell(std::move(options)));
    const auto& o = shell->m_options;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", o.web_data_dir.c_str(), "base-cache-directory", o.web_cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const char* scheme : {kPageScheme, kAssetScheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    webkit_web_context_register_uri_scheme(context, kPageScheme, GtkShellCallbacks::on_page_scheme, shell.get(),
                                           nullptr);
    webkit_web_context_register_uri_scheme(context, kAssetScheme, GtkShellCallbacks::on_asset_scheme, shell.get(),
                                           nullptr);
    g_signal_connect(context, "download-started", G_CALLBACK(GtkShellCallbacks::on_download_started), shell.get());
    // The web view speaks the environment's language as the back end reads it: the pages take
    // it (navigator.language) when no language is stored, and the back end's own texts agree.
    const std::string language = system_language();
    const gchar* const languages[] = {language.c_str(), nullptr};
    webkit_web_context_set_preferred_languages(context, languages);
    shell->m_context = context;
    return shell;
}

std::filesystem::path GtkShell::export_folder() const {
    const App* app = m_options.app;
    if (app && app->desktop) return app->desktop->download_folder();
    return g_get_home_dir();
}

GtkShell::~GtkShell() {
    // Windows hold a pointer to their record: disconnect them before the records go.
    for (auto& [label, w] : m_windows) g_signal_handlers_disconnect_by_data(w->window, w.get());
    for (auto& [label, w] : m_windows) gtk_widget_destroy(w->window);
    m_windows.clear();
    if (m_context) g_object_unref(m_context);
}

int GtkShell::run() {
    if (m_quit_requested) return m_exit_code;
    m_running = true;
    gtk_main();
    m_running = false;
    return m_exit_code;
}

void GtkShell::quit(int exit_code) {
    if (m_quit_requested) return;
    m_quit_requested = true;
    m_replies->closed = true;
    m_exit_code = exit_code;
    if (m_running) gtk_main_quit();
}

Result<void> GtkShell::ask(const std::string& parent, NativeQuestion question, NativeAnswer answered) {
    GtkWindow* owner = nullptr;
    if (auto w = find(parent); w.ok()) owner = gtk_win(*w);
    GtkWidget* dialog = gtk_message_dialog_new(owner, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "%s", question.text.c_str());
    if (!dialog) return make_error("dialogue indisponible");
    gtk_window_set_title(GTK_WINDOW(dialog), question.title.c_str());
    if (!question.detail.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.detail.c_str());
    for (size_t i = 0; i < question.buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), question.buttons[i].c_str(), static_cast<gint>(i));
    if (!question.buttons.empty())
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<gint>(question.buttons.size() - 1));
    if (owner) gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    auto* box = new NativeAnswer(std::move(answered));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            // Taken out first: destroying the dialog drops the handler and its data.
            NativeAnswer done = std::move(*static_cast<NativeAnswer*>(data));
            *static_cast<NativeAnswer*>(data) = nullptr;
            gtk_widget_destroy(GTK_WIDGET(d));
            if (done) done(response >= 0 ? std::optional<size_t>(static_cast<size_t>(response)) : std::nullopt);
        }),
        box, [](gpointer data, GClosure*) { delete static_cast<NativeAnswer*>(data); }, GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
    return {};
}

void GtkShell::run_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    auto* box = new std::function<void()>(std::move(fn));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::max<int64_t>(0, delay.count())),
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

Result<GtkShell::Window*> GtkShell::find(const std::string& label) const {
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return no_window(label);
    return it->second.get();
}

// The web view of a window with a page: the command bridge, the settings of our pages and the
// navigation policy.
void GtkShell::create_view(Window& window, const WindowConfig& c) {
    Window* w = &window;
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    std::string source = bridge_script(c.label, m_key);
    // Only the program's own pages get the bridge, whatever document a window may come to show.
    const std::string own_pages = std::string(kPageOrigin) + "/*";
    const gchar* const allowed[] = {own_pages.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    g_signal_connect(ucm, "script-message-with-reply-received::zx", G_CALLBACK(GtkShellCallbacks::on_message), w);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "zx", nullptr);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, m_options.inspector);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, m_options.console_to_stderr);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_zoom_text_only(settings, FALSE);
    if (c.transparent) keep_frames_whole(settings);

    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "user-content-manager", ucm,
                                           "settings", settings, nullptr));
    g_object_unref(ucm);
    g_object_unref(settings);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(GtkShellCallbacks::on_decide_policy), w);
    g_signal_connect(w->view, "script-dialog", G_CALLBACK(GtkShellCallbacks::on_script_dialog), w);
    g_signal_connect(w->view, "run-file-chooser", G_CALLBACK(GtkShellCallbacks::on_file_chooser), w);
    // The web view's own menu (Back, Forward, Stop, Reload: a reload restarts the whole interface)
    // opens only in text fields, where it cuts, copies and pastes; the pages open their own menus.
    // With the inspector on it stays, for "Inspect Element".
    if (!m_options.inspector) {
        g_signal_connect(w->view, "context-menu", G_CALLBACK(GtkShellCallbacks::on_context_menu), nullptr);
    }
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(GtkShellCallbacks::on_web_process_terminated),
                     nullptr);
}

Result<void> GtkShell::create_window(const WindowConfig& c) {
    if (m_windows.count(c.label)) return make_error("Fenêtre déjà ouverte : " + c.label);
    auto w = std::make_unique<Window>();
    w->shell = this;
    w->label = c.label;

    // A window without a page is one that native code draws in: no web view, a black ground.
    if (!c.url.empty()) create_view(*w, c);
    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(w->window);
    gtk_window_set_title(win, c.title.c_str());
    gtk_window_set_default_size(win, c.width, c.height);
    if (c.min_width || c.min_height) {
        GdkGeometry hints{};
        hints.min_width = c.min_width.value_or(0);
        hints.min_height = c.min_height.value_or(0);
        gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(win, c.decorations);
    gtk_window_set_resizable(win, c.resizable);
    gtk_window_set_keep_above(win, c.always_on_top);
    gtk_window_set_skip_taskbar_hint(win, c.skip_taskbar);
    gtk_window_set_accept_focus(win, c.focus);
    if (c.parent) {
        if (auto parent = find(*c.parent)) gtk_window_set_transient_for(win, GTK_WINDOW((*parent)->window));
    }
    if (c.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(w->window);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w->window, visual);
        gtk_widget_set_app_paintable(w->window, TRUE);
        if (w->view) {
            GtkShellCallbacks::on_composited_changed(w->view);
            g_signal_connect_object(screen, "composited-changed", G_CALLBACK(GtkShellCallbacks::on_composited_changed),
                                    w->view, G_CONNECT_SWAPPED);
        }
    }
    if (c.x && c.y)
        gtk_window_move(win, *c.x, *c.y);
    else if (c.center)
        gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    if (c.maximized) {
        w->program_maximize_pending = true;
        gtk_window_maximize(win);
    }
    if (c.fullscreen) gtk_window_fullscreen(win);
    if (w->view) {
        gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    } else {
        gtk_widget_set_app_paintable(w->window, TRUE);
        g_signal_connect(w->window, "draw", G_CALLBACK(GtkShellCallbacks::on_draw_black), nullptr);
    }

    g_signal_connect(w->window, "delete-event", G_CALLBACK(GtkShellCallbacks::on_delete), w.get());
    g_signal_connect(w->window, "destroy", G_CALLBACK(GtkShellCallbacks::on_destroy), w.get());
    g_signal_connect(w->window, "configure-event", G_CALLBACK(GtkShellCallbacks::on_configure), w.get());
    g_signal_connect(w->window, "window-state-event", G_CALLBACK(GtkShellCallbacks::on_state), w.get());
    g_signal_connect(w->window, "focus-in-event", G_CALLBACK(GtkShellCallbacks::on_focus_in), w.get());
    g_signal_connect(w->window, "focus-out-event", G_CALLBACK(GtkShellCallbacks::on_focus_out), w.get());

    if (w->view) {
        std::string uri = std::string(kPageOrigin) + "/" + c.url;
        webkit_web_view_load_uri(w->view, uri.c_str());
        gtk_widget_show(GTK_WIDGET(w->view));
    }
    if (c.visible) gtk_widget_show(w->window);
    m_windows.emplace(c.label, std::move(w));
    return {};
}

bool GtkShell::has_window(const std::string& label) const { return m_windows.count(label) != 0; }

std::vector<std::string> GtkShell::window_labels() const {
    std::vector<std::string> out;
    for (const auto& [label, _] : m_windows) out.push_back(label);
    return out;
}

Result<void> GtkShell::show(const std::string& label) {
    Window* w = ZX_TRY(find(label));
    gtk_widget_show(w->window);
    return {};
}

Result<void> GtkShell::hide(const std::string& label) {
    Window* w = ZX_TRY(find(label));
    gtk_widget_hide(w->window);
    return {};
}

namespace {

// The time stamp of an activation request. A window manager with focus-stealing prevention refuses
// a request without one (GDK_CURRENT_TIME) when no user event led to it, as when a failure report
// arrives while another program is in front: the X server's current time is a real one.
guint32 activation_time(GtkWidget* window) {
#ifdef GDK_WINDOWING_X11
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) return gdk_x11_get_server_time(gdk_window);
#endif
    (void)window;
    return GDK_CURRENT_TIME;
}

}  // namespace

Result<void> GtkShell::focus(const std::string& label) {
    Window* w = ZX_TRY(find(label));
    gtk_window_present_with_time(gtk_win(w), activation_time(w->window));
    if (w->view) gtk_widget_grab_focus(GTK_WIDGET(w->view));
    return {};
}

Result<void> GtkShell::restore(const std::string& label) {
    Window* w = ZX_TRY(find(label));
    gtk_window_deiconify(gtk_win(w));
    return {};
}

Result<void> GtkShell::minimize(const std::string& label) {
    Window* w = ZX_TRY(find(label));
    gtk_window_iconify(gtk_win(w));
    return {};
}

Result<bool> GtkShell::is_visible(const std::string& label) const {
    Window* w = ZX_TRY(find(label));
    return static_cast<bool>(gtk_widget_get_visible(w->window));
}

Result<bool> GtkShell::is_minimized(const std::string& label) const { return ZX_TRY(find(label))->minimized; }

Result<bool> GtkShell::is_focused(const std::string& label) const {
    Window* w = ZX_TRY(find(label));
    return static_cast<bool>(gtk_window_is_active(gtk_win(w)));
}

Result<bool> GtkShell::is_fullscreen(const std::string& label) const { return ZX_TRY(find(label))->fullscreen; }

Result<void> GtkShell::set_fullscreen(const std::string& label, bool on) {
    Window* w = ZX_TRY(find(label));
    if (on)
        gtk_window_fullscreen(gtk_win(w));
    else
        gtk_window_unfullscreen(gtk_win(w));
    return {};
}

Result<bool> GtkShell::is_maximized(const std::string& label) const {
    Window* w = ZX_TRY(find(label));
    return static_cast<bool>(gtk_window_is_maximized(gtk_win(w)));
}

Result<void> GtkShell::maximize(const std::string& label) {
    Window* w = ZX_TRY(find(label));
    if (!w->maximized) w->program_maximize_pending = true;
    gtk_window_maximize(gtk_win(w));
    return {};
}

bool GtkShell::take_user_maximize(const std::string& label) {
    auto w = find(label);
    if (!w) return false;
    return std::exchange((*w)->user_maximized, false);
}

Result<void> GtkShell::unmaximize(const std::string& label) {
    Window* w = ZX_TRY(find(label));
    gtk_window_unmaximize(gtk_win(w));
    return {};
}

Result<WindowPoint> GtkShell::position(const std::string& label) const {
    Window* w = ZX_TRY(find(label));
    WindowPoint p;
    gtk_window_get_position(gtk_win(w), &p.x, &p.y);
    return p;
}

Result<WindowPoint> GtkShell::inner_position(const std::string& label) const {
    Window* w = ZX_TRY(find(label));
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    if (!gdk) return position(label);
    WindowPoint p;
    gdk_window_get_origin(gdk, &p.x, &p.y);
    return p;
}

Result<void> GtkShell::set_position(const std::string& label, WindowPoint p) {
    Window* w = ZX_TRY(find(label));
    gtk_window_move(gtk_win(w), p.x, p.y);
    return {};
}

Result<WindowSize> GtkShell::size(const std::string& label) const {
    Window* w = ZX_TRY(find(label));
    WindowSize s;
    gtk_window_get_size(gtk_win(w), &s.width, &s.height);
    return s;
}

Result<void> GtkShell::set_size(const std::string& label, WindowSize s) {
    Window* w = ZX_TRY(find(label));
    gtk_window_resize(gtk_win(w), s.width, s.height);
    return {};
}

Result<double> GtkShell::scale_factor(const std::string& label) const {
    Window* w = ZX_TRY(find(label));
    return static_cast<double>(gtk_widget_get_scale_factor(w->window));
}

Result<std::string> GtkShell::title(const std::string& label) const {
    Window* w = ZX_TRY(find(label));
    const char* t = gtk_window_get_title(gtk_win(w));
    return std::string(t ? t : "");
}

namespace {
std::vector<MonitorArea> list_monitors(bool work_area) {
    std::vector<MonitorArea> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle r;
        if (work_area)
            gdk_monitor_get_workarea(monitor, &r);
        else
            gdk_monitor_get_geometry(monitor, &r);
        out.push_back({r.x, r.y, r.width, r.height, static_cast<double>(gdk_monitor_get_scale_factor(monitor))});
    }
    return out;
}
}  // namespace

std::vector<MonitorArea> GtkShell::monitor_work_areas() const { return list_monitors(true); }
std::vector<MonitorArea> GtkShell::monitor_geometries() const { return list_monitors(false); }

Result<void> GtkShell::close(const std::string& label) {
    Window* w = ZX_TRY(find(label));
    gtk_window_close(gtk_win(w));
    return {};
}

Result<void> GtkShell::destroy(const std::string& label) {
    Window* w = ZX_TRY(find(label));
    gtk_widget_destroy(w->window);
    return {};
}

void* GtkShell::native_window(const std::string& label) const {
    auto w = find(label);
    return w ? (*w)->window : nullptr;
}

void GtkShell::run_script(const std::string& label, const std::string& script) {
    auto w = find(label);
    if (!w || !(*w)->view) return;
    webkit_web_view_evaluate_javascript((*w)->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::emit_to(const std::string& label, const std::string& event, const json& payload) {
    std::string script = event_delivery_script(event, payload);
    MainLoop* loop = m_options.app->main_loop;
    if (!loop->on_main_thread()) {
        loop->post([this, label, script] { run_script(label, script); });
        return;
    }
    run_script(label, script);
}

Result<void> GtkShell::emit(const std::string& event, const json& payload) {
    // Text that is not UTF-8 is written with replacement characters, so every payload can be
    // written; the delivery is posted and its outcome is not waited for.
    std::string script = event_delivery_script(event, payload);
    auto deliver = [this, script] {
        for (const auto& label : window_labels()) run_script(label, script);
    };
    MainLoop* loop = m_options.app->main_loop;
    if (loop->on_main_thread())
        deliver();
    else
        loop->post(deliver);
    return {};
}

void GtkShell::channel_send(const std::string& label, uint64_t channel_id, const json& message) {
    std::string script = channel_delivery_script(channel_id, message);
    MainLoop* loop = m_options.app->main_loop;
    if (loop->on_main_thread())
        run_script(label, script);
    else
        loop->post([this, label, script] { run_script(label, script); });
}

namespace {

struct EvalCall {
    std::function<void(Result<json>)> done;
};

void eval_finished(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<EvalCall> call(static_cast<EvalCall*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
    if (!value) {
        std::string msg = error ? error->message : "échec";
        if (error) g_error_free(error);
        call->done(make_error(msg));
        return;
    }
    json out = nullptr;
    if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
        char* text = jsc_value_to_json(value, 0);
        if (text) {
            auto parsed = parse_json_strict(text);
            if (parsed) out = parsed->value;
            g_free(text);
        }
    }
    g_object_unref(value);
    call->done(std::move(out));
}

struct SnapshotCall {
    std::filesystem::path png;
    std::function<void(Result<void>)> done;
};

void snapshot_finished(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<SnapshotCall> call(static_cast<SnapshotCall*>(data));
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &error);
    if (!surface) {
        std::string msg = error ? error->message : "échec";
        if (error) g_error_free(error);
        call->done(make_error(msg));
        return;
    }
    cairo_status_t status = cairo_surface_write_to_png(surface, call->png.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        call->done(make_error(cairo_status_to_string(status)));
        return;
    }
    call->done(Result<void>());
}

}  // namespace

void GtkShell::evaluate(const std::string& label, const std::string& body, std::function<void(Result<json>)> done) {
    auto w = find(label);
    if (!w) return done(w.take_error());
    if (!(*w)->view) return done(make_error("Fenêtre sans page : " + label));
    webkit_web_view_call_async_javascript_function((*w)->view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                   nullptr, nullptr, nullptr, eval_finished,
                                                   new EvalCall{std::move(done)});
}

void GtkShell::snapshot(const std::string& label, const std::filesystem::path& png,
                        std::function<void(Result<void>)> done) {
    auto w = find(label);
    if (!w) return done(w.take_error());
    if (!(*w)->view) return done(make_error("Fenêtre sans page : " + label));
    webkit_web_view_get_snapshot((*w)->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 snapshot_finished, new SnapshotCall{png, std::move(done)});
}

}  // namespace zx
