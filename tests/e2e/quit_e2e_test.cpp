// Quitting while the desktop's keyring waits for its password prompt: the program ends within
// a few seconds, and the next start finds no instance left behind. Once the program quits, pages
// get no more answers.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <thread>

#include "credentials/silent_secret_service.h"
#include "e2e/e2e_app.h"

using namespace zx::e2e;

TEST(QuitE2e, EndsWhileTheKeyringNeverAnswersAndTheNextStartIsFree) {
    std::unique_ptr<zx::test::SilentSecretService> keyring;
    AppOptions options;
    options.before_launch = [&keyring](const std::string& bus) {
        keyring = std::make_unique<zx::test::SilentSecretService>(bus);
    };
    auto app = E2eApp::start(options);
    ASSERT_TRUE(app) << app.error();
    auto& a = **app;
    // What the welcome form does once the login is accepted: save it in the keyring.
    auto sent = a.eval(R"(window.__ZEPHYRIX__.invoke('xtream_creds_save',
        {creds: {server: 'http://127.0.0.1:1', username: 'u', password: 'p'}}).catch(() => {});
        return true)");
    ASSERT_TRUE(sent) << sent.error();
    wait_until([&keyring] { return keyring->calls() > 0; }, 5s);
    ASSERT_GT(keyring->calls(), 0u) << a.log();

    auto code = a.quit(0, 10s);
    ASSERT_TRUE(code.has_value()) << "the program is still running 10 s after quit:\n" << a.log();
    EXPECT_EQ(*code, 0) << a.log();

    // The instance claim is free again: a new start becomes the instance.
    const auto lock_file = a.sandbox() / "runtime" / "net.marqetto.zephyrixdesktop" / "instance.lock";
    int fd = open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << lock_file;
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
}

// The page's own close button ends the program: the command's answer, given once the quit is
// under way, reaches no page. (A command cut short by the shutdown, such as an update's restart,
// would otherwise answer "interrompue" to a window still shown, which tells the user it failed.)
TEST(QuitE2e, PagesGetNoAnswerOnceTheProgramQuits) {
    auto app = E2eApp::start({});
    ASSERT_TRUE(app) << app.error();
    auto& a = **app;
    // The command is sent after this script has answered; even so, the program may end before the
    // answer reaches the test, which is what is asked of it: only the exit below tells.
    auto sent = a.eval(R"(setTimeout(() => window.__ZEPHYRIX__.invoke('app_close_main_window').then(
        (v) => console.log('[answer after quit] ' + JSON.stringify(v)),
        (e) => console.log('[answer after quit] ' + e)), 0);
        return true)");
    if (!sent) std::cerr << "(the script's answer: " << sent.error() << ")\n";
    auto code = a.wait_exit(20s);
    ASSERT_TRUE(code.has_value()) << a.log();
    EXPECT_EQ(*code, 0) << a.log();
    EXPECT_EQ(a.log().find("[answer after quit]"), std::string::npos) << a.log();
}
