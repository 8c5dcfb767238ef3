// The lane of the phones' provider calls when it is closed: the calls it took are waited for
// (they come back to a runtime and stores that still exist), and later calls are refused at once.

#include "remote/provider_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace zx {
namespace {

using namespace std::chrono_literals;

// Starts `calls->run(fn)` on the runtime; the promise gets whether the lane answered.
template <typename Fn>
void start(Runtime& rt, std::shared_ptr<ProviderCalls> calls, Fn fn, std::promise<bool>* answered) {
    rt.spawn([](std::shared_ptr<ProviderCalls> calls, Fn fn, std::promise<bool>* answered) -> Task<void> {
        auto answer = co_await calls->run(std::move(fn));
        answered->set_value(answer.has_value());
    }(std::move(calls), std::move(fn), answered));
}

TEST(ProviderCalls, ClosingWaitsForTheCallsItTookAndRefusesTheNext) {
    auto rt = Runtime::create(2, 2);
    auto calls = std::make_shared<ProviderCalls>(ProviderCallLimits{.threads = 1, .waiting = 1});
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<bool> started{false}, ended{false}, second_ran{false};

    std::promise<bool> first;
    start(
        *rt, calls,
        [opened, &started, &ended] {
            started = true;
            opened.wait();
            ended = true;
            return 1;
        },
        &first);
    while (!started) std::this_thread::sleep_for(1ms);
    std::promise<bool> second;
    start(
        *rt, calls,
        [&second_ran] {
            second_ran = true;
            return 2;
        },
        &second);
    while (calls->admitted() < 2) std::this_thread::sleep_for(1ms);

    // The provider answers the running call a moment after the lane is asked to close.
    std::thread provider([&gate] {
        std::this_thread::sleep_for(200ms);
        gate.set_value();
    });
    calls->close();
    EXPECT_TRUE(ended) << "the lane closed while its call was still at the provider";
    EXPECT_TRUE(second_ran) << "the lane closed before the call waiting behind it";
    provider.join();
    EXPECT_TRUE(first.get_future().get());
    EXPECT_TRUE(second.get_future().get());

    std::promise<bool> later;
    start(
        *rt, calls, [] { return 3; }, &later);
    EXPECT_FALSE(later.get_future().get());
    rt->stop_and_join();
}

TEST(ProviderCalls, EveryEndedCallGivesItsPlaceBack) {
    // One call after another, far more of them than the lane's threads and queue hold together:
    // each is answered, so each ended call has given its place back.
    auto rt = Runtime::create(2, 2);
    auto calls = std::make_shared<ProviderCalls>();
    const ProviderCallLimits limits;
    const size_t total = 2 * (limits.threads + limits.waiting);
    std::promise<size_t> answered;
    rt->spawn([](std::shared_ptr<ProviderCalls> calls, size_t total, std::promise<size_t>* answered) -> Task<void> {
        size_t count = 0;
        for (size_t i = 0; i < total; ++i) {
            auto answer = co_await calls->run([i] { return i; });
            if (answer && *answer == i) ++count;
        }
        answered->set_value(count);
    }(calls, total, &answered));
    EXPECT_EQ(answered.get_future().get(), total);
    EXPECT_EQ(calls->admitted(), 0u);
    calls->close();
    rt->stop_and_join();
}

}  // namespace
}  // namespace zx
