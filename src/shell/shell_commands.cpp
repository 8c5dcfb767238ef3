/*
 * Turns the pages' calls into calls on the Shell, and its answers into JSON. Handlers that need
 * the shell fetch it from the command context first and fail with an error when there is none; the
 * listen, unlisten and application handlers do without it. Window queries share one wrapper, which
 * finds the shell and the label and then runs a small function for that query. Everything is
 * registered through add_main, in keeping with the Shell's rule that window operations run on the
 * main thread.
 */
#include "shell/shell_commands.h"

#include "core/build_info.h"
#include "shell/shell.h"
#include "util/app_paths.h"

namespace zx {

namespace {

Result<Shell*> shell_of(CommandContext& ctx) {
    if (!ctx.app->shell) return make_error("Shell indisponible");
    return ctx.app->shell;
}

// The window a query is about: the "label" argument, else the calling window.
Result<std::string> target_label(CommandContext& ctx, const Args& args) {
    auto label = ZX_TRY(args.optional<std::string>("label"));
    return label.value_or(ctx.window);
}

json point_json(WindowPoint p) { return json{{"x", p.x}, {"y", p.y}}; }
json size_json(WindowSize s) { return json{{"width", s.width}, {"height", s.height}}; }

// Registers `fn` under the full command name: "title" becomes "plugin:window|title". The handler
// keeps its own copy of `fn` and runs long after this call, so `fn` must not capture references to
// the caller's locals.
template <typename Fn>
void add_window_query(CommandTable& table, std::string_view op, Fn fn) {
    table.add_main(std::string("plugin:window|") + std::string(op),
                   [fn](CommandContext& ctx, const Args& args) -> Result<json> {
                       Shell* shell = ZX_TRY(shell_of(ctx));
                       auto label = ZX_TRY(target_label(ctx, args));
                       return fn(*shell, label);
                   });
}

// For answers that json can be built from directly (bool, double, string); a failure keeps its
// error. Points and sizes go through point_json and size_json instead.
template <typename T>
Result<json> to_json(Result<T> r) {
    if (!r) return r.take_error();
    return json(*r);
}

}  // namespace

void register_shell_commands(CommandTable& table) {
    // Listeners live in the page; the back end only lets the window register them.
    table.add_main("plugin:event|listen", [](CommandContext&, const Args& args) -> Result<json> {
        // The name itself is not used: reading it makes a call without an event name fail.
        ZX_TRY(args.required<std::string>("event"));
        return json(nullptr);
    });
    table.add_main("plugin:event|unlisten", [](CommandContext&, const Args&) -> Result<json> { return json(nullptr); });
    table.add_main("plugin:event|emit", [](CommandContext& ctx, const Args& args) -> Result<json> {
        Shell* shell = ZX_TRY(shell_of(ctx));
        auto event = ZX_TRY(args.required<std::string>("event"));
        const json& raw = args.raw();
        // A missing payload is relayed as null. contains() must come first, because operator[] on
        // a const json has no defined result for an absent key.
        shell->relay_page_event(ctx.window, event, raw.contains("payload") ? raw["payload"] : json(nullptr),
                                std::nullopt);
        return json(nullptr);
    });
    table.add_main("plugin:event|emit_to", [](CommandContext& ctx, const Args& args) -> Result<json> {
        Shell* shell = ZX_TRY(shell_of(ctx));
        auto target = ZX_TRY(args.required<std::string>("target"));
        auto event = ZX_TRY(args.required<std::string>("event"));
        const json& raw = args.raw();
        // Same path as emit, but with a target: the back end's page event handler still sees the
        // event, then only the window with that label is sent it.
        shell->relay_page_event(ctx.window, event, raw.contains("payload") ? raw["payload"] : json(nullptr), target);
        return json(nullptr);
    });

    // The wrapper still resolves a label here, though the answer does not depend on it.
    add_window_query(table, "get_all_windows",
                     [](Shell& s, const std::string&) -> Result<json> { return json(s.window_labels()); });
    add_window_query(table, "inner_position", [](Shell& s, const std::string& l) -> Result<json> {
        return point_json(ZX_TRY(s.inner_position(l)));
    });
    add_window_query(table, "outer_position",
                     [](Shell& s, const std::string& l) -> Result<json> { return point_json(ZX_TRY(s.position(l))); });
    add_window_query(table, "inner_size",
                     [](Shell& s, const std::string& l) -> Result<json> { return size_json(ZX_TRY(s.size(l))); });
    add_window_query(table, "outer_size",
                     [](Shell& s, const std::string& l) -> Result<json> { return size_json(ZX_TRY(s.size(l))); });
    add_window_query(table, "scale_factor",
                     [](Shell& s, const std::string& l) -> Result<json> { return to_json(s.scale_factor(l)); });
    add_window_query(table, "is_fullscreen",
                     [](Shell& s, const std::string& l) -> Result<json> { return to_json(s.is_fullscreen(l)); });
    add_window_query(table, "is_minimized",
                     [](Shell& s, const std::string& l) -> Result<json> { return to_json(s.is_minimized(l)); });
    add_window_query(table, "is_maximized",
                     [](Shell& s, const std::string& l) -> Result<json> { return to_json(s.is_maximized(l)); });
    add_window_query(table, "is_focused",
                     [](Shell& s, const std::string& l) -> Result<json> { return to_json(s.is_focused(l)); });
    add_window_query(table, "is_visible",
                     [](Shell& s, const std::string& l) -> Result<json> { return to_json(s.is_visible(l)); });
    add_window_query(table, "title",
                     [](Shell& s, const std::string& l) -> Result<json> { return to_json(s.title(l)); });
    add_window_query(table, "available_monitors", [](Shell& s, const std::string&) -> Result<json> {
        // Starts as an array so that a shell reporting no monitors gives the page [] and not null.
        json out = json::array();
        for (const auto& m : s.monitor_work_areas())
            out.push_back({{"x", m.x}, {"y", m.y}, {"width", m.width}, {"height", m.height}, {"scale", m.scale}});
        return out;
    });

    table.add_main("plugin:app|version",
                   [](CommandContext&, const Args&) -> Result<json> { return json(kAppVersion); });
    table.add_main("plugin:app|name", [](CommandContext&, const Args&) -> Result<json> { return json(kProductName); });
    table.add_main("plugin:app|identifier",
                   [](CommandContext&, const Args&) -> Result<json> { return json(kAppIdentifier); });

    table.add_main("plugin:deep-link|get_current", [](CommandContext& ctx, const Args&) -> Result<json> {
        Shell* shell = ZX_TRY(shell_of(ctx));
        auto current = shell->deep_links().current();
        if (!current) return json(nullptr);
        // The query may carry a sign-in token: pages get the link without it.
        return json::array({current->substr(0, current->find_first_of("?#"))});
    });
}

}  // namespace zx
