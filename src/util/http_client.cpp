/*
 * Runs one blocking HTTP request on a fresh libcurl easy handle and turns its outcome into a
 * response or an error. libcurl calls back into a `Transfer` on the stack: header lines fill the
 * response, body bytes go to the consumer or the kept body, and progress calls look for
 * cancellation. A callback that ends the transfer first records why in `stop`, which
 * `http_perform` prefers over curl's own code. A pool lends its share object to the handle, so
 * connections can outlive a single request. The helpers at the end turn a result into checked
 * UTF-8 text or one message.
 */
#include "util/http_client.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include "util/utf8.h"

namespace zx {

namespace {

void global_init_once() {
    static std::once_flag once;
    // Other threads wait here until the first one has finished the set-up, so none creates a
    // handle before it.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// State of one `http_perform` call, reached by the callbacks through their user pointer. It
// borrows the request and the response, which must both outlive the transfer.
struct Transfer {
    const HttpRequest* request;
    HttpResponse* response;
    std::unique_ptr<CappedBody> body;
    HttpError stop;  // set when the program itself stopped the transfer
    uint64_t received = 0;
    CURL* handle = nullptr;
    bool head_seen = false;
};

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter: `tolower` is undefined for negative values, which a plain char
               // above 127 may hold.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A body whose length is announced is received into storage of that size from the start:
// growing it by doubling would copy it over and over and, for a large answer, briefly hold
// close to twice its size. The announcement is trusted up to the cap only.
void reserve_announced_length(Transfer* t) {
    if (t->request->on_chunk) return;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK) return;
    // The length stays at -1 when the server announced none. Beyond the cap nothing is reserved,
    // and `on_write` stops the transfer once too many bytes have really come.
    if (announced <= 0 || static_cast<uint64_t>(announced) > t->request->max_body_bytes) return;
    t->body->data().reserve(static_cast<size_t>(announced));
}

// Takes each piece of the body, after content decoding when that was asked for. Returning
// CURL_WRITEFUNC_ERROR makes curl fail the transfer, so `stop` is filled in first to keep the real
// reason.
size_t on_write(char* ptr, size_t size, size_t nmemb, void* userdata) {
    auto* t = static_cast<Transfer*>(userdata);
    size_t n = size * nmemb;
    std::string_view chunk(ptr, n);
    t->received += n;
    if (t->request->cancel && t->request->cancel->load()) {
        t->stop = HttpError{HttpFailure::Cancelled, 0, 0, "Téléchargement annulé"};
        return CURL_WRITEFUNC_ERROR;
    }
    // Checked before the chunk is used: with a cap of 10 and 8 bytes received, a chunk of 3 makes
    // 11 and none of it is passed on. Exactly 10 is accepted.
    if (t->received > t->request->max_body_bytes) {
        t->stop = HttpError{HttpFailure::TooLarge, 0, 0, body_too_large_message(t->request->max_body_bytes)};
        return CURL_WRITEFUNC_ERROR;
    }
    if (!t->head_seen) {
        t->head_seen = true;
        reserve_announced_length(t);
        if (t->request->on_head) {
            // `http_perform` fills in the status only after the transfer, so it is fetched early
            // here for `on_head` to see. The headers are already in place through `on_header`.
            curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &t->response->status);
            if (auto r = t->request->on_head(*t->response); !r) {
                t->stop = HttpError{HttpFailure::Consumer, 0, 0, r.error()};
                return CURL_WRITEFUNC_ERROR;
            }
        }
    }
    if (t->request->on_chunk) {
        auto r = t->request->on_chunk(chunk);
        if (!r) {
            t->stop = HttpError{HttpFailure::Consumer, 0, 0, r.error()};
            return CURL_WRITEFUNC_ERROR;
        }
    } else {
        // Goes around `CappedBody::append`, since `received` has already been held against the
        // same cap. The body's own `total` therefore stays 0 here.
        t->body->data().append(chunk);
    }
    return n;
}

// Receives one header line per call, status line and closing blank line included. It must return
// the full size, or curl takes it as a failure.
size_t on_header(char* buffer, size_t size, size_t nitems, void* userdata) {
    auto* t = static_cast<Transfer*>(userdata);
    size_t n = size * nitems;
    std::string_view line(buffer, n);
    if (line.starts_with("HTTP/")) {
        t->response->headers.clear();  // a new response (after a redirect or a 100 Continue)
        return n;
    }
    auto colon = line.find(':');
    // The blank line that ends the headers has no colon and is skipped here.
    if (colon == std::string_view::npos) return n;
    auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
        return s;
    };
    t->response->headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                      std::string(trim(line.substr(colon + 1))));
    return n;
}

