#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "main/app.h"
#include "util/result.h"

namespace zx {

inline constexpr const char* kAppIdentifier = "net.marqetto.zephyrixdesktop";

// The program's folders from the XDG variables (with their documented defaults under $HOME).
// Nothing is created here.
Result<AppPaths> resolve_app_paths();

// An XDG base folder: the variable `var` when it holds an absolute path (the base-directory
// rules ignore a relative value), else `fallback` under $HOME; nothing without a usable HOME.
std::optional<std::filesystem::path> xdg_base_dir(const char* var, const char* fallback);

// Creates `dir` and its missing parents; the folder itself gets mode 0700.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace zx
