/*
 * Turns each sync route into one signed HTTP request and its answer into a typed payload or a
 * `SyncError`. The route functions at the end go through `call`, which builds and signs the
 * request, has `sync_send` run it on the blocking pool, and hands the answer's `data` to that
 * route's reader. On the way back the body is checked for size and UTF-8, then parsed as an
 * envelope, then read. Keys given twice travel beside `data`, because a pull page drops only the
 * records at fault while the other routes fail on them. The functions keep no state between
 * requests beyond the client passed in.
 */
#include "sync/client/sync_client.h"

#include <fmt/format.h>

#include <limits>

#include "core/build_info.h"
#include "sync/json_writer.h"
#include "util/utf8.h"

namespace zx {

namespace {

Error invalid_type(const json& v, const char* expected) {
    return make_error(fmt::format("invalid type: {}, expected {}", json_type_description(v), expected));
}

// Reads a whole number into `T` without wrapping; a float such as 1.0 is refused. The signed
// branch tests only the lower bound, so it relies on non-negative integers being held as unsigned.
template <typename T>
Result<T> read_integer(const json& v, const char* name) {
    if (!v.is_number_integer()) return invalid_type(v, name);
    if (v.is_number_unsigned()) {
        // Compared in 64 bits before the cast: for u32, 4294967296 is above 4294967295 and is
        // refused, where the cast alone would give 0.
        if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<T>::max()))
            return make_error(fmt::format("invalid value: integer `{}`, expected {}", v.dump(), name));
        return static_cast<T>(v.get<uint64_t>());
    }
    int64_t n = v.get<int64_t>();
    // For u32 the minimum is 0, so -1 is refused here; for i64 no value can fall below the
    // minimum.
    if (n < static_cast<int64_t>(std::numeric_limits<T>::min()))
        return make_error(fmt::format("invalid value: integer `{}`, expected {}", v.dump(), name));
    return static_cast<T>(n);
}

// The member `key` read by `read` into `out`; a missing member is an error when `required`.
template <typename T, typename Reader>
Result<void> member(const json& object, const char* key, T& out, bool required, Reader read) {
    auto it = object.find(key);
    // An optional member that is missing leaves `out` at the default its caller gave it. A member
    // present as null is not missing: it goes to `read`, which decides.
    if (it == object.end()) {
        if (required) return make_error(fmt::format("missing field `{}`", key));
        return {};
    }
    auto value = read(*it);
    // Each level puts its key in front, so a bad count in a push answer reads as "`applied`:
    // `history`: invalid type: ...".
    if (!value) return make_error(fmt::format("`{}`: {}", key, value.error()));
    out = std::move(value.value());
    return {};
}

auto as_i64 = [](const json& v) { return read_integer<int64_t>(v, "i64"); };
auto as_u32 = [](const json& v) { return read_integer<uint32_t>(v, "u32"); };

// A missing count stays 0. The engine's `settle_sent` compares it with the number sent, so one
// favorite sent and no `favorites` count gives 0 >= 1, false, and that favorite waits for the
// server's copy.
Result<PushApplied> read_applied(const json& v) {
    if (!v.is_object()) return invalid_type(v, "struct PushApplied");
    PushApplied a;
    ZX_TRY_VOID(member(v, "media_state", a.media_state, false, as_u32));
    ZX_TRY_VOID(member(v, "favorites", a.favorites, false, as_u32));
    ZX_TRY_VOID(member(v, "history", a.history, false, as_u32));
    return a;
}

using Duplicates = std::map<JsonPath, std::string>;

