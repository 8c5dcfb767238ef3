#pragma once
#include "core/dispatcher.h"

namespace zx {
// app_save_window_bounds and app_restore_window_bounds, both runtime tasks; the window
// operations hop to the main thread.
void register_window_bounds_commands(CommandTable& table);
}  // namespace zx
