#pragma once
// The synchronisation's own HTTP client and its four routes on the account server:
//
//   POST /api/sync/push              {media_state?, favorites?, history?}  -> PushResponse
//   PUT  /api/sync/tv/last-channel   one TvLastChannelDto                  -> TvLastChannelDto
//   PUT  /api/sync/prefs             {blob, updated_at}                    -> PrefsDto
//   GET  /api/sync/pull?cursor=N                                           -> PullResponse
//
// Every request carries the session's access token and the request signature of the account
// client (keyed by the session's install secret), goes to the API origin of the account client's
// rule (ZEPHYRIX_API_URL as https, or http on loopback; else the build's origin), follows no
// redirect, is limited to 20 seconds as a whole and is sent exactly once: the outcome is the
// answer's payload or one `SyncError`, whose short code (`sync_error_code`) is what the pass
// records. No text made here holds a token, a secret or a signature.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "auth/client/api_response.h"
#include "auth/client/auth_client.h"
#include "sync/records.h"
#include "util/http_client.h"
#include "util/json.h"
#include "util/runtime.h"

namespace zx {

// Limit of one request, from the start of connecting until the body has been read.
inline constexpr std::chrono::milliseconds kSyncTimeLimit{20'000};
// Largest answer body read.
inline constexpr uint64_t kSyncAnswerCap = 5'242'880;

inline constexpr std::string_view kSyncPushPath = "/api/sync/push";
inline constexpr std::string_view kSyncLastChannelPath = "/api/sync/tv/last-channel";
inline constexpr std::string_view kSyncPrefsPath = "/api/sync/prefs";
inline constexpr std::string_view kSyncPullPath = "/api/sync/pull";

// "Zephyrix-Desktop-Sync/" and the application version.
std::string sync_user_agent();

// The failure of one request.
struct SyncError {
    enum class Kind { Network, Server, Decode };
    Kind kind = Kind::Network;
    // Network, Decode: the description (never shown or stored). Server: the server's error code,
    // or "http_" and the status.
    std::string text;
    uint16_t status = 0;  // Server only

    static SyncError network(std::string description) { return {Kind::Network, std::move(description), 0}; }
    static SyncError decode(std::string description) { return {Kind::Decode, std::move(description), 0}; }
    static SyncError server(std::string code, uint16_t status) { return {Kind::Server, std::move(code), status}; }
    bool operator==(const SyncError&) const = default;
};

// "network", "decode", or the server's code.
std::string sync_error_code(const SyncError& error);

// A value or a SyncError.
template <typename T>
class [[nodiscard]] SyncResult {
public:
    SyncResult(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
    SyncResult(SyncError error) : m_data(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(m_data); }
    const T& value() const& { return std::get<0>(m_data); }
    T&& value() && { return std::get<0>(std::move(m_data)); }
    T* operator->() { return &value(); }
    T& operator*() & { return value(); }
    const SyncError& error() const { return std::get<1>(m_data); }
    SyncError take_error() { return std::get<1>(std::move(m_data)); }

private:
    std::variant<T, SyncError> m_data;
};

// The envelope of every answer. `ok` is read (a boolean when present) and never consulted.
struct Envelope {
    bool ok = false;
    std::optional<json> data;       // absent and null are the same
    std::optional<ApiError> error;  // absent and null are the same
    // The objects within a member of `data` that gave a key twice, by their path from `data` cut
    // to two steps (a record of a pull page and the array holding it), with the first key given
    // twice there. Only the reader of a pull page takes such a page, by leaving those records out.
    std::map<JsonPath, std::string> data_duplicates;
};

// The envelope of `text`: an object with nothing after it, whose members, `error` and `data`'s
// own members give no key twice (a key twice deeper in `data` is told in `data_duplicates`); the
// error is the reader's description.
Result<Envelope> sync_parse_envelope(std::string_view text);

// The `data` of an answer, with its `data_duplicates`.
struct AnswerData {
    json value;
    std::map<JsonPath, std::string> duplicates;
};

struct PushApplied {
    uint32_t media_state = 0;
    uint32_t favorites = 0;
    uint32_t history = 0;
};

struct PushResponse {
    PushApplied applied;
    int64_t server_cursor = 0;
    int64_t server_time = 0;
};

struct PullResponse {
    int64_t server_cursor = 0;
    int64_t server_time = 0;
    bool has_more = false;
    std::vector<MediaStateDto> media_state;
    std::vector<FavoriteDto> favorites;
    std::optional<TvLastChannelDto> tv_last_channel;
    std::optional<PrefsDto> prefs;
    // Records of the page that do not read as their kind of record: left out, so that one bad
    // record cannot hold back every change after it.
    size_t skipped = 0;
};

Result<PushResponse> read_push_response(const json& data);
// A page whose own members or arrays are not of their kind fails; a record inside it that does
// not read, or that gives a key twice (`duplicates`, as in `Envelope::data_duplicates`), is
// skipped and counted (`skipped`) and the rest of the page is taken. A key given twice anywhere
// else in the page fails it.
Result<PullResponse> read_pull_response(const json& data, const std::map<JsonPath, std::string>& duplicates = {});

struct SyncClientOptions {
    // Its blocking pool performs the transfers.
    Runtime* runtime = nullptr;
    // The origin used when ZEPHYRIX_API_URL is not set.
    std::string builtin_origin{auth_builtin_api_origin()};
    // Null: `http_tls_client_config()`.
    std::shared_ptr<const HttpTlsSettings> tls;
    std::chrono::milliseconds time_limit = kSyncTimeLimit;
    // The value of ZEPHYRIX_API_URL, read at every request; empty: the process environment.
    std::function<std::optional<std::string>()> origin_variable;
};

// The sync HTTP client: settings and a connection pool shared by every sync request, safe for
// concurrent use. The composition owns the one of the process.
class SyncHttpClient {
public:
    explicit SyncHttpClient(SyncClientOptions options);
    SyncHttpClient(const SyncHttpClient&) = delete;
    SyncHttpClient& operator=(const SyncHttpClient&) = delete;

    Runtime& runtime() { return m_account.runtime(); }
    // The account client's settings under the sync limits: the origin rule and the TLS
    // settings are the account client's own.
    AuthHttpClient& account_settings() { return m_account; }

private:
    AuthHttpClient m_account;
};

// The origin in force (no path), under the account client's rule; Network when it is refused
// (nothing is sent then).
SyncResult<std::string> sync_api_url(const SyncHttpClient& client);

// The body of an answer as text: Network when receiving failed, Decode over 5 MiB
// ("response too large") or when it is not UTF-8.
SyncResult<std::string> sync_read_body(const HttpResult<HttpResponse>& answer);

// What a request is sent with: copies of the session's access token and install secret.
struct SyncCredentials {
    std::string access_token;
    std::string install_secret;
};

// The request of one route, complete and signed, before it is sent; Network when the origin is
// refused or the address does not parse.
SyncResult<HttpRequest> sync_build_request(SyncHttpClient& client, const SyncCredentials& credentials,
                                           std::string_view method, std::string_view path, std::string body);

// Sends the request once and judges the answer: 2xx gives `data` (Decode for an invalid envelope,
// "missing data" without `data`); any other status gives Server with the envelope's error code or
// "http_" and the status. A header with CR, LF or NUL is never sent (Network).
Task<SyncResult<AnswerData>> sync_send(SyncHttpClient& client, HttpRequest request);

// The push body: each array only when it is not empty.
std::string sync_push_body(const std::vector<MediaStateDto>& media_state, const std::vector<FavoriteDto>& favorites,
                           const std::vector<HistoryDto>& history);

// The four routes.
Task<SyncResult<PushResponse>> sync_push_request(SyncHttpClient& client, SyncCredentials credentials, std::string body);
Task<SyncResult<TvLastChannelDto>> sync_put_last_channel(SyncHttpClient& client, SyncCredentials credentials,
                                                         TvLastChannelDto channel);
Task<SyncResult<PrefsDto>> sync_put_prefs(SyncHttpClient& client, SyncCredentials credentials, PrefsDto prefs);
Task<SyncResult<PullResponse>> sync_pull_request(SyncHttpClient& client, SyncCredentials credentials, int64_t cursor);

}  // namespace zx
