#pragma once
#include "core/dispatcher.h"

namespace zx {
// xtream_connect and the nine xtream_get_* commands of the provider's catalogue.
void register_catalogue_commands(CommandTable& table);
}  // namespace zx
