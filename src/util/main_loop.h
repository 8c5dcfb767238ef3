#pragma once
// The main thread's loop as the rest of the program sees it. The desktop shell implements it on
// the GTK main loop (every GTK and WebKit call happens there); tests use QueueMainLoop.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

namespace zx {

class MainLoop {
public:
    virtual ~MainLoop() = default;
    // Queues `fn` to run on the main thread; callable from any thread.
    virtual void post(std::function<void()> fn) = 0;
    virtual bool on_main_thread() const = 0;
};

// Runs `fn` on the main thread and gives its result: at once on the main thread, else posted and
// waited for. The caller's thread blocks meanwhile, so the main thread must never wait on what
// the caller holds.
template <typename Fn>
auto run_on_main_and_wait(MainLoop& loop, Fn fn) -> std::invoke_result_t<Fn> {
    if (loop.on_main_thread()) return fn();
    std::packaged_task<std::invoke_result_t<Fn>()> task(std::move(fn));
    auto result = task.get_future();
    auto shared = std::make_shared<decltype(task)>(std::move(task));
    loop.post([shared] { (*shared)(); });
    return result.get();
}

// An in-process loop for tests: work posted to it runs when the owning thread pumps it.
class QueueMainLoop final : public MainLoop {
public:
    QueueMainLoop() : m_owner(std::this_thread::get_id()) {}
    void post(std::function<void()> fn) override {
        {
            std::lock_guard lock(m_lock);
            m_queue.push_back(std::move(fn));
        }
        m_cv.notify_all();
    }
    bool on_main_thread() const override { return std::this_thread::get_id() == m_owner; }
    // Runs queued work until `done` holds or `timeout` passes; returns `done()`.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            std::function<void()> fn;
            {
                std::unique_lock lock(m_lock);
                if (!m_cv.wait_until(lock, deadline, [&] { return !m_queue.empty(); })) return done();
                fn = std::move(m_queue.front());
                m_queue.pop_front();
            }
            fn();
        }
        return true;
    }

private:
    std::thread::id m_owner;
    std::mutex m_lock;  // guards m_queue
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_queue;
};

}  // namespace zx
