/*
 * Registers the one command that runs a login's account check on the runtime's blocking pool and
 * answers with its flat record as JSON.
 */
#include "xtream/diagnostics_commands.h"

#include "sources/source_args.h"
#include "xtream/diagnostics.h"

namespace zx {

void register_diagnostics_commands(CommandTable& table) {
    table.add_task("xtream_run_diagnostics", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto creds = args.required<XtreamCredentials>("creds");
        if (!creds) co_return creds.take_error();
        // The job owns the login, so it holds no reference into this coroutine's frame.
        auto job = [c = std::move(*creds)]() -> Result<json> {
            auto r = diagnostics_run(c);
            if (!r) return r.take_error();
            return diagnostics_result_json(*r);
        };
        auto task = ctx.app->runtime->run_blocking(std::move(job));
        co_return co_await std::move(task);
    });
}

}  // namespace zx
