/*
 * Relays a provider's media answer to a cast device. `CastStreams::start` takes a slot and posts a
 * blocking HTTP request to a lane of threads; its callbacks feed a `CastPipe` shared with the
 * connection that answers the device. The head and the final end or failure go through the pipe's
 * queue, read with `next`, while body bytes are written by the lane's thread straight to the
 * socket given to `attach`. Body writes wait until that socket is there. `close` may come at any
 * moment and releases whoever waits on the pipe.
 */
#include "remote/cast/cast_pipe.h"

#include <fmt/format.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <cstring>
#include <regex>

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "core/names.h"
#include "util/ascii.h"
#include "xtream/xtream_client.h"

namespace zx {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

bool visible(std::string_view value) {
    for (unsigned char c : value)
        if ((c < 0x20 || c > 0x7E) && c != '\t') return false;
    return true;
}

// The first value of a header, "" when absent or not visible ASCII.
std::string first_visible(const HttpHeaders& headers, std::string_view name) {
    // The first header of that name decides, compared without regard to case: if its value is not
    // visible, a later one of the same name is not tried.
    for (const auto& [k, v] : headers)
        if (ascii_lower(k) == ascii_lower(name)) return visible(v) ? v : std::string();
    return {};
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
    // An empty string is found at every position, the end included, so the loop would never
    // finish; a blank username or password gets here. Below, the search resumes after the
    // replacement, so inserted text is not searched again.
    if (what.empty()) return;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The host part of a server address ("http://user@host:port/x" gives "host").
std::string_view host_of(std::string_view server) {
    if (auto scheme = server.find("://"); scheme != std::string_view::npos) server.remove_prefix(scheme + 3);
    server = server.substr(0, server.find_first_of("/?#"));
    if (auto at = server.rfind('@'); at != std::string_view::npos) server.remove_prefix(at + 1);
    if (server.starts_with('[')) return server.substr(0, server.find(']') + 1);
    return server.substr(0, server.find(':'));
}

// Sends `parts` whole. Each wait for room is given what is left of `timeout` since the last
// progress, in short slices so that a close is noticed.
Result<void> send_all(int fd, iovec* parts, int count, std::chrono::milliseconds timeout,
                      const std::atomic<bool>& closed) {
    using Clock = std::chrono::steady_clock;
    auto progress = Clock::now();
    while (count > 0) {
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        // `MSG_NOSIGNAL` turns a connection closed by the device into an error instead of a signal
        // that would end the program. `MSG_DONTWAIT` returns at once when there is no room,
        // leaving the waiting to the `poll` below.
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            progress = Clock::now();
            auto left = static_cast<size_t>(n);
            // Steps over the parts sent whole, then shortens the one cut in the middle. With parts
            // of 4, 100 and 2 bytes and 40 sent, the first is dropped and the second goes on from
            // its byte 36 with 64 left. The caller's array is changed by this.
            while (count > 0 && left >= parts->iov_len) {
                left -= parts->iov_len;
                ++parts;
                --count;
            }
            if (count > 0) {
                parts->iov_base = static_cast<char*>(parts->iov_base) + left;
                parts->iov_len -= left;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return make_error(fmt::format("Écriture vers l'appareil : {}", std::strerror(errno)));
        if (closed.load()) return make_error("closed");
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - progress);
        // Measured from the last bytes accepted, not from the start: a slow device that keeps
        // taking a little is not cut off, one that takes nothing for `timeout` is.
        if (waited >= timeout) return make_error("Écriture vers l'appareil : aucun progrès");
        // The result of the wait is not needed, since the next `sendmsg` reports room or an error
        // itself.
        pollfd room{fd, POLLOUT, 0};
        ::poll(&room, 1, static_cast<int>(std::min<std::chrono::milliseconds>(timeout - waited, 100ms).count()));
    }
    return {};
}

}  // namespace

CastPipe::CastPipe(asio::any_io_executor executor, size_t capacity) : m_channel(executor, capacity) {}

// The socket is closed here and not in `close`: a writer may still be using the descriptor, whose
// number the system could give to another file. The request's callbacks share ownership of the
// pipe, so it outlives their writes.
CastPipe::~CastPipe() {
    if (m_sink) ::close(m_sink->fd);
}

// Takes over the descriptor in every case. The first sink is kept; the descriptor of a later one
// is closed at once, and -1 marks the one that was kept.
void CastPipe::attach(CastSocketSink sink) {
    {
        std::lock_guard lock(m_sink_lock);
        if (!m_sink) {
            m_sink = sink;
            sink.fd = -1;
        }
    }
    if (sink.fd >= 0) ::close(sink.fd);
    m_sink_set.notify_all();
}

Result<void> CastPipe::write(std::string_view bytes) {
    if (bytes.empty()) return {};  // an empty chunk would end a chunked body
    {
        std::unique_lock lock(m_sink_lock);
        while (!m_sink && !m_closed.load()) m_sink_set.wait_for(lock, 100ms);
    }
    // Must come before `m_sink` is used: the wait also ends on a close, when there may be no sink.
    // Past this line one is set, and as `attach` never replaces it, it can be read without the
    // lock.
    if (m_closed.load()) return make_error("closed");
    const CastSocketSink& sink = *m_sink;
    const uint64_t before = m_written.load();
    // Refused before any of its bytes go out. With 1000 announced and 900 written, 100 more pass
    // and 101 do not. The check also keeps the count from exceeding the length, so the subtraction
    // cannot wrap.
    if (sink.length && bytes.size() > *sink.length - before) return make_error("Réponse plus longue qu'annoncée");
    char size_line[24];
    std::array<iovec, 3> parts{};
    int count = 0;
    if (sink.chunked) {
        // The size line of an HTTP chunk is hexadecimal: 26 bytes give "1a" and a line break. The
        // largest 64-bit size needs 16 digits and the break, 18 characters, which fits the buffer.
        const auto line = fmt::format_to_n(size_line, sizeof size_line, "{:x}\r\n", bytes.size());
        parts[count++] = {size_line, line.size};
    }
    parts[count++] = {const_cast<char*>(bytes.data()), bytes.size()};
    if (sink.chunked) parts[count++] = {const_cast<char*>("\r\n"), 2};
    ZX_TRY_VOID(send_all(sink.fd, parts.data(), count, sink.write_timeout, m_closed));
    // Counts body bytes only, without the chunk framing, and only after the whole piece was sent.
    // Reading the count and storing it later relies on one writer at a time.
    m_written.store(before + bytes.size());
    return {};
}

// An error of the queue comes back as a failure piece and not as an exception, so the reader
// handles a close like any other failed stream.
Task<CastPiece> CastPipe::next() {
    auto [ec, piece] = co_await m_channel.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return CastPiece::failure("closed");
    co_return std::move(piece);
}

void CastPipe::close() {
    // Only the first call goes on. The flag is set before anyone is woken, so a writer or sender
    // that wakes finds it set.
    if (m_closed.exchange(true)) return;
    m_channel.close();
    {
        // Taken so that a writer between its check and its wait still sees the close.
        std::lock_guard lock(m_sink_lock);
    }
    m_sink_set.notify_all();
}

// Blocks the calling thread while the queue is full, so it belongs on a lane's thread and not on
// one that runs the reader. False means that the pipe was closed and the stream should stop.
bool CastPipe::send(CastPiece piece) {
    if (m_closed.load()) return false;
    // A failed try leaves `piece` untouched.
    if (m_channel.try_send(boost::system::error_code(), std::move(piece))) return true;
    // The queue is full: the device reads slower than the provider sends. Wait for room, and
    // notice a close even if the runtime that completes the wait has stopped.
    auto room = m_channel.async_send(boost::system::error_code(), std::move(piece), asio::use_future);
    while (room.wait_for(100ms) != std::future_status::ready) {
        if (m_closed.load()) return false;
    }
    try {
        room.get();
        return !m_closed.load();
    } catch (const boost::system::system_error&) {
        return false;
    }
}

CastStreams::CastStreams(CastProxyLimits limits) : m_limits(limits) {}

CastStreams::~CastStreams() {
    std::unique_ptr<BlockingLane> lane;
    {
        std::lock_guard lock(m_lock);
        // The lane is taken out under the lock but joined without it: jobs still running call
        // `finished`, which needs `m_lock`, and the join would wait for them for ever. The join is
        // also what keeps `this` valid inside the jobs.
        lane = std::move(m_lane);
    }
    if (lane) lane->stop_and_join();
}

size_t CastStreams::running() {
    std::lock_guard lock(m_lock);
    return m_running;
}

void CastStreams::finished() {
    std::lock_guard lock(m_lock);
    --m_running;
}

std::shared_ptr<CastPipe> CastStreams::start(const CastEntry& entry, std::string method, std::string range,
                                             asio::any_io_executor executor) {
    BlockingLane* lane = nullptr;
    {
        std::lock_guard lock(m_lock);
        // The slot is counted under the same lock as the check, so two simultaneous starts cannot
        // both take the last one. A null result means that no slot was free.
        if (m_running >= m_limits.max_streams) return nullptr;
        ++m_running;
        // One thread per slot: a stream never waits behind another.
        if (!m_lane) m_lane = std::make_unique<BlockingLane>(m_limits.max_streams);
        lane = m_lane.get();
    }
    // The head, then the end or a failure: the body itself never goes through the queue.
    auto pipe = std::make_shared<CastPipe>(executor, 4);

    HttpRequest request;
    request.method = std::move(method);
    request.url = cast_upstream_url(entry);
    request.user_agent = std::string(kProviderUserAgent);
    if (!range.empty()) request.headers.emplace_back("Range", std::move(range));
    request.connect_timeout = m_limits.connect_timeout;
    request.total_timeout = std::chrono::milliseconds(0);
    request.low_speed_time = m_limits.stall_time;
    request.low_speed_bytes = 1;
    request.follow_redirects = true;
    request.max_redirects = 10;
    request.max_body_bytes = UINT64_MAX;
    request.cancel = pipe->cancel_flag();
    // Shared by the head callback and the job, which each hold their own copy of the pointer.
    auto head_sent = std::make_shared<bool>(false);
    request.on_head = [pipe, head_sent](const HttpResponse& head) -> Result<void> {
        *head_sent = true;
        if (!pipe->send(CastPiece::head(head.status, head.headers))) return make_error("closed");
        // A refused answer is dropped unread.
        if (cast_head_refusal(head.status, head.headers)) return make_error("refused");
        return {};
    };
    // The device's pace is passed on to the provider: while `write` waits for the sink or for room
    // in the socket, this callback does not return.
    request.on_chunk = [pipe](std::string_view bytes) { return pipe->write(bytes); };

    // `entry` is copied because the job runs after `start` has returned, when the caller's
    // reference may be gone.
    auto job = [this, pipe, head_sent, entry, request = std::move(request)] {
        if (xtream_http_request(request.url, "cast").ok()) {
            HttpResult<HttpResponse> result = http_perform(request);
            if (result.ok()) {
                // Covers a request that succeeded without the head callback having run, so that
                // the reader still gets a head before the end.
                if (!*head_sent) pipe->send(CastPiece::head(result.value.status, result.value.headers));
                pipe->send(CastPiece::end());
            } else if (result.error.kind == HttpFailure::Consumer || result.error.kind == HttpFailure::Cancelled) {
                // Closed, refused or a failed write to the device: the connection is told, it
                // ends the answer.
                pipe->send(CastPiece::failure(result.error.message));
            } else {
                pipe->send(CastPiece::failure(cast_upstream_error(result.error, entry)));
            }
        } else {
            pipe->send(CastPiece::failure("Upstream : adresse du serveur invalide"));
        }
        // Reached on each branch above, after the last piece was queued or dropped by a close;
        // until then the stream keeps its slot.
        finished();
    };
    lane->post(std::move(job));
    return pipe;
}

// The tests run in order: status range, media type, then error status. An answer of 404 whose type
// is not accepted therefore gives 502 with the type's message; only with an accepted type does 404
// stay 404.
std::optional<CastRefusal> cast_head_refusal(long status, const HttpHeaders& headers) {
    if (status < 200 || status > 599)
        return CastRefusal{502, fmt::format("Upstream : statut HTTP invalide ({})", status)};
    const std::string type = first_visible(headers, "Content-Type");
    if (!cast_media_type_accepted(type))
        return CastRefusal{502, fmt::format("Type de média upstream non supporté : {}", type)};
    if (status >= 300) {
        // The device is told 404 and 416 as they are; the rest from 300 up becomes 502, so a 403
        // or a 301 from the provider is reported as 502 with the real number in the text.
        const unsigned kept = status == 404 || status == 416 ? static_cast<unsigned>(status) : 502;
        return CastRefusal{kept, fmt::format("Upstream : le fournisseur a répondu {}", status)};
    }
    return std::nullopt;
}

// The message may quote the address asked for, which carries the credentials, so each secret is
// looked for both as written and percent-encoded: a password "a b" stands in a URL as "a%20b".
std::string cast_upstream_error(const HttpError& error, const CastEntry& entry) {
    std::string chain = xtream_transport_error_chain(error, "***");
    std::string_view server = entry.server;
    while (!server.empty() && server.back() == '/') server.remove_suffix(1);
    // Longest first, so that a part never leaves the rest of a longer secret behind.
    std::vector<std::string> secrets = {cast_upstream_url(entry),
                                        std::string(server),
                                        std::string(host_of(server)),
                                        xtream_percent_encode(entry.username),
                                        xtream_percent_encode(entry.password),
                                        entry.username,
                                        entry.password};
    std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& secret : secrets) replace_all(chain, secret, "***");
    // curl names the port after the host: "Failed to connect to *** port 8080".
    chain = std::regex_replace(chain, std::regex(R"(\*\*\* port [0-9]+)"), "***");
    return "Upstream : " + chain;
}

}  // namespace zx