// curl also calls this while no data arrives, so a stalled transfer can still be cancelled, which
// `on_write` alone could not do. A non-zero return aborts the transfer.
int on_progress(void* userdata, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(userdata);
    if (t->request->cancel && t->request->cancel->load()) {
        t->stop = HttpError{HttpFailure::Cancelled, 0, 0, "Téléchargement annulé"};
        return 1;
    }
    if (t->request->on_progress)
        t->request->on_progress(static_cast<uint64_t>(dlnow), static_cast<uint64_t>(std::max<curl_off_t>(dltotal, 0)));
    return 0;
}

// libcurl opens its connections with socket(2) and no close-on-exec: a child started meanwhile
// (a web process for a new window) would keep the provider's connection open after the program
// dropped it, and a provider allowing one connection per account would refuse the next play.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    // On failure socket(2) gives -1, which is also curl's value for a bad socket.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

// The libcurl share object and one lock per kind of data it shares, as libcurl asks of a share
// used from several threads.
struct HttpConnectionPool::Impl {
    CURLSH* share = nullptr;
    long max_idle = 0;
    std::mutex locks[CURL_LOCK_DATA_LAST];

    // The access kind is ignored: readers and writers alike take the one mutex of that kind of
    // data.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Impl*>(self)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Impl*>(self)->locks[data].unlock(); }
};

