/*
 * Works out the program's per-user folders from the environment and, as a separate step, creates a
 * folder closed to other users. Resolving touches no disk, so a resolved folder may not exist yet.
 */
#include "util/app_paths.h"

#include <unistd.h>

#include <cstdlib>

namespace zx {

namespace fs = std::filesystem;

std::optional<fs::path> xdg_base_dir(const char* var, const char* fallback) {
    const char* v = std::getenv(var);
    if (v && *v && fs::path(v).is_absolute()) return fs::path(v);
    const char* home = std::getenv("HOME");
    if (!home || !*home || !fs::path(home).is_absolute()) return std::nullopt;
    return fs::path(home) / fallback;
}

Result<AppPaths> resolve_app_paths() {
    auto data = xdg_base_dir("XDG_DATA_HOME", ".local/share");
    auto state = xdg_base_dir("XDG_STATE_HOME", ".local/state");
    auto cache = xdg_base_dir("XDG_CACHE_HOME", ".cache");
    // HOME matters only for a variable that is unset, empty or relative: with all three set to
    // absolute paths this passes without it.
    if (!data || !state || !cache) return make_error("HOME non défini");
    AppPaths p;
    p.data_dir = *data / kAppIdentifier;
    p.log_dir = *state / kAppIdentifier / "logs";
    p.cache_dir = *cache / kAppIdentifier;
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    // This variable has no default under HOME: "/run/user/1000" gives a "tmp" below the program's
    // folder there, and an unusable value moves it into the cache folder.
    if (runtime_dir && *runtime_dir && fs::path(runtime_dir).is_absolute())
        p.temp_dir = fs::path(runtime_dir) / kAppIdentifier / "tmp";
    else
        p.temp_dir = p.cache_dir / "tmp";
    return p;
}

Result<void> ensure_private_dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return make_error(ec.message());
    // Applies to a folder that already existed too; parents created above keep the mode the umask
    // left them.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return make_error(ec.message());
    return {};
}

}  // namespace zx
