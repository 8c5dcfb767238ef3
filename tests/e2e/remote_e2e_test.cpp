// The remote control in the real program, with Debian's chromium as the phone (headless, at a
// phone's size, on 127.0.0.1 only): switching the remote on in Settings makes a PIN and its QR
// code, which a reader decodes from the window as drawn; the pairing link of that code pairs the
// phone, which lands on the remote page; the desktop lists it; revoking it there sends the phone
// back to the pairing page. Screenshots of the section and of both phone pages are kept in
// build/e2e-artifacts/.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <regex>
#include <string>

#include "e2e/e2e_app.h"
#include "support/temp_dir.h"

using namespace zx;
using namespace zx::e2e;
namespace fs = std::filesystem;

namespace {

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
    return out;
}

// One visit of the phone's browser: its profile (local storage with the token) is kept between
// visits; `shot` names a screenshot, otherwise the page's final markup is the answer. Virtual time
// lets the page's timers, requests and navigations run to their end before the capture.
std::string phone_visit(const fs::path& profile, const std::string& url, const std::string& shot = "") {
    std::string command =
        "timeout 90 chromium --headless=new --no-sandbox --disable-gpu --no-first-run --no-default-browser-check "
        "--disable-background-networking --disable-component-update --disable-sync --disable-extensions "
        "--no-proxy-server --window-size=390,844 --virtual-time-budget=6000 --user-data-dir='" +
        profile.string() + "' ";
    if (shot.empty()) {
        command += "--dump-dom '" + url + "' 2>/dev/null";
    } else {
        command += "--screenshot='" + (artifacts_dir() / (shot + ".png")).string() + "' '" + url + "' 2>/dev/null";
    }
    return run(command);
}

std::string page_of(const std::string& dom) {
    std::smatch m;
    if (std::regex_search(dom, m, std::regex("data-page=\"([a-z]+)\""))) return m[1];
    return {};
}

}  // namespace

TEST(RemoteE2e, PairFromAPhoneAndRevokeOnTheDesktop) {
    auto started = E2eApp::start();
    ASSERT_TRUE(started) << started.error();
    E2eApp& app = **started;
    const std::string origin = "http://127.0.0.1:" + std::to_string(app.remote_port());
    ASSERT_TRUE(
        app.wait_for("[...document.querySelectorAll('.view')].some(v => !v.hidden)", "main", std::chrono::seconds(20)));
    ASSERT_TRUE(app.eval("document.querySelector('.app-fs-btn[data-route=settings]').click(); return true"));
    ASSERT_TRUE(app.wait_for("!document.getElementById('view-settings').hidden"));
    ASSERT_TRUE(app.eval("document.querySelector('.settings-nav-item[data-section=remote]').click(); return true"));
    ASSERT_TRUE(app.wait_for("!document.querySelector('.settings-section[data-section=remote]').hidden"));

    // Switching on makes a PIN at once, with its countdown.
    ASSERT_TRUE(app.eval("const box = document.getElementById('remote-toggle'); box.click(); return true"));
    // Switching on starts the remote server first: give a loaded machine time.
    ASSERT_TRUE(app.wait_for("/^[0-9]{6}$/.test(document.getElementById('remote-pin').textContent)", "main",
                             std::chrono::seconds(60)))
        << app.log();
    ASSERT_TRUE(app.wait_for("/ [45]:[0-9]{2}$/.test(document.getElementById('remote-pin-ttl').textContent)"));
    auto stored = app.eval("return await window.__ZEPHYRIX__.invoke('storage_get', {key: 'remote.enabled'})");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, json("1"));
    const std::string pin = app.eval("return document.getElementById('remote-pin').textContent")->get<std::string>();
    // The pairing code as the window shows it is read by a camera's reader as it is, without
    // being inverted, and opens the pairing page with the PIN.
    ASSERT_TRUE(app.wait_for("document.querySelector('#remote-qr svg') !== null"));
    auto section = app.screenshot("remote-settings-section");
    ASSERT_TRUE(section) << section.error();
    const std::string read = run("zbarimg --raw -q '" + section->string() + "' 2>/dev/null");
    EXPECT_TRUE(std::regex_search(
        read, std::regex("^http://[0-9.]+:" + std::to_string(app.remote_port()) + "/\\?pin=" + pin + "\n$")))
        << read;

    test::TempDir profile;
    // The pairing page as a phone first sees it.
    test::TempDir fresh;
    EXPECT_EQ(page_of(phone_visit(fresh.path(), origin + "/")), "pair");
    phone_visit(fresh.path(), origin + "/", "remote-phone-pairing");

    // The pairing link fills the PIN and submits it: the phone lands on the remote page.
    EXPECT_EQ(page_of(phone_visit(profile.path(), origin + "/?pin=" + pin)), "remote");
    auto clients = app.eval("return await window.__ZEPHYRIX__.invoke('remote_list_clients')");
    ASSERT_TRUE(clients) << clients.error();
    ASSERT_EQ(clients->size(), 1u);
    EXPECT_EQ((*clients)[0]["name"], "Téléphone");
    // Its stored token takes it past the pairing page from now on.
    const std::string remote_dom = phone_visit(profile.path(), origin + "/");
    EXPECT_EQ(page_of(remote_dom), "remote");
    EXPECT_NE(remote_dom.find("Aucun média"), std::string::npos);
    phone_visit(profile.path(), origin + "/remote", "remote-phone-remote");

    // The section lists the phone; revoking it there sends the phone back to pairing.
    ASSERT_TRUE(app.wait_for("document.querySelectorAll('#remote-clients-list .remote-client-row').length === 1",
                             "main", std::chrono::seconds(15)));
    EXPECT_TRUE(app.screenshot("remote-settings-client"));
    ASSERT_TRUE(
        app.eval("window.confirm = () => true; document.getElementById('btn-remote-revoke-all').click(); "
                 "return true"));
    ASSERT_TRUE(app.wait_for("document.querySelector('#remote-clients-list .remote-clients-empty') !== null"));
    EXPECT_EQ(page_of(phone_visit(profile.path(), origin + "/remote")), "pair");

    // Switching off frees the port and writes the setting.
    ASSERT_TRUE(app.eval("document.getElementById('remote-toggle').click(); return true"));
    ASSERT_TRUE(app.wait_for("document.getElementById('remote-active-panel').hidden"));
    stored = app.eval("return await window.__ZEPHYRIX__.invoke('storage_get', {key: 'remote.enabled'})");
    EXPECT_EQ(*stored, json("0"));
    EXPECT_EQ(app.quit(0), 0);
}

