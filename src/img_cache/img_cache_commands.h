#pragma once
// The image cache's commands and its start-up work.
#include "main/dispatcher.h"

namespace zx {

// img_cache_stats and img_cache_clear, both runtime tasks.
void register_img_cache_commands(CommandTable& table);

// Called once by setup: starts one eviction pass in the background.
void img_cache_start(App& app);

json img_cache_stats_json(uint64_t count, uint64_t total_bytes);

}  // namespace zx
