#pragma once
#include "main/app.h"

namespace zx {
// Runs once, when the loop starts and the main window exists: loads the stores and starts the
// subsystems' background work. What fails here is reported on the standard error stream and
// never stops the start.
void app_setup(App& app);
}  // namespace zx
