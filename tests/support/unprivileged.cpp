/*
 * Runs a check without root's rights, which would pass over file permissions. An ordinary user's
 * check runs in place; for root, a forked child drops its rights, runs it and sends the resulting
 * text back through a pipe.
 */
#include "support/unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zx::test {

std::string as_unprivileged_user(const std::function<std::string()>& check) {
    if (geteuid() != 0) return check();
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        close(fds[0]);
        // Groups go before the user, since after setuid the process may no longer change them.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        const std::string outcome = check();
        size_t written = 0;
        while (written < outcome.size()) {
            ssize_t n = write(fds[1], outcome.data() + written, outcome.size() - written);
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        // `_exit` skips the exit handlers and stream buffers copied from the parent.
        _exit(0);
    }
    // Otherwise the read loop below would never see end of file. Reading comes before waitpid, as
    // a child with a full pipe could not exit.
    close(fds[1]);
    std::string outcome;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) outcome.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return "waitpid failed";
    if (!WIFEXITED(status)) return "the unprivileged child ended with signal " + std::to_string(WTERMSIG(status));
    if (WEXITSTATUS(status) == 2) return "the child could not become the user nobody";
    if (WEXITSTATUS(status) != 0)
        return "the unprivileged child ended with code " + std::to_string(WEXITSTATUS(status));
    return outcome;
}

}  // namespace zx::test