// The records of the array `name` of a pull page; one that does not read or that gives a key
// twice is counted in `skipped`.
template <typename Record, typename Reader>
Result<std::vector<Record>> each_record(const json& v, const char* name, const Duplicates& duplicates, size_t& skipped,
                                        Reader read) {
    // Null is refused like any other value that is not an array, and this fails the whole page;
    // only faults inside an element are counted.
    if (!v.is_array()) return invalid_type(v, "a sequence");
    std::vector<Record> out;
    for (size_t i = 0; i < v.size(); ++i) {
        // Paths are cut to two steps, so a key repeated at any depth inside element 2 of
        // `favorites` is found under {"favorites", "2"}. The element is then left out without
        // being read.
        if (duplicates.contains(JsonPath{name, std::to_string(i)})) {
            ++skipped;
            continue;
        }
        auto record = read(v[i]);
        if (record)
            out.push_back(std::move(record.value()));
        else
            ++skipped;
    }
    return out;
}

// Whether some object of the member `name`, the member's own value or one nested in it, gives a
// key twice.
bool repeats_a_key(const Duplicates& duplicates, const std::string& name) {
    // Paths sort step by step with a shorter one before its extensions, so those beginning with
    // `name` lie together from this position on. For "prefs" both {"prefs"} and {"prefs", "blob"}
    // are found by looking at this one entry; if it begins with another name, there is none.
    auto it = duplicates.lower_bound(JsonPath{name});
    return it != duplicates.end() && !it->first.empty() && it->first[0] == name;
}

// The one record of a pull page's member `name`, absent when null; one that does not read or
// that gives a key twice is counted.
template <typename Record, typename Reader>
Result<std::optional<Record>> one_record(const json& v, const char* name, const Duplicates& duplicates, size_t& skipped,
                                         Reader read) {
    if (v.is_null()) return std::optional<Record>();
    if (repeats_a_key(duplicates, name)) {
        // The result is a success without a record, so `member` does not fail the page and the
        // merge leaves the stored record alone.
        ++skipped;
        return std::optional<Record>();
    }
    auto record = read(v);
    if (!record) {
        ++skipped;
        return std::optional<Record>();
    }
    return std::optional<Record>(std::move(record.value()));
}

// The length 3 is given explicitly because a view made from the literal alone would end before the
// NUL, and NUL would no longer be searched for.
bool bad_header_text(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos; }

}  // namespace

std::string sync_user_agent() { return std::string("Zephyrix-Desktop-Sync/") + kAppVersion; }

std::string sync_error_code(const SyncError& error) {
    switch (error.kind) {
    case SyncError::Kind::Network:
        return "network";
    case SyncError::Kind::Decode:
        return "decode";
    case SyncError::Kind::Server:
        // Only a server error's text leaves this function; the descriptions of the other two kinds
        // are replaced by their fixed word.
        break;
    }
    return error.text;
}

Result<Envelope> sync_parse_envelope(std::string_view text) {
    // Located down to a record of a pull page: the envelope, `data` and a record's array.
    auto parsed = ZX_TRY(parse_json_strict(text, 3));
    Envelope out;
    for (auto& [path, key] : parsed.duplicated_at) {
        // `path` leads to the object that repeats the key. A repeat in the root has an empty path
        // and one among `data`'s own members has {"data"}, so both fail, as does anything under
        // `error`. {"data", "favorites", "2"} passes.
        if (path.size() < 2 || path[0] != "data") return make_error(fmt::format("duplicate field `{}`", key));
        // The leading "data" step is dropped, so the readers look up {"favorites", "2"} relative
        // to the value they are given.
        out.data_duplicates.emplace(JsonPath(path.begin() + 1, path.end()), std::move(key));
    }
    const json& root = parsed.value;
    if (!root.is_object()) return invalid_type(root, "struct Envelope");
    if (auto it = root.find("ok"); it != root.end()) {
        // Null counts as a wrong type here, unlike for `data` and `error`, where it means absent.
        if (!it->is_boolean()) return make_error("`ok`: " + invalid_type(*it, "a boolean").message);
        out.ok = it->get<bool>();
    }
    if (auto it = root.find("data"); it != root.end() && !it->is_null()) out.data = *it;
    if (auto it = root.find("error"); it != root.end() && !it->is_null()) {
        if (!it->is_object()) return make_error("`error`: " + invalid_type(*it, "struct ApiError").message);
        ApiError error;
        // An error object without a `code` fails the whole envelope; for a status outside 2xx
        // `sync_send` then falls back to the status code.
        error.code = ZX_TRY(json_required_string(*it, "code"));
        error.detail = ZX_TRY(json_optional_string(*it, "detail"));
        out.error = std::move(error);
    }
    return out;
}

