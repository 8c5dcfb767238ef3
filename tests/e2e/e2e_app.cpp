/*
 * Runs a program as a real process in a sandbox directory, on an X server of its own, and drives
 * it through a Unix socket that carries one JSON line each way. E2eApp::start prepares the
 * directories, port and display, launch spawns the program, and wait_ready polls its page through
 * eval, which like the other requests goes through control. A child can be reaped only once, so
 * m_exit keeps the exit code as soon as it is known, and an empty m_exit means that m_pid still
 * counts as running. Helper servers announce their display or address over a pipe before anything
 * uses them.
 */
#include "e2e/e2e_app.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace zx::e2e {

namespace fs = std::filesystem;

// Stretches a time limit by a factor read from the environment on the first call and kept for the
// whole run. With "2.5" a bound of 20 s becomes 50 s. Pass plain bounds, as the waiting functions
// here call this themselves.
std::chrono::milliseconds patience(std::chrono::milliseconds bound) {
    static const double factor = [] {
        const char* text = std::getenv("ZX_E2E_TIME_FACTOR");
        char* end = nullptr;
        const double f = text ? std::strtod(text, &end) : 1.0;
        // The whole text must be a number from 1 to 20. An empty text, "2x", "0.5" and "nan" all
        // fall back to 1, so the variable can lengthen limits but not shorten them.
        return text && end != text && *end == '\0' && f >= 1.0 && f <= 20.0 ? f : 1.0;
    }();
    return std::chrono::milliseconds(static_cast<int64_t>(static_cast<double>(bound.count()) * factor));
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + patience(timeout);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    // One last look after the deadline catches a condition that came true during the final sleep,
    // and gives a zero timeout its single check.
    return done();
}

fs::path artifacts_dir() {
    fs::path dir = ZX_E2E_ARTIFACTS;
    std::error_code ec;
    // The error code keeps this from throwing. A directory that exists already is no error, and a
    // failure shows up later, when a file is written there.
    fs::create_directories(dir, ec);
    return dir;
}

namespace {

// Builds the null-terminated pointer array that the spawn call expects, so two items give three
// pointers. The pointers borrow the strings' storage: `items` must outlive the result and stay
// unchanged.
std::vector<char*> c_strings(const std::vector<std::string>& items) {
    std::vector<char*> out;
    for (const auto& s : items) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// Starts argv[0] with exactly the given environment and returns its pid, which the caller has to
// wait for. `argv` must not be empty. An `extra_fd` of -1 means that no further descriptor is
// handed over. The file actions run in the child in the order they are added here.
Result<int> spawn_with(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log,
                       int extra_fd, int extra_target) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = log.empty() ? "/dev/null" : log.string();
    // Appending keeps the output of earlier launches when the program is started again on the same
    // log.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Has to follow the opening of descriptor 1, so that errors land in the same log as normal
    // output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The copy made by dup2 lacks the close-on-exec flag, so it survives into the new program
    // although the pipe end itself does not. With target 3 the closing below begins at 4, without
    // one at 3.
    if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_fd, extra_target);
    // Nothing else of the test process: a fake server's listening socket inherited by the
    // program or the X server would keep its port taken after the test stopped the server.
    posix_spawn_file_actions_addclosefrom_np(&actions, std::max(3, extra_target + 1));
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, so that stopping it stops its children too (the web processes).
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid. stop_process relies on this to
    // signal the child and its children without hitting the tests.
    posix_spawnattr_setpgroup(&attr, 0);
    auto args = c_strings(argv);
    auto envp = c_strings(env);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number instead of setting errno, hence strerror(rc).
    if (rc != 0) return make_error(std::string("spawn ") + argv[0] + ": " + std::strerror(rc));
    return static_cast<int>(pid);
}

std::vector<std::string> current_environment() {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) out.emplace_back(*e);
    return out;
}

}  // namespace

