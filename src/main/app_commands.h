#pragma once
#include "core/dispatcher.h"

namespace zx {
// The application's own commands: ping, version and build hash, background settings, pending
// work. All run on the main thread.
void register_app_commands(CommandTable& table);
}  // namespace zx