Result<PushResponse> read_push_response(const json& data) {
    if (!data.is_object()) return invalid_type(data, "struct PushResponse");
    PushResponse r;
    // The object itself must be there, but an empty one is accepted and reads as three zero
    // counts.
    ZX_TRY_VOID(member(data, "applied", r.applied, true, read_applied));
    ZX_TRY_VOID(member(data, "server_cursor", r.server_cursor, true, as_i64));
    ZX_TRY_VOID(member(data, "server_time", r.server_time, true, as_i64));
    return r;
}

Result<PullResponse> read_pull_response(const json& data, const Duplicates& duplicates) {
    if (!data.is_object()) return invalid_type(data, "struct PullResponse");
    // A key twice is only a record's own fault inside a record; anywhere else the page is wrong.
    for (const auto& [path, key] : duplicates) {
        // In the two arrays a record is exactly two steps deep, name and index; a path of
        // {"favorites"} alone means the member is an object instead of an array. The two single
        // records are the member itself, so a path of either length lies inside them.
        const bool in_record = !path.empty() && (path[0] == "media_state" || path[0] == "favorites"
                                                     ? path.size() == 2
                                                     : path[0] == "tv_last_channel" || path[0] == "prefs");
        if (!in_record) return make_error(fmt::format("duplicate field `{}`", key));
    }
    PullResponse r;
    // Required, because the engine stores this value as the position of its next pull.
    ZX_TRY_VOID(member(data, "server_cursor", r.server_cursor, true, as_i64));
    ZX_TRY_VOID(member(data, "server_time", r.server_time, true, as_i64));
    // Left out, it stays false, which ends the engine's paging after this page.
    ZX_TRY_VOID(member(data, "has_more", r.has_more, false, [](const json& v) -> Result<bool> {
        if (!v.is_boolean()) return invalid_type(v, "a boolean");
        return v.get<bool>();
    }));
    // Each record on its own: one that does not read or gives a key twice is counted and left out.
    ZX_TRY_VOID(member(data, "media_state", r.media_state, false, [&](const json& v) {
        // `r.skipped` is passed by reference and adds up over all four kinds of record.
        return each_record<MediaStateDto>(v, "media_state", duplicates, r.skipped,
                                          [](const json& item) { return read_media_state(item); });
    }));
    ZX_TRY_VOID(member(data, "favorites", r.favorites, false, [&](const json& v) {
        return each_record<FavoriteDto>(v, "favorites", duplicates, r.skipped,
                                        [](const json& item) { return read_favorite(item); });
    }));
    ZX_TRY_VOID(member(data, "tv_last_channel", r.tv_last_channel, false, [&](const json& v) {
        return one_record<TvLastChannelDto>(v, "tv_last_channel", duplicates, r.skipped,
                                            [](const json& item) { return read_last_channel(item); });
    }));
    ZX_TRY_VOID(member(data, "prefs", r.prefs, false, [&](const json& v) {
        return one_record<PrefsDto>(v, "prefs", duplicates, r.skipped,
                                    [](const json& item) { return read_prefs(item); });
    }));
    return r;
}

SyncHttpClient::SyncHttpClient(SyncClientOptions options)
    : m_account([&options] {
          AuthClientOptions o;
          o.runtime = options.runtime;
          o.builtin_origin = std::move(options.builtin_origin);
          o.tls = std::move(options.tls);
          o.time_limit = options.time_limit;
          o.origin_variable = std::move(options.origin_variable);
          return o;
      }()) {}

SyncResult<std::string> sync_api_url(const SyncHttpClient& client) {
    // The cast is needed because `account_settings` exists only as a non-const member.
    auto origin = auth_api_origin(const_cast<SyncHttpClient&>(client).account_settings());
    if (!origin) return SyncError::network(origin.error().text);
    return std::move(origin).value();
}

