#pragma once
// Lets a runtime task run a short piece of work on the main thread and await its result, for
// the window operations that only the main thread may perform.

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <type_traits>

#include "util/main_loop.h"
#include "util/runtime.h"

namespace zx {

// Posts `fn` to the main loop and resumes the calling task on its own executor with the value
// `fn` returned. `fn` must return a value (not void) and must not throw.
template <typename Fn>
auto run_on_main(MainLoop& loop, Fn fn) -> Task<std::invoke_result_t<Fn>> {
    using R = std::invoke_result_t<Fn>;
    static_assert(!std::is_void_v<R>, "run_on_main needs a value to hand back");
    auto executor = co_await boost::asio::this_coro::executor;
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(R)>(
        [&loop, executor](auto handler, Fn work) {
            // The main loop takes copyable callables; the completion handler is move-only.
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            auto shared_work = std::make_shared<Fn>(std::move(work));
            loop.post([shared, shared_work, executor] {
                auto result = std::make_shared<R>((*shared_work)());
                boost::asio::post(executor, [shared, result] { std::move (*shared)(std::move(*result)); });
            });
        },
        boost::asio::use_awaitable, std::move(fn));
}

}  // namespace zx
