#pragma once
// One running instance per user: the first launch holds an flock on "instance.lock" and
// listens on "instance.sock", both in a 0700 folder of the runtime directory; a later launch
// finds the lock taken and hands its arguments over the socket, then ends. The listener
// accepts only peers of the same user id.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace zx {

struct Launch {
    std::vector<std::string> args;  // the executable's path first
    std::string cwd;
};

class SingleInstance {
public:
    // Claims the lock in `dir`, creating the folder with mode 0700. The first instance gets a
    // listening socket; a later one gets none and must hand_over().
    static Result<std::unique_ptr<SingleInstance>> claim(const std::filesystem::path& dir);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    bool primary() const { return m_listen_fd >= 0; }
    // How long a later launch waits for the first one. The first instance reads launches on its
    // main thread, between two of its tasks: on a busy machine, or behind a long task, that can
    // take many seconds, and a launch that gives up early loses the link it carries.
    static constexpr std::chrono::seconds kHandOverWait{20};
    // Later instance: sends the launch to the first one and waits for its acknowledgement, at
    // most `wait` for the connection and as long again for the answer.
    Result<void> hand_over(const Launch& launch, std::chrono::milliseconds wait = kHandOverWait);
    // First instance: the socket to watch for launches.
    int listen_fd() const { return m_listen_fd; }
    // First instance, when listen_fd() is readable: accepts one connection and reads its
    // launch. Fails for a peer of another user or a malformed message.
    Result<Launch> accept_launch();

    // The folder for this user: $XDG_RUNTIME_DIR/<identifier>, or a per-user folder in /tmp.
    static std::filesystem::path default_dir();

private:
    SingleInstance() = default;
    std::filesystem::path m_dir;
    int m_lock_fd = -1;
    int m_listen_fd = -1;
};

}  // namespace zx
