#include "util/app_paths.h"

#include <unistd.h>

#include <cstdlib>

namespace zx {

namespace fs = std::filesystem;

namespace {
fs::path xdg_dir(const char* var, const fs::path& home, const char* fallback) {
    const char* v = std::getenv(var);
    // The base directory specification says relative values are invalid and must be ignored.
    if (v && *v && fs::path(v).is_absolute()) return fs::path(v);
    return home / fallback;
}
}  // namespace

Result<AppPaths> resolve_app_paths() {
    const char* home_env = std::getenv("HOME");
    if (!home_env || !*home_env) return make_error("HOME non défini");
    fs::path home(home_env);
    AppPaths p;
    p.data_dir = xdg_dir("XDG_DATA_HOME", home, ".local/share") / kAppIdentifier;
    p.log_dir = xdg_dir("XDG_STATE_HOME", home, ".local/state") / kAppIdentifier / "logs";
    p.cache_dir = xdg_dir("XDG_CACHE_HOME", home, ".cache") / kAppIdentifier;
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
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
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return make_error(ec.message());
    return {};
}

}  // namespace zx
