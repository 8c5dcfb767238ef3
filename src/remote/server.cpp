#include "remote/server.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <charconv>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "util/cloexec_socket.h"

namespace zx {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// After the drain time, connections that were cut get this long to notice before
// `wait_closed` stops waiting for them.
constexpr std::chrono::milliseconds kCloseGrace{500};
// How long the bytes of a refused body are read and dropped before the connection closes.
constexpr std::chrono::milliseconds kLingerTime{500};

// Takes the next connection of `acceptor` (non-blocking) as a socket of `executor`, close-on-exec
// from the start: Asio's own accept leaves the descriptor inheritable until someone flags it, and
// a window opened at that moment would keep the phone's connection in its web process. A
// connection that went away between the wake-up and the accept leaves nothing to take: the
// acceptor waits again.
Task<std::pair<boost::system::error_code, tcp::socket>> accept_cloexec(tcp::acceptor& acceptor, tcp protocol,
                                                                       asio::any_io_executor executor) {
    for (;;) {
        const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            tcp::socket socket(executor);
            boost::system::error_code ec;
            socket.assign(protocol, fd, ec);
            if (ec) ::close(fd);
            co_return std::make_pair(ec, std::move(socket));
        }
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EAGAIN && err != EWOULDBLOCK)
            co_return std::make_pair(boost::system::error_code(err, asio::error::get_system_category()),
                                     tcp::socket(executor));
        auto [ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, kTuple);
        if (ec) co_return std::make_pair(ec, tcp::socket(executor));
    }
}
}  // namespace

struct HttpServer::Impl {
    explicit Impl(asio::any_io_executor ex) : executor(ex), acceptor(asio::make_strand(ex)) {}
    asio::any_io_executor executor;
    tcp::acceptor acceptor;
    tcp protocol = tcp::v4();  // the acceptor's, given to every accepted socket
};

// One accepted connection; every operation on its stream runs on the stream's strand.
class HttpServer::Connection {
public:
    Connection(tcp::socket socket, std::string peer, uint64_t order)
        : stream(std::move(socket)), peer_ip(std::move(peer)), serial(order) {}
    beast::tcp_stream stream;
    const std::string peer_ip;
    const uint64_t serial;  // the order of acceptance
    bool busy = false;      // a request's header has arrived and its answer is not written yet
    bool closing = false;   // answer the request in progress, then close
    // Guarded by the server's m_lock, read when it needs a place: whether a whole request is
    // being answered (a route running, or a body streaming), whether a request of this
    // connection has carried a paired phone's token, whether one has been answered, and whether
    // the connection was chosen to give its place.
    bool handling = false;
    bool paired = false;
    bool answered = false;
    bool evicted = false;
    // The body being streamed, if any: a cut stops its producer too.
    std::shared_ptr<RemoteBodyStream> streaming;

    // Runs on the strand.
    void cut() {
        if (streaming) streaming->close();
        beast::error_code ec;
        stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream.close();
    }
};

HttpServer::HttpServer(asio::any_io_executor executor, ServerLimits limits, ServerHooks hooks)
    : m_impl(std::make_unique<Impl>(executor)), m_limits(limits), m_hooks(std::move(hooks)) {}

HttpServer::~HttpServer() = default;

Result<std::shared_ptr<HttpServer>> HttpServer::bind(asio::any_io_executor executor, const std::string& address,
                                                     uint16_t port, ServerLimits limits, ServerHooks hooks) {
    std::shared_ptr<HttpServer> server(new HttpServer(executor, limits, std::move(hooks)));
    auto failed = [&](const boost::system::error_code& ec) {
        return make_error(fmt::format("Bind {}:{} : {}", address, port, ec.message()));
    };
    boost::system::error_code ec;
    const auto ip = asio::ip::make_address(address, ec);
    if (ec) return failed(ec);
    const tcp::endpoint endpoint(ip, port);
    tcp::acceptor& acceptor = server->m_impl->acceptor;
    server->m_impl->protocol = endpoint.protocol();
    open_cloexec(acceptor, endpoint.protocol(), ec);
    if (ec) return failed(ec);
    // Connections are taken with accept4 on the acceptor itself, which must then never block.
    if (acceptor.native_non_blocking(true, ec); ec) return failed(ec);
    if (acceptor.set_option(asio::socket_base::reuse_address(true), ec); ec) return failed(ec);
    if (acceptor.bind(endpoint, ec); ec) return failed(ec);
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return failed(ec);
    const auto local = acceptor.local_endpoint(ec);
    server->m_port = ec ? port : local.port();
    return server;
}

