/*
 * Starts a fresh copy of the program and ends the present one, or just ends it. Hooks are stored
 * under m_lock and copied out before they are called. A restart releases the claim, spawns, and
 * then either quits or takes the claim back.
 */
#include "updater/process_control.h"

#include <spawn.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/atomic_write.h"

extern char** environ;

namespace zx {

ProcessControl::ProcessControl(std::filesystem::path executable) : m_executable(std::move(executable)) {}

void ProcessControl::set_hooks(RestartHooks hooks) {
    std::lock_guard lock(m_lock);
    m_hooks = std::move(hooks);
}

Result<void> ProcessControl::restart() {
    RestartHooks hooks;
    {
        // The hooks run from a copy with the lock free: std::mutex is not recursive, so a hook
        // that calls set_hooks() or exit() would otherwise deadlock.
        std::lock_guard lock(m_lock);
        hooks = m_hooks;
    }
    if (hooks.release_single_instance) hooks.release_single_instance();
    std::string path = m_executable.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    // The new program outlives this one: it takes no descriptor of it, not even one a library
    // opened without close-on-exec (it would keep a connection or a listening port open).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so the message uses rc and not errno.
    if (rc != 0) {
        if (hooks.reclaim_single_instance) hooks.reclaim_single_instance();
        return make_error(
            fmt::format("Redémarrage impossible ({}) : {}", path_display(m_executable), std::strerror(rc)));
    }
    if (hooks.exit)
        hooks.exit(0);
    else
        std::exit(0);
    // Reached when the exit hook returns, as it may if it only asks the application to quit.
    return {};
}

void ProcessControl::exit(int code) {
    std::function<void(int)> quit;
    {
        std::lock_guard lock(m_lock);
        quit = m_hooks.exit;
    }
    if (quit)
        quit(code);
    else
        std::exit(code);
}

Result<std::filesystem::path> current_executable() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return make_error(fmt::format("Chemin du programme introuvable : {}", ec.message()));
    return p;
}

}  // namespace zx
