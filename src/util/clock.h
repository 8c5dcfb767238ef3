#pragma once
// Time as the program's logic sees it. Delays and time-outs go through a Clock so that tests can
// drive them with a manual clock instead of waiting on real timers.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zx {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since the Unix epoch.
    virtual uint64_t now_unix_ms() = 0;
    // A reading that only moves forward, whatever is done to the wall clock: expiries and ages
    // are measured on it.
    virtual std::chrono::steady_clock::time_point now_monotonic() = 0;
    // Suspends the calling coroutine for `delay`.
    virtual boost::asio::awaitable<void> sleep(std::chrono::milliseconds delay) = 0;
};

class SystemClock final : public Clock {
public:
    uint64_t now_unix_ms() override;
    std::chrono::steady_clock::time_point now_monotonic() override;
    boost::asio::awaitable<void> sleep(std::chrono::milliseconds delay) override;
};

// A clock that moves only when told to: sleepers wake when `advance` passes their deadline, and
// the monotonic reading moves by the same amount.
class ManualClock final : public Clock {
public:
    explicit ManualClock(uint64_t start_ms = 1'700'000'000'000) : m_now(start_ms) {}
    uint64_t now_unix_ms() override;
    std::chrono::steady_clock::time_point now_monotonic() override;
    boost::asio::awaitable<void> sleep(std::chrono::milliseconds delay) override;
    void advance(std::chrono::milliseconds by);
    // Number of coroutines currently asleep (lets a test wait until a task has gone to sleep).
    size_t sleepers();

private:
    struct Sleeper;
    std::mutex m_lock;  // guards m_now, m_monotonic and m_sleepers
    uint64_t m_now;
    // Starts well after the steady clock's origin, so that a reading minus a minute is still
    // a valid instant.
    std::chrono::steady_clock::time_point m_monotonic{std::chrono::hours(24)};
    std::vector<std::shared_ptr<Sleeper>> m_sleepers;
};

}  // namespace zx