void HttpServer::start(std::shared_ptr<const Router> router) {
    asio::co_spawn(m_impl->acceptor.get_executor(), accept_loop(std::move(router)), asio::detached);
}

Task<void> HttpServer::accept_loop(std::shared_ptr<const Router> router) {
    auto self = shared_from_this();
    while (!m_stopping.load()) {
        auto [ec, socket] =
            co_await accept_cloexec(m_impl->acceptor, m_impl->protocol, asio::make_strand(m_impl->executor));
        if (ec) {
            if (!m_impl->acceptor.is_open() || m_stopping.load()) break;
            continue;  // a peer that left before its connection was taken, or no descriptor free
        }
        boost::system::error_code peer_ec;
        const auto peer = socket.remote_endpoint(peer_ec);
        std::string peer_ip = peer_ec ? std::string() : peer.address().to_string();
        std::shared_ptr<Connection> connection;
        std::shared_ptr<Connection> evicted;
        {
            std::lock_guard lock(m_lock);
            connection = std::make_shared<Connection>(std::move(socket), peer_ip, ++m_accepted);
            size_t& mine = m_per_address[peer_ip];
            bool refused = mine >= m_limits.max_connections_per_address;
            if (!refused && m_open.load() - m_evicting >= m_limits.max_connections) {
                evicted = waiting_connection_locked();
                refused = !evicted;
            }
            if (refused) {
                if (mine == 0) m_per_address.erase(peer_ip);
                boost::system::error_code ignored;
                connection->stream.socket().close(ignored);
                continue;
            }
            if (evicted) {
                evicted->evicted = true;
                ++m_evicting;
            }
            ++mine;
            ++m_open;
            m_connections.insert(connection);
        }
        if (evicted) asio::post(evicted->stream.get_executor(), [evicted] { evicted->cut(); });
        auto body = [](std::shared_ptr<HttpServer> server, std::shared_ptr<Connection> c,
                       std::shared_ptr<const Router> r, std::string ip) -> Task<void> {
            co_await server->serve(c, std::move(r), std::move(ip));
            server->connection_ended(c.get());
        };
        asio::co_spawn(connection->stream.get_executor(), body(self, connection, router, std::move(peer_ip)),
                       asio::detached);
    }
    std::lock_guard lock(m_lock);
    m_accepting_done = true;
}

std::shared_ptr<HttpServer::Connection> HttpServer::waiting_connection_locked() {
    // The connections that stay, by address: the address that holds the most gives one up
    // first, so that a host flooding from a few addresses makes room from its own and a phone,
    // alone on its address, keeps its new connection while its request is on the way.
    std::unordered_map<std::string_view, size_t> held;
    for (const auto& c : m_connections)
        if (!c->evicted) ++held[c->peer_ip];
    std::shared_ptr<Connection> best;
    size_t best_held = 0;
    for (const auto& c : m_connections) {
        if (c->evicted || c->handling || c->paired) continue;
        const size_t mine = held[c->peer_ip];
        bool better = !best || mine > best_held;
        if (best && mine == best_held) {
            // Never answered before answered, then the older first.
            better = c->answered != best->answered ? !c->answered : c->serial < best->serial;
        }
        if (better) {
            best = c;
            best_held = mine;
        }
    }
    return best;
}

bool HttpServer::enter(Connection& c, Phase phase) {
    std::lock_guard lock(m_lock);
    if (c.evicted) return false;
    switch (phase) {
    case Phase::Paired:
        c.paired = true;
        break;
    case Phase::Handling:
        c.handling = true;
        break;
    case Phase::Answered:
        c.handling = false;
        c.answered = true;
        break;
    }
    return true;
}