// Settings › remote off, then on again while a phone's request keeps the old server busy (the
// "off" waits for it up to 2 seconds): the remote ends on, as the last click asked, in the server,
// the status, the stored setting and the box, and the PIN on screen is the one that pairs.
TEST(RemoteE2e, OffThenOnWhileARequestIsBusyEndsOn) {
    auto started = E2eApp::start();
    ASSERT_TRUE(started) << started.error();
    E2eApp& app = **started;
    const uint16_t port = app.remote_port();
    ASSERT_TRUE(
        app.wait_for("[...document.querySelectorAll('.view')].some(v => !v.hidden)", "main", std::chrono::seconds(20)));
    ASSERT_TRUE(app.eval("document.querySelector('.app-fs-btn[data-route=settings]').click(); return true"));
    ASSERT_TRUE(app.wait_for("!document.getElementById('view-settings').hidden"));
    ASSERT_TRUE(app.eval("document.querySelector('.settings-nav-item[data-section=remote]').click(); return true"));
    ASSERT_TRUE(app.wait_for("!document.querySelector('.settings-section[data-section=remote]').hidden"));
    ASSERT_TRUE(app.eval("document.getElementById('remote-toggle').click(); return true"));
    ASSERT_TRUE(app.wait_for("/^[0-9]{6}$/.test(document.getElementById('remote-pin').textContent)", "main",
                             std::chrono::seconds(60)))
        << app.log();

    // A request whose body has not come yet: the server is busy with it until the "off" cuts it.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket busy(io);
    busy.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    boost::asio::write(busy, boost::asio::buffer("POST /api/pair HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                                 "\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n"));

    // Off, and on again a moment later, while the "off" waits for that request.
    ASSERT_TRUE(app.eval(
        "const box = document.getElementById('remote-toggle'); box.click(); setTimeout(() => box.click(), 300); "
        "return box.checked"));
    ASSERT_TRUE(app.wait_for("document.getElementById('remote-toggle').checked"));
    // The busy request is cut once the "off" has waited for it; the "off" is over then.
    std::string rest;
    boost::system::error_code ended;
    boost::asio::read(busy, boost::asio::dynamic_buffer(rest), ended);
    EXPECT_TRUE(ended) << rest;

    // Once the "on" has run after the "off", the box shows the running server's PIN (while the
    // switches run, it still shows the first one, which went with the old server).
    ASSERT_TRUE(
        app.wait_for("(await window.__ZEPHYRIX__.invoke('remote_status')).pin === "
                     "document.getElementById('remote-pin').textContent",
                     "main", std::chrono::seconds(30)))
        << app.log();
    auto status = app.eval("return await window.__ZEPHYRIX__.invoke('remote_status')");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["enabled"], true);
    EXPECT_EQ((*status)["port"], port);
    const std::string pin = app.eval("return document.getElementById('remote-pin').textContent")->get<std::string>();
    EXPECT_EQ((*status)["pin"], pin);
    auto stored = app.eval("return await window.__ZEPHYRIX__.invoke('storage_get', {key: 'remote.enabled'})");
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, json("1"));
    EXPECT_TRUE(app.eval("return document.getElementById('remote-toggle').checked")->get<bool>());
    EXPECT_FALSE(app.eval("return document.getElementById('remote-active-panel').hidden")->get<bool>());

    // The PIN on screen pairs a phone on the port.
    boost::asio::ip::tcp::socket phone(io);
    phone.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    const std::string body = R"({"pin":")" + pin + R"(","name":"Pixel"})";
    boost::asio::write(phone, boost::asio::buffer("POST /api/pair HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                                  "\r\nContent-Type: application/json\r\nContent-Length: " +
                                                  std::to_string(body.size()) + "\r\n\r\n" + body));
    std::string answer;
    boost::system::error_code ec;
    boost::asio::read(phone, boost::asio::dynamic_buffer(answer), ec);
    EXPECT_TRUE(answer.starts_with("HTTP/1.0 200")) << answer;
    EXPECT_EQ(app.quit(0), 0);
}

TEST(RemoteE2e, SettingBringsTheServerBackWithoutAPin) {
    auto started = E2eApp::start();
    ASSERT_TRUE(started) << started.error();
    E2eApp& app = **started;
    ASSERT_TRUE(
        app.eval("return await window.__ZEPHYRIX__.invoke('storage_set', {key: 'remote.enabled', value: 'true'})"));
    EXPECT_EQ(app.quit(0), 0);
    ASSERT_TRUE(app.start_again());
    ASSERT_TRUE(app.wait_for(
        "(await window.__ZEPHYRIX__.invoke('remote_status')).port === " + std::to_string(app.remote_port()), "main",
        std::chrono::seconds(20)))
        << app.log();
    auto status = app.eval("return await window.__ZEPHYRIX__.invoke('remote_status')");
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["pin"], nullptr);
    EXPECT_EQ((*status)["enabled"], true);
    EXPECT_EQ(app.quit(0), 0);
}
