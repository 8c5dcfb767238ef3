#pragma once
#include "main/dispatcher.h"

namespace zx {

// xtream_load_xmltv_epg and xtream_epg_for_channels.
void register_epg_commands(CommandTable& table);

}  // namespace zx
