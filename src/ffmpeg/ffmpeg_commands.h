#pragma once
#include "core/dispatcher.h"

namespace zx {

// "ffmpeg_status", "ffmpeg_download" (lasts the whole installation) and "ffmpeg_cancel_download",
// over `App::ffmpeg`. All run as tasks; the download on the blocking pool.
void register_ffmpeg_commands(CommandTable& table);

}  // namespace zx
