#pragma once
#include "core/dispatcher.h"

namespace zx {
// The notification operations that the pages reach as the shell's plug-in
// ("plugin:notification|..."). Main thread.
void register_desktop_commands(CommandTable& table);
}  // namespace zx
