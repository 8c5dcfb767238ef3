#pragma once
// The stream proxy's transfers: each proxied request fetches its provider stream on a thread of
// its own. The answer's head goes through a short queue to the connection, which writes it; from
// then on the transfer's thread writes the body straight to the device's socket, piece by piece as
// libcurl hands it over, with no hand-over to another thread. A device that reads slowly blocks
// that thread inside libcurl's write callback, so it slows the provider's connection down (TCP
// does the rest) instead of filling memory; and since every transfer has its own thread, live
// casts that run for hours never hold the runtime's shared blocking pool.
//
// Threads: the transfer runs on a thread of `CastStreams`; `CastPipe::next` is awaited by the one
// connection that reads the pipe; `close` may come from any thread.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "remote/cast/cast_store.h"
#include "util/http_client.h"
#include "util/runtime.h"

namespace zx {

struct CastProxyLimits {
    // Streams proxied at once; one more is refused.
    size_t max_streams = 8;
    std::chrono::milliseconds connect_timeout{10'000};
    // A stream whose provider sends no byte for this long ends.
    std::chrono::seconds stall_time{30};
};

inline constexpr std::string_view kCastTooManyStreams =
    "Trop de diffusions en cours (8 au maximum), réessayez plus tard.";

// What the transfer tells the connection: the answer's head first, then the body's end or a
// failure.
struct CastPiece {
    enum class Kind { Head, End, Failure };
    Kind kind = Kind::End;
    long status = 0;      // Head
    HttpHeaders headers;  // Head
    std::string bytes;    // Failure: the message for the device

    static CastPiece head(long status, HttpHeaders headers) {
        CastPiece p;
        p.kind = Kind::Head;
        p.status = status;
        p.headers = std::move(headers);
        return p;
    }
    static CastPiece end() { return with(Kind::End, {}); }
    static CastPiece failure(std::string message) { return with(Kind::Failure, std::move(message)); }

private:
    static CastPiece with(Kind kind, std::string bytes) {
        CastPiece p;
        p.kind = kind;
        p.bytes = std::move(bytes);
        return p;
    }
};

// The device's connection, where the transfer writes the body once the head has gone out.
struct CastSocketSink {
    int fd = -1;           // a descriptor of the socket that the pipe owns (and closes)
    bool chunked = false;  // each piece framed as an HTTP/1.1 chunk (the last chunk is not written)
    // The announced Content-Length: a piece that would pass it fails instead.
    std::optional<uint64_t> length;
    // A write that makes no progress for this long fails (a device that vanished without closing).
    std::chrono::milliseconds write_timeout{30'000};
};

class CastPipe {
public:
    CastPipe(boost::asio::any_io_executor executor, size_t capacity);
    ~CastPipe();
    CastPipe(const CastPipe&) = delete;
    CastPipe& operator=(const CastPipe&) = delete;

    // The next piece; a Failure once the pipe is closed.
    Task<CastPiece> next();
    // Once the head is written: the body goes to `sink` from now on; an End piece follows when it
    // is written whole, a Failure when it broke off.
    void attach(CastSocketSink sink);
    // Body bytes written to the sink; read after the End piece.
    uint64_t written() const { return m_written.load(); }
    // Stops the transfer (the device went away, the server stops). Any thread, any number of times.
    void close();

    // The transfer's side.
    bool send(CastPiece piece);
    // Writes body bytes to the sink, waiting for it to be attached; fails once the pipe is
    // closed, when the device takes nothing for the write time-out, or past the length.
    Result<void> write(std::string_view bytes);
    bool closed() const { return m_closed.load(); }
    const std::atomic<bool>* cancel_flag() const { return &m_closed; }

private:
    using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, CastPiece)>;
    Channel m_channel;
    std::atomic<bool> m_closed{false};
    std::mutex m_sink_lock;  // guards m_sink until it is set; it never changes after
    std::condition_variable m_sink_set;
    std::optional<CastSocketSink> m_sink;
    std::atomic<uint64_t> m_written{0};
};

// The transfers of one running server: at most `max_streams` at once, each on a thread of its own.
class CastStreams {
public:
    explicit CastStreams(CastProxyLimits limits = {});
    ~CastStreams();
    CastStreams(const CastStreams&) = delete;
    CastStreams& operator=(const CastStreams&) = delete;

    const CastProxyLimits& limits() const { return m_limits; }
    // Fetches `entry`'s stream (`method` GET or HEAD, `range` passed on when not empty) into a new
    // pipe whose reader waits on `executor`; nothing when every stream slot is taken.
    std::shared_ptr<CastPipe> start(const CastEntry& entry, std::string method, std::string range,
                                    boost::asio::any_io_executor executor);
    size_t running();

private:
    void finished();

    CastProxyLimits m_limits;
    std::mutex m_lock;  // guards m_lane's creation and m_running
    std::unique_ptr<BlockingLane> m_lane;
    size_t m_running = 0;
};

// The proxy's own answer in place of the provider's.
struct CastRefusal {
    unsigned status = 502;
    std::string text;
};

// Whether an upstream answer may be passed on: a status from 200 to 299 and an accepted media
// type. Otherwise the answer the device gets instead, the provider's body dropped unread: an
// error page of a provider may echo the request's address, and with it the login. A provider's
// 404 and 416 keep their status (players act on them); every other refusal is a 502.
std::optional<CastRefusal> cast_head_refusal(long status, const HttpHeaders& headers);

// "Upstream : " and the transfer's failure, with the provider's address, host and login masked.
std::string cast_upstream_error(const HttpError& error, const CastEntry& entry);

}  // namespace zx