HttpConnectionPool::HttpConnectionPool(long max_idle) : m_impl(std::make_unique<Impl>()) {
    global_init_once();
    m_impl->max_idle = max_idle;
    m_impl->share = curl_share_init();
    if (!m_impl->share) return;  // requests then open their own connections
    curl_share_setopt(m_impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(m_impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    // The callbacks get the address of the heap-allocated `Impl`, which stays the same for the
    // pool's whole life.
    curl_share_setopt(m_impl->share, CURLSHOPT_USERDATA, m_impl.get());
    for (curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
        curl_share_setopt(m_impl->share, CURLSHOPT_SHARE, data);
}

HttpConnectionPool::~HttpConnectionPool() {
    // Runs before `m_impl` is destroyed, so the mutexes still exist if the cleanup calls the lock
    // functions. curl refuses to free a share that a handle still uses, hence the rule that the
    // pool outlives its requests.
    if (m_impl->share) curl_share_cleanup(m_impl->share);
}

std::string HttpResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return {};
}

std::string HttpError::chain() const {
    // No curl code means the program stopped the transfer itself, and its message already says
    // everything.
    if (curl_code == 0) return message;
    std::string out = curl_easy_strerror(static_cast<CURLcode>(curl_code));
    // When curl had no detail, `http_perform` stored the generic text as the message; the
    // comparison keeps it from appearing twice.
    if (!message.empty() && message != out) out += ": " + message;
    if (os_errno != 0) out += fmt::format(" ({}, os error {})", std::system_category().message(os_errno), os_errno);
    return out;
}

// Covers curl's own limits, the low-speed one included, as well as a time-out reported by the
// system.
bool HttpError::is_timeout() const { return curl_code == CURLE_OPERATION_TIMEDOUT || os_errno == ETIMEDOUT; }
// Both parts are needed, as curl gives the same code for other failed connections, such as an
// unreachable host.
bool HttpError::is_refused() const { return curl_code == CURLE_COULDNT_CONNECT && os_errno == ECONNREFUSED; }
bool HttpError::is_name_resolution() const {
    return curl_code == CURLE_COULDNT_RESOLVE_HOST || curl_code == CURLE_COULDNT_RESOLVE_PROXY;
}

bool HttpError::is_connect_failure() const {
    if (kind != HttpFailure::Transport) return false;
    switch (curl_code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
        return true;
    default:
        return false;
    }
}

std::string body_too_large_message(uint64_t max_bytes) {
    return fmt::format("Réponse trop volumineuse (> {} octets) — abandon", max_bytes);
}

Result<void> CappedBody::append(std::string_view chunk) {
    uint64_t next = m_total + chunk.size();
    // An unsigned sum that wraps comes out smaller than before; pinning it to the maximum keeps a
    // huge total from passing as a small one.
    if (next < m_total) next = UINT64_MAX;  // saturate
    // The total counts dropped chunks too, so once over the cap each later append fails as well.
    m_total = next;
    if (m_total > m_max) return make_error(body_too_large_message(m_max));
    m_data.append(chunk);
    return {};
}

Result<std::string> util_body_text(std::string body) {
    if (auto bad = utf8_first_invalid(body))
        return make_error(fmt::format("Réponse non-UTF8 : invalid utf-8 sequence at byte index {}", *bad));
    return body;
}

HttpResult<HttpResponse> http_perform(const HttpRequest& request) {
    global_init_once();
    HttpResult<HttpResponse> out;
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        out.error = HttpError{HttpFailure::Transport, CURLE_FAILED_INIT, 0, "curl_easy_init"};
        return out;
    }
    CURL* c = curl.get();
    Transfer t{&request, &out.value, std::make_unique<CappedBody>(request.max_body_bytes), {}, 0};
    t.handle = c;
    // curl writes its detailed error here during the transfer, so the buffer has to live as long
    // as the handle uses it.
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for time-outs, which would be unsafe in a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    if (request.low_speed_time.count() > 0) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
    }
    if (!request.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
    // curl then hands decoded bytes to `on_write`, so the cap bounds the unpacked size and not the
    // smaller size on the wire.
    if (request.accept_compressed) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    // Progress calls are off by default; without this `on_progress` would not run.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    if (request.tls) {
        // The given roots alone: the compiled-in bundle path and folder of libcurl are cleared.
        curl_blob roots{const_cast<char*>(request.tls->roots_pem.data()), request.tls->roots_pem.size(),
                        CURL_BLOB_COPY};
        curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &roots);
        curl_easy_setopt(c, CURLOPT_CAINFO, static_cast<char*>(nullptr));
        curl_easy_setopt(c, CURLOPT_CAPATH, static_cast<char*>(nullptr));
        curl_easy_setopt(c, CURLOPT_SSLVERSION,
                         request.tls->min_version >= 13 ? CURL_SSLVERSION_TLSv1_3 : CURL_SSLVERSION_TLSv1_2);
    }
    if (request.pool && request.pool->impl().share) {
        curl_easy_setopt(c, CURLOPT_SHARE, request.pool->impl().share);
        curl_easy_setopt(c, CURLOPT_MAXCONNECTS, request.pool->impl().max_idle);
    }

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    curl_slist* list = nullptr;
    for (const auto& [k, v] : request.headers) list = curl_slist_append(list, (k + ": " + v).c_str());
    // curl does not copy the list, so `headers` owns it until after the transfer.
    headers.reset(list);
    if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

    if (request.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        // The POST fields below already make this a POST; other methods, such as PUT, only replace
        // the verb and still send the body.
        if (request.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // curl keeps this pointer without copying, which works because the caller's request
        // outlives the call. The explicit size lets the body hold zero bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    CURLcode rc = curl_easy_perform(c);
    // Read even after a failure, so a caller can still see the status of an answer that was cut
    // short; it stays 0 when none came.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.value.status);
    char* eff = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) out.value.effective_url = eff;

    // Looked at before `rc`, which would only say that a callback stopped the transfer.
    if (!t.stop.message.empty()) {
        out.error = t.stop;
        return out;
    }
    if (rc != CURLE_OK) {
        long os_err = 0;
        curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_err);
        out.error = HttpError{HttpFailure::Transport, rc, static_cast<int>(os_err),
                              errbuf[0] ? errbuf : curl_easy_strerror(rc)};
        long sent = 0;
        // A size above 0 means that a request went out. After a followed redirect the earlier
        // request counts too.
        out.error.request_sent = curl_easy_getinfo(c, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent > 0;
        return out;
    }
    if (!request.on_chunk) out.value.body = std::move(t.body->data());
    return out;
}

// The request is taken by value so that its cap can be replaced without touching the caller's
// copy. `status` is written on failure too, and may be null.
Result<std::string> util_read_body_capped(HttpRequest request, uint64_t max_bytes, long* status) {
    request.max_body_bytes = max_bytes;
    auto r = http_perform(request);
    if (status) *status = r.value.status;
    return util_body_of(std::move(r));
}

Result<std::string> util_body_of(HttpResult<HttpResponse> r) {
    if (!r.ok()) {
        // Only transport failures get the network prefix; the other kinds carry a message that is
        // already fit to show.
        if (r.error.kind == HttpFailure::Transport) return make_error("Erreur réseau : " + r.error.chain());
        return make_error(r.error.message);
    }
    return util_body_text(std::move(r.value.body));
}

}  // namespace zx
