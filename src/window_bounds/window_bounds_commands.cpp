#include "window_bounds/window_bounds_commands.h"

#include <iostream>
#include <optional>

#include "core/names.h"
#include "util/atomic_write.h"
#include "util/main_loop_task.h"
#include "util/state_file.h"
#include "util/time.h"
#include "window_bounds/window_bounds.h"

namespace zx {
namespace {

Task<Result<json>> save_bounds(App& app, WindowBounds bounds) {
    // A minimised window's geometry is not where the user wants it back (some window managers
    // report an off-screen position for it), so nothing is written while the window is
    // minimised and the last saved bounds stay.
    if (app.bounds_windows && app.main_loop) {
        const bool minimized = co_await run_on_main(*app.main_loop, [&app] {
            BoundsWindow* window = app.bounds_windows->find_window(kMainWindow);
            return window != nullptr && window->is_minimized();
        });
        if (minimized) co_return json(nullptr);
    }
    co_return co_await app.runtime->run_blocking([&app, bounds]() -> Result<json> {
        auto path = ZX_TRY(window_bounds_path(app.paths.data_dir));
        // Written through a temporary file and a rename, so that a restore running at the same
        // moment, or a crash, never finds half a file.
        auto written = storage_write_atomic(path, window_bounds_serialize(bounds));
        if (!written) return make_error("Write : " + written.error());
        return json(nullptr);
    });
}

// The saved record, nothing when the file is missing, unreadable or invalid. A file that cannot
// be read is moved aside, so that the next save does not write over it.
Result<std::optional<WindowBounds>> load_bounds(const App& app) {
    auto path = ZX_TRY(window_bounds_path(app.paths.data_dir));
    StateFileText file = state_file_read(path, kWindowBoundsMaxBytes);
    if (file.status == StateFileStatus::Missing) return std::optional<WindowBounds>{};
    Result<WindowBounds> parsed = make_error(file.error);
    if (file.status == StateFileStatus::Read) parsed = window_bounds_parse(file.text);
    if (parsed) return std::optional<WindowBounds>(*parsed);
    const auto status = file.status == StateFileStatus::Read ? StateFileStatus::Invalid : file.status;
    auto aside = state_file_set_aside(path, kSetAsideCorrupt, static_cast<int64_t>(now_unix_secs()));
    std::cerr << "[window-bounds] " << state_file_problem(path, status, parsed.error())
              << (aside ? ", mis de côté sous " + path_display(aside->filename()) : ", " + aside.error()) << std::endl;
    return std::optional<WindowBounds>{};
}

Task<Result<json>> restore_bounds(App& app) {
    auto loaded = co_await app.runtime->run_blocking([&app] { return load_bounds(app); });
    if (!loaded) co_return loaded.take_error();
    if (!*loaded) co_return json(nullptr);
    const WindowBounds bounds = **loaded;
    bool found = false;
    if (app.bounds_windows && app.main_loop) {
        found = co_await run_on_main(*app.main_loop, [&app, bounds] {
            BoundsWindow* window = app.bounds_windows->find_window(kMainWindow);
            if (!window) return false;
            window_bounds_apply(*window, bounds);
            return true;
        });
    }
    if (!found) co_return make_error("Fenêtre 'main' introuvable");
    co_return json(nullptr);
}

}  // namespace

void register_window_bounds_commands(CommandTable& table) {
    table.add_task("app_save_window_bounds", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto bounds = args.required<WindowBounds>("bounds");
        if (!bounds) co_return bounds.take_error();
        co_return co_await save_bounds(*ctx.app, *bounds);
    });
    table.add_task("app_restore_window_bounds",
                   [](CommandContext ctx, Args) -> Task<Result<json>> { co_return co_await restore_bounds(*ctx.app); });
}

}  // namespace zx
