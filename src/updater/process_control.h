#pragma once
// Restart of the program, as the update flow asks for it once a new version is installed.
//
// The running process holds the single-instance claim; a new process started while that claim
// is held would hand its command line to the old one and leave. So the claim is released first,
// then the program is started again from its install folder (where the new version now is) and
// the old process ends through the application's own quit path.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "util/result.h"

namespace zx {

struct RestartHooks {
    // Gives up the single-instance claim (the desktop shell provides it).
    std::function<void()> release_single_instance;
    // Takes the claim back when the new process could not be started, so that this process
    // goes on as the one instance.
    std::function<void()> reclaim_single_instance;
    // Ends this process with the given exit code through the application's quit path.
    std::function<void(int)> exit;
};

class ProcessControl {
public:
    // `executable` is the program's path in its install folder, as resolved at start-up (after
    // an update, /proc/self/exe names the replaced file, not the new one).
    explicit ProcessControl(std::filesystem::path executable);

    void set_hooks(RestartHooks hooks);
    const std::filesystem::path& executable() const { return m_executable; }

    // Releases the claim, starts the program anew and asks the application to quit with exit
    // code 0. The new process gets no arguments: the command line of this one (a deep link, or
    // "--minimized" from the login start) belongs to this start only. When the new process
    // cannot be started, the claim is taken back and the error returned; nothing quits.
    Result<void> restart();

    // Ends the process with `code` through the quit hook.
    void exit(int code);

private:
    std::filesystem::path m_executable;
    std::mutex m_lock;  // guards m_hooks
    RestartHooks m_hooks;
};

// The running program's executable, resolved now (/proc/self/exe).
Result<std::filesystem::path> current_executable();

}  // namespace zx