SyncResult<std::string> sync_read_body(const HttpResult<HttpResponse>& answer) {
    if (!answer.ok()) {
        // Too large is a Decode failure whether the transfer stopped for it or the check below
        // finds it, so both give the same code.
        if (answer.error.kind == HttpFailure::TooLarge) return SyncError::decode("response too large");
        return SyncError::network(answer.error.chain());
    }
    // A body of exactly 5,242,880 bytes is accepted; one byte more is refused.
    if (answer.value.body.size() > kSyncAnswerCap) return SyncError::decode("response too large");
    // Tests whether a position was found, not its value, so a bad byte at index 0 counts too.
    if (auto bad = utf8_first_invalid(answer.value.body))
        return SyncError::decode(fmt::format("invalid utf-8 sequence at byte index {}", *bad));
    return answer.value.body;
}

SyncResult<HttpRequest> sync_build_request(SyncHttpClient& client, const SyncCredentials& credentials,
                                           std::string_view method, std::string_view path, std::string body) {
    // `path` includes the query, as in "/api/sync/pull?cursor=12", and the same string is signed
    // below, so the address and the signature agree.
    auto built = auth_request(client.account_settings(), method, path);
    if (!built) return SyncError::network(built.error().text);
    HttpRequest request = std::move(built).value();
    auth_set_bearer(request, credentials.access_token);
    if (method != "GET") request.headers.emplace_back("Content-Type", "application/json");
    // Sent as the "User-Agent" header.
    request.user_agent = sync_user_agent();
    request.body = std::move(body);
    // A copy, because the call below moves the request away while it also needs the body; a
    // reference to `request.body` could then see an emptied string.
    const std::string signed_body = request.body;
    // Signing comes last: a method, path or body changed afterwards would no longer match what was
    // signed.
    return auth_sign_request(std::move(request), credentials.install_secret, method, path, signed_body);
}

Task<SyncResult<AnswerData>> sync_send(SyncHttpClient& client, HttpRequest request) {
    // A CR or LF would end the header line and let the rest pass as another header. The error
    // names the header but not its value, which may be a credential.
    for (const auto& [name, value] : request.headers)
        if (bad_header_text(name) || bad_header_text(value))
            co_return SyncError::network(fmt::format("invalid header value for {}", name));
    if (bad_header_text(request.url) || bad_header_text(request.user_agent))
        co_return SyncError::network("invalid request");
    // Capturing by reference works because `request` lives in this coroutine's frame, which stays
    // suspended until the job is done.
    auto job = [&request] { return http_perform(request); };
    HttpResult<HttpResponse> answer = co_await client.runtime().run_blocking(std::move(job));
    const long status = answer.value.status;
    // A failure that came with a status goes on to `sync_read_body`, which tells too large from
    // other failures.
    if (!answer.ok() && status == 0) co_return SyncError::network(answer.error.chain());
    auto text = sync_read_body(answer);
    // The body is judged before the status, so a 401 whose body cannot be read comes back as
    // Network or Decode, and the engine does not renew the login for it.
    if (!text) co_return text.take_error();
    if (status >= 200 && status <= 299) {
        auto envelope = sync_parse_envelope(*text);
        if (!envelope) co_return SyncError::decode(envelope.error());
        if (!envelope->data) co_return SyncError::decode("missing data");
        co_return AnswerData{std::move(*envelope->data), std::move(envelope->data_duplicates)};
    }
    // A body that is no envelope is not an error of its own here: a 502 with an HTML page becomes
    // "http_502". Redirects are not followed, so a 302 ends here as well.
    auto envelope = sync_parse_envelope(*text);
    // The number is kept beside the code because the engine's `with_renewal` recognises an expired
    // login by status 401.
    const auto code = static_cast<uint16_t>(status);
    if (envelope && envelope->error) co_return SyncError::server(envelope->error->code, code);
    co_return SyncError::server(fmt::format("http_{}", status), code);
}

