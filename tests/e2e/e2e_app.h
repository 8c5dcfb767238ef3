#pragma once
// The end-to-end harness: starts the real program as a user would, on an X server of its own
// (Xvfb), inside a private D-Bus session (dbus-run-session), with fresh HOME and XDG folders,
// and drives it through the control socket that test builds carry (shell/test_control.h).
// docs/e2e.md shows how to write a test with it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "util/json.h"
#include "util/result.h"

namespace zx::e2e {

using namespace std::chrono_literals;

// An Xvfb server on a free display number, stopped with the object.
class XServer {
public:
    static Result<std::unique_ptr<XServer>> start(const std::string& screen = "1920x1080x24");
    ~XServer();
    const std::string& display() const { return m_display; }  // ":12"

private:
    XServer() = default;
    int m_pid = -1;
    std::string m_display;
};

// A D-Bus session bus of the harness's own (dbus-daemon on a socket in `dir`, with `env` as
// the environment of what it starts), stopped with the object. Without `secret_service`, the bus
// starts every service of the system but the Secret Service (a keyring), as on a desktop that has
// none: a call to it is answered that no such service exists.
class SessionBus {
public:
    static Result<std::unique_ptr<SessionBus>> start(const std::filesystem::path& dir,
                                                     const std::vector<std::string>& env, bool secret_service = true);
    ~SessionBus();
    const std::string& address() const { return m_address; }  // "unix:path=..."

private:
    SessionBus() = default;
    int m_pid = -1;
    std::string m_address;
};

struct AppOptions {
    std::vector<std::string> args;                         // after the executable
    std::vector<std::pair<std::string, std::string>> env;  // added to the sandbox's variables
    std::filesystem::path executable;                      // defaults to the program of this build
    // Wait until the main window's page has loaded and its bridge is there.
    bool wait_ready = true;
    std::chrono::milliseconds ready_timeout = 30s;
    // The program may restart itself (an update): it then runs on a session bus of the
    // harness's own instead of dbus-run-session's, which would end with the first process, and
    // the test process adopts the orphaned new program (it becomes a child subreaper), so that
    // `follow_restart` can wait for it and stop it.
    bool restartable = false;
    // Called with the address of a session bus of the harness's own, before the program starts
    // on it, to put fake desktop services there (set: the program runs on that bus, as with
    // `restartable`).
    std::function<void(const std::string& bus_address)> before_launch;
    // False: the program runs on a session bus of the harness's own that has no Secret Service
    // (a bare window manager, a TV box), so that nothing keeps its logins.
    bool secret_service = true;
    // Called with the X server's display once it runs, before the program starts there (to
    // start a compositing manager first).
    std::function<void(const std::string& display)> on_display;
    // The harness tells the browser engine to draw through X11, a little faster under Xvfb;
    // false leaves the choice to the program, as in a user's session.
    bool engine_x11_hint = true;
};

class E2eApp {
public:
    // Starts the program; fails when it does not come up in time (its log is in the error).
    static Result<std::unique_ptr<E2eApp>> start(AppOptions options = {});
    ~E2eApp();  // stops the program and the X server

    // Runs `script` as the body of an async function in the window's page ("return await
    // window.__ZEPHYRIX__.invoke('ping')") and gives its JSON result; an exception or a
    // rejected promise is an error with its message.
    // A page held by one of its boxes (confirm, alert) answers only once the box is answered:
    // `timeout` bounds the wait for the answer.
    Result<json> eval(const std::string& script, const std::string& window = "main",
                      std::chrono::milliseconds timeout = 60s);
    // Polls a boolean expression until it holds or the time-out passes (generous: a loaded
    // machine may take many seconds over a step that takes milliseconds on a quiet one).
    bool wait_for(const std::string& condition, const std::string& window = "main",
                  std::chrono::milliseconds timeout = 30s);
    // Nobody signed in to an account: once the user is in the application (past the provider's
    // welcome form and the first-run wizard), the sign-in dialog opens by itself and takes the
    // keyboard focus. Waits for it and closes it with its own close button, so that typing with
    // xdotool reaches the page behind it.
    Result<void> close_sign_in_dialog(std::chrono::milliseconds timeout = 20s);
    // PNG of the window's page into build/e2e-artifacts/<name>.png; gives the file.
    Result<std::filesystem::path> screenshot(const std::string& name, const std::string& window = "main");
    // PNG of the whole X screen (windows, dialogs) through ImageMagick's import.
    Result<std::filesystem::path> screen_capture(const std::string& name);
    // One raw request of the control socket (see shell/test_control.h).
    Result<json> control(const json& request, std::chrono::milliseconds timeout = 60s);

