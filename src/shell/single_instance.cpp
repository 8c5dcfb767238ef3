/*
 * Settles by a file lock which process is the running instance, and passes later launches to it
 * over a Unix socket. claim checks the folder and tries the lock; the winner replaces the socket
 * file and listens, the loser gets an object without a listening socket and calls hand_over. That
 * sends one line of JSON and waits for "ok", which accept_launch writes only after checking the
 * peer's user id and parsing the line. The lock decides, not the socket file: the file can outlive
 * a crash, while the kernel drops the lock with the process.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "util/app_paths.h"
#include "util/json.h"

namespace zx {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxMessage = 256 * 1024;
// The first instance reads a launch's message: the later one writes it whole as it connects.
constexpr std::chrono::milliseconds kReadMessageWait{3000};

// Reads errno, so call it before any other call that may change it.
std::string os_error(const char* what) {
    return fmt::format("{} : {} (os error {})", what, std::strerror(errno), errno);
}

Result<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = path.string();
    // sun_path must also hold the closing NUL: with its 108 bytes on Linux, a path of 107 bytes
    // fits and one of 108 is refused.
    if (p.size() >= sizeof addr.sun_path) return make_error("chemin de socket trop long : " + p);
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    return addr;
}

// The folder must be ours and closed to everyone else: anything else could let another user
// pose as the running instance.
Result<void> check_private_dir(const fs::path& dir) {
    ZX_TRY_VOID(ensure_private_dir(dir));
    struct stat st {};
    // lstat does not follow a symbolic link, so a link standing in for the folder fails the
    // S_ISDIR test below.
    if (lstat(dir.c_str(), &st) != 0) return make_error(os_error("stat"));
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
        return make_error("dossier d'instance non privé : " + dir.string());
    return {};
}

// Reads until a newline within the cap and the time-out.
Result<std::string> read_line(int fd, std::chrono::milliseconds wait) {
    std::string data;
    char buf[4096];
    // One deadline covers the whole line, so a peer that sends it in small pieces does not gain
    // time with each piece.
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return make_error("délai dépassé");
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return make_error("délai dépassé");
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return make_error(os_error("read"));
        if (n == 0) return make_error("connexion fermée");
        data.append(buf, static_cast<size_t>(n));
        // Anything after the newline is dropped: each side sends a single line per connection. The
        // cap is tested after this, so a line may pass it by less than one buffer.
        if (auto nl = data.find('\n'); nl != std::string::npos) return data.substr(0, nl);
        if (data.size() > kMaxMessage) return make_error("message trop long");
    }
}

Result<void> write_all(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        // send may take only part of the data, hence the offset. MSG_NOSIGNAL turns a peer that
        // has gone into an EPIPE error; without it SIGPIPE would end the process by default.
        ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return make_error(os_error("write"));
        off += static_cast<size_t>(n);
    }
    return {};
}

// Closes the descriptor on every way out of a function; -1 means there is none to close.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

fs::path SingleInstance::default_dir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty or relative value counts as unset. The fallback carries the user id in its name
    // because the temporary folder is shared between users.
    if (runtime && *runtime && fs::path(runtime).is_absolute()) return fs::path(runtime) / kAppIdentifier;
    return fs::temp_directory_path() / fmt::format("{}-{}", kAppIdentifier, getuid());
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const fs::path& dir) {
    ZX_TRY_VOID(check_private_dir(dir));
    std::unique_ptr<SingleInstance> self(new SingleInstance());
    self->m_dir = dir;
    // Close-on-exec matters for the lock: a program started from here would otherwise inherit the
    // descriptor and hold the lock after this process ends.
    self->m_lock_fd = open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (self->m_lock_fd < 0) return make_error(os_error("open instance.lock"));
    if (flock(self->m_lock_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return self;  // another instance runs
        return make_error(os_error("flock"));
    }
    // We hold the lock, so a socket file left here belongs to an instance that has ended.
    const fs::path sock = dir / "instance.sock";
    // bind fails on a path that exists, so the old file must go first. Doing this without the lock
    // would cut later launches off from the running instance.
    unlink(sock.c_str());
    auto addr = ZX_TRY(socket_address(sock));
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return make_error(os_error("socket"));
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
        // The text is built before close, which may overwrite errno.
        auto err = os_error("bind");
        close(fd);
        return make_error(err);
    }
    chmod(sock.c_str(), 0600);
    // Set only once the socket listens, since primary() is judged by it.
    self->m_listen_fd = fd;
    return self;
}

SingleInstance::~SingleInstance() {
    // Only the listening instance removes the socket file; a later launch must leave it alone. The
    // lock is released last, so that no new instance can have bound its own socket before the
    // unlink.
    if (m_listen_fd >= 0) {
        close(m_listen_fd);
        unlink((m_dir / "instance.sock").c_str());
    }
    if (m_lock_fd >= 0) close(m_lock_fd);
}

Result<void> SingleInstance::hand_over(const Launch& launch, std::chrono::milliseconds wait) {
    auto addr = ZX_TRY(socket_address(m_dir / "instance.sock"));
    // The first instance takes its lock a moment before it listens: retry meanwhile.
    auto deadline = std::chrono::steady_clock::now() + wait;
    Fd fd{-1};
    for (;;) {
        // Each attempt uses a new socket, as the state of one whose connect failed is unspecified.
        fd.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd.fd < 0) return make_error(os_error("socket"));
        if (connect(fd.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
        if (std::chrono::steady_clock::now() > deadline) return make_error(os_error("connect"));
        close(fd.fd);
        fd.fd = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    json msg{{"args", launch.args}, {"cwd", launch.cwd}};
    // dump escapes newlines inside strings, so the added one is the only one and marks the end.
    // Arguments need not be valid UTF-8: `replace` puts U+FFFD for bad bytes where the default
    // would throw.
    ZX_TRY_VOID(write_all(fd.fd, msg.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"));
    auto ack = ZX_TRY(read_line(fd.fd, wait));
    if (ack != "ok") return make_error("réponse inattendue de l'instance en cours");
    return {};
}

Result<Launch> SingleInstance::accept_launch() {
    Fd fd{accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC)};
    if (fd.fd < 0) return make_error(os_error("accept"));
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd.fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return make_error(os_error("SO_PEERCRED"));
    if (cred.uid != getuid()) return make_error(fmt::format("pair refusé (uid {})", cred.uid));
    auto line = ZX_TRY(read_line(fd.fd, kReadMessageWait));
    auto parsed = parse_json_no_duplicates(line);
    if (!parsed) return make_error("message invalide : " + parsed.error());
    const json& v = *parsed;
    if (!v.is_object() || !v.contains("args") || !v["args"].is_array()) return make_error("message invalide");
    Launch launch;
    for (const auto& a : v["args"]) {
        if (!a.is_string()) return make_error("message invalide");
        launch.args.push_back(a.get<std::string>());
    }
    if (v.contains("cwd") && v["cwd"].is_string()) launch.cwd = v["cwd"].get<std::string>();
    // If the acknowledgement cannot be sent, the launch is dropped and the caller gets the error.
    ZX_TRY_VOID(write_all(fd.fd, "ok\n"));
    return launch;
}

}  // namespace zx
