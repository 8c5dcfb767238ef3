#include "storage/storage_commands.h"

#include "storage/settings_store.h"
#include "util/atomic_write.h"
#include "util/json.h"
#include "util/runtime.h"
#include "util/state_file.h"

namespace zx {

void register_storage_commands(CommandTable& table) {
    // The reads are encoded off the main thread: the resume positions (ten thousand keys) and
    // the favourites (one value of a megabyte) would otherwise hold it for tens of milliseconds at
    // the start, in front of every other first request of the pages. A read still sees every
    // write the page made before it: writes are done by the time the next message is taken.
    table.add_text_task("storage_get", [](CommandContext ctx, Args args) -> Task<Result<JsonText>> {
        auto key = args.required<std::string>("key");
        if (!key) co_return key.take_error();
        auto job = [store = ctx.app->settings, key = std::move(*key)]() -> Result<JsonText> {
            auto value = store->get(key);
            JsonText out{value ? "" : "null"};
            if (value) json_append_string(out.text, *value);
            return out;
        };
        co_return co_await ctx.app->runtime->run_blocking(std::move(job));
    });
    table.add_main("storage_set", [](CommandContext& ctx, const Args& args) -> Result<json> {
        auto key = ZX_TRY(args.required<std::string>("key"));
        auto value = ZX_TRY(args.required<std::string>("value"));
        ZX_TRY_VOID(ctx.app->settings->set(key, std::move(value)));
        return json(nullptr);
    });
    table.add_main("storage_delete", [](CommandContext& ctx, const Args& args) -> Result<json> {
        auto key = ZX_TRY(args.required<std::string>("key"));
        ZX_TRY_VOID(ctx.app->settings->remove(key));
        return json(nullptr);
    });
    // Where the settings saves stand, for a page that loads after a save failed (its event was
    // sent before the page listened).
    table.add_main("storage_save_state", [](CommandContext& ctx, const Args&) -> Result<json> {
        return settings_save_state_json(ctx.app->settings->save_state());
    });
    // The state files kept aside because they could not be read, for the Settings dashboard.
    table.add_task("storage_set_aside_files", [](CommandContext ctx, Args) -> Task<Result<json>> {
        const auto dir = ctx.app->paths.data_dir;
        // The job is named: GCC 12 destroys a capturing lambda temporary of a co_await twice.
        auto job = [dir]() -> Result<json> {
            json out = json::array();
            for (const auto& f : state_files_set_aside(dir))
                out.push_back({{"file", f.file}, {"aside", f.aside}, {"folder", path_display(dir)}});
            return out;
        };
        co_return co_await ctx.app->runtime->run_blocking(std::move(job));
    });
    table.add_text_task("storage_list", [](CommandContext ctx, Args args) -> Task<Result<JsonText>> {
        auto prefix = args.required<std::string>("prefix");
        if (!prefix) co_return prefix.take_error();
        // [[key, value], ...], written straight as text.
        auto job = [store = ctx.app->settings, prefix = std::move(*prefix)]() -> Result<JsonText> {
            JsonText out{"["};
            for (const auto& [k, v] : store->list(prefix)) {
                out.text += out.text.size() == 1 ? "[" : ",[";
                json_append_string(out.text, k);
                out.text += ',';
                json_append_string(out.text, v);
                out.text += ']';
            }
            out.text += ']';
            return out;
        };
        co_return co_await ctx.app->runtime->run_blocking(std::move(job));
    });
}

}  // namespace zx