    // Runs the program once more in the same sandbox and display (a second launch) and gives
    // its exit code.
    int launch_again(const std::vector<std::string>& args, std::chrono::milliseconds timeout = 20s);
    // Runs xdotool on this display ({"key", "Return"}); gives its exit code.
    int xdotool(const std::vector<std::string>& args);

    // For a restartable program: waits until the running program ends and the new one answers
    // on the control socket with its page loaded, then follows the new one (eval, quit, pid...
    // are about it from then on). Gives the exit code of the program that ended.
    Result<int> follow_restart(std::chrono::milliseconds timeout = 60s);

    // Starts the program once more after it ended, in the same sandbox (its files, its keyring)
    // and on the same display, as a user starts it again; waits for its page as start() does.
    Result<void> start_again();
    // Asks the program to end with `code` and gives the exit code it ended with.
    std::optional<int> quit(int code = 0, std::chrono::milliseconds timeout = 20s);
    // Waits for the program to end on its own.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 20s);

    std::string log() const;  // what the program wrote on its standard streams
    const std::string& display() const { return m_x->display(); }
    // Of dbus-run-session, whose child is the program; of the program itself when restartable.
    int pid() const { return m_pid; }
    // Wall-clock time (Unix milliseconds) just before the program was spawned.
    double launched_at_ms() const { return m_launched_at_ms; }
    const std::filesystem::path& sandbox() const { return m_dir.path(); }
    std::filesystem::path data_dir() const;        // the program's application data folder
    std::filesystem::path control_socket() const;  // where the program's control socket listens
    // The LAN remote's port when the pages name none: free when the program was first started,
    // the same across restarts.
    uint16_t remote_port() const { return m_remote_port; }
    std::vector<std::string> environment() const;  // "NAME=value" of the program's variables

private:
    E2eApp() = default;
    Result<void> launch();
    Result<void> wait_ready(std::chrono::milliseconds timeout);
    test::TempDir m_dir;
    std::unique_ptr<XServer> m_x;
    std::unique_ptr<SessionBus> m_bus;  // when restartable
    AppOptions m_options;
    int m_pid = -1;
    uint16_t m_remote_port = 0;
    double m_launched_at_ms = 0;
    std::optional<int> m_exit;
};

// Every time bound of the harness, and of the tests' own waits, passes through here: `bound`
// times the factor in ZX_E2E_TIME_FACTOR (a number from 1 to 20, 1 when unset), read once, so
// that a runner on a slower or busier machine lengthens them all without touching a test.
std::chrono::milliseconds patience(std::chrono::milliseconds bound);

// Spawns `argv` with exactly `env`, its output appended to `log` (or discarded); gives the pid.
Result<int> spawn_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::filesystem::path& log = {});
// Waits for `pid`; gives its exit code (128 + signal when killed), nothing on time-out.
std::optional<int> wait_process(int pid, std::chrono::milliseconds timeout);
// Ends `pid` and its process group (the group it belongs to): SIGTERM, then SIGKILL after a
// grace period.
void stop_process(int pid);
// Polls `done` every 100 ms until it holds or `timeout` passes (for what the test reads outside the
// pages: a fake server's requests or records); gives its last answer.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

std::filesystem::path artifacts_dir();

}  // namespace zx::e2e
