// A program run to its end: its output and exit status, the time allowed, and a wait that fails.

#include "util/child_process.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <future>

namespace zx {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, RunGivesOutputAndStatusAndEndsAProgramPastItsTime) {
    auto ran = ChildProcess::run("/bin/sh", {"-c", "printf hello; exit 3"}, 4, 60s);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->out, "hell");  // cut at the limit asked for
    EXPECT_EQ(ran->exit_code, 3);

    auto late = ChildProcess::run("/bin/sh", {"-c", "exec sleep 100000"}, 64, 100ms);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "ne s'est pas terminé en 0 s");
}

// The pidfd the failing stand-in was given, so that the test can end the program itself if the
// run does not.
std::atomic<int> g_pidfd{-1};

int failing_poll(pollfd* fds, nfds_t count, int) {
    g_pidfd = fds[count - 1].fd;
    errno = ENOMEM;
    return -1;
}

TEST(ChildProcess, AWaitThatFailsEndsTheProgramAndSaysSo) {
    // A program that would not end by itself for a day.
    auto run = std::async(std::launch::async, [] {
        return ChildProcess::run("/bin/sh", {"-c", "exec sleep 100000"}, 64, 24h, failing_poll);
    });
    // The run answers once the program is ended, at once; the bound only keeps a broken run from
    // holding the test for the program's whole day.
    if (run.wait_for(120s) != std::future_status::ready) {
        ::syscall(SYS_pidfd_send_signal, g_pidfd.load(), SIGKILL, nullptr, 0);
        run.wait();
        FAIL() << "the program was left running and the run waited for it";
    }
    auto ran = run.get();
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "poll : Cannot allocate memory");
}

}  // namespace
}  // namespace zx
