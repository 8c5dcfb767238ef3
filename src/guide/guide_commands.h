#pragma once
#include "core/dispatcher.h"

namespace zx {

// xtream_load_xmltv_epg and xtream_epg_for_channels.
void register_guide_commands(CommandTable& table);

}  // namespace zx
