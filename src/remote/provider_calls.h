#pragma once
// The provider calls of the phones' routes (catalogue, guide channels, searches) run on threads
// of their own, a bounded number at once: a slow or hanging provider fills this lane only, and
// the shared blocking pool, on which the player routes and the desktop's commands run, stays
// free. Calls beyond the lane's threads wait in a bounded queue; past it they are refused, and
// the route answers 503.
//
// Threads: `run` is awaited on a runtime worker; the call itself runs on one of the lane's
// threads, created at the first call. `m_lock` guards the count of admitted calls, the
// creation of the threads and their closing.

#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>

#include "util/runtime.h"

namespace zx {

struct ProviderCallLimits {
    size_t threads = 6;   // provider calls running at once
    size_t waiting = 64;  // calls queued behind them; one more is refused
};

inline constexpr std::string_view kProviderCallsBusy =
    "Trop de requêtes en cours vers le fournisseur, réessayez dans un instant.";

class ProviderCalls {
public:
    explicit ProviderCalls(ProviderCallLimits limits = {});
    ~ProviderCalls();
    ProviderCalls(const ProviderCalls&) = delete;
    ProviderCalls& operator=(const ProviderCalls&) = delete;

    // Runs `fn` on the lane and gives its result back on the awaiting coroutine's executor;
    // nothing, at once, when the lane's threads and its queue are all taken. The caller keeps
    // this object alive until the call has ended.
    template <typename Fn>
    auto run(Fn fn) -> Task<std::optional<std::invoke_result_t<Fn>>>;
    // Calls running or waiting.
    size_t admitted();
    // Refuses every later call and returns once the calls already admitted have ended (each as
    // long as its provider takes). The lane's calls resume on the runtime and read the program's
    // stores: whoever takes those down closes the lane first.
    void close();

private:
    // The lane's executor, its threads started at the first call; nothing when the lane is
    // closed or full.
    std::optional<boost::asio::any_io_executor> admit();
    void release();

    ProviderCallLimits m_limits;
    std::mutex m_lock;
    size_t m_admitted = 0;
    bool m_closed = false;
    std::unique_ptr<boost::asio::thread_pool> m_pool;
};

template <typename Fn>
auto ProviderCalls::run(Fn fn) -> Task<std::optional<std::invoke_result_t<Fn>>> {
    // Named: GCC 12 destroys a temporary argument of a call inside `co_await` twice.
    std::optional<boost::asio::any_io_executor> lane = admit();
    if (!lane) co_return std::nullopt;
    struct Admitted {
        ProviderCalls* calls;
        ~Admitted() { calls->release(); }
    } admitted{this};
    co_return co_await run_blocking_on(*lane, std::move(fn));
}

}  // namespace zx