std::string sync_push_body(const std::vector<MediaStateDto>& media_state, const std::vector<FavoriteDto>& favorites,
                           const std::vector<HistoryDto>& history) {
    JsonWriter w(JsonWriter::Style::compact);
    // Generic over the record type, so one lambda serves the three lists, each through its own
    // `write_record`. With all three empty the body is "{}"; the engine's push returns before that
    // case.
    auto list = [&w](const char* key, const auto& records) {
        if (records.empty()) return;
        w.key(key);
        w.begin_array();
        for (const auto& r : records) write_record(w, r);
        w.end_array();
    };
    w.begin_object();
    list("media_state", media_state);
    list("favorites", favorites);
    list("history", history);
    w.end_object();
    return w.take();
}

namespace {

// A reader of an answer that holds no record to leave out: a key given twice anywhere fails it.
template <typename Reader>
auto whole(Reader read) {
    // The return type is spelled out as the reader's own result, so that the `make_error` branch
    // and the read give the same type.
    return [read](const AnswerData& data) -> decltype(read(data.value)) {
        if (!data.duplicates.empty())
            return make_error(fmt::format("duplicate field `{}`", data.duplicates.begin()->second));
        return read(data.value);
    };
}

// One route: build, send, read the payload with `read`.
template <typename T, typename Reader>
Task<SyncResult<T>> call(SyncHttpClient& client, const SyncCredentials& credentials, std::string_view method,
                         std::string path, std::string body, Reader read) {
    auto request = sync_build_request(client, credentials, method, path, std::move(body));
    if (!request) co_return request.take_error();
    auto data = co_await sync_send(client, std::move(request).value());
    if (!data) co_return data.take_error();
    auto payload = read(*data);
    // A payload that arrived but does not fit the route's type is reported as Decode, like a bad
    // envelope.
    if (!payload) co_return SyncError::decode(payload.error());
    co_return std::move(payload).value();
}

}  // namespace

// Credentials and body are taken by value, so this coroutine's frame keeps them alive while
// `call`, which refers to the credentials, is suspended. The client is only referred to and must
// outlive the task.
Task<SyncResult<PushResponse>> sync_push_request(SyncHttpClient& client, SyncCredentials credentials,
                                                 std::string body) {
    co_return co_await call<PushResponse>(client, credentials, "POST", std::string(kSyncPushPath), std::move(body),
                                          whole(read_push_response));
}

Task<SyncResult<TvLastChannelDto>> sync_put_last_channel(SyncHttpClient& client, SyncCredentials credentials,
                                                         TvLastChannelDto channel) {
    // The answer is the record the server keeps, which may differ from the one sent; the engine
    // compares the two before it marks its copy clean.
    co_return co_await call<TvLastChannelDto>(client, credentials, "PUT", std::string(kSyncLastChannelPath),
                                              last_channel_to_json(channel),
                                              whole([](const json& v) { return read_last_channel(v); }));
}

Task<SyncResult<PrefsDto>> sync_put_prefs(SyncHttpClient& client, SyncCredentials credentials, PrefsDto prefs) {
    JsonWriter w(JsonWriter::Style::compact);
    write_record(w, prefs);
    co_return co_await call<PrefsDto>(client, credentials, "PUT", std::string(kSyncPrefsPath), w.take(),
                                      whole([](const json& v) { return read_prefs(v); }));
}

Task<SyncResult<PullResponse>> sync_pull_request(SyncHttpClient& client, SyncCredentials credentials, int64_t cursor) {
    // The reader is not wrapped in `whole`, since a pull page may repeat keys inside its records
    // and needs the duplicates to tell which ones to leave out.
    co_return co_await call<PullResponse>(
        client, credentials, "GET", fmt::format("{}?cursor={}", kSyncPullPath, cursor), std::string(),
        [](const AnswerData& data) { return read_pull_response(data.value, data.duplicates); });
}

}  // namespace zx
