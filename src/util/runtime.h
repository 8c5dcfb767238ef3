#pragma once
// The one asynchronous runtime of the process: a worker pool with one thread per logical
// processor on which commands and background tasks run as coroutines, and a separate pool for
// blocking work (curl transfers, file work, SQLite, parsing) so that workers never block.
//
// Threads: `executor()` work runs on the worker threads; `run_blocking` hops to the blocking
// pool and resumes the coroutine on a worker afterwards. Nothing here touches GTK: work for the
// main thread goes through MainLoop (util/main_loop.h).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include "util/clock.h"

namespace zx {

template <typename T>
using Task = boost::asio::awaitable<T>;

class Runtime {
public:
    // `workers` 0 means one per logical processor.
    static std::unique_ptr<Runtime> create(size_t workers = 0, size_t blocking_threads = 16);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::any_io_executor executor() { return m_workers.get_executor(); }
    boost::asio::any_io_executor blocking_executor() { return m_blocking.get_executor(); }
    Clock& clock() { return *m_clock; }
    // Tests swap in a manual clock before starting work.
    void set_clock(std::shared_ptr<Clock> clock) { m_clock = std::move(clock); }

    // Starts a task that nobody awaits. An exception escaping a task is a programming error: it
    // is printed and the process ends, as for any other impossible state.
    void spawn(Task<void> task);

    // Runs `fn` on the blocking pool and gives its result back on a worker thread. Name a job
    // that owns anything (`auto job = [...] {...}; co_await run_blocking(std::move(job));`):
    // GCC 12 destroys a temporary argument of a call inside `co_await` twice.
    template <typename Fn>
    auto run_blocking(Fn fn) -> Task<std::invoke_result_t<Fn>>;

    // Stops the pools (work not yet started is dropped, sleeping tasks are abandoned) and joins
    // their threads. Used at process exit and by tests.
    void stop_and_join();

private:
    Runtime(size_t workers, size_t blocking_threads);
    boost::asio::thread_pool m_workers;
    boost::asio::thread_pool m_blocking;
    std::shared_ptr<Clock> m_clock;
};

[[noreturn]] void runtime_fatal(std::exception_ptr e);

// Ends the process with `code` once `bound` has passed, whatever still runs then: a shut-down
// must not wait for ever on blocking work that nothing can interrupt (a transfer, a keyring that
// ignores its cancellation). Returns at once.
void exit_after(std::chrono::milliseconds bound, int code);

// Runs `fn` on `pool` and gives its result back on the awaiting coroutine's own executor, as
// soon as `fn` returns: the wake-up goes straight to that executor. (Handing it back through the
// pool, as a coroutine spawned there does, would queue it behind every job waiting on the pool,
// so that on a busy pool each caller would wait for all the queued jobs to start.) An exception
// of `fn` is thrown again in the caller.
template <typename Fn>
auto run_blocking_on(boost::asio::any_io_executor pool, Fn fn) -> Task<std::invoke_result_t<Fn>> {
    using R = std::invoke_result_t<Fn>;
    // The value travels through std::optional: a completion's arguments must be
    // default-constructible, which Result<T> is not.
    using Value = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
    auto initiate = [pool](auto handler, Fn job) {
        auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        boost::asio::post(pool, [handler = std::move(handler), job = std::move(job), work = std::move(work)]() mutable {
            std::exception_ptr error;
            Value value{};
            {
                // Whatever the job owns goes before the caller resumes.
                Fn owned = std::move(job);
                try {
                    if constexpr (std::is_void_v<R>)
                        owned();
                    else
                        value.emplace(owned());
                } catch (...) {
                    error = std::current_exception();
                }
            }
            boost::asio::post(work.get_executor(),
                              [handler = std::move(handler), error, value = std::move(value)]() mutable {
                                  std::move(handler)(error, std::move(value));
                              });
            work.reset();
        });
    };
    Value value =
        co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(std::exception_ptr, Value)>(
            std::move(initiate), boost::asio::use_awaitable, std::move(fn));
    if constexpr (std::is_void_v<R>)
        (void)value;
    else
        co_return std::move(*value);
}

template <typename Fn>
auto Runtime::run_blocking(Fn fn) -> Task<std::invoke_result_t<Fn>> {
    return run_blocking_on(m_blocking.get_executor(), std::move(fn));
}

// Threads of their own for one kind of bulk blocking work that pages start by the thousand
// (the image cache's downloads and folder work), so that a burst of it never fills the shared
// blocking pool that every command waits on.
class BlockingLane {
public:
    explicit BlockingLane(size_t threads) : m_pool(threads) {}
    ~BlockingLane() { stop_and_join(); }
    BlockingLane(const BlockingLane&) = delete;
    BlockingLane& operator=(const BlockingLane&) = delete;

    // As `Runtime::run_blocking`, on this lane's threads.
    template <typename Fn>
    auto run(Fn fn) -> Task<std::invoke_result_t<Fn>> {
        return run_blocking_on(m_pool.get_executor(), std::move(fn));
    }
    // Starts `fn` on this lane's threads; nobody waits for it.
    template <typename Fn>
    void post(Fn fn) {
        boost::asio::post(m_pool, std::move(fn));
    }
    // Work not yet started is dropped; waits for the work that runs.
    void stop_and_join() {
        m_pool.stop();
        m_pool.join();
    }

private:
    boost::asio::thread_pool m_pool;
};

}  // namespace zx
