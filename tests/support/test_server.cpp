/*
 * Runs one coroutine that accepts connections and one per connection that reads its requests in
 * turn, all on a single thread inside `io.run()`. For each request the session logs it, picks a
 * handler, calls it and plays the `TestResponse` it gives: dropped, raw, whole or paced by hand.
 * The routes and the log are shared with the test's thread under `lock`, while the atomic
 * `stopping` tells the loops to end. `stop` closes the acceptor on the server's thread, waits
 * briefly, then stops the context and joins.
 */
#include "support/test_server.h"

#include <algorithm>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

namespace zx::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Names compare without regard to case and the first match wins; an absent header and an empty one
// both give "".
std::string TestRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (beast::iequals(k, name)) return v;
    return {};
}

std::string TestRequest::param(std::string_view name) const {
    // Accepts only a target that starts with '/', such as "/a?x=1"; other forms give "".
    auto u = boost::urls::parse_origin_form(target);
    if (!u) return {};
    for (auto p : u->params())
        if (p.key == name) return p.value;
    return {};
}

struct TestServer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
    mutable std::mutex lock;  // guards routes and log
    std::map<std::string, TestHandler> routes;
    std::vector<TestRequest> log;
    std::atomic<bool> stopping{false};
    uint64_t accepted = 0;  // on the server's thread only

    asio::awaitable<void> session(tcp::socket socket, uint64_t connection);
    asio::awaitable<void> accept_loop();
};

asio::awaitable<void> TestServer::Impl::accept_loop() {
    while (!stopping) {
        boost::system::error_code ec;
        tcp::socket s = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        // Closing the acceptor in `stop` completes the pending accept with an error, which ends
        // the loop here.
        if (ec) co_return;
        asio::co_spawn(io, session(std::move(s), ++accepted), asio::detached);
    }
}