void HttpServer::connection_ended(Connection* connection) {
    std::lock_guard lock(m_lock);
    if (connection->evicted) --m_evicting;
    if (auto it = m_per_address.find(connection->peer_ip); it != m_per_address.end() && --it->second == 0)
        m_per_address.erase(it);
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->get() == connection) {
            m_connections.erase(it);
            break;
        }
    }
    --m_open;
    if (m_stopping.load() && m_connections.empty() && !m_all_closed_set) {
        m_all_closed_set = true;
        m_all_closed.set_value();
    }
}

void HttpServer::shutdown() {
    if (m_stopping.exchange(true)) return;
    auto self = shared_from_this();
    asio::post(m_impl->acceptor.get_executor(), [self] {
        boost::system::error_code ec;
        self->m_impl->acceptor.close(ec);
        self->m_listener_closed.set_value();
    });
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(m_lock);
        open.assign(m_connections.begin(), m_connections.end());
        if (open.empty() && !m_all_closed_set) {
            m_all_closed_set = true;
            m_all_closed.set_value();
        }
    }
    for (const auto& c : open) {
        asio::post(c->stream.get_executor(), [c] {
            if (c->busy)
                c->closing = true;
            else
                c->cut();
        });
    }
    // After the drain time, whatever still runs (a stalled upload, a stream) is cut.
    auto cut_all = [](std::shared_ptr<HttpServer> server) -> Task<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, server->m_limits.drain);
        co_await timer.async_wait(kTuple);
        std::vector<std::shared_ptr<Connection>> left;
        {
            std::lock_guard lock(server->m_lock);
            left.assign(server->m_connections.begin(), server->m_connections.end());
        }
        for (const auto& c : left) asio::post(c->stream.get_executor(), [c] { c->cut(); });
    };
    asio::co_spawn(m_impl->executor, cut_all(self), asio::detached);
}

void HttpServer::wait_closed() {
    const auto deadline = std::chrono::steady_clock::now() + m_limits.drain + kCloseGrace;
    // The close of the listener is posted to its strand: a caller that binds the same port next
    // (the remote turned off and on again) must find it free, even when no connection was open.
    m_listener_closed.get_future().wait_until(deadline);
    m_all_closed.get_future().wait_until(deadline);
}

namespace {

// Writes `buffers` whole, each partial write given `timeout` to make progress: a reader that
// takes nothing for that long ends the write (a reader that is merely slow does not).
template <typename Buffers>
Task<bool> write_with_progress(beast::tcp_stream& stream, const Buffers& buffers, std::chrono::milliseconds timeout) {
    beast::buffers_suffix<Buffers> left(buffers);
    while (beast::buffer_bytes(left) > 0) {
        stream.expires_after(timeout);
        auto [ec, n] = co_await stream.async_write_some(left, kTuple);
        if (ec) co_return false;
        left.consume(n);
    }
    // Waiting for the producer's next piece has no time limit of its own.
    stream.expires_never();
    co_return true;
}

// Writes an answer whose body streams: the head, then the body as it writes itself (counted
// against the Content-Length, or chunked). A device that pauses its reading holds the stream,
// which holds its producer, for up to `write_timeout` without progress; then the answer ends.
// True when the connection may serve another request.
Task<bool> write_streamed(HttpServer::Connection& c, const RemoteResponse& res, RemoteBodyStream& body,
                          std::chrono::milliseconds write_timeout) {
    http::response<http::empty_body> head{res.result(), res.version()};
    for (const auto& field : res) head.insert(field.name_string(), field.value());
    const unsigned status = res.result_int();
    const bool no_body = status == 204 || status == 304 || (status >= 100 && status < 200);
    std::optional<uint64_t> length;
    if (auto it = res.find(http::field::content_length); it != res.end()) {
        uint64_t n = 0;
        const std::string_view text(it->value().data(), it->value().size());
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec != std::errc() || end != text.data() + text.size()) co_return false;
        length = n;
    }
    const bool chunked = !no_body && !length && res.version() >= 11;
    if (chunked) head.chunked(true);
    if (!no_body && !length && !chunked) head.keep_alive(false);
    c.stream.expires_after(write_timeout);
    http::response_serializer<http::empty_body> serializer(head);
    auto [head_ec, head_n] = co_await http::async_write_header(c.stream, serializer, kTuple);
    if (head_ec) co_return false;
    c.stream.expires_never();
    if (no_body) co_return head.keep_alive();
    // The body writes itself on a descriptor of its own: a cut of the connection (shutdown, then
    // close of the server's descriptor) makes its writes fail without its number being reused.
    const int fd = ::fcntl(c.stream.socket().native_handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) co_return false;
    Result<uint64_t> sent = co_await body.write_to(RemoteBodyTarget{fd, chunked, length, write_timeout});
    if (!sent) co_return false;
    if (length && *sent != *length) co_return false;
    if (chunked && !co_await write_with_progress(c.stream, http::make_chunk_last(), write_timeout)) co_return false;
    co_return head.keep_alive();
}

