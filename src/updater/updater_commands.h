#pragma once
#include "core/dispatcher.h"

namespace zx {
// The update flow's operations as the pages call them: "plugin:updater|check",
// "plugin:updater|download_and_install" (with its progress channel) and "plugin:process|restart".
// Only the main window may call them.
void register_updater_commands(CommandTable& table);
}  // namespace zx
