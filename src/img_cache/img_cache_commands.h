#pragma once
// The image cache's commands and its start-up work.
#include "core/dispatcher.h"
#include "img_cache/store.h"

namespace zx {

// img_cache_stats and img_cache_clear, both runtime tasks.
void register_img_cache_commands(CommandTable& table);

// The image cache of the application handle.
ImgCache img_cache_of(const App& app);

json img_cache_stats_json(uint64_t count, uint64_t total_bytes);

}  // namespace zx