// Reads and drops what the peer still sends, for a short while: closing with its bytes unread
// would reset the connection, and the peer could lose the refusal it is being sent.
Task<void> linger(HttpServer::Connection& c) {
    beast::error_code ignored;
    c.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    c.stream.expires_after(kLingerTime);
    std::array<char, 16384> sink;
    while (true) {
        auto [drain_ec, n] = co_await c.stream.async_read_some(asio::buffer(sink), kTuple);
        if (drain_ec) break;
    }
}

// The answer to a request head that the parser refused, or nothing when the peer merely went away
// or stopped sending.
std::optional<RemoteResponse> head_refusal(const beast::error_code& ec) {
    if (ec.category() != http::make_error_code(http::error::bad_value).category()) return std::nullopt;
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) return std::nullopt;
    if (ec == http::error::header_limit)
        return remote_text_response(http::status::request_header_fields_too_large, "En-têtes trop longs.");
    return remote_text_response(http::status::bad_request, "Requête HTTP invalide.");
}

// One Host header, or none in an HTTP/1.0 request.
bool host_named_once(const http::request_header<>& head) {
    const size_t hosts = head.count(http::field::host);
    return hosts == 1 || (hosts == 0 && head.version() < 11);
}

enum class LeadingLines { Skipped, TooMany, Gone };

// Drops the empty lines (CRLF, or a bare LF) in front of a request line: a client may send one
// after a request's body, and a server should ignore at least one (RFC 9112, section 2.2). Reads
// more while the buffer holds nothing else, under the stream's current time limit; more than
// `limit` bytes of them are refused.
Task<LeadingLines> skip_empty_lines(HttpServer::Connection& c, beast::flat_buffer& buffer, size_t limit) {
    size_t skipped = 0;
    while (true) {
        const auto* data = static_cast<const char*>(buffer.data().data());
        const size_t size = buffer.size();
        size_t at = 0;
        while (at < size) {
            if (data[at] == '\n') {
                at += 1;
            } else if (data[at] == '\r' && at + 1 < size && data[at + 1] == '\n') {
                at += 2;
            } else {
                break;
            }
        }
        buffer.consume(at);
        skipped += at;
        if (skipped > limit) co_return LeadingLines::TooMany;
        // Anything else (a lone CR at the end may still be half of an empty line) starts the head.
        const bool lone_cr = buffer.size() == 1 && static_cast<const char*>(buffer.data().data())[0] == '\r';
        if (buffer.size() > 0 && !lone_cr) co_return LeadingLines::Skipped;
        auto [ec, n] = co_await c.stream.async_read_some(buffer.prepare(4096), kTuple);
        if (ec) co_return LeadingLines::Gone;
        buffer.commit(n);
    }
}

// Writes `res` as the connection's last answer.
Task<void> refuse_and_close(HttpServer::Connection& c, RemoteResponse res) {
    res.version(11);
    res.keep_alive(false);
    c.stream.expires_after(kLingerTime);
    auto [write_ec, written] = co_await http::async_write(c.stream, res, kTuple);
    if (!write_ec) co_await linger(c);
}

}  // namespace