Result<int> spawn_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const fs::path& log) {
    return spawn_with(argv, env, log, -1, -1);
}

// Polls for the end of a child and reaps it. A normal exit gives its code, a death by signal gives
// 128 plus the signal, so SIGKILL (9) gives 137. An empty result means either that time ran out or
// that waitpid failed, as it does for a pid already reaped. With 0 ms this is a quick check
// whether the child still runs.
std::optional<int> wait_process(int pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + patience(timeout);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0) return std::nullopt;
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

void stop_process(int pid) {
    // kill() takes 0 as the caller's own group and -1 as every process it may signal, so neither
    // may get through.
    if (pid <= 0) return;
    // The whole group the process belongs to: a program restarted for an update stays in the
    // group of the program that started it.
    const pid_t group = getpgid(pid);
    // The group was read before the first signal because getpgid can't find the process once it is
    // reaped. If the lookup failed, or the group is the test run's own, only the single process is
    // signalled; otherwise the tests would kill themselves.
    auto signal = [&](int sig) {
        if (group > 0 && group != getpgrp())
            kill(-group, sig);
        else
            kill(pid, sig);
    };
    signal(SIGTERM);
    if (wait_process(pid, 5s)) {
        signal(SIGKILL);  // whatever of the group is left
        return;
    }
    // SIGTERM was not enough within the limit. SIGKILL can't be ignored, and the second wait reaps
    // the process so that no zombie stays behind.
    signal(SIGKILL);
    wait_process(pid, 5s);
}

namespace {

// A port that no one listens on now, on every address (where the remote listens).
Result<uint16_t> free_tcp_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return make_error("socket");
    // The zeroed address leaves the port at 0, which asks the kernel to pick a free one.
    // getsockname then tells which it was, and the socket is closed so that the program can bind
    // that port itself.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof addr;
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    close(fd);
    if (!bound) return make_error("no free port");
    return static_cast<uint16_t>(ntohs(addr.sin_port));
}

// Spawns a server that writes one line to descriptor 3 once it is ready (its display number,
// its address), and gives that line with the server's pid.
Result<std::pair<int, std::string>> spawn_announcing(const std::vector<std::string>& argv,
                                                     const std::vector<std::string>& env) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return make_error("pipe");
    // The server sees the write end as descriptor 3, the number that callers name in its
    // arguments. Its normal output is discarded.
    auto pid = spawn_with(argv, env, {}, fds[1], 3);
    // With this copy open, read would not report the end of the pipe when the server dies early,
    // and the loop would run on to its deadline.
    close(fds[1]);
    if (!pid) {
        close(fds[0]);
        return pid.take_error();
    }
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + patience(20s);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // Short slices of 200 ms let the loop look at the deadline again, and an interrupted poll
        // simply counts as no data yet.
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[256];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        // The line may arrive in pieces, so they are collected until the newline. "99\n" is
        // returned as "99".
        line.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (line.find('\n') == std::string::npos) {
        stop_process(*pid);
        return make_error(argv.front() + " did not start");
    }
    return std::pair{*pid, line.substr(0, line.find('\n'))};
}

}  // namespace

