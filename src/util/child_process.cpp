#include "util/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// glibc 2.36's header declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>

extern char** environ;

namespace zx {

namespace {

// `waitid` on a pidfd (Linux 5.4); glibc's idtype_t does not name it yet.
constexpr auto kIdPidfd = static_cast<idtype_t>(3);

}  // namespace

namespace {

// Starts the child; its standard output goes to `out_fd` when one is given, else to the null
// device. Gives its pidfd.
Result<int> spawn_child(const std::filesystem::path& program, const std::vector<std::string>& args, int out_fd) {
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
    if (out_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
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
    if (rc != 0) return make_error(std::strerror(rc));
    const int pidfd = ::pidfd_open(pid, 0);
    if (pidfd < 0) {
        const int err = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return make_error(std::strerror(err));
    }
    return pidfd;
}

}  // namespace

Result<std::shared_ptr<ChildProcess>> ChildProcess::spawn(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args) {
    const int pidfd = ZX_TRY(spawn_child(program, args, -1));
    return std::shared_ptr<ChildProcess>(new ChildProcess(pidfd));
}

Result<ProgramRun> ChildProcess::run(const std::filesystem::path& program, const std::vector<std::string>& args,
                                     size_t max_output, std::chrono::milliseconds timeout, PollFunction poll) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return make_error(std::strerror(errno));
    auto pidfd = spawn_child(program, args, pipe_fds[1]);
    ::close(pipe_fds[1]);
    if (!pidfd) {
        ::close(pipe_fds[0]);
        return pidfd.take_error();
    }
    const int out = pipe_fds[0];
    ProgramRun run;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool open = true, exited = false, late = false;
    int poll_error = 0;
    // Until the output ends and the process has exited: a child that keeps the pipe open past
    // its exit (its own children) is waited for no longer than the time allowed.
    while (open || !exited) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        pollfd fds[2] = {{out, POLLIN, 0}, {*pidfd, POLLIN, 0}};
        const int n = poll(open ? fds : fds + 1, open ? 2 : 1, static_cast<int>(left.count()));
        if (n < 0 && errno != EINTR) {
            poll_error = errno;
            break;
        }
        if (n <= 0) continue;
        if (open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[4096];
            const ssize_t got = ::read(out, buf, sizeof buf);
            if (got > 0) {
                run.out.append(buf,
                               std::min(static_cast<size_t>(got), max_output - std::min(max_output, run.out.size())));
            } else if (got == 0 || errno != EINTR) {
                open = false;
            }
        }
        if (fds[1].revents & POLLIN) exited = true;
    }
    ::close(out);
    // Whatever ended the wait before the program did, it is ended now: the collection below
    // then returns at once instead of waiting on a program that may never end.
    if (late || !exited) (void)::pidfd_send_signal(*pidfd, SIGKILL, nullptr, 0);
    siginfo_t info{};
    while (::waitid(kIdPidfd, static_cast<id_t>(*pidfd), &info, WEXITED) != 0 && errno == EINTR) {
    }
    ::close(*pidfd);
    if (poll_error != 0) return make_error(std::string("poll : ") + std::strerror(poll_error));
    if (late)
        return make_error("ne s'est pas terminé en " +
                          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + " s");
    run.exit_code = info.si_code == CLD_EXITED ? info.si_status : -1;
    return run;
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
        fd = ::fcntl(m_pidfd, F_DUPFD_CLOEXEC, 0);
    }
    if (fd < 0) co_return false;
    // A pidfd reads as ready once its process has exited.
    boost::asio::posix::stream_descriptor ready(executor, fd);
    boost::system::error_code ec;
    co_await ready.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                              boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_return !ec;
}

void ChildProcess::collect() {
    std::lock_guard lock(m_lock);
    if (m_pidfd < 0) return;
    siginfo_t info{};
    while (::waitid(kIdPidfd, static_cast<id_t>(m_pidfd), &info, WEXITED) != 0 && errno == EINTR) {
    }
    ::close(m_pidfd);
    m_pidfd = -1;
}

bool ChildProcess::collected() {
    std::lock_guard lock(m_lock);
    return m_pidfd < 0;
}

namespace {

// Close-on-exec like every descriptor of the program: a child started by another thread
// meanwhile would keep the file open.
std::string read_proc_file(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace

std::optional<ProcessIdentity> process_identity(int64_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    // "pid (name) state ppid ...": the name may hold spaces and parentheses, so the fields are
    // counted from the last ')'. The state is field 3, the start time field 22.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::vector<std::string_view> fields;
    std::string_view rest(stat);
    rest.remove_prefix(close + 1);
    while (!rest.empty() && fields.size() < 20) {
        const auto begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos) break;
        rest.remove_prefix(begin);
        const auto end = rest.find(' ');
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return std::nullopt;
    ProcessIdentity id;
    id.pid = pid;
    const std::string_view start = fields[19];
    if (std::from_chars(start.data(), start.data() + start.size(), id.start_ticks).ec != std::errc())
        return std::nullopt;
    id.boot_id = read_proc_file("/proc/sys/kernel/random/boot_id");
    while (!id.boot_id.empty() && (id.boot_id.back() == '\n' || id.boot_id.back() == ' ')) id.boot_id.pop_back();
    if (id.boot_id.empty()) return std::nullopt;
    return id;
}

std::vector<std::string> process_arguments(int64_t pid) {
    if (pid <= 0) return {};
    const std::string text = read_proc_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    size_t from = 0;
    while (from < text.size()) {
        const auto end = text.find('\0', from);
        args.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return args;
}

std::shared_ptr<ChildProcess> ChildProcess::attach(const ProcessIdentity& identity) {
    if (identity.pid <= 0 || identity.pid > std::numeric_limits<pid_t>::max()) return nullptr;
    const int pidfd = ::pidfd_open(static_cast<pid_t>(identity.pid), 0);
    if (pidfd < 0) return nullptr;
    // Read after the pidfd was opened: when the pid still names that same process now, the pidfd
    // holds it, and no later reuse of the pid can redirect a signal.
    if (process_identity(identity.pid) != identity) {
        ::close(pidfd);
        return nullptr;
    }
    return std::shared_ptr<ChildProcess>(new ChildProcess(pidfd));
}

std::optional<ProcessIdentity> ChildProcess::identity() {
    std::lock_guard lock(m_lock);
    if (m_pidfd < 0) return std::nullopt;
    const std::string info = read_proc_file("/proc/self/fdinfo/" + std::to_string(m_pidfd));
    const auto at = info.find("Pid:");
    if (at == std::string::npos) return std::nullopt;
    int64_t pid = 0;
    const char* first = info.data() + info.find_first_not_of(" \t", at + 4);
    if (std::from_chars(first, info.data() + info.size(), pid).ec != std::errc()) return std::nullopt;
    return process_identity(pid);
}

}  // namespace zx
