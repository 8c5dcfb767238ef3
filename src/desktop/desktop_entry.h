#pragma once
// Desktop entry files (.desktop) in the freedesktop.org Desktop Entry format: the launch
// at login entry and the entry that makes this program the handler of "zephyrix:" links.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zx {

// One argument of an Exec line, quoted so that the desktop reads it back unchanged: always
// inside double quotes, with `"`, `` ` ``, `$` and `\` escaped by a backslash, and `%` doubled
// so that it is never taken for a field code.
std::string desktop_exec_arg(std::string_view arg);

// A value of a desktop entry key in the file's string escaping (`\\`, `\n`, `\t`, `\r`).
std::string desktop_string_value(std::string_view value);

// The text of an application entry of this program that runs `exec` (an Exec line, already
// quoted) and shows the program's icon (see install_app_icon), followed by `extra_lines` (each
// ending in a newline) for what the entry is for.
std::string desktop_application_entry(const std::string& exec, std::string_view extra_lines);

}  // namespace zx
