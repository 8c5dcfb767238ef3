// A sign-in link opened from a mail client reaches the program on its command line, and any
// process of the user can read a command line (/proc/<pid>/cmdline). The token it carries must
// be gone from there while the program still works on it: in a second launch, while it hands
// the link over to the running program; in a first launch, while it starts.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "e2e/e2e_app.h"
#include "fakes/fake_account_server.h"
#include "support/temp_dir.h"

using namespace zx;
using namespace zx::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string command_line(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The next connection to `listener`, or -1 when none comes within `limit` (times the harness's
// factor).
int accept_within(int listener, std::chrono::milliseconds limit) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(patience(limit).count())) != 1) return -1;
    return ::accept(listener, nullptr, nullptr);
}

// One line from `fd` (without its end), or nothing when the peer stops first or stays silent
// for 20 s (times the harness's factor).
std::optional<std::string> read_line(int fd) {
    const int silence = static_cast<int>(patience(20s).count());
    std::string line;
    char c;
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, silence) != 1 || ::read(fd, &c, 1) != 1) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
}

bool write_all(int fd, const std::string& text) {
    return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

int unix_socket(const fs::path& path, bool listening) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    auto* a = reinterpret_cast<sockaddr*>(&addr);
    bool ok = listening ? ::bind(fd, a, sizeof addr) == 0 && ::listen(fd, 4) == 0 : ::connect(fd, a, sizeof addr) == 0;
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string variable(const std::vector<std::string>& env, const std::string& name) {
    for (const auto& e : env)
        if (e.starts_with(name + "=")) return e.substr(name.size() + 1);
    return "";
}

// The running program's instance socket moved aside, with the test listening in its place as a
// later launch finds it; moved back by `give_back`, or at the end.
class SocketStandIn {
public:
    explicit SocketStandIn(const std::vector<std::string>& env)
        : socket(fs::path(variable(env, "XDG_RUNTIME_DIR")) / "net.marqetto.zephyrixdesktop" / "instance.sock"),
          held(fs::path(socket) += ".held"),
          listener(listen_in_place(socket, held)) {}
    ~SocketStandIn() { give_back(); }
    void give_back() {
        std::error_code ec;
        if (fs::exists(held, ec)) fs::rename(held, socket, ec);
    }

    const fs::path socket;
    const fs::path held;
    const Fd listener;

private:
    static int listen_in_place(const fs::path& socket, const fs::path& held) {
        fs::rename(socket, held);
        return unix_socket(socket, true);
    }
};

}  // namespace