Task<void> HttpServer::serve(std::shared_ptr<Connection> c, std::shared_ptr<const Router> router, std::string peer_ip) {
    const ServerLimits& limits = m_limits;
    beast::flat_buffer buffer;
    bool first = true;
    while (!c->closing) {
        // The first request's head must come within the header time from the start. Between
        // requests the next may start within the idle time, empty lines sent after a body
        // included; its head then has the header time from its first byte.
        c->stream.expires_after(first ? limits.header_timeout : limits.idle_timeout);
        const LeadingLines leading = co_await skip_empty_lines(*c, buffer, limits.header_bytes);
        if (leading == LeadingLines::Gone) break;
        if (leading == LeadingLines::TooMany) {
            co_await refuse_and_close(*c, remote_text_response(http::status::bad_request, "Requête HTTP invalide."));
            break;
        }
        if (!first) c->stream.expires_after(limits.header_timeout);
        first = false;
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(limits.header_bytes));
        // The body's length is judged by the router once it knows the route.
        parser.body_limit(boost::none);
        auto [head_ec, head_n] = co_await http::async_read_header(c->stream, buffer, parser, kTuple);
        if (head_ec) {
            // A head that does not parse (a control byte in a value, a line that is no header) is
            // refused rather than dropped without a word; a peer that left or went quiet is not.
            if (auto refusal = head_refusal(head_ec)) co_await refuse_and_close(*c, std::move(*refusal));
            break;
        }
        c->busy = true;
        std::optional<uint64_t> announced;
        if (parser.content_length()) announced = *parser.content_length();
        std::optional<RemoteResponse> res;
        Router::Admission admission;
        if (!host_named_once(parser.get()))
            res = remote_text_response(http::status::bad_request, kHostHeaderRefused);
        else
            admission = router->admit(parser.get().base(), announced);
        if (admission.client_id && !enter(*c, Phase::Paired)) break;
        std::shared_ptr<RemoteBodyStream> streaming;
        if (admission.answer) res = std::move(*admission.answer);
        if (!res && admission.route->body && !parser.is_done()) {
            parser.body_limit(limits.body_bytes);
            c->stream.expires_after(limits.body_timeout);
            auto [body_ec, body_n] = co_await http::async_read(c->stream, buffer, parser, kTuple);
            if (body_ec == http::error::body_limit) {
                res = remote_text_response(http::status::payload_too_large,
                                           fmt::format("{}length limit exceeded", kBodyBufferFailed));
            } else if (body_ec) {
                res = remote_text_response(http::status::bad_request,
                                           fmt::format("{}{}", kBodyBufferFailed, body_ec.message()));
            }
        }
        if (!res) {
            c->stream.expires_never();
            // A whole request: its connection keeps its place while it is answered. One already
            // chosen to make room runs nothing.
            if (!enter(*c, Phase::Handling)) break;
            RemoteAnswer answer = co_await router->run(admission, parser.get(), peer_ip);
            res = std::move(answer.response);
            streaming = std::move(answer.stream);
        }
        // A body left unread (refused, or sent to a route that takes none) ends the connection:
        // its bytes would otherwise be read as the next request.
        const bool keep = parser.get().keep_alive() && parser.is_done() && !c->closing;
        res->version(parser.get().version());
        res->keep_alive(keep);
        if (streaming) {
            // A stream (a television's) keeps its place for as long as it runs.
            c->streaming = streaming;
            const bool again =
                !c->closing && co_await write_streamed(*c, *res, *streaming, limits.stream_write_timeout);
            streaming->close();
            c->streaming.reset();
            c->busy = false;
            if (!enter(*c, Phase::Answered) || !again || !keep) break;
            continue;
        }
        // The answer is made: writing it waits on the peer alone, and a peer that reads nothing
        // must not hold its place with it. The connection counts as answered from here: once the
        // write is done, the peer may have read the answer whole long before this coroutine runs
        // again, and a connection that has been answered is not one that never sent a request.
        // A connection chosen to give its place from here on is cut on its strand: its write or
        // its next read fails.
        if (!enter(*c, Phase::Answered)) break;
        c->stream.expires_after(limits.body_timeout);
        auto [write_ec, written] = co_await http::async_write(c->stream, *res, kTuple);
        if (m_hooks.answer_written) co_await m_hooks.answer_written();
        c->busy = false;
        if (!write_ec && !parser.is_done()) co_await linger(*c);
        if (write_ec || !keep) break;
    }
    c->cut();
}

}  // namespace zx
