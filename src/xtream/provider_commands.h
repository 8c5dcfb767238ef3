#pragma once
#include "core/dispatcher.h"

namespace zx {
// Every command of the provider client: the accounts and the catalogue.
void register_provider_commands(CommandTable& table);
}  // namespace zx