asio::awaitable<void> TestServer::Impl::session(tcp::socket socket, uint64_t connection) {
    // Lives as long as the connection: a read may take in the start of the next request, which
    // must be kept for the next turn.
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // In slices, so that a long delay (a provider that never answers) ends when the server stops
    // and its connections close then.
    auto pause = [&](std::chrono::milliseconds d) -> asio::awaitable<void> {
        const auto until = std::chrono::steady_clock::now() + d;
        while (!stopping && std::chrono::steady_clock::now() < until) {
            // A pause of 120 ms waits 50, 50 and then 20 ms; a pause of 0 returns at once.
            timer.expires_at(std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
    };
    for (;;) {
        // A parser takes one message only, so each request gets a new one. A body over the limit
        // fails the read, and the connection closes with nothing logged.
        http::request_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        size_t received =
            co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        auto& req = parser.get();
        TestRequest tr;
        tr.connection = connection;
        tr.bytes = received;
        tr.method = std::string(req.method_string());
        tr.target = std::string(req.target());
        // "/a?b=1" gives path "/a" and query "b=1". Without a '?', `q` is npos and substr keeps
        // the whole target as the path.
        auto q = tr.target.find('?');
        tr.path = tr.target.substr(0, q);
        tr.query = q == std::string::npos ? "" : tr.target.substr(q + 1);
        for (const auto& f : req) tr.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        tr.body = req.body();
        // Copied out under the lock but called after it is released, so that a handler may itself
        // call `route` or `requests` without deadlock.
        TestHandler handler;
        {
            std::lock_guard l(lock);
            log.push_back(tr);
            auto it = routes.find(tr.path);
            if (it == routes.end()) it = routes.find("*");
            if (it != routes.end()) handler = it->second;
        }
        TestResponse resp;
        // Handlers run on the server's only thread: one that blocks holds up all the connections,
        // whereas `delay_before` does not.
        if (handler)
            resp = handler(tr);
        else
            resp = TestResponse{.status = 404, .body = "not found"};
        // Tested first, so it wins over all other settings. Neither this nor `raw` waits for
        // `delay_before`.
        if (resp.drop) co_return;
        if (!resp.raw.empty()) {
            co_await asio::async_write(socket, asio::buffer(resp.raw), asio::redirect_error(asio::use_awaitable, ec));
            socket.shutdown(tcp::socket::shutdown_both, ec);
            co_return;
        }
        co_await pause(resp.delay_before);
        if (stopping) co_return;

        // A HEAD request gets the head of the GET answer, as web servers send it.
        const bool head_only = req.method() == http::verb::head;
        // `chunk_size`, `stream` and `stall_after_headers` each rule out the library's writer,
        // which sends the body in one go.
        bool streaming = resp.stream || resp.stall_after_headers || resp.chunk_size > 0;
        if (!streaming) {
            http::response<http::string_body> res{static_cast<http::status>(resp.status), req.version()};
            if (!resp.content_type.empty()) res.set(http::field::content_type, resp.content_type);
            for (auto& [k, v] : resp.headers) res.set(k, v);
            res.body() = resp.body;
            res.keep_alive(req.keep_alive());
            // Needs the body in place, as it sets Content-Length from its size, replacing one
            // given in `headers`.
            res.prepare_payload();
            if (head_only) {
                http::response_serializer<http::string_body> sr(res);
                co_await http::async_write_header(socket, sr, asio::redirect_error(asio::use_awaitable, ec));
            } else {
                co_await http::async_write(socket, res, asio::redirect_error(asio::use_awaitable, ec));
            }
            if (ec || !res.keep_alive()) co_return;
            continue;
        }

        // Hand-written head so that the body can be paced freely; the connection closes after.
        std::string head = "HTTP/1.1 " + std::to_string(resp.status) + " " +
                           std::string(http::obsolete_reason(static_cast<http::status>(resp.status))) + "\r\n";
        if (!resp.content_type.empty()) head += "Content-Type: " + resp.content_type + "\r\n";
        for (auto& [k, v] : resp.headers) head += k + ": " + v + "\r\n";
        // Only a paced body has a known end. With a stream or a stall no length is announced, so
        // the client keeps waiting for more.
        if (!resp.stream && !resp.stall_after_headers)
            head += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        co_await asio::async_write(socket, asio::buffer(head), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        if (head_only) {
            socket.shutdown(tcp::socket::shutdown_both, ec);
            co_return;
        }
        if (resp.chunk_size > 0) {
            // A body of 10 bytes with `chunk_size` 4 goes out as 4, 4 and 2 bytes, with a pause
            // after the last one too.
            for (size_t off = 0; off < resp.body.size() && !stopping; off += resp.chunk_size) {
                auto piece = std::string_view(resp.body).substr(off, resp.chunk_size);
                co_await asio::async_write(socket, asio::buffer(piece.data(), piece.size()),
                                           asio::redirect_error(asio::use_awaitable, ec));
                if (ec) co_return;
                co_await pause(resp.chunk_delay);
            }
        } else if (!resp.body.empty()) {
            co_await asio::async_write(socket, asio::buffer(resp.body), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
        }
        if (resp.stream) {
            std::string piece;
            // Comes after any fixed `body`. What the callback leaves in `piece` when it gives
            // false is not sent.
            while (!stopping) {
                piece.clear();
                if (!resp.stream(piece)) break;
                co_await asio::async_write(socket, asio::buffer(piece), asio::redirect_error(asio::use_awaitable, ec));
                if (ec) co_return;
                co_await pause(resp.chunk_delay);
            }
        }
        while (resp.stall_after_headers && !stopping) co_await pause(std::chrono::milliseconds(20));
        socket.shutdown(tcp::socket::shutdown_both, ec);
        co_return;
    }
}

TestServer::TestServer(unsigned short port, const std::string& address) : m_impl(std::make_unique<Impl>()) {
    tcp::endpoint ep(asio::ip::make_address(address), port);
    m_impl->acceptor.open(ep.protocol());
    // Lets a restarted server bind the same port while old connections still linger in TIME_WAIT.
    m_impl->acceptor.set_option(asio::socket_base::reuse_address(true));
    m_impl->acceptor.bind(ep);
    m_impl->acceptor.listen();
    // Gives the port the kernel chose when `port` is 0. The socket already listens, so clients can
    // connect as soon as the constructor returns.
    m_port = m_impl->acceptor.local_endpoint().port();
    // Queued before the thread starts, since `io.run()` returns at once when it has no work.
    asio::co_spawn(m_impl->io, m_impl->accept_loop(), asio::detached);
    m_impl->thread = std::thread([this] { m_impl->io.run(); });
}

TestServer::~TestServer() { stop(); }

void TestServer::stop() {
    // The exchange lets only the first call through, so the destructor does nothing after an
    // explicit `stop`.
    if (!m_impl || m_impl->stopping.exchange(true)) return;
    // Posted because the acceptor is in use on the server's thread and must not be closed from
    // another.
    asio::post(m_impl->io, [this] {
        boost::system::error_code ec;
        m_impl->acceptor.close(ec);
    });
    // Sessions notice `stopping` within their next pause; give them a moment, then force.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < deadline && !m_impl->io.stopped())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A kept-alive connection waiting for its next request does not look at `stopping`; it uses up
    // the 300 ms and is cut off here.
    m_impl->io.stop();
    if (m_impl->thread.joinable()) m_impl->thread.join();
}

void TestServer::route(const std::string& path, TestHandler handler) {
    std::lock_guard l(m_impl->lock);
    m_impl->routes[path] = std::move(handler);
}

void TestServer::route(const std::string& path, TestResponse fixed) {
    // Each request gets its own copy of `fixed`, so state held by value in its `stream` callback
    // starts afresh.
    route(path, [fixed](const TestRequest&) { return fixed; });
}

std::string TestServer::base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

std::vector<TestRequest> TestServer::requests() const {
    std::lock_guard l(m_impl->lock);
    return m_impl->log;
}

size_t TestServer::request_count() const {
    std::lock_guard l(m_impl->lock);
    return m_impl->log.size();
}

void TestServer::clear_log() {
    std::lock_guard l(m_impl->lock);
    m_impl->log.clear();
}

}  // namespace zx::test
