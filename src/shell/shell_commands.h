#pragma once
#include "core/dispatcher.h"

namespace zx {
// The shell's own operations that the pages call through the command bridge: events
// ("plugin:event|..."), queries of windows ("plugin:window|..."), the application's identity
// ("plugin:app|...") and the current deep link ("plugin:deep-link|get_current"). The bridge
// checks the window's capabilities before any of them runs.
void register_shell_commands(CommandTable& table);
}  // namespace zx