// The running program's socket is held by the test: the second launch has handed its link over
// and waits for the answer while the test reads its command line, then passes the launch on.
TEST(SignInLinkCommandLine, ASecondLaunchHandsTheLinkOverWithoutShowingIt) {
    test::FakeAccountServer server;
    AppOptions options;
    options.env = {{"ZEPHYRIX_API_URL", server.origin()}, {"ZX_TEST_ACCOUNT_TOKEN_PUBKEY", server.public_key_hex()}};
    auto started = E2eApp::start(options);
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;
    ASSERT_TRUE(
        app.eval("window.__auth = []; await window.__ZEPHYRIX__.listen('auth-state-changed', "
                 "(e) => window.__auth.push(e.payload)); await window.__ZEPHYRIX__.invoke("
                 "'auth_request_magic_link', {email: 'args@zephyrix.test', locale: 'fr'}); return true"))
        << app.log();
    ASSERT_EQ(server.mailbox().size(), 1u);
    const auto mail = server.mailbox().back();

    // The running program's socket, moved aside; the test listens in its place.
    const auto env = app.environment();
    SocketStandIn stand_in(env);
    ASSERT_GE(stand_in.listener.fd, 0);

    auto second = spawn_process({ZX_E2E_PROGRAM, mail.link}, env, app.sandbox() / "second-launch.log");
    ASSERT_TRUE(second) << second.error();
    Fd launch(accept_within(stand_in.listener.fd, 20s));
    ASSERT_GE(launch.fd, 0) << "the second launch never came to hand its link over";
    auto message = read_line(launch.fd);
    ASSERT_TRUE(message);
    // Handed over, waiting for the running program's answer: the token is in the message, not
    // on the command line.
    EXPECT_NE(message->find(mail.token), std::string::npos);
    const std::string cmdline = command_line(*second);
    EXPECT_NE(cmdline.find("zephyrix-desktop"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find(mail.token), std::string::npos) << cmdline;

    // Passed on to the running program, whose answer goes back: the hand-over still works.
    Fd running(unix_socket(stand_in.held, false));
    ASSERT_GE(running.fd, 0);
    ASSERT_TRUE(write_all(running.fd, *message + "\n"));
    auto answer = read_line(running.fd);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(write_all(launch.fd, *answer + "\n"));
    EXPECT_EQ(wait_process(*second, 20s), 0);
    stand_in.give_back();
    ASSERT_TRUE(app.wait_for("window.__auth.includes('logged_in')", "main", 20s)) << app.log();
    EXPECT_EQ(app.quit(), 0);
}

// A display that takes the connection and never answers holds a first launch in its start-up,
// right where it first speaks to the X server.
TEST(SignInLinkCommandLine, AFirstLaunchWipesTheLinkBeforeItStarts) {
    Fd display(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int number = -1;
    for (int n = 90; n < 190 && number < 0; ++n) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(6000 + n));
        if (::bind(display.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) number = n;
    }
    ASSERT_GE(number, 0) << "no free display port";
    ASSERT_EQ(::listen(display.fd, 4), 0);

    test::TempDir sandbox;
    for (const char* sub : {"home", "runtime"}) fs::create_directories(sandbox.path() / sub);
    fs::permissions(sandbox.path() / "runtime", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    const std::vector<std::string> env = {
        std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
        "HOME=" + (sandbox.path() / "home").string(),
        "XDG_RUNTIME_DIR=" + (sandbox.path() / "runtime").string(),
        "DISPLAY=127.0.0.1:" + std::to_string(number),
        "LANG=C.UTF-8",
    };
    const std::string token = "rt_first_launch_secret_0123456789";
    auto launched = spawn_process({ZX_E2E_PROGRAM, "zephyrix://auth/consume?refresh=" + token}, env);
    ASSERT_TRUE(launched) << launched.error();
    Fd peer(accept_within(display.fd, 20s));
    std::string cmdline = command_line(*launched);
    stop_process(*launched);
    ASSERT_GE(peer.fd, 0) << "the program never reached the display";
    EXPECT_NE(cmdline.find("zephyrix-desktop"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find(token), std::string::npos) << cmdline;
}

// A running program that takes the launch and never answers it (busy or hung past the
// hand-over's wait; here the test closes the connection in its place): the later launch does
// not drop the link without a word, it tells the user in the interface language (on the error
// stream here, without a display) and ends with a failure.
TEST(SignInLinkCommandLine, ALinkThatCannotBeHandedOverIsReportedToTheUser) {
    auto started = E2eApp::start(AppOptions{});
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;
    auto text = app.eval(R"JS(
await window.__ZEPHYRIX__.invoke('storage_set', { key: 'ui.lang', value: 'de' });
const table = await (await fetch('i18n/de.json')).json();
return table['app.link_not_handed_over'];
)JS");
    ASSERT_TRUE(text && text->is_string()) << app.log();
    const auto env = app.environment();
    // The language is read from the stored settings, once written.
    ASSERT_TRUE(wait_until(
        [&] {
            std::ifstream in(app.data_dir() / "settings.json");
            const std::string body(std::istreambuf_iterator<char>(in), {});
            return body.find("\"ui.lang\": \"de\"") != std::string::npos;
        },
        20s));

    SocketStandIn stand_in(env);
    ASSERT_GE(stand_in.listener.fd, 0);
    std::vector<std::string> headless;
    for (const auto& e : env)
        if (!e.starts_with("DISPLAY=")) headless.push_back(e);
    const fs::path log = app.sandbox() / "second-launch.log";
    auto second = spawn_process({ZX_E2E_PROGRAM, "zephyrix://auth/consume?refresh=rt_lost_0123"}, headless, log);
    ASSERT_TRUE(second) << second.error();
    {
        Fd launch(accept_within(stand_in.listener.fd, 20s));
        ASSERT_GE(launch.fd, 0) << "the second launch never came to hand its link over";
        ASSERT_TRUE(read_line(launch.fd));
    }
    EXPECT_EQ(wait_process(*second, 20s), 1);
    stand_in.give_back();
    std::ifstream in(log);
    const std::string said(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(said.find(text->get<std::string>()), std::string::npos) << said;
    EXPECT_EQ(said.find("rt_lost_0123"), std::string::npos) << said;
    EXPECT_EQ(app.quit(), 0);
}
