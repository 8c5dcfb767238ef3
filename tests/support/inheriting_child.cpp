/*
 * Starts a shell with its standard output on a pipe and blocks until its first line arrives, then
 * lists its descriptors through /proc on request. The destructor kills the child and reaps it.
 */
#include "support/inheriting_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

extern char** environ;

namespace zx::test {

InheritingChild::InheritingChild() {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child, except for the copy that dup2 makes on
    // its standard output.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char sh[] = "sh";
    char dash_c[] = "-c";
    // `exec` turns the shell itself into `sleep`, so killing `m_pid` leaves no process behind.
    char script[] = "echo started; exec sleep 600";
    char* argv[] = {sh, dash_c, script, nullptr};
    if (::posix_spawnp(&m_pid, "sh", &actions, nullptr, argv, environ) != 0) m_pid = 0;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // With the parent's write end closed, a child that dies early ends the loop below at end of
    // file.
    std::string line;
    char c = 0;
    while (m_pid > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    m_started = m_pid > 0 && line == "started";
}

InheritingChild::~InheritingChild() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
}

std::vector<std::string> InheritingChild::held() const {
    std::vector<std::string> out;
    if (m_pid <= 0) return out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(m_pid) + "/fd", ec)) {
        std::error_code link_error;
        auto target = std::filesystem::read_symlink(entry.path(), link_error);
        if (!link_error) out.push_back(target.string());
    }
    return out;
}

}  // namespace zx::test
