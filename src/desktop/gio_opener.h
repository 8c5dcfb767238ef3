#pragma once
// Opening folders and web addresses with the user's default handler, through GIO: the address
// is handed to the handler as one argument and never passes through a shell.

#include <filesystem>
#include <string>

#include "util/result.h"

namespace zx {

Result<void> gio_open_uri(const std::string& uri);
Result<void> gio_open_folder(const std::filesystem::path& dir);

}  // namespace zx
