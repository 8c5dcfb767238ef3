#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "util/result.h"

namespace zx {

// The program's folders.
struct AppPaths {
    // $XDG_DATA_HOME/net.marqetto.zephyrixdesktop: every state file lives here.
    std::filesystem::path data_dir;
    // $XDG_STATE_HOME/net.marqetto.zephyrixdesktop/logs: shown by "open log folder".
    std::filesystem::path log_dir;
    // Per-user 0700 folder for the engine log and other temporary files.
    std::filesystem::path temp_dir;
    // $XDG_CACHE_HOME/net.marqetto.zephyrixdesktop.
    std::filesystem::path cache_dir;
};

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
