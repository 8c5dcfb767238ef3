#pragma once
#include "core/dispatcher.h"

namespace zx {
// xtream_run_diagnostics: the account check of one login.
void register_diagnostics_commands(CommandTable& table);
}  // namespace zx
