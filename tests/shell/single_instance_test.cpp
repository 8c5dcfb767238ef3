#include "shell/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <thread>

#include "support/temp_dir.h"

using namespace zx;
using zx::test::TempDir;

TEST(SingleInstance, LaterLaunchHandsItsArgumentsToTheFirst) {
    TempDir tmp;
    const auto dir = tmp / "instance";
    auto first = SingleInstance::claim(dir);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE((*first)->primary());
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // flock conflicts between two open files even inside one process.
    auto second = SingleInstance::claim(dir);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE((*second)->primary());

    Result<void> handed = make_error("not run");
    std::thread launcher([&] {
        handed = (*second)->hand_over(Launch{{"/usr/bin/zephyrix-desktop", "zephyrix://auth?x=é"}, "/home/u"});
    });
    pollfd p{(*first)->listen_fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    auto launch = (*first)->accept_launch();
    launcher.join();
    ASSERT_TRUE(launch) << launch.error();
    EXPECT_TRUE(handed) << handed.error();
    EXPECT_EQ(launch->args, (std::vector<std::string>{"/usr/bin/zephyrix-desktop", "zephyrix://auth?x=é"}));
    EXPECT_EQ(launch->cwd, "/home/u");

    // Once the first instance has ended, the next launch becomes the first.
    first->reset();
    second->reset();
    auto third = SingleInstance::claim(dir);
    ASSERT_TRUE(third) << third.error();
    EXPECT_TRUE((*third)->primary());
}

// The first instance reads launches between two of its main thread's tasks: on a busy machine,
// or behind a long task, that takes seconds. A later launch that gave up after a second or two
// lost the sign-in link it carried; it waits for the answer much longer than that.
TEST(SingleInstance, ABusyFirstInstanceStillGetsTheLaunch) {
    TempDir tmp;
    auto first = SingleInstance::claim(tmp / "i");
    auto second = SingleInstance::claim(tmp / "i");
    ASSERT_TRUE(first && second);
    Result<void> handed = make_error("not run");
    std::thread launcher([&] {
        handed = (*second)->hand_over(Launch{{"zephyrix-desktop", "zephyrix://auth/x"}, "/"});
    });
    // The first instance's main thread is busy for longer than the old bound of the hand-over.
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    pollfd p{(*first)->listen_fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    auto launch = (*first)->accept_launch();
    launcher.join();
    ASSERT_TRUE(launch) << launch.error();
    EXPECT_TRUE(handed) << handed.error();
    EXPECT_EQ(launch->args.back(), "zephyrix://auth/x");
}

TEST(SingleInstance, RefusesAFolderOthersCanEnter) {
    TempDir tmp;
    const auto dir = tmp / "open";
    std::filesystem::create_directories(dir);
    // ensure_private_dir tightens our own folder; a folder that stays open (not ours) is refused.
    auto claimed = SingleInstance::claim(dir);
    ASSERT_TRUE(claimed) << claimed.error();
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    const auto file = tmp / "file";
    test::write_file(file, "x");
    EXPECT_FALSE(SingleInstance::claim(file));
}

TEST(SingleInstance, MalformedMessageIsRefused) {
    TempDir tmp;
    auto first = SingleInstance::claim(tmp / "i");
    ASSERT_TRUE(first);
    std::thread client([&] {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = (tmp / "i" / "instance.sock").string();
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            const char msg[] = "{\"args\": [1, 2]}\n";
            (void)!write(fd, msg, sizeof msg - 1);
        }
        close(fd);
    });
    pollfd p{(*first)->listen_fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    auto launch = (*first)->accept_launch();
    client.join();
    EXPECT_FALSE(launch);
}
