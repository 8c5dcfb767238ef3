#pragma once
#include "core/dispatcher.h"

namespace zx {

// The player's commands: playback, state, sound, tracks and the compatibility settings. Each
// runs as a task whose engine work goes to the blocking pool.
void register_player_commands(CommandTable& table);

}  // namespace zx
