#pragma once
// Which window may call what. Page calls whose name starts with "plugin:" are shell operations
// ("plugin:window|inner_position", "plugin:updater|check") and pass only when the window's label
// is granted them. Every other name is one of the program's own commands: the main window may
// call them all (the dispatcher answers unknown names), the overlay only those its page uses, so
// that it never reads the sources, their logins or any other stored secret; other windows none.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace zx {

bool is_shell_operation(std::string_view command);

// True when a page of the window labelled `window` may call `command`.
bool capability_allows(std::string_view window, std::string_view command);

// The program's commands the overlay window may call, in the order they are listed.
std::vector<std::string_view> overlay_commands();

// The refusal of a page call, or nothing when it may go on:
// "Command plugin:updater|check not allowed by ACL".
std::optional<std::string> capability_denial(std::string_view window, std::string_view command);

// The refusal of a settings call (`storage_get`, `storage_set`) for a key outside the few that
// the window's page uses, or nothing: the overlay reads its interface preferences and writes the
// volume, nothing else. "Key sources of command storage_get not allowed by ACL".
std::optional<std::string> settings_key_denial(std::string_view window, std::string_view command, const json& args);

}  // namespace zx