Result<std::unique_ptr<XServer>> XServer::start(const std::string& screen) {
    std::unique_ptr<XServer> x(new XServer());
    // -displayfd: Xvfb picks a free display number and writes it to the pipe once it listens.
    auto [pid, number] = ZX_TRY(spawn_announcing(
        {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, current_environment()));
    x->m_pid = pid;
    // The server announces only the number, so "5" becomes the display name ":5".
    x->m_display = ":" + number;
    return x;
}

XServer::~XServer() { stop_process(m_pid); }

namespace {

// A session bus's configuration whose services are the system's, less every one that provides a
// Secret Service or a keyring (their files name it), copied into `dir`.
Result<fs::path> bus_config_without_keyring(const fs::path& dir) {
    const fs::path services = dir / "bus-services";
    fs::create_directories(services);
    std::error_code ec;
    // With an error code a missing directory gives an empty loop instead of an exception, and the
    // bus then simply offers no services to start.
    for (const auto& entry : fs::directory_iterator("/usr/share/dbus-1/services", ec)) {
        const std::string text = test::read_file(entry.path());
        // The whole text is searched, so a service is left out whether the word is in its bus name
        // or in its command.
        if (text.find("secrets") != std::string::npos || text.find("keyring") != std::string::npos) continue;
        test::write_file(services / entry.path().filename(), text);
    }
    const fs::path config = dir / "session-bus.conf";
    // The filtered copy is the only service directory named, so the bus can't start a left-out
    // service from the system's own directories. The listen address here gives way to the one that
    // SessionBus::start passes on the command line.
    test::write_file(config,
                     "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig>\n"
                     "  <type>session</type>\n"
                     "  <keep_umask/>\n"
                     "  <listen>unix:tmpdir=/tmp</listen>\n"
                     "  <auth>EXTERNAL</auth>\n"
                     "  <servicedir>" +
                         services.string() +
                         "</servicedir>\n"
                         "  <policy context=\"default\">\n"
                         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                         "    <allow eavesdrop=\"true\"/>\n"
                         "    <allow own=\"*\"/>\n"
                         "  </policy>\n"
                         "</busconfig>\n");
    return config;
}

}  // namespace

// Starts a bus daemon whose socket lies in `dir` and keeps the address it reports. Services that
// the bus starts on demand inherit `env`. Without `secret_service` the daemon runs on the filtered
// configuration instead of the standard session one.
Result<std::unique_ptr<SessionBus>> SessionBus::start(const fs::path& dir, const std::vector<std::string>& env,
                                                      bool secret_service) {
    std::unique_ptr<SessionBus> bus(new SessionBus());
    std::string config = "--session";
    if (!secret_service) config = "--config-file=" + ZX_TRY(bus_config_without_keyring(dir)).string();
    // --nofork keeps the spawned pid that of the daemon itself, which the destructor needs in
    // order to stop it.
    auto [pid, address] =
        ZX_TRY(spawn_announcing({"dbus-daemon", config, "--nofork", "--nopidfile",
                                 "--address=unix:path=" + (dir / "session-bus").string(), "--print-address=3"},
                                env));
    bus->m_pid = pid;
    bus->m_address = address;
    return bus;
}

SessionBus::~SessionBus() { stop_process(m_pid); }

// Port and display have to exist before launch, because environment() passes both to the program.
// When a step fails, the early return destroys the half-built object, which stops whatever was
// already running.
Result<std::unique_ptr<E2eApp>> E2eApp::start(AppOptions options) {
    std::unique_ptr<E2eApp> app(new E2eApp());
    if (options.executable.empty()) options.executable = ZX_E2E_PROGRAM;
    app->m_options = options;
    for (const char* d : {"home", "data", "config", "cache", "state", "runtime"})
        fs::create_directories(app->sandbox() / d);
    // The runtime directory must be open to its owner only, and the mode that create_directories
    // leaves depends on the umask.
    chmod((app->sandbox() / "runtime").c_str(), 0700);
    // A default keyring that needs no unlock, as a desktop session has one: without it, the
    // keyring service that the bus starts on demand would ask (on screen, with nobody to answer)
    // for the password of a new one as soon as the program stores a login.
    const fs::path keyrings = app->sandbox() / "data" / "keyrings";
    fs::create_directories(keyrings);
    test::write_file(
        keyrings / "Default_keyring.keyring",
        "[keyring]\ndisplay-name=Default keyring\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n");
    // Names the default keyring by the file name written above without its extension, so the two
    // have to change together.
    test::write_file(keyrings / "default", "Default_keyring");
    chmod((keyrings / "Default_keyring.keyring").c_str(), 0600);
    chmod((keyrings / "default").c_str(), 0600);
    app->m_remote_port = ZX_TRY(free_tcp_port());
    app->m_x = ZX_TRY(XServer::start());
    // The display is up but the program is not yet started, so the callback can prepare the screen
    // first.
    if (app->m_options.on_display) app->m_options.on_display(app->m_x->display());
    ZX_TRY_VOID(app->launch());
    return app;
}

// Starts the program on one of two kinds of bus. A bus held in m_bus outlives the program, which a
// restart needs, and can be prepared or filtered beforehand. Otherwise dbus-run-session makes one
// that ends with the program; m_pid is then the wrapper's pid, and the wrapper passes on the
// program's exit code.
Result<void> E2eApp::launch() {
    const AppOptions& options = m_options;
    std::vector<std::string> argv;
    if (options.restartable || options.before_launch || !options.secret_service) {
        // When the program starts its successor and ends, the successor becomes a child of this
        // process, so wait_process can still reap it. The setting holds for the whole test
        // process.
        if (options.restartable && prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
            return make_error("PR_SET_CHILD_SUBREAPER refused");
        // The services it starts on demand (the keyring) see the program's own variables.
        m_bus.reset();
        // The old bus had to go first: the new one listens on the same socket path, and
        // environment() would otherwise hand its services the old address.
        m_bus = ZX_TRY(SessionBus::start(sandbox(), environment(), options.secret_service));
        if (options.before_launch) options.before_launch(m_bus->address());
        argv = {options.executable.string()};
    } else {
        argv = {"dbus-run-session", "--", options.executable.string()};
    }
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    // Wall-clock time rather than a steady clock, so that it can be compared with times taken in
    // other processes. It is read before the spawn, so that the spawn counts too.
    m_launched_at_ms =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    m_pid = ZX_TRY(spawn_process(argv, environment(), sandbox() / "app.log"));
    // Cleared only after a successful spawn. If that fails, the old exit code stays, so the
    // destructor does not signal a stale pid and start_again can be tried again.
    m_exit.reset();
    if (!options.wait_ready) return {};
    return wait_ready(options.ready_timeout);
}

// Launches again with the same sandbox, display and port, so stored data carries over. The end
// must have been seen first, for instance through quit or wait_exit, since only m_exit is looked
// at here.
Result<void> E2eApp::start_again() {
    if (!m_exit) return make_error("the program is still running");
    return launch();
}

Result<void> E2eApp::wait_ready(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + patience(timeout);
    while (std::chrono::steady_clock::now() < deadline) {
        // Notices a program that died early instead of waiting out the full time. The check reaps
        // it, so the code must be kept at once.
        if (auto code = wait_process(m_pid, 0ms)) {
            m_exit = code;
            return make_error("the program ended with " + std::to_string(*code) + " before its page loaded:\n" + log());
        }
        auto ready = eval("return document.readyState === 'complete' && !!window.__ZEPHYRIX__");
        // An error from eval is expected while the socket or page is not up yet, and just means
        // another round.
        if (ready && *ready == json(true)) return {};
        std::this_thread::sleep_for(100ms);
    }
    return make_error("the main page did not load in time:\n" + log());
}

// Waits for the running program to end and for its successor to answer, then makes the successor
// the one this object controls. Returns the exit code of the former program.
Result<int> E2eApp::follow_restart(std::chrono::milliseconds timeout) {
    if (!m_options.restartable) return make_error("the program was not started as restartable");
    const auto deadline = std::chrono::steady_clock::now() + patience(timeout);
    auto remaining = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    const int previous = m_pid;
    std::optional<int> code = m_exit ? m_exit : wait_process(m_pid, timeout);
    if (!code) return make_error("the program did not end:\n" + log());
    // The new program answers on the same control socket once its shell is up.
    while (remaining() > 0ms) {
        auto pid = control(json{{"op", "pid"}});
        // Only a different pid proves that the answer comes from the successor.
        if (pid && pid->is_number_integer() && pid->get<int>() != previous) {
            m_pid = pid->get<int>();
            // With the old code cleared, wait_ready, quit and the destructor act on the new
            // process.
            m_exit.reset();
            ZX_TRY_VOID(wait_ready(remaining()));
            return *code;
        }
        std::this_thread::sleep_for(100ms);
    }
    return make_error("no new program answered after the restart:\n" + log());
}

E2eApp::~E2eApp() {
    // This body runs before the members are destroyed, so the program ends while its display and
    // bus still exist. A program already reaped is skipped, because its pid may belong to another
    // process by now.
    if (m_pid > 0 && !m_exit) stop_process(m_pid);
}

// Builds the environment from scratch. Only PATH is taken from the test run, so the developer's
// home, desktop session and settings don't reach the program.
std::vector<std::string> E2eApp::environment() const {
    const auto& s = sandbox();
    std::vector<std::string> env;
    const char* path = std::getenv("PATH");
    env.push_back(std::string("PATH=") + (path ? path : "/usr/bin:/bin"));
    env.push_back("HOME=" + (s / "home").string());
    env.push_back("XDG_DATA_HOME=" + (s / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (s / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (s / "cache").string());
    env.push_back("XDG_STATE_HOME=" + (s / "state").string());
    env.push_back("XDG_RUNTIME_DIR=" + (s / "runtime").string());
    env.push_back("DISPLAY=" + (m_x ? m_x->display() : std::string()));
    env.push_back("ZX_TEST_CONTROL=" + control_socket().string());
    env.push_back("ZX_TEST_REMOTE_PORT=" + std::to_string(m_remote_port));
    // Without a bus of our own the variable is left out, and dbus-run-session sets it for the
    // program.
    if (m_bus) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + m_bus->address());
    env.push_back("NO_AT_BRIDGE=1");
    if (m_options.engine_x11_hint) env.push_back("WEBKIT_DISABLE_DMABUF_RENDERER=1");
    env.push_back("LANG=C.UTF-8");
    // These are added, not merged: a name already listed above stays in the list as well, and
    // comes first.
    for (const auto& [name, value] : m_options.env) env.push_back(name + "=" + value);
    return env;
}

fs::path E2eApp::data_dir() const { return sandbox() / "data" / "net.marqetto.zephyrixdesktop"; }

fs::path E2eApp::control_socket() const { return sandbox() / "control.sock"; }

std::string E2eApp::log() const { return test::read_file(sandbox() / "app.log"); }

// Sends one request over a connection of its own and returns the "value" of the answer. Failures
// to connect, a missing answer and a refusal by the program all come back as errors. The timeout
// covers the wait for the answer.
Result<json> E2eApp::control(const json& request, std::chrono::milliseconds timeout) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = control_socket().string();
    // The path has to fit into sun_path with its terminator, which on Linux leaves 107 characters,
    // so the sandbox path must be short.
    std::memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, sizeof addr.sun_path));
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return make_error("socket");
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return make_error("control socket not reachable");
    }
    // dump() escapes line breaks inside strings, so a script of several lines still travels as one
    // line and the newline can mark the end.
    std::string line = request.dump() + "\n";
    // MSG_NOSIGNAL turns a connection closed by the program into an error here, where SIGPIPE
    // would end the test run.
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        close(fd);
        return make_error("control socket write failed");
    }
    std::string data;
    auto deadline = std::chrono::steady_clock::now() + patience(timeout);
    while (data.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    if (data.find('\n') == std::string::npos) return make_error("no answer on the control socket");
    auto parsed = parse_json_strict(data.substr(0, data.find('\n')));
    if (!parsed) return make_error("bad answer: " + parsed.error());
    const json& v = parsed->value;
    // An answer without "ok" counts as a refusal. {"ok":true} alone gives null, and
    // {"ok":false,"error":"x"} gives the error "x".
    if (!v.value("ok", false)) return make_error(v.value("error", std::string("error")));
    return v.contains("value") ? v["value"] : json(nullptr);
}

