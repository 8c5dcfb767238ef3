#pragma once
// The program's HTTP client over libcurl: http and https only (redirects included), a body cap
// on every read, and errors that keep curl's code and the system error so that callers can
// explain a failure (refused, name not found, time-out) to the user.
//
// `http_perform` blocks: call it from the runtime's blocking pool (`Runtime::run_blocking`).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace zx {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse;

// Who a TLS connection trusts and how old a protocol it accepts. A request that names settings
// trusts the given roots alone: neither the system's bundle nor its folder of certificates, nor
// what `SSL_CERT_FILE` or `SSL_CERT_DIR` name, is read.
struct HttpTlsSettings {
    // The trust anchors, PEM certificates one after the other.
    std::string roots_pem;
    // The oldest protocol accepted: 12 for TLS 1.2, 13 for TLS 1.3.
    int min_version = 12;
};

// Connections kept open between the requests that name the same pool, with their name look-ups
// and TLS sessions: a request to a host reuses an idle connection to it instead of opening a new
// one. At most `max_idle` idle connections are kept (libcurl bounds the shared cache as a whole,
// the oldest idle connection closing first). Requests may use one pool from several threads at
// once; the pool must outlive them.
class HttpConnectionPool {
public:
    explicit HttpConnectionPool(long max_idle);
    ~HttpConnectionPool();
    HttpConnectionPool(const HttpConnectionPool&) = delete;
    HttpConnectionPool& operator=(const HttpConnectionPool&) = delete;

    struct Impl;
    Impl& impl() { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::string body;
    std::string user_agent;
    std::chrono::milliseconds connect_timeout{10'000};
    // Whole transfer; 0 means no limit (long downloads use `low_speed_*` instead).
    std::chrono::milliseconds total_timeout{30'000};
    // Abort when fewer than `low_speed_bytes` per second arrive for `low_speed_time`.
    std::chrono::seconds low_speed_time{0};
    long low_speed_bytes = 1;
    bool follow_redirects = true;
    long max_redirects = 10;
    // Ask for and decode gzip or deflate.
    bool accept_compressed = false;
    // Body cap: past it the transfer stops with "Réponse trop volumineuse (> N octets) — abandon".
    uint64_t max_body_bytes = 100ull * 1024 * 1024;
    // When set, the body is handed over chunk by chunk instead of being kept; an error stops
    // the transfer and becomes the result's error.
    std::function<Result<void>(std::string_view)> on_chunk;
    // Called once with the status and headers of the final response, before its first body
    // chunk (never for an empty body); an error stops the transfer and becomes the result's error.
    std::function<Result<void>(const HttpResponse& head)> on_head;
    // Called with bytes received so far and the announced total (0 when unknown).
    std::function<void(uint64_t, uint64_t)> on_progress;
    // Set to true from another thread to stop the transfer ("Téléchargement annulé").
    const std::atomic<bool>* cancel = nullptr;
    // Connections to reuse; without a pool every request opens its own.
    HttpConnectionPool* pool = nullptr;
    // Trust anchors and protocol floor of https requests; without them libcurl's defaults hold.
    std::shared_ptr<const HttpTlsSettings> tls;
};

struct HttpResponse {
    long status = 0;
    HttpHeaders headers;  // of the last response when redirects were followed
    std::string body;     // empty when `on_chunk` took it
    std::string effective_url;
    std::string header(std::string_view name) const;  // case-insensitive, "" when absent
};

enum class HttpFailure { Transport, TooLarge, Consumer, Cancelled };

struct HttpError {
    HttpFailure kind = HttpFailure::Transport;
    int curl_code = 0;    // CURLcode
    int os_errno = 0;     // the system error behind a transport failure, when curl knows it
    std::string message;  // curl's detail, or the program's own text for the other kinds
    // Whether the request had been written to the connection when the transfer failed: a request
    // that may have reached the server is not always safe to send again.
    bool request_sent = false;
    // One line for diagnostics: the curl text, the detail and the system error.
    std::string chain() const;
    bool is_timeout() const;
    bool is_refused() const;
    bool is_name_resolution() const;
    // The connection was never made: the name did not resolve, the connection or its TLS
    // handshake failed (an untrusted certificate included).
    bool is_connect_failure() const;
};

template <typename T>
struct HttpResult {
    bool ok() const { return error.message.empty() && error.curl_code == 0; }
    T value{};
    HttpError error;
};

// Performs the request. A non-2xx status is not an error here: callers look at `status`.
HttpResult<HttpResponse> http_perform(const HttpRequest& request);

// Accumulates a body under a cap, as the body readers of the program do.
class CappedBody {
public:
    explicit CappedBody(uint64_t max_bytes) : m_max(max_bytes) {}
    // Fails with the size message once the total passes the cap; the chunk is dropped.
    Result<void> append(std::string_view chunk);
    std::string& data() { return m_data; }
    uint64_t total() const { return m_total; }

private:
    uint64_t m_max;
    uint64_t m_total = 0;
    std::string m_data;
};

std::string body_too_large_message(uint64_t max_bytes);

// The body as text: "Réponse non-UTF8 : ..." naming the byte index of the first invalid
// sequence when it is not valid UTF-8.
Result<std::string> util_body_text(std::string body);

// Performs `request` with `max_bytes` as its cap and gives the body as text, with the messages
// of the shared body reader: size, UTF-8 and "Erreur réseau : ...".
Result<std::string> util_read_body_capped(HttpRequest request, uint64_t max_bytes, long* status = nullptr);

// The body of a performed request as text, with the messages of `util_read_body_capped`.
Result<std::string> util_body_of(HttpResult<HttpResponse> result);

}  // namespace zx
