#pragma once
#include <functional>
#include <string_view>

#include "core/dispatcher.h"

namespace zx {

// The player's commands: playback, state, sound, tracks and the compatibility settings. Each
// runs as a task whose engine work goes to the blocking pool.
void register_player_commands(CommandTable& table);
// The overlay and the video window's own commands (overlay_commands.cpp).
void register_overlay_commands(CommandTable& table);

class Player;
// Registers a command whose body runs on the blocking pool with the player and the decoded
// arguments.
using PlayerCommandBody = std::function<Result<json>(Player&, const Args&)>;
void add_player_task(CommandTable& table, std::string_view name, PlayerCommandBody body);
// Null for a success, the error otherwise.
Result<json> command_done(Result<void> r);

}  // namespace zx
