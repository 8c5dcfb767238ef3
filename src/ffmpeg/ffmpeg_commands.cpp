/*
 * Registers the ffmpeg commands, each a coroutine over the installer held by the app. Status,
 * download and system ffmpeg share one shape: a job calls the installer on the blocking pool, is
 * awaited, and answers the status as JSON. Cancelling only sets flags, so it runs directly and
 * needs no pool thread.
 */
#include "ffmpeg/ffmpeg_commands.h"

#include "ffmpeg/ffmpeg_install.h"
#include "util/runtime.h"

namespace zx {

void register_ffmpeg_commands(CommandTable& table) {
    table.add_task("ffmpeg_status", [](CommandContext ctx, Args) -> Task<Result<json>> {
        FfmpegInstaller* installer = ctx.app->ffmpeg;
        auto job = [installer]() -> Result<json> { return ffmpeg_status_json(installer->status()); };
        co_return co_await ctx.app->runtime->run_blocking(std::move(job));
    });
    table.add_task("ffmpeg_download", [](CommandContext ctx, Args) -> Task<Result<json>> {
        FfmpegInstaller* installer = ctx.app->ffmpeg;
        // ZX_TRY returns a failed installation as the command's error, so JSON is built only from
        // a status.
        auto job = [installer]() -> Result<json> { return ffmpeg_status_json(ZX_TRY(installer->download())); };
        co_return co_await ctx.app->runtime->run_blocking(std::move(job));
    });
    table.add_task("ffmpeg_use_system", [](CommandContext ctx, Args) -> Task<Result<json>> {
        FfmpegInstaller* installer = ctx.app->ffmpeg;
        auto job = [installer]() -> Result<json> { return ffmpeg_status_json(ZX_TRY(installer->use_system())); };
        co_return co_await ctx.app->runtime->run_blocking(std::move(job));
    });
    table.add_task("ffmpeg_cancel_download", [](CommandContext ctx, Args) -> Task<Result<json>> {
        ctx.app->ffmpeg->cancel();
        co_return nullptr;
    });
}

}  // namespace zx
