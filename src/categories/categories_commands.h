#pragma once
#include "core/dispatcher.h"

namespace zx {
// categories_get_all, categories_replace_all, the category and stream changes (categories_set_*,
// categories_bulk_hidden, categories_reset, categories_reset_hidden_streams) and the live-list
// commands (live_list_*): tasks; the file work runs on the blocking pool.
void register_categories_commands(CommandTable& table);
}  // namespace zx
