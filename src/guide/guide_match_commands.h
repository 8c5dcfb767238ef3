#pragma once

#include "core/dispatcher.h"

namespace zx {

// xtream_compute_epg_matches, xtream_search_epg_candidates, xtream_list_all_epg_channels.
void register_guide_match_commands(CommandTable& table);
}  // namespace zx
