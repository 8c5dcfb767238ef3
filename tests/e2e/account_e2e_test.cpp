// The real program and the fake account server: a login kept in the keyring from an earlier
// run is restored at start; a mailed sign-in link opened from the desktop signs in through the
// running program; a link nobody asked for waits for the user's word. And a new user's whole
// road through the pages: the provider's welcome form, then the sign-in dialog offered by itself,
// the link, the welcome and the password offered, Settings › Compte with its devices, a revoke,
// the sign-out, and the page's own question about a link nobody asked for, each box answered
// with the mouse.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "auth/auth_client_fixture.h"
#include "credentials/secret_service_store.h"
#include "e2e/e2e_app.h"
#include "e2e/provider_login.h"
#include "e2e/x11_windows.h"
#include "fakes/fake_account_server.h"
#include "fakes/fake_provider.h"

using namespace zx;
using namespace zx::e2e;
using namespace std::chrono_literals;

namespace {

// A refresh token as a sign-in by magic link leaves it.
std::string magic_link_token(test::FakeAccountServer& server, const std::string& email) {
    test::AuthClientFixture client(server.origin());
    AuthCall call;
    call.method = "POST";
    call.path = "/api/auth/magic-link/request";
    call.body = json{{"email", email}, {"locale", "fr"}, {"intent", "login"}};
    EXPECT_TRUE(client.call(call));
    return server.mailbox().back().token;
}

}  // namespace

