#pragma once
#include "core/dispatcher.h"

namespace zx {
// The routing table of every command the program knows; each subsystem adds its own.
CommandTable build_command_table();
}  // namespace zx
