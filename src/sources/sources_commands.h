#pragma once
#include "core/dispatcher.h"

namespace zx {
// sources_list, sources_get_active, sources_add, sources_update, sources_remove,
// sources_set_active, xtream_creds_load, xtream_creds_save, xtream_creds_clear.
void register_sources_commands(CommandTable& table);
}  // namespace zx