TEST(AccountE2e, AStoredLoginIsRestoredAtStart) {
    test::FakeAccountServer server;
    const std::string token = magic_link_token(server, "restore@zephyrix.test");
    // The answer to the refresh waits until the page listens for the outcome.
    server.fail("/api/auth/refresh", {.kind = test::FakeFailure::Kind::Held});

    std::unique_ptr<SecretServiceStore> keyring;
    AppOptions options;
    options.env = {{"ZEPHYRIX_API_URL", server.origin()}, {"ZX_TEST_ACCOUNT_TOKEN_PUBKEY", server.public_key_hex()}};
    options.before_launch = [&](const std::string& address) {
        // The program's keyring, on the bus it is about to start on: the login of an earlier run.
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        keyring = std::make_unique<SecretServiceStore>();
        auto written = keyring->write("auth_refresh_token", token);
        ASSERT_TRUE(written) << written.error();
    };
    auto started = E2eApp::start(options);
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;

    ASSERT_TRUE(
        app.eval("window.__auth = []; await window.__ZEPHYRIX__.listen('auth-state-changed', "
                 "(e) => window.__auth.push(e.payload)); return true"));
    auto deadline = std::chrono::steady_clock::now() + patience(20s);
    while (server.held() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(server.held(), 1) << app.log();
    server.release_held();
    ASSERT_TRUE(app.wait_for("window.__auth.includes('restored')", "main", 20s)) << app.log();

    // The spent token gave way to the rotated one; the fingerprint was made and kept.
    auto stored = keyring->read("auth_refresh_token");
    ASSERT_TRUE(stored && *stored);
    EXPECT_NE(**stored, token);
    auto fp = keyring->read("auth_device_fp");
    ASSERT_TRUE(fp && *fp);
    EXPECT_EQ((*fp)->size(), 64u);
    EXPECT_EQ(app.log().find("[auth]"), std::string::npos) << app.log();
    EXPECT_EQ(app.log().find(token), std::string::npos);
    EXPECT_EQ(app.quit(), 0);
}

namespace {

AppOptions account_options(test::FakeAccountServer& server) {
    AppOptions options;
    options.env = {{"ZEPHYRIX_API_URL", server.origin()}, {"ZX_TEST_ACCOUNT_TOKEN_PUBKEY", server.public_key_hex()}};
    return options;
}

// The command line of the program itself (not of dbus-run-session, which started it).
std::string own_command_line(E2eApp& app) {
    auto pid = app.control(json{{"op", "pid"}});
    if (!pid) return "no pid: " + pid.error();
    std::ifstream in("/proc/" + std::to_string(pid->get<int>()) + "/cmdline", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t sent_to(test::FakeAccountServer& server, const std::string& path) {
    size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
}

}  // namespace

TEST(AccountE2e, AMailedLinkOpenedFromTheDesktopSignsIn) {
    test::FakeAccountServer server;
    auto started = E2eApp::start(account_options(server));
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;
    ASSERT_TRUE(
        app.eval("window.__auth = []; await window.__ZEPHYRIX__.listen('auth-state-changed', "
                 "(e) => window.__auth.push(e.payload)); await window.__ZEPHYRIX__.invoke("
                 "'auth_request_magic_link', {email: 'link@zephyrix.test', locale: 'fr'}); return true"))
        << app.log();
    ASSERT_EQ(server.mailbox().size(), 1u);
    const auto mail = server.mailbox().back();

    // The mail client opens the link: a second launch hands it over and ends.
    EXPECT_EQ(app.launch_again({mail.link}), 0);
    ASSERT_TRUE(app.wait_for("window.__auth.includes('logged_in')", "main", 20s)) << app.log();
    auto state = app.eval("return await window.__ZEPHYRIX__.invoke('auth_get_state')");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)["email"], "link@zephyrix.test");
    // The refresh carried this computer's fingerprint.
    std::string fp;
    for (const auto& r : server.requests())
        if (r.path == "/api/auth/refresh") fp = parse_json(r.body).value().value("device_fp", "");
    EXPECT_EQ(fp.size(), 64u);

    EXPECT_EQ(app.log().find(mail.token), std::string::npos) << app.log();
    EXPECT_EQ(own_command_line(app).find(mail.token), std::string::npos);
    EXPECT_EQ(app.quit(), 0);
}

TEST(AccountE2e, AProgramStartedByALinkNobodyAskedForWaitsForTheUser) {
    test::FakeAccountServer server;
    const std::string token = magic_link_token(server, "start@zephyrix.test");
    const std::string link = "zephyrix://auth/consume?refresh=" + token;
    AppOptions options = account_options(server);
    options.args = {link};
    auto started = E2eApp::start(options);
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;

    // Read and wiped: the program's own command line no longer shows the token.
    std::string cmdline = own_command_line(app);
    EXPECT_EQ(cmdline.find(token), std::string::npos);
    EXPECT_NE(cmdline.find("zephyrix-desktop"), std::string::npos);

    // Held until the user answers (the page's question itself is the sign-in page's business).
    ASSERT_TRUE(
        app.eval("window.__auth = []; await window.__ZEPHYRIX__.listen('auth-state-changed', "
                 "(e) => window.__auth.push(e.payload)); "
                 "return await window.__ZEPHYRIX__.invoke('auth_get_state')"));
    EXPECT_EQ(sent_to(server, "/api/auth/refresh"), 0u);

    ASSERT_TRUE(app.eval("await window.__ZEPHYRIX__.invoke('auth_deep_link_answer', {accept: true}); return true"));
    ASSERT_TRUE(app.wait_for("window.__auth.includes('logged_in')", "main", 20s)) << app.log();
    EXPECT_EQ(sent_to(server, "/api/auth/refresh"), 1u);
    EXPECT_EQ(app.log().find(token), std::string::npos) << app.log();
    EXPECT_EQ(app.quit(), 0);
}

namespace {

std::string js(const std::string& text) { return json(text).dump(); }

// Clicks a page element from a timer, so that a box its click opens (confirm) does not hold the
// script that clicked.
std::string click_later(const std::string& expression) {
    return "const target = " + expression + "; if (!target) throw new Error('nothing to click');" +
           "setTimeout(() => target.click(), 300); return true";
}

// A box of the page (confirm) holds its scripts until it is answered: the page then answers
// nothing. True once that is seen.
bool page_held_by_a_box(E2eApp& app, std::chrono::milliseconds limit = 20s) {
    for (auto end = std::chrono::steady_clock::now() + patience(limit); std::chrono::steady_clock::now() < end;) {
        if (!app.eval("return true", "main", 3s)) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// Answers the page's box as the user does. The box is the program's own dialog over the main
// window, titled as the program is (not "JavaScript - <address>"), with OK as its default button:
// Enter answers OK, Escape Cancel. A dialog can be in front, even hold the keyboard's focus,
// before it takes keys (a busy machine draws and wires it later): a key it let pass is pressed
// again, as a person whose key did nothing presses it again, for as long as the dialog stays in
// front and the page held, and never once the dialog has gone (a key then would reach the page).
testing::AssertionResult answer_box(E2eApp& app, const std::string& shot, bool accept) {
    if (!page_held_by_a_box(app)) return testing::AssertionFailure() << "no box held the page";
    auto window = app.control(json{{"op", "window_state"}, {"window", "main"}});
    if (!window) return testing::AssertionFailure() << window.error();
    const int main_width = (*window)["width"].get<int>();
    std::string seen;
    // The window that has the keyboard is the program's dialog.
    const auto dialog_has_keys = [&] {
        seen = run_on_display(app.display(), "xdotool getwindowfocus getwindowname getwindowgeometry --shell");
        const auto width_at = seen.find("WIDTH=");
        const int width = width_at == std::string::npos ? -1 : std::atoi(seen.c_str() + width_at + 6);
        return seen.starts_with("Zephyrix Desktop\n") && width > 0 && width < main_width;
    };
    if (!wait_until(dialog_has_keys, 10s))
        return testing::AssertionFailure() << "no dialog of the program's own in front: " << seen;
    auto capture = app.screen_capture(shot);
    if (!capture) return testing::AssertionFailure() << capture.error();
    int presses = 0;
    const auto end = std::chrono::steady_clock::now() + patience(60s);
    while (std::chrono::steady_clock::now() < end) {
        if (dialog_has_keys()) {
            if (app.xdotool({"key", accept ? "Return" : "Escape"}) != 0)
                return testing::AssertionFailure() << "xdotool failed";
            ++presses;
        }
        // The page answers again once the box is answered (a held page gives no answer in 3 s).
        if (app.eval("return true", "main", 3s)) return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "the page stayed held after " << presses << " presses; in front: " << seen;
}

// The whole screen once the page has drawn what its last change showed.
testing::AssertionResult capture_painted(E2eApp& app, const std::string& name) {
    auto painted =
        app.eval("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true");
    if (!painted) return testing::AssertionFailure() << painted.error();
    auto shot = app.screen_capture(name);
    if (!shot) return testing::AssertionFailure() << shot.error();
    return testing::AssertionSuccess();
}

std::string toast_shows(const std::string& text) {
    return "[...document.querySelectorAll('#app-toast-host > *')].some((el) => el.textContent.includes(" + js(text) +
           "))";
}

}  // namespace

TEST(AccountE2e, ANewUserSignsInWithALinkSetsAPasswordAndManagesDevices) {
    const std::string email = "nouveau@zephyrix.test";
    test::FakeAccountServer server;
    server.add_user(email, "");  // no password yet: only links bring this account back in
    server.add_device(email, std::string(64, 'b'), "windows", "PC-Salon");
    auto started = E2eApp::start(account_options(server));
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;
    // A French user: the page in French from the start.
    ASSERT_TRUE(
        app.eval("await (await import('/lib/i18n.js')).setLang('fr'); window.zxOldPage = true; "
                 "location.reload(); return true"));
    ASSERT_TRUE(app.wait_for("!window.zxOldPage && document.documentElement.lang === 'fr'", "main", 20s)) << app.log();
    // The page's boxes are answered with the mouse, under a window manager as on a desktop.
    auto wm = WindowManager::start(app);
    ASSERT_TRUE(wm) << wm.error();

    // The provider's welcome form comes first, then the first-run wizard. Signed out of any
    // account, the user is then offered the sign-in dialog; the user asks for a link.
    test::FakeProvider provider;
    ASSERT_EQ(sign_in_to_provider(app, provider.server(), provider.username(), provider.password()), "") << app.log();
    ASSERT_TRUE(app.wait_for("!document.getElementById('auth-login-modal').hidden", "main", 20s)) << app.log();
    ASSERT_TRUE(capture_painted(app, "account-sign-in-dialog"));
    ASSERT_TRUE(app.eval("document.getElementById('auth-magic-email').value = " + js(email) +
                         "; document.getElementById('auth-magic-submit').click(); return true"));
    ASSERT_TRUE(app.wait_for("!document.getElementById('auth-magic-info').hidden", "main", 20s)) << app.log();
    ASSERT_EQ(server.mailbox().size(), 1u);
    const auto mail = server.mailbox().back();
    EXPECT_EQ(mail.to, email);

    // The mail's link opens a second launch, which hands it over: welcome, then the offer of a
    // password, since this account has none.
    EXPECT_EQ(app.launch_again({mail.link}), 0);
    ASSERT_TRUE(app.wait_for(toast_shows("Bienvenue, " + email + " !"), "main", 20s)) << app.log();
    EXPECT_TRUE(app.wait_for("document.getElementById('auth-login-modal').hidden"));
    ASSERT_TRUE(app.wait_for("!document.getElementById('auth-set-password-modal').hidden", "main", 20s)) << app.log();
    ASSERT_TRUE(capture_painted(app, "account-welcome-set-password"));

    // The password set: the server now has one and the program stops offering it.
    ASSERT_TRUE(app.eval(R"JS(
for (const id of ['auth-set-pw-1', 'auth-set-pw-2']) {
  const field = document.getElementById(id);
  field.value = 'Hirondelle-Bleue-42';
  field.dispatchEvent(new Event('input', { bubbles: true }));
}
document.getElementById('auth-set-pw-submit').click();
return true;
)JS"));
    ASSERT_TRUE(app.wait_for("document.getElementById('auth-set-password-modal').hidden", "main", 20s))
        << app.eval("return document.getElementById('auth-set-pw-error').textContent")->dump() << app.log();
    EXPECT_EQ(sent_to(server, "/api/auth/password/set"), 1u);
    auto needed = app.eval("return await window.__ZEPHYRIX__.invoke('auth_check_password_setup_needed')");
    ASSERT_TRUE(needed) << needed.error();
    EXPECT_EQ(*needed, json(false));

    // Settings › Compte: the address, this computer and the other device, which is revoked.
    ASSERT_TRUE(app.eval("document.getElementById('btn-app-settings').click(); return true"));
    ASSERT_TRUE(app.eval("document.querySelector('.settings-nav-item[data-section=account]').click(); return true"));
    ASSERT_TRUE(app.wait_for("document.querySelectorAll('#settings-account-root .account-device-row').length === 2",
                             "main", 20s))
        << app.log();
    auto shown = app.eval(
        "const root = document.getElementById('settings-account-root'); return { text: root.textContent, "
        "current: root.querySelectorAll('.account-device-row.is-current').length }");
    ASSERT_TRUE(shown);
    EXPECT_NE((*shown)["text"].get<std::string>().find(email), std::string::npos);
    EXPECT_NE((*shown)["text"].get<std::string>().find("PC-Salon"), std::string::npos);
    EXPECT_EQ((*shown)["current"], 1);
    ASSERT_TRUE(capture_painted(app, "account-settings-devices"));
    auto revoke = app.eval(click_later("document.querySelector('#settings-account-root .account-device-revoke')"));
    ASSERT_TRUE(revoke) << revoke.error();
    ASSERT_TRUE(answer_box(app, "account-revoke-confirm", true));
    // Revoked on the server, and said so.
    ASSERT_TRUE(app.wait_for(toast_shows("PC-Salon déconnecté"), "main", 20s)) << app.log();
    size_t deletes = 0;
    for (const auto& r : server.requests()) deletes += r.method == "DELETE" && r.path.starts_with("/api/devices/");
    EXPECT_EQ(deletes, 1u);

    // Sign-out: the server ends the session; the section and the dialog go back to signing in.
    ASSERT_TRUE(
        app.eval(click_later("[...document.querySelectorAll('#settings-account-root .account-btn')].find((b) => "
                             "b.textContent === 'Déconnexion')")));
    ASSERT_TRUE(answer_box(app, "account-sign-out-confirm", true));
    ASSERT_TRUE(app.wait_for("!document.getElementById('auth-login-modal').hidden", "main", 20s)) << app.log();
    EXPECT_EQ(sent_to(server, "/api/auth/logout"), 1u);
    EXPECT_EQ(app.eval("return (await window.__ZEPHYRIX__.invoke('auth_get_state')).logged_in")->get<bool>(), false);
    auto closed = app.close_sign_in_dialog();
    ASSERT_TRUE(closed) << closed.error();

    // A link that this program did not ask for: the page asks first. Refused, it signs nobody in;
    // a second one, accepted, signs in.
    const size_t refreshes = sent_to(server, "/api/auth/refresh");
    EXPECT_EQ(app.launch_again({"zephyrix://auth/consume?refresh=" + magic_link_token(server, email)}), 0);
    ASSERT_TRUE(answer_box(app, "account-link-confirm", false));
    EXPECT_EQ(sent_to(server, "/api/auth/refresh"), refreshes);
    EXPECT_EQ(app.eval("return (await window.__ZEPHYRIX__.invoke('auth_get_state')).logged_in")->get<bool>(), false);
    EXPECT_EQ(app.launch_again({"zephyrix://auth/consume?refresh=" + magic_link_token(server, email)}), 0);
    ASSERT_TRUE(answer_box(app, "account-link-confirm-again", true));
    ASSERT_TRUE(app.wait_for("(await window.__ZEPHYRIX__.invoke('auth_get_state')).logged_in === true", "main", 20s))
        << app.log();
    EXPECT_EQ(sent_to(server, "/api/auth/refresh"), refreshes + 1);
    EXPECT_EQ(app.quit(), 0);
}
