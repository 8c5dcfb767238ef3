#include "util/runtime.h"

#include "util/result.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

using namespace std::chrono_literals;

TEST(Runtime, BlockingWorkRunsOffTheWorkersAndResumesOnAWorker) {
    auto rt = zx::Runtime::create(2, 2);
    std::promise<std::pair<std::thread::id, std::thread::id>> ids;
    // Coroutine lambdas take what they use as parameters: captures would dangle once the
    // temporary closure is gone.
    rt->spawn([](zx::Runtime* rt, auto* ids) -> zx::Task<void> {
        auto blocking = co_await rt->run_blocking([] { return std::this_thread::get_id(); });
        ids->set_value({blocking, std::this_thread::get_id()});
    }(rt.get(), &ids));
    auto [blocking, after] = ids.get_future().get();
    EXPECT_NE(blocking, after);
}

TEST(Runtime, BlockingWorkKeepsWhatItsClosureHolds) {
    // The blocking work owns strings and a vector: they must outlive the hop to the pool.
    auto rt = zx::Runtime::create(2, 2);
    std::promise<std::string> out;
    rt->spawn([](zx::Runtime* rt, std::promise<std::string>* out) -> zx::Task<void> {
        std::vector<std::string> words{std::string(40, 'a'), std::string(40, 'b')};
        auto work = [words = std::move(words)] { return words[0] + words[1]; };
        out->set_value(co_await rt->run_blocking(std::move(work)));
    }(rt.get(), &out));
    EXPECT_EQ(out.get_future().get(), std::string(40, 'a') + std::string(40, 'b'));
}

TEST(Runtime, BlockingWorkKeepsWhatItCapturesAndGivesResults) {
    // Work that owns heap memory and answers a Result (no default value): both must cross the
    // pools intact.
    auto rt = zx::Runtime::create(2, 2);
    std::promise<std::string> out;
    rt->spawn([](zx::Runtime* rt, std::promise<std::string>* out) -> zx::Task<void> {
        std::string text(100, 'x');
        auto work = [text = std::move(text)]() -> zx::Result<std::string> { return text + "!"; };
        auto r = co_await rt->run_blocking(std::move(work));
        auto count = [s = std::string(50, 'y')] { return s.size(); };
        auto plain = co_await rt->run_blocking(std::move(count));
        out->set_value(*r + std::to_string(plain));
    }(rt.get(), &out));
    EXPECT_EQ(out.get_future().get(), std::string(100, 'x') + "!50");
    rt->stop_and_join();
}

TEST(ManualClock, SleepersWakeOnlyWhenTheDeadlinePasses) {
    auto rt = zx::Runtime::create(2, 1);
    auto clock = std::make_shared<zx::ManualClock>();
    std::atomic<bool> woke{false};
    rt->spawn([](zx::ManualClock* clock, std::atomic<bool>* woke) -> zx::Task<void> {
        co_await clock->sleep(200ms);
        *woke = true;
    }(clock.get(), &woke));
    while (clock->sleepers() == 0) std::this_thread::sleep_for(1ms);
    clock->advance(199ms);
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(woke);
    clock->advance(1ms);
    for (int i = 0; i < 200 && !woke; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(woke);
}

// Expiries are measured on the monotonic reading: a manual clock moves it with `advance` only.
TEST(ManualClock, MonotonicReadingMovesWithAdvance) {
    zx::ManualClock clock;
    const auto before = clock.now_monotonic();
    EXPECT_EQ(clock.now_monotonic(), before);
    clock.advance(1500ms);
    EXPECT_EQ(clock.now_monotonic() - before, 1500ms);
}

namespace {
// Counts live copies, so that a copy destroyed twice shows as fewer live objects than made.
struct Counted {
    static inline std::atomic<int> live{0};
    std::string payload = std::string(100, 'x');  // on the heap: a double destruction frees twice
    Counted() { ++live; }
    Counted(const Counted& o) : payload(o.payload) { ++live; }
    Counted(Counted&& o) noexcept : payload(std::move(o.payload)) { ++live; }
    ~Counted() { --live; }
};
}  // namespace

// A blocking job that owns heap data (a progress callback, a buffer) must be destroyed exactly
// once.
TEST(Runtime, BlockingJobIsDestroyedExactlyOnce) {
    {
        auto rt = zx::Runtime::create(2, 2);
        std::promise<size_t> done;
        rt->spawn([](zx::Runtime* rt, std::promise<size_t>* done) -> zx::Task<void> {
            auto job = [c = Counted()] { return c.payload.size(); };
            auto named = co_await rt->run_blocking(std::move(job));
            done->set_value(named);
        }(rt.get(), &done));
        EXPECT_EQ(done.get_future().get(), 100u);
        rt->stop_and_join();
    }
    EXPECT_EQ(Counted::live.load(), 0);
}

// A caller resumes as soon as its own job has returned, not once every job queued behind it on
// the same threads has started: on a lane of one thread, the job queued second waits for the
// first job's caller to resume, which it can only do while the lane is still busy.
TEST(Runtime, CallerResumesWhenItsJobEndsWhateverWaitsOnThePool) {
    auto rt = zx::Runtime::create(2, 1);
    zx::BlockingLane lane(1);
    std::atomic<bool> started{false};
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::promise<void> resumed;
    std::shared_future<void> first_resumed = resumed.get_future().share();
    rt->spawn([](zx::BlockingLane* lane, std::atomic<bool>* started, std::shared_future<void> opened,
                 std::promise<void>* resumed) -> zx::Task<void> {
        auto job = [started, opened] {
            *started = true;
            opened.wait();
            return 1;
        };
        co_await lane->run(std::move(job));
        resumed->set_value();
    }(&lane, &started, opened, &resumed));
    while (!started) std::this_thread::sleep_for(1ms);
    std::promise<bool> saw;
    lane.post([first_resumed, &saw] { saw.set_value(first_resumed.wait_for(20s) == std::future_status::ready); });
    gate.set_value();
    EXPECT_TRUE(saw.get_future().get()) << "the first caller resumed only once the queued job had ended";
    lane.stop_and_join();
    rt->stop_and_join();
}

// Quitting never waits for ever on blocking work that nothing interrupts: past the bound, the
// process ends with its exit code.
TEST(ExitAfter, EndsAProcessStuckInBlockingWork) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        zx::exit_after(std::chrono::milliseconds(100), 7);
        for (;;) pause();  // a call that never comes back
    }
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 1000 && ended == 0; ++i) {
        ended = waitpid(pid, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the process still ran 10 s after its bound";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}
