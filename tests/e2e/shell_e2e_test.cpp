// The real program under its own X server: the main page loads through the embedded front end
// and its policy, the command bridge answers, capabilities and navigation rules hold, and a
// second launch hands its link to the first.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/e2e_app.h"
#include "e2e/x11_windows.h"

using namespace zx;
using namespace zx::e2e;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<E2eApp> start_app(AppOptions options = {}) {
    auto app = E2eApp::start(std::move(options));
    if (!app) {
        ADD_FAILURE() << app.error();
        return nullptr;
    }
    return std::move(*app);
}

std::string error_of(const Result<json>& r) { return r ? "(no error: " + r->dump() + ")" : r.error(); }

}  // namespace

TEST(ShellE2e, MainPageAnswersPingThroughTheBridge) {
    auto app = start_app();
    ASSERT_TRUE(app);
    auto pong = app->eval("return await window.__ZEPHYRIX__.invoke('ping')");
    ASSERT_TRUE(pong) << pong.error();
    EXPECT_EQ(*pong, json("pong"));
    // The page's own boot module came from the embedded table as an ES module.
    auto module = app->eval("const m = await import('/shell/main.js'); return typeof m");
    ASSERT_TRUE(module) << module.error();
    EXPECT_EQ(*module, json("object"));
    auto unknown = app->eval("return await window.__ZEPHYRIX__.invoke('no_such_command', {})");
    EXPECT_EQ(error_of(unknown), "Command no_such_command not found");
    auto shot = app->screenshot("shell-main-window");
    EXPECT_TRUE(shot) << shot.error();
    EXPECT_EQ(app->quit(0), 0);
}

TEST(ShellE2e, PolicyAdmitsOnlyDigestedInlineScripts) {
    auto app = start_app();
    ASSERT_TRUE(app);
    // A script element inserted without a listed digest must not run.
    auto ran = app->eval(
        "const s = document.createElement('script');"
        "s.textContent = 'window.__zxUnlisted = 1;';"
        "document.head.appendChild(s);"
        "s.remove();"
        "return window.__zxUnlisted === 1");
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(*ran, json(false));
    // The page's own inline script ran, and the served policy lists its digest, computed here
    // by the page itself.
    auto check = app->eval(R"JS(
        const inline = Array.from(document.querySelectorAll('script:not([src])'));
        const policy = (await fetch('/index.html')).headers.get('content-security-policy');
        const digests = [];
        for (const s of inline) {
          const bytes = new TextEncoder().encode(s.textContent);
          const hash = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
          digests.push("'sha256-" + btoa(String.fromCharCode(...hash)) + "'");
        }
        // A style element whose nonce the policy did not list would have no style sheet.
        const styles = Array.from(document.querySelectorAll('style'));
        const nonceOf = (p) => (p.match(/'nonce-(\d+)'/) || [])[1];
        const again = (await fetch('/index.html')).headers.get('content-security-policy');
        return { count: inline.length, listed: digests.every((d) => policy.includes(d)),
                 stylesApplied: styles.every((s) => s.sheet !== null),
                 freshNonces: styles.length === 0 || (nonceOf(policy) !== undefined && nonceOf(policy) !== nonceOf(again)) };
    )JS");
    ASSERT_TRUE(check) << check.error();
    EXPECT_GE((*check)["count"].get<int>(), 1);
    EXPECT_EQ((*check)["listed"], json(true));
    EXPECT_EQ((*check)["stylesApplied"], json(true));
    EXPECT_EQ((*check)["freshNonces"], json(true));
}

