#pragma once
// Small helpers of the remote-control tests: requests built in one line, a handler's task run to
// its answer, and a paired client written the way the file keeps it.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <initializer_list>
#include <string>
#include <utility>

#include "remote/auth.h"
#include "remote/http.h"
#include "remote/router.h"

namespace zx::test {

// A well-formed token of a paired phone, and another that no phone holds.
inline const std::string kGoodToken = std::string(64, 'a');
inline const std::string kOtherToken = std::string(64, 'b');

inline RemoteClient paired_client(const std::string& id, const std::string& token, uint64_t at = 1'700'000'000) {
    return RemoteClient{id, "Téléphone", remote_token_digest(token), at, at, "Phone/1.0"};
}

using Headers = std::initializer_list<std::pair<http::field, std::string>>;

inline RemoteRequest request(http::verb method, const std::string& target, Headers headers = {},
                             std::optional<std::string> body = std::nullopt) {
    RemoteRequest req{method, target, 11};
    for (const auto& [name, value] : headers) req.set(name, value);
    if (body) {
        req.body() = *body;
        req.prepare_payload();
    }
    return req;
}

inline RemoteRequest authorized(http::verb method, const std::string& target, Headers more = {},
                                std::optional<std::string> body = std::nullopt) {
    RemoteRequest req = request(method, target, more, std::move(body));
    req.set(http::field::authorization, "Bearer " + kGoodToken);
    return req;
}

// Runs a task of the router to its end on a context of its own (the handlers under test do not
// reach the blocking pool) or, for handlers that do, on the given executor.
template <typename T>
T run_task(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    return future.get();
}

template <typename T>
T run_task_on(boost::asio::any_io_executor ex, boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(ex, std::move(task), boost::asio::use_future).get();
}

}  // namespace zx::test
