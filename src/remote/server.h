#pragma once
// The LAN server's sockets: a TCP listener and its HTTP/1.1 connections over Boost.Beast on the
// runtime's workers, each connection on a strand of its own. Every limit is a field of
// `ServerLimits`, so that a phone, a page or a hostile peer on the network cannot hold more than
// these bounds: connections (in all and per address), header time and size, body time and size,
// idle keep-alive. When every connection is taken, a new one takes the place of one that is only
// waiting (for a request, for the rest of one, or for its peer to read the answer written to
// it) and has never carried a paired phone's token: one of the address that holds the most
// connections, those never answered first, then the oldest. A connection counts as answered from
// the moment its first answer is made, whether or not that answer has been written yet: its peer
// may have read it whole before the connection's coroutine runs again. A host with a
// few addresses can neither hold every place with connections that send nothing or read nothing,
// nor push a phone's new connection out with a churn of its own: its addresses always hold more
// than the phone's.
//
// Shut-down: `shutdown` closes the listener at once and closes idle connections; requests in
// progress get `drain` more time to be answered, then every connection is cut, streams included.
// `wait_closed` returns once the listener is closed (its port free for a new server at once) and
// every connection has ended, or after `drain` and a short grace in any case: a handler stuck in
// blocking work never holds up the caller.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "remote/router.h"
#include "util/result.h"

namespace zx {

// The answer to an HTTP/1.1 request without a Host header, or to any request with two: the
// server cannot tell which host the peer meant (HTTP/1.0 renderers that send none are served).
inline constexpr std::string_view kHostHeaderRefused = "En-tête Host absent ou répété.";

struct ServerLimits {
    size_t max_connections = 128;
    // Connections one IP address may hold at once: a host that opens more is refused while the
    // other addresses are still served (a browser opens six per host).
    size_t max_connections_per_address = 16;
    std::chrono::milliseconds header_timeout{10'000};
    size_t header_bytes = 8192;
    std::chrono::milliseconds body_timeout{30'000};
    size_t body_bytes = kRemoteBodyLimit;
    std::chrono::milliseconds idle_timeout{60'000};
    // A streamed answer whose reader takes none of its bytes for this long is ended: a device
    // that vanished without closing gives its stream slot back instead of holding it until
    // TCP gives up.
    std::chrono::milliseconds stream_write_timeout{30'000};
    std::chrono::milliseconds drain{2'000};
};

// Points where a test holds a connection to reach a state the server passes through too quickly
// to meet by timing. The program sets none.
struct ServerHooks {
    // Awaited on the connection's strand once an answer (not a stream) has been written, before
    // the connection goes on.
    std::function<Task<void>()> answer_written;
};

class HttpServer : public std::enable_shared_from_this<HttpServer> {
public:
    // Binds `address`:`port` (SO_REUSEADDR, so that a restart takes the port again at once).
    // Fails with "Bind {address}:{port} : " and the system's message.
    static Result<std::shared_ptr<HttpServer>> bind(boost::asio::any_io_executor executor, const std::string& address,
                                                    uint16_t port, ServerLimits limits, ServerHooks hooks = {});
    ~HttpServer();

    uint16_t port() const { return m_port; }
    // Starts accepting; `router` serves every request until the server is shut down.
    void start(std::shared_ptr<const Router> router);
    void shutdown();
    // Blocks until every connection has ended or the drain time and a grace have passed.
    void wait_closed();
    size_t open_connections() const { return m_open.load(); }

    class Connection;

private:
    HttpServer(boost::asio::any_io_executor executor, ServerLimits limits, ServerHooks hooks);
    Task<void> accept_loop(std::shared_ptr<const Router> router);
    void connection_ended(Connection* connection);
    // The connection that gives its place to a new one when all are taken (see above); nothing
    // when every connection is answering a request, streaming or paired. Called under m_lock.
    std::shared_ptr<Connection> waiting_connection_locked();
    Task<void> serve(std::shared_ptr<Connection> c, std::shared_ptr<const Router> router, std::string peer_ip);
    // What a connection is doing, as the choice of the one that gives its place sees it: set
    // under m_lock from the connection's strand. `Answered`: an answer is made, and the connection
    // waits on its peer alone (to read that answer, then to send another request). `enter` gives
    // false when the connection was chosen to give its place already: it stops instead.
    enum class Phase { Paired, Handling, Answered };
    bool enter(Connection& c, Phase phase);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
    ServerLimits m_limits;
    ServerHooks m_hooks;
    uint16_t m_port = 0;
    std::atomic<size_t> m_open{0};
    std::atomic<bool> m_stopping{false};
    // guards m_connections, m_per_address, m_evicting, m_all_closed and each connection's state
    std::mutex m_lock;
    std::set<std::shared_ptr<Connection>> m_connections;
    // Connections told to close to make room, not ended yet: they no longer count against the cap.
    size_t m_evicting = 0;
    uint64_t m_accepted = 0;
    // Open connections by peer IP address; an address with none is not listed.
    std::map<std::string, size_t, std::less<>> m_per_address;
    std::promise<void> m_all_closed;
    bool m_all_closed_set = false;
    // Set on the listener's strand once it is closed.
    std::promise<void> m_listener_closed;
    bool m_accepting_done = false;
};

}  // namespace zx
