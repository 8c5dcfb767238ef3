#include "main/app_commands.h"

#include "core/autostart.h"
#include "core/build_hash.h"
#include "core/build_info.h"
#include "core/desktop.h"
#include "core/names.h"
#include "desktop/external_url.h"
#include "main/close_policy.h"
#include "main/main_window.h"
#include "shell/asset_store.h"
#include "shell/bridge.h"
#include "shell/download_rules.h"
#include "shell/shell.h"
#include "storage/settings_store.h"
#include "util/atomic_write.h"
#include "util/json.h"
#include "util/main_loop_task.h"
#include "util/runtime.h"
#include "util/time.h"
#include "util/utf8.h"

#include <fmt/format.h>

#include <system_error>

namespace zx {

namespace {

// Bytes of the notice per part of the licence command's answer: a part crosses to the page in
// a few milliseconds.
constexpr size_t kLicenceNoticePartBytes = 128 * 1024;

struct LicenceNotice {
    std::string text;
    std::vector<size_t> part_starts;
};

// Decompressed at the first asking, on a worker thread, and kept: the dialog asks for it part after part.
const LicenceNotice& licence_notice() {
    static const LicenceNotice notice = [] {
        const EmbeddedAssets assets;
        LicenceNotice n{assets.get("/THIRD_PARTY_LICENSES.txt").value_or(std::string()), {}};
        n.part_starts = utf8_line_parts(n.text, kLicenceNoticePartBytes);
        if (n.part_starts.empty()) n.part_starts.push_back(0);  // an empty notice is one empty part
        return n;
    }();
    return notice;
}

// Makes a folder of ours and shows it in the file browser; the three messages name the step
// that failed.
Result<json> open_own_folder(App& app, const std::filesystem::path& dir, const char* path_msg, const char* open_msg) {
    if (dir.empty()) return make_error(fmt::format("{} : dossier inconnu", path_msg));
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return make_error(fmt::format("mkdir : {}", ec.message()));
    if (!app.desktop) return make_error(fmt::format("{} : aucun bureau", open_msg));
    auto opened = app.desktop->open_folder(dir);
    if (!opened) return make_error(fmt::format("{} : {}", open_msg, opened.error()));
    return json(nullptr);
}

// A file the user exports (a backup, a profile) goes into the download folder under a name that
// replaces nothing there; the answer is its full path, which the page shows so that the user
// knows where to look. A write that fails answers its reason and leaves nothing behind.
// A write that fails answers the pages' key of that failure with the folder it was meant for and
// the system's reason, which the pages word in the user's language.
Result<json> save_export(const std::filesystem::path& folder, const std::string& name, const std::string& text) {
    if (folder.empty()) return make_error("Dossier de téléchargement inconnu");
    const auto target = free_download_path(folder, plain_download_name(name));
    if (auto written = storage_write_atomic(target, text); !written) {
        const json args = {{"folder", folder.string()}, {"reason", written.error()}};
        return make_error("[i18n]status.export_write_failed " + args.dump());
    }
    return json(target.string());
}

}  // namespace

void register_app_commands(CommandTable& table) {
    table.add_main("ping", [](CommandContext&, const Args&) -> Result<json> { return json("pong"); });

    table.add_main("app_get_version", [](CommandContext&, const Args&) -> Result<json> { return json(kAppVersion); });

    table.add_main("app_get_build_hash", [](CommandContext&, const Args&) -> Result<json> { return json(kBuildHash); });

    table.add_main("app_get_background_settings", [](CommandContext& ctx, const Args&) -> Result<json> {
        App& app = *ctx.app;
        bool autostart = false;
        if (app.autostart) {
            auto enabled = app.autostart->is_enabled();
            autostart = enabled.ok() && *enabled;
        }
        json out;
        out["closeBehavior"] = close_behavior_text(read_close_behavior(*app.settings));
        out["autostartEnabled"] = autostart;
        out["autostartSupported"] = true;
        out["startHidden"] = settings_flag(*app.settings, "background.start-hidden");
        return out;
    });

    table.add_main("app_set_close_behavior", [](CommandContext& ctx, const Args& args) -> Result<json> {
        auto mode = ZX_TRY(args.required<std::string>("mode"));
        ZX_TRY_VOID(ctx.app->settings->set(kCloseBehaviorKey, close_behavior_text(close_behavior_from_text(mode))));
        return json(nullptr);
    });

    table.add_main("app_set_start_hidden", [](CommandContext& ctx, const Args& args) -> Result<json> {
        auto enabled = ZX_TRY(args.required<bool>("enabled"));
        ZX_TRY_VOID(ctx.app->settings->set("background.start-hidden", enabled ? "1" : "0"));
        return json(nullptr);
    });

    table.add_main("app_has_pending_tasks", [](CommandContext& ctx, const Args&) -> Result<json> {
        return json(app_has_pending_work(*ctx.app, now_unix_secs()));
    });

    table.add_main("app_open_app_data_dir", [](CommandContext& ctx, const Args&) -> Result<json> {
        return open_own_folder(*ctx.app, ctx.app->paths.data_dir, "AppData path", "Ouverture dossier");
    });

    table.add_main("app_open_log_dir", [](CommandContext& ctx, const Args&) -> Result<json> {
        return open_own_folder(*ctx.app, ctx.app->paths.log_dir, "Log path", "Ouverture logs");
    });

    table.add_main("app_set_autostart", [](CommandContext& ctx, const Args& args) -> Result<json> {
        auto enabled = ZX_TRY(args.required<bool>("enabled"));
        const char* what = enabled ? "Activation autostart" : "Désactivation autostart";
        if (!ctx.app->autostart) return make_error(fmt::format("{} : indisponible", what));
        auto r = enabled ? ctx.app->autostart->enable() : ctx.app->autostart->disable();
        if (!r) return make_error(fmt::format("{} : {}", what, r.error()));
        return json(nullptr);
    });

    table.add_main("tray_set_tooltip", [](CommandContext& ctx, const Args& args) -> Result<json> {
        auto text = ZX_TRY(args.required<std::string>("text"));
        Desktop* desktop = ctx.app->desktop;
        if (!desktop || !desktop->has_tray()) return make_error("Tray introuvable");
        // Characters, not bytes: the desktop shows tooltips of about that length.
        auto r = desktop->set_tray_tooltip(utf8_prefix(text, 120));
        if (!r) return make_error(fmt::format("Set tooltip : {}", r.error()));
        return json(nullptr);
    });

    // The tray menu's two items in the interface language, which only the pages know; the
    // menu is built in French before they run.
    table.add_main("tray_set_menu_labels", [](CommandContext& ctx, const Args& args) -> Result<json> {
        auto show = ZX_TRY(args.required<std::string>("show"));
        auto quit = ZX_TRY(args.required<std::string>("quit"));
        Desktop* desktop = ctx.app->desktop;
        if (!desktop || !desktop->has_tray()) return make_error("Tray introuvable");
        for (const auto& [id, label] : {std::pair{"tray-show", show}, std::pair{"tray-quit", quit}}) {
            // An empty label would leave an item nobody can read: the one it has stays.
            if (label.empty()) continue;
            auto r = desktop->set_tray_menu_label(id, utf8_prefix(label, 64));
            if (!r) return make_error(fmt::format("Set menu : {}", r.error()));
        }
        return json(nullptr);
    });

    table.add_main("open_external_url", [](CommandContext& ctx, const Args& args) -> Result<json> {
        auto url = ZX_TRY(args.required<std::string>("url"));
        auto accepted = external_url_accept(url, allowed_external_prefixes());
        if (!accepted) return make_error("Domaine non autorisé");
        if (!ctx.app->desktop) return make_error("Ouverture URL : aucun bureau");
        auto r = ctx.app->desktop->open_uri(*accepted);
        if (!r) return make_error(fmt::format("Ouverture URL : {}", r.error()));
        return json(nullptr);
    });

    // The answer is given before the loop ends; the page need not receive it.
    table.add_main("app_quit", [](CommandContext& ctx, const Args&) -> Result<json> {
        app_exit(*ctx.app, 0);
        return json(nullptr);
    });

    // The page's own close button: the same policy as the window manager's close button. Where
    // the policy keeps the program in the tray the window is hidden; where it would, but no tray
    // host could bring the window back, the page is asked first; else the program ends.
    table.add_main("app_close_main_window", [](CommandContext& ctx, const Args&) -> Result<json> {
        App& app = *ctx.app;
        const uint64_t now = now_unix_secs();
        const CloseAction action = app.shell ? main_window_close_action(app, now) : CloseAction::Close;
        if (action == CloseAction::Hide) {
            (void)app.shell->hide(std::string(kMainWindow));
            return json(nullptr);
        }
        if (action == CloseAction::Ask || action == CloseAction::Choose) {
            main_window_ask_before_close(app, now, action == CloseAction::Choose);
            return json(nullptr);
        }
        app_exit(app, 0);
        return json(nullptr);
    });

    // The main page has the question asked before a quit with work pending on screen: the
    // program does not ask it again with a dialog of its own. The answer says whether the page
    // is to show it: false once the dialog has asked it.
    table.add_main("app_close_question_taken", [](CommandContext& ctx, const Args&) -> Result<json> {
        return json(main_window_close_question_taken(*ctx.app));
    });

    // The answer to the question of a close the user had not chosen for, remembered as the close
    // setting: keep the program running, or quit.
    table.add_main("app_close_choose", [](CommandContext& ctx, const Args& args) -> Result<json> {
        const bool keep = ZX_TRY(args.required<bool>("keepRunning"));
        main_window_close_choice(*ctx.app, keep);
        return json(nullptr);
    });

    // The answer "minimise instead" to the question asked before a quit with work pending.
    table.add_main("app_minimize_main_window", [](CommandContext& ctx, const Args&) -> Result<json> {
        if (!ctx.app->shell) return make_error("Fenêtre introuvable");
        ZX_TRY_VOID(ctx.app->shell->minimize(std::string(kMainWindow)));
        return json(nullptr);
    });

    // Brings the main window to the front through the window manager's activation, which a
    // page's own focus request cannot do while another program is in front.
    table.add_main("app_focus_main_window", [](CommandContext& ctx, const Args&) -> Result<json> {
        main_window_show(*ctx.app);
        return json(nullptr);
    });

    // The same text as the embedded "/THIRD_PARTY_LICENSES.txt" of the pages, by construction.
    // The notice is megabytes of text: it is decompressed and written as the page's answer off the
    // main thread, which would otherwise hold the window (and every page's frames) meanwhile. Asked
    // for a `part`, it answers that part of the notice, {part, parts, text}: the window and the page
    // each take a moment over every megabyte of one answer, so a dialog that reads it in parts
    // stays responsive.
    table.add_text_task("app_get_third_party_licenses", [](CommandContext ctx, Args args) -> Task<Result<JsonText>> {
        auto part = args.optional<int64_t>("part");
        if (!part) co_return part.take_error();
        auto job = [part = *part]() -> Result<JsonText> {
            const LicenceNotice& notice = licence_notice();
            JsonText out;
            if (!part) {
                json_append_string(out.text, notice.text);
            } else {
                const auto count = static_cast<int64_t>(notice.part_starts.size());
                if (*part < 0 || *part >= count)
                    return make_error(fmt::format("Partie {} de la notice des licences introuvable", *part));
                const size_t from = notice.part_starts[*part];
                const size_t to = *part + 1 < count ? notice.part_starts[*part + 1] : notice.text.size();
                out.text = fmt::format(R"({{"part":{},"parts":{},"text":)", *part, count);
                json_append_string(out.text, std::string_view(notice.text).substr(from, to - from));
                out.text += '}';
            }
            out.text = ascii_json_text(std::move(out.text));
            return out;
        };
        co_return co_await ctx.app->runtime->run_blocking(std::move(job));
    });

    table.add_task("app_save_export", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        App* app = ctx.app;
        auto name = args.required<std::string>("fileName");
        if (!name) co_return name.take_error();
        auto text = args.required<std::string>("text");
        if (!text) co_return text.take_error();
        if (!app->desktop) co_return make_error("Aucun bureau");
        auto job = [folder = app->desktop->download_folder(), name = std::move(name.value()),
                    text = std::move(text.value())]() { return save_export(folder, name, text); };
        auto task = app->runtime->run_blocking(std::move(job));
        co_return co_await std::move(task);
    });

    // On the window of the page that asked; the window operations run on the main thread.
    table.add_task("app_toggle_fullscreen", [](CommandContext ctx, Args) -> Task<Result<json>> {
        App* app = ctx.app;
        if (!app->main_loop || !app->shell) co_return make_error("Fullscreen : aucune fenêtre");
        // The label lives in this frame; the work captures only plain pointers, since GCC 12
        // destroys the non-trivial captures of a temporary inside co_await twice.
        const std::string label = ctx.window;
        const std::string* label_ptr = &label;
        co_return co_await run_on_main(*app->main_loop, [app, label_ptr]() -> Result<json> {
            const std::string& label = *label_ptr;
            Shell& shell = *app->shell;
            auto fullscreen = shell.is_fullscreen(label);
            const bool target = !(fullscreen.ok() && *fullscreen);
            if (target) {
                // Fullscreen from a maximized window would come back maximized and the next
                // toggle would not restore the size the user had.
                auto maximized = shell.is_maximized(label);
                if (maximized.ok() && *maximized) (void)shell.unmaximize(label);
            }
            auto r = shell.set_fullscreen(label, target);
            if (!r) return make_error(fmt::format("Fullscreen : {}", r.error()));
            return json(target);
        });
    });
}

}  // namespace zx
