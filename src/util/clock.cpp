/*
 * Gives coroutines two sources of time: one reads the system clocks and sleeps on an Asio timer,
 * the other moves only through `advance`. A manual sleeper is shared by the sleeping coroutine and
 * the clock's list. `advance` marks it woken and drops it from the list, and the coroutine goes on
 * when it next sees the mark.
 */
#include "util/clock.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/time.h"

namespace zx {

namespace asio = boost::asio;

uint64_t SystemClock::now_unix_ms() { return zx::now_unix_ms(); }

std::chrono::steady_clock::time_point SystemClock::now_monotonic() { return std::chrono::steady_clock::now(); }

asio::awaitable<void> SystemClock::sleep(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    boost::system::error_code ec;
    // A timer error lands in `ec` instead of being thrown, so the sleep simply ends.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

struct ManualClock::Sleeper {
    uint64_t deadline;
    asio::steady_timer timer;
    bool woken = false;
};

uint64_t ManualClock::now_unix_ms() {
    std::lock_guard lock(m_lock);
    return m_now;
}

std::chrono::steady_clock::time_point ManualClock::now_monotonic() {
    std::lock_guard lock(m_lock);
    return m_monotonic;
}

size_t ManualClock::sleepers() {
    std::lock_guard lock(m_lock);
    return m_sleepers.size();
}

asio::awaitable<void> ManualClock::sleep(std::chrono::milliseconds delay) {
    auto ex = co_await asio::this_coro::executor;
    auto sleeper = std::make_shared<Sleeper>(Sleeper{0, asio::steady_timer(ex, asio::steady_timer::time_point::max())});
    {
        std::lock_guard lock(m_lock);
        sleeper->deadline = m_now + static_cast<uint64_t>(delay.count());
        // A zero or negative delay never enters the list, so `sleepers` does not count it.
        if (delay.count() <= 0)
            sleeper->woken = true;
        else
            m_sleepers.push_back(sleeper);
    }
    if (sleeper->woken) co_return;
    boost::system::error_code ec;
    // `advance` cancels the timer to wake us; a cancel that lands before the wait starts is
    // remembered by `woken`.
    while (true) {
        {
            std::lock_guard lock(m_lock);
            if (sleeper->woken) break;
        }
        // The mark is read again after about 5 ms of real time, so waking does not depend on a
        // cancel.
        sleeper->timer.expires_after(std::chrono::milliseconds(5));
        co_await sleeper->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

void ManualClock::advance(std::chrono::milliseconds by) {
    std::lock_guard lock(m_lock);
    m_now += static_cast<uint64_t>(by.count());
    m_monotonic += by;
    std::erase_if(m_sleepers, [&](const std::shared_ptr<Sleeper>& s) {
        // With `m_now` at 1000, a sleep of 250 ends at 1250: advancing by 200 leaves it, 50 more
        // wakes it.
        if (s->deadline > m_now) return false;
        s->woken = true;
        return true;
    });
}

}  // namespace zx
