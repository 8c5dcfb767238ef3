#pragma once
// The tooltip of the program's tray item, read from its StatusNotifierItem on the session bus
// at `bus` (an address), as a panel reads it; "(no bus)" or "(no tray item)" when there is none.

#include <string>

namespace zx::e2e {

std::string tray_tooltip(const std::string& bus);

}  // namespace zx::e2e
