#pragma once
// Makes this program the user's handler of "zephyrix:" links: a desktop entry that starts it
// with the link as its only argument ("MimeType=x-scheme-handler/zephyrix;"), chosen as the
// default handler of the scheme. The link then reaches the running program as a launch's
// argument (the shell's deep-link facility).

#include <filesystem>
#include <string>

#include "util/result.h"

namespace zx {

// Writes "<data home>/applications/<app id>.desktop" for `executable` and records it as the
// default handler of the scheme through GIO (which writes mimeapps.list).
Result<void> register_scheme_handler(const std::filesystem::path& data_home, const std::filesystem::path& executable,
                                     const std::string& scheme);

std::string scheme_handler_entry_text(const std::filesystem::path& executable, const std::string& scheme);

}  // namespace zx