TEST(ShellE2e, OverlayWindowIsRefusedPluginOperations) {
    auto app = start_app();
    ASSERT_TRUE(app);
    auto opened = app->control(json{{"op", "open_window"}, {"label", "player-overlay"}, {"url", "overlay.html"}});
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(app->wait_for("document.readyState === 'complete' && window.__ZEPHYRIX__", "player-overlay"));

    for (const char* op : {"plugin:updater|check", "plugin:process|restart", "plugin:notification|notify"}) {
        auto r = app->eval(std::string("return await window.__ZEPHYRIX__.invoke('") + op + "', {})", "player-overlay");
        EXPECT_EQ(error_of(r), std::string("Command ") + op + " not allowed by ACL");
    }
    auto resize = app->eval("return await window.__ZEPHYRIX__.invoke('plugin:window|set_size', {})", "main");
    EXPECT_EQ(error_of(resize), "Command plugin:window|set_size not allowed by ACL");
    // Of the program's own commands the overlay page reaches only those it uses: never the
    // sources and their logins.
    for (const char* command : {"sources_list", "ping"}) {
        auto r = app->eval(std::string("return await window.__ZEPHYRIX__.invoke('") + command + "')", "player-overlay");
        EXPECT_EQ(error_of(r), std::string("Command ") + command + " not allowed by ACL");
    }
    auto metadata = app->eval("return await window.__ZEPHYRIX__.invoke('player_get_metadata')", "player-overlay");
    ASSERT_TRUE(metadata) << metadata.error();
    EXPECT_EQ(*metadata, json(nullptr));
    auto pong = app->eval("return await window.__ZEPHYRIX__.invoke('ping')", "main");
    ASSERT_TRUE(pong) << pong.error();
    EXPECT_EQ(*pong, json("pong"));

    // Events go from one window to the other through the shell.
    auto listening = app->eval(
        "window.__got = null;"
        "await window.__ZEPHYRIX__.listen('overlay-refresh', (e) => { window.__got = e.payload; });"
        "return true",
        "player-overlay");
    ASSERT_TRUE(listening) << listening.error();
    auto emitted = app->eval("await window.__ZEPHYRIX__.emit('overlay-refresh', {n: 7}); return true", "main");
    ASSERT_TRUE(emitted) << emitted.error();
    EXPECT_TRUE(app->wait_for("window.__got && window.__got.n === 7", "player-overlay"));
}

// A transparent window's page (the player's overlay) has every frame handed over whole: a frame
// buffer the engine takes afresh would otherwise hold only what had just changed. The other pages
// keep the engine's damage tracking, which spares their drawing.
TEST(ShellE2e, OnlyTheTransparentWindowsPageHandsOverWholeFrames) {
    auto app = start_app();
    ASSERT_TRUE(app);
    auto shown = app->eval(
        "return await window.__ZEPHYRIX__.invoke('player_show_overlay', {metadata: {kind: 'live', title: 'Démo'}})");
    ASSERT_TRUE(shown) << shown.error();
    ASSERT_TRUE(app->wait_for("document.readyState === 'complete' && window.__ZEPHYRIX__", "player-overlay"));
    for (const auto& [window, whole] : {std::pair{"main", false}, std::pair{"player-overlay", true}}) {
        auto state = app->control(json{{"op", "window_state"}, {"window", window}});
        ASSERT_TRUE(state) << window << ": " << state.error();
        EXPECT_EQ((*state)["whole_frames"], json(whole)) << window;
    }
}

TEST(ShellE2e, NavigationAwayFromOwnPagesIsRefused) {
    auto app = start_app();
    ASSERT_TRUE(app);
    // The shell says each navigation it refuses in its log: the page is read once it has.
    auto refusals = [&app] {
        const std::string log = app->log(), line = "[shell] navigation refusée";
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    };
    const size_t refused_before = refusals();
    auto r = app->eval("location.href = 'http://127.0.0.1:59999/elsewhere'; return true");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(wait_until([&] { return refusals() > refused_before; }, 30s)) << app->log();
    auto href = app->eval("return location.href");
    ASSERT_TRUE(href) << href.error();
    EXPECT_EQ(*href, json("app://localhost/index.html"));
}