Result<void> E2eApp::close_sign_in_dialog(std::chrono::milliseconds timeout) {
    // The dialog must be seen open first, otherwise the click could come too early and the dialog
    // would open after it.
    if (!wait_for("!document.getElementById('auth-login-modal').hidden", "main", timeout))
        return make_error("the sign-in dialog never opened");
    ZX_TRY(eval("document.getElementById('auth-login-close').click(); return true"));
    if (!wait_for("document.getElementById('auth-login-modal').hidden"))
        return make_error("the sign-in dialog stayed open");
    return {};
}

// The script is run as a function body, so it needs a `return` to give a value.
Result<json> E2eApp::eval(const std::string& script, const std::string& window, std::chrono::milliseconds timeout) {
    return control(json{{"op", "eval"}, {"window", window}, {"script", script}}, timeout);
}

bool E2eApp::wait_for(const std::string& condition, const std::string& window, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + patience(timeout);
    // The double negation turns a truthy result such as 3 or an object into true, the only value
    // the comparison below accepts.
    const std::string script = "return !!(" + condition + ");";
    do {
        // An error counts as "not yet", so the wait survives a page that is reloading. The
        // condition is tried at least once, even with a zero timeout.
        auto r = eval(script, window);
        if (r && *r == json(true)) return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

Result<fs::path> E2eApp::screenshot(const std::string& name, const std::string& window) {
    fs::path file = artifacts_dir() / (name + ".png");
    // The program itself draws the picture and writes the file, so it has to be running and
    // answering.
    ZX_TRY(control(json{{"op", "screenshot"}, {"window", window}, {"path", file.string()}}));
    return file;
}

// Captures the whole root window from outside with ImageMagick's import, so it needs no answer
// from the program.
Result<fs::path> E2eApp::screen_capture(const std::string& name) {
    fs::path file = artifacts_dir() / (name + ".png");
    auto pid = ZX_TRY(
        spawn_process({"import", "-display", display(), "-window", "root", file.string()}, current_environment()));
    auto code = wait_process(pid, 30s);
    if (!code || *code != 0) return make_error("import failed");
    return file;
}

// Runs the program a second time beside the first, in the same sandbox and environment, and
// returns its exit code. m_pid stays with the first, and a separate log keeps log() free of the
// second's output. -1 stands for a failed start as well as for a run that did not end in time and
// was stopped.
int E2eApp::launch_again(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    std::vector<std::string> argv = {m_options.executable.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto pid = spawn_process(argv, environment(), sandbox() / "second-launch.log");
    if (!pid) return -1;
    auto code = wait_process(*pid, timeout);
    if (!code) {
        stop_process(*pid);
        return -1;
    }
    return *code;
}

int E2eApp::xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    // This display, not the one the test run itself may have: a second DISPLAY entry would lose
    // to the first.
    auto env = current_environment();
    std::erase_if(env, [](const std::string& var) { return var.starts_with("DISPLAY="); });
    env.push_back("DISPLAY=" + display());
    auto pid = spawn_process(argv, env);
    if (!pid) return -1;
    return wait_process(*pid, 20s).value_or(-1);
}

// Asks the program to end with `code` and returns the code it really ended with. The answer to the
// request is ignored, since the program may be gone before it sends one. Once the end is known,
// further calls return the same code.
std::optional<int> E2eApp::quit(int code, std::chrono::milliseconds timeout) {
    if (m_exit) return m_exit;
    (void)control(json{{"op", "quit"}, {"code", code}});
    return wait_exit(timeout);
}

std::optional<int> E2eApp::wait_exit(std::chrono::milliseconds timeout) {
    if (m_exit) return m_exit;
    // A timeout leaves m_exit empty, so the wait can be repeated.
    m_exit = wait_process(m_pid, timeout);
    return m_exit;
}

}  // namespace zx::e2e
