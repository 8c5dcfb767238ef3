/*
 * Starts a program in a session of its own and follows it through a pidfd instead of its process
 * number. spawn gives the object, signal sends to the process, exited waits for its end without
 * reaping it, and collect reaps it and closes the pidfd. These share m_pidfd under m_lock, and -1
 * there means collected.
 */
#include "recordings/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// glibc 2.36's header declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace zx {

namespace {

// `waitid` on a pidfd (Linux 5.4); glibc's idtype_t does not name it yet.
constexpr auto kIdPidfd = static_cast<idtype_t>(3);

}  // namespace

Result<std::shared_ptr<ChildProcess>> ChildProcess::spawn(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args) {
    // argv needs writable pointers, so the strings are copied here and must live, unmoved, until
    // posix_spawn returns.
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program.string());
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Error output follows output to /dev/null, so this comes after descriptor 1 is opened; the
    // closing from 3 up then keeps the parent's other descriptors out of the child.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A fresh session, and signals as a new program expects them whatever this one blocks or
    // ignores.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, owned.front().c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself, so errno is not read here.
    if (rc != 0) return make_error(std::strerror(rc));
    const int pidfd = ::pidfd_open(pid, 0);
    if (pidfd < 0) {
        // Saved first, because kill and waitpid may overwrite errno. Without a pidfd the child
        // could not be followed, so it is ended and reaped.
        const int err = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return make_error(std::strerror(err));
    }
    return std::shared_ptr<ChildProcess>(new ChildProcess(pidfd));
}

ChildProcess::~ChildProcess() {
    // Not collected: the process goes on (recordings outlive the program); its pidfd is closed.
    if (m_pidfd >= 0) ::close(m_pidfd);
}

void ChildProcess::signal(int sig) {
    std::lock_guard lock(m_lock);
    if (m_pidfd >= 0) (void)::pidfd_send_signal(m_pidfd, sig, nullptr, 0);
}

Task<bool> ChildProcess::exited(boost::asio::any_io_executor executor) {
    int fd = -1;
    {
        std::lock_guard lock(m_lock);
        if (m_pidfd < 0) co_return true;
        // The wait uses its own duplicate, so collect can close m_pidfd meanwhile, and the lock is
        // released before the coroutine suspends.
        fd = ::fcntl(m_pidfd, F_DUPFD_CLOEXEC, 0);
    }
    if (fd < 0) co_return false;
    // A pidfd reads as ready once its process has exited.
    boost::asio::posix::stream_descriptor ready(executor, fd);
    boost::system::error_code ec;
    co_await ready.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                              boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    // True means the process has ended; false means the wait itself failed, which says nothing
    // about the process.
    co_return !ec;
}

void ChildProcess::collect() {
    std::lock_guard lock(m_lock);
    if (m_pidfd < 0) return;
    siginfo_t info{};
    // Blocks until the process has exited, with the lock held; a signal that interrupts the wait
    // restarts it.
    while (::waitid(kIdPidfd, static_cast<id_t>(m_pidfd), &info, WEXITED) != 0 && errno == EINTR) {
    }
    ::close(m_pidfd);
    m_pidfd = -1;
}

bool ChildProcess::collected() {
    std::lock_guard lock(m_lock);
    return m_pidfd < 0;
}

}  // namespace zx