TEST(ShellE2e, SecondLaunchHandsItsLinkToTheFirstAndEnds) {
    auto app = start_app();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->launch_again({"--minimized"}), 0);
    auto none = app->eval("return await window.__ZEPHYRIX__.invoke('plugin:deep-link|get_current')");
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, json(nullptr));

    EXPECT_EQ(app->launch_again({"zephyrix://auth/callback?token=abc"}), 0);
    EXPECT_TRUE(
        app->wait_for("(await window.__ZEPHYRIX__.invoke('plugin:deep-link|get_current'))?.[0] === "
                      "'zephyrix://auth/callback'"));
    // A link followed by another argument is not a link launch.
    EXPECT_EQ(app->launch_again({"zephyrix://other", "--minimized"}), 0);
    auto still = app->eval("return await window.__ZEPHYRIX__.invoke('plugin:deep-link|get_current')");
    ASSERT_TRUE(still) << still.error();
    EXPECT_EQ(*still, json::array({"zephyrix://auth/callback"}));
    auto state = app->control(json{{"op", "window_state"}, {"window", "main"}});
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)["minimized"], json(false));
    EXPECT_EQ(app->quit(0), 0);
}

// The window manager and the task bar show the program's icon on its windows.
TEST(ShellE2e, MainWindowCarriesTheProgramsIcon) {
    auto app = start_app();
    ASSERT_TRUE(app);
    const auto out = app->sandbox() / "window-icons.txt";
    auto pid = spawn_process({"sh", "-c",
                              "for w in $(xdotool search --name '^Zephyrix Desktop$'); do "
                              "xprop -id \"$w\" _NET_WM_ICON | cut -c1-40; done"},
                             app->environment(), out);
    ASSERT_TRUE(pid) << pid.error();
    EXPECT_EQ(wait_process(*pid, 20s), 0);
    const std::string icons = test::read_file(out);
    EXPECT_NE(icons.find("_NET_WM_ICON(CARDINAL)"), std::string::npos) << icons;
    EXPECT_EQ(icons.find("not found"), std::string::npos) << icons;
}

namespace {

// The top-level windows the X server shows: a menu that pops up adds its own.
int shown_top_windows(const std::string& display) {
    const std::string ids = run_on_display(display, "xdotool search --onlyvisible --maxdepth 1 --name ''");
    return static_cast<int>(std::count(ids.begin(), ids.end(), '\n'));
}

// A right click at the centre of the main page's first element matching `selector`.
::testing::AssertionResult right_click(E2eApp& app, const std::string& selector) {
    const Geometry window = geometry_of(app.display(), "^Zephyrix Desktop$");
    if (window.x < 0) return ::testing::AssertionFailure() << "no main window";
    auto at = app.eval("const r = document.querySelector('" + selector +
                       "').getBoundingClientRect(); const s = window.devicePixelRatio || 1;"
                       "return [Math.round((r.left + r.width / 2) * s), Math.round((r.top + r.height / 2) * s)]");
    if (!at) return ::testing::AssertionFailure() << at.error();
    const int x = window.x + (*at)[0].get<int>();
    const int y = window.y + (*at)[1].get<int>();
    if (app.xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "3"}) != 0)
        return ::testing::AssertionFailure() << "xdotool";
    return ::testing::AssertionSuccess();
}

}  // namespace

