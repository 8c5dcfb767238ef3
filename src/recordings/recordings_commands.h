#pragma once
#include "core/dispatcher.h"

namespace zx {

// The recordings commands: the index ("recordings_list", "recordings_delete",
// "recordings_get_path", "recordings_open_folder", "recordings_disk_usage") and the background
// jobs of `App::recording_jobs` ("recording_parallel_start", "recording_parallel_stop",
// "recording_parallel_list_active"). All run as tasks.
void register_recordings_commands(CommandTable& table);

}  // namespace zx
