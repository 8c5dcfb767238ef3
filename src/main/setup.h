#pragma once
#include <string>
#include <vector>

#include "core/app.h"

namespace zx {
// Runs once, when the loop starts and the main window exists: loads the stores, starts the
// subsystems' background work, builds the tray icon, applies the start-hidden preference and
// listens for links. `args` is the process's command line, the program's path first. What
// fails here is reported on the standard error stream and never stops the start.
void app_setup(App& app, const std::vector<std::string>& args);
}  // namespace zx