// A right click where the page has no menu of its own opens nothing (the web view's Back, Forward,
// Stop and Reload would restart the interface); in a text field the web view's menu still cuts,
// copies and pastes.
TEST(ShellE2e, WebViewMenuOpensOnlyInTextFields) {
    auto app = start_app();
    ASSERT_TRUE(app);
    ASSERT_TRUE(
        app->wait_for("(() => { const f = document.getElementById('xt-server');"
                      " return !!f && f.getBoundingClientRect().width > 0; })()"));
    // Nothing covers the welcome form: the account is offered only once the user is in.
    ASSERT_TRUE(
        app->eval("window.__zxRightClicks = 0;"
                  "document.addEventListener('contextmenu', () => { window.__zxRightClicks += 1; });"
                  "return true"));
    const std::string& display = app->display();
    const int before = shown_top_windows(display);
    ASSERT_GT(before, 0);

    // Outside a text field first: had it opened a menu, that menu would take the next click.
    ASSERT_TRUE(right_click(*app, "#view-welcome h1"));
    ASSERT_TRUE(app->wait_for("window.__zxRightClicks === 1"));
    ASSERT_TRUE(right_click(*app, "#xt-server"));
    ASSERT_TRUE(app->wait_for("window.__zxRightClicks === 2"));
    bool menu = false;
    for (const auto deadline = std::chrono::steady_clock::now() + patience(30s);
         !menu && std::chrono::steady_clock::now() < deadline;) {
        menu = shown_top_windows(display) > before;
        if (!menu) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(menu) << "windows shown: " << shown_top_windows(display) << ", before: " << before;
    auto shot = app->screen_capture("shell-text-field-menu");
    EXPECT_TRUE(shot) << shot.error();
    EXPECT_EQ(app->xdotool({"key", "Escape"}), 0);
    EXPECT_EQ(app->quit(0), 0);
}

namespace {

// The window that has the keyboard, as openbox names it ("" when none).
std::string active_window(const std::string& display) {
    std::string id = run_on_display(display, "xdotool getactivewindow");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

// The shown windows titled as the main window: its boxes take its title.
std::set<std::string> titled_windows(const std::string& display) {
    std::set<std::string> ids;
    std::istringstream lines(run_on_display(display, "xdotool search --onlyvisible --name '^Zephyrix Desktop$'"));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) ids.insert(line);
    return ids;
}

}  // namespace

// The pages' confirmation boxes guard what cannot be undone (deleting a source, cutting off every
// phone, a sign-in link of another account): only the box's OK is a yes. Escape, the window
// manager's close and Cancel each answer no, and the page goes on.
TEST(ShellE2e, AConfirmationBoxAnswersYesOnlyToItsOk) {
    auto app = start_app();
    ASSERT_TRUE(app);
    auto wm = WindowManager::start(*app);
    ASSERT_TRUE(wm) << wm.error();
    const std::string& display = app->display();
    struct Case {
        std::string name;
        std::vector<std::vector<std::string>> keys;  // xdotool calls, in turn, on the box
        bool yes;
    };
    const Case cases[] = {
        {"escape", {{"key", "Escape"}}, false},
        {"the window manager's close", {{"key", "alt+F4"}}, false},
        // The box opens on OK, its default; Cancel is the button before it.
        {"cancel", {{"key", "shift+Tab"}, {"key", "space"}}, false},
        {"ok", {{"key", "Return"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::set<std::string> before = titled_windows(display);
        ASSERT_FALSE(before.empty());
        // The page's script waits in the box: its answer is the box's.
        auto asked = std::async(std::launch::async,
                                [&] { return app->eval("return confirm('Supprimer cette source ?')", "main", 90s); });
        // The box appears; it is given the keyboard as a click on it would.
        std::string box;
        ASSERT_TRUE(wait_until(
            [&] {
                for (const auto& id : titled_windows(display))
                    if (!before.contains(id)) box = id;
                return !box.empty();
            },
            30s))
            << "no box";
        ASSERT_TRUE(wait_until(
            [&] {
                if (active_window(display) == box) return true;
                app->xdotool({"windowactivate", box});
                return false;
            },
            30s))
            << "the box never had the keyboard";
        if (c.name == "cancel") {
            EXPECT_TRUE(app->screen_capture("shell-confirm-box"));
        }
        for (const auto& call : c.keys) ASSERT_EQ(app->xdotool(call), 0);
        auto answer = asked.get();
        ASSERT_TRUE(answer) << answer.error() << "\n" << app->log();
        EXPECT_EQ(*answer, json(c.yes));
        ASSERT_TRUE(wait_until([&] { return !titled_windows(display).contains(box); }, 30s));
    }
    EXPECT_EQ(app->quit(0), 0);
}
