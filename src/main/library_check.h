#pragma once
// The check of the player library shipped beside the executable: a bundled build carries its
// own libmpv.so.2 next to the program, and the program refuses to start when that file's
// SHA-256 differs from the digest fixed at build time (a substituted library would run inside
// the process).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zx {

inline constexpr const char* kPlayerLibraryName = "libmpv.so.2";

// Checks kPlayerLibraryName in `exe_dir` against `expected` (64 lowercase hex digits, compared
// as text). Gives the message of the security dialog when the program must stop, nothing when
// it may go on (the file matches, or there is no such file).
std::optional<std::string> check_player_library(const std::filesystem::path& exe_dir, std::string_view expected);

}  // namespace zx
