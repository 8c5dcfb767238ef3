/*
 * Checks a provider account by sending it a series of requests and gathering what works and what
 * fails in one result. The login comes first, and the rest runs only if it is accepted: playlist,
 * guide, three category lists and the public address in parallel, then one film and one series
 * looked up through the first category found in the lists. Requests go through Run::send, which
 * sets the body cap, shares one connection pool and separates requests that got no answer from
 * answers with a bad status or body. A failed check becomes text in its own error field and does
 * not stop the others.
 */
#include "xtream/diagnostics.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <future>

#include "util/utf8.h"

namespace zx {

namespace {

constexpr size_t kExcerptChars = 200;

// One request of the run and what came back of it.
struct Exchange {
    HttpResult<HttpResponse> result;
    std::optional<std::string> send_error;  // the request never got an answer
    // Stays 0 when the address was refused and nothing was sent.
    long status = 0;
    bool status_ok() const { return status >= 200 && status <= 299; }
};

// Shared by the parallel checks of one run. It holds references, so the credentials and options
// must outlive it.
struct Run {
    const XtreamCredentials& creds;
    const DiagnosticsOptions& options;
    HttpConnectionPool pool{8};

    std::string base() const {
        // Callers append "/get.php" and the like, so trailing slashes are cut to avoid a double
        // one.
        std::string_view server = creds.server;
        while (!server.empty() && server.back() == '/') server.remove_suffix(1);
        return std::string(server);
    }
    std::string login_query() const {
        // Encoding keeps characters such as & or = in a password from splitting the query.
        return fmt::format("username={}&password={}", xtream_percent_encode(creds.username),
                           xtream_percent_encode(creds.password));
    }
    std::string api() const { return xtream_player_api_url(creds); }

    // Sends one GET with the body cap; `tune` may add the body handlers.
    Exchange send(const std::string& url, uint64_t cap, const std::function<void(HttpRequest&)>& tune = {}) {
        Exchange ex;
        auto request = xtream_http_request(url, "Network", options.call);
        if (!request) {
            // The address itself is refused: the wording of the request builder.
            std::string text = request.error();
            // Brings the builder's prefix to the form diagnostics_redact uses, which is also the
            // one send_failure_text strips.
            if (text.starts_with("Network : ")) text.replace(0, 10, "Network: ");
            ex.send_error = std::move(text);
            return ex;
        }
        request->max_body_bytes = cap;
        request->pool = &pool;
        // Runs after the cap and pool are set, so that `tune` sees them and has the last word.
        if (tune) tune(*request);
        // A transport given in the options takes the place of the real HTTP call.
        ex.result = options.call.transport ? options.call.transport(*request) : http_perform(*request);
        ex.status = ex.result.value.status;
        const bool ok = ex.result.ok();
        // A failure after the head arrived, such as a body over its cap, is not a send error: the
        // callers still judge the status. A failed exchange that ended on a 3xx status does count
        // as one.
        const bool head_arrived = ex.status != 0 && !(ex.status >= 300 && ex.status < 400 && !ok);
        if (!ok && !head_arrived) ex.send_error = diagnostics_redact(ex.result.error, url);
        return ex;
    }

    // The body of an answer read under its cap, as text; a failed read gives the reader's words.
    static Result<std::string> body_text(Exchange& ex) { return read_body(ex); }
    // The same, a failed read counting as an empty body.
    static std::string body_or_empty(Exchange& ex) {
        // The empty text then fails to parse, so callers report an unreadable body through their
        // usual parse error.
        auto text = read_body(ex);
        return text ? std::move(*text) : std::string();
    }
    static Result<std::string> read_body(Exchange& ex) {
        if (!ex.result.ok()) {
            const auto& e = ex.result.error;
            // The chain of a transport error can carry the request address, which holds the
            // username and password, hence the masking.
            if (e.kind == HttpFailure::Transport)
                return make_error("Erreur réseau : " + xtream_mask_credentials(e.chain()));
            return make_error(e.message);
        }
        // Moves the body out, so an exchange can be read once.
        return util_body_text(std::move(ex.result.value.body));
    }
};

// Holds either `ok` with a size or an error text.
struct UrlProbe {
    bool ok = false;
    std::optional<uint64_t> size;
    std::optional<std::string> error;
};

// `first_id` can be empty although `count` is set, for instance with an empty list; drill_down
// then skips its requests.
struct CategoryProbe {
    std::optional<uint64_t> count;
    std::optional<std::string> error;
    std::optional<std::string> first_id;
};

struct Drilldown {
    bool ok = false;
    std::optional<std::string> error;
};

std::optional<uint64_t> announced_length(const HttpResponse& response) {
    std::string text = response.header("content-length");
    if (text.empty()) return std::nullopt;
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole header must be one number: "123abc" is refused, not read as 123.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// Returned as an error from on_head just to end the transfer early. When a length was announced,
// probe_url reports success before it looks at that error.
constexpr std::string_view kStopAnnounced = "length announced";

// Measures a possibly huge download without keeping it: an announced length ends the transfer at
// the head, otherwise the bytes are counted as they arrive, up to `count_cap`.
UrlProbe probe_url(Run& run, const std::string& url, std::string_view label) {
    UrlProbe out;
    std::optional<uint64_t> announced;
    uint64_t counted = 0;
    std::string head_bytes;  // the first bytes, for the block-page check of a short body
    auto ex = run.send(url, run.options.count_cap, [&](HttpRequest& r) {
        r.on_head = [&](const HttpResponse& head) -> Result<void> {
            const long status = head.status;
            // The status alone decides the outcome here, so the body of an error answer is not
            // downloaded.
            if (status < 200 || status > 299) return make_error(std::string(kStopAnnounced));
            announced = announced_length(head);
            if (announced) return make_error(std::string(kStopAnnounced));
            return {};
        };
        r.on_chunk = [&](std::string_view chunk) -> Result<void> {
            counted += chunk.size();
            // Keeps just the start of the body, cutting the last chunk to fit, so memory use stays
            // small however long the answer is.
            if (head_bytes.size() < kDiagnosticsBlockCheckBytes)
                head_bytes.append(chunk.substr(0, kDiagnosticsBlockCheckBytes - head_bytes.size()));
            return {};
        };
    });
    if (ex.send_error) {
        out.error = ex.send_error;
        return out;
    }
    if (!ex.status_ok()) {
        out.error = xtream_status_text(ex.status);
        return out;
    }
    if (!announced) announced = announced_length(ex.result.value);  // an empty body: no chunk came
    if (announced) {
        out.ok = true;
        out.size = announced;
        return out;
    }
    if (!ex.result.ok()) {
        const auto& e = ex.result.error;
        // Failures other than reaching the cap mean that the download broke off, and are reported
        // with the credentials masked.
        if (e.kind != HttpFailure::TooLarge) {
            out.error = fmt::format("{}: {}", label, xtream_mask_credentials(e.chain()));
            return out;
        }
        // Past the counting cap: the answer is there and large; its size is at least the cap.
        counted = run.options.count_cap;
    }
    // Below this size `head_bytes` holds the whole body, so the classifier sees a complete page.
    // Longer bodies are accepted without the check.
    if (counted < kDiagnosticsBlockCheckBytes && !utf8_first_invalid(head_bytes)) {
        if (auto blocked = xtream_classify_block_page(head_bytes)) {
            out.error = *blocked;
            return out;
        }
    }
    out.ok = true;
    out.size = counted;
    return out;
}

// Looks at the first item alone. An identifier written as 12 gives "12", and a string is kept as
// it is; a fraction or another type gives nothing.
std::optional<std::string> first_category_id(const json& list) {
    if (list.empty() || !list[0].is_object()) return std::nullopt;
    auto it = list[0].find("category_id");
    if (it == list[0].end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (!it->is_number()) return std::nullopt;
    auto n = diagnostics_value_as_i64(&*it);
    return n ? std::optional<std::string>(std::to_string(*n)) : std::nullopt;
}

CategoryProbe probe_categories(Run& run, std::string_view action) {
    CategoryProbe out;
    const std::string url = fmt::format("{}&action={}", run.api(), action);
    auto ex = run.send(url, kDiagnosticsListCap);
    if (ex.send_error) {
        out.error = ex.send_error;
        return out;
    }
    if (!ex.status_ok()) {
        out.error = xtream_status_text(ex.status);
        return out;
    }
    std::string text = Run::body_or_empty(ex);
    auto value = parse_json(text);
    // Valid JSON that is not an array, such as an error object, is reported in the same way as
    // text that does not parse.
    if (!value || !value->is_array()) {
        out.error = diagnostics_describe_parse_error(text, "Parse");
        return out;
    }
    out.count = value->size();
    out.first_id = first_category_id(*value);
    return out;
}

// An extra that may fail silently: with no address configured, a failed request or an unusable
// answer, the field stays empty and no error is recorded.
std::optional<std::string> probe_public_address(Run& run) {
    if (run.options.public_address_url.empty()) return std::nullopt;
    auto ex = run.send(run.options.public_address_url, kDiagnosticsAddressCap);
    if (ex.send_error || !ex.status_ok()) return std::nullopt;
    auto text = Run::body_text(ex);
    if (!text) return std::nullopt;
    std::string_view s = utf8_trim_white_space(*text);
    // The length limit keeps an error page or other long text from being reported as an address.
    if (s.empty() || s.size() > 45) return std::nullopt;
    return std::string(s);
}

// The shape of one drill-down: which list, which identifier, which detail keys pass.
struct DrilldownKind {
    std::string_view list_action;   // "get_vod_streams"
    std::string_view send_prefix;   // "Streams: "
    std::string_view list_label;    // "Streams parse"
    std::string_view id_key;        // "stream_id"
    std::string_view detail_query;  // "&action=get_vod_info&vod_id="
    // The list does not own its strings' array. That array lives as long as the constant
    // initialised with the braces, so a copy must not outlive it.
    std::initializer_list<std::string_view> detail_keys;
};

// The masked one-line wording of a failed send, without the "Network: " of the probes.
std::string send_failure_text(const Exchange& ex) {
    std::string text = *ex.send_error;
    if (text.starts_with("Network: ")) text.erase(0, 9);
    return text;
}

// Follows the path a user would take: list one category, take its first item, open its details.
// Each step needs a value from the one before, so the first failure ends it with its own text.
Drilldown drill_down(Run& run, const std::optional<std::string>& category_id, const DrilldownKind& kind) {
    Drilldown out;
    if (!category_id) {
        out.error = "[i18n]diagnostics.skipped_no_categories";
        return out;
    }
    const std::string list_url =
        fmt::format("{}&action={}&category_id={}", run.api(), kind.list_action, xtream_percent_encode(*category_id));
    auto list_ex = run.send(list_url, kDiagnosticsListCap);
    if (list_ex.send_error) {
        out.error = fmt::format("{}{}", kind.send_prefix, send_failure_text(list_ex));
        return out;
    }
    // Whatever status came, its body is what the list is read from.
    std::string list_text = Run::body_or_empty(list_ex);
    auto list = parse_json(list_text);
    if (!list || !list->is_array()) {
        out.error = diagnostics_describe_parse_error(list_text, kind.list_label);
        return out;
    }
    std::optional<int64_t> id;
    if (!list->empty() && (*list)[0].is_object()) {
        auto it = (*list)[0].find(std::string(kind.id_key));
        // The identifier may be a number or a string of digits; 42 and "42" lead to the same
        // request.
        if (it != (*list)[0].end()) id = diagnostics_value_as_i64(&*it);
    }
    if (!id) {
        out.error = "[i18n]diagnostics.no_item_in_category";
        return out;
    }
    // The identifier is an integer by now, so it needs no encoding.
    const std::string detail_url = fmt::format("{}{}{}", run.api(), kind.detail_query, *id);
    auto detail_ex = run.send(detail_url, kDiagnosticsDetailCap);
    if (detail_ex.send_error) {
        out.error = fmt::format("Info: {}", send_failure_text(detail_ex));
        return out;
    }
    std::string detail_text = Run::body_or_empty(detail_ex);
    auto detail = parse_json(detail_text);
    if (!detail) {
        out.error = diagnostics_describe_parse_error(detail_text, "Info parse");
        return out;
    }
    if (detail->is_object()) {
        for (auto key : kind.detail_keys) {
            // Presence of one key is enough, whatever its value: {"info": []} passes.
            if (detail->contains(std::string(key))) {
                out.ok = true;
                return out;
            }
        }
    }
    // Reached by an object with none of the keys and by other JSON, such as an empty array.
    out.error = "[i18n]diagnostics.empty_drilldown";
    return out;
}

const DrilldownKind kFilmDrilldown{
    "get_vod_streams",     "Streams: ", "Streams parse", "stream_id", "&action=get_vod_info&vod_id=",
    {"info", "movie_data"}};
const DrilldownKind kSeriesDrilldown{"get_series",
                                     "List: ",
                                     "List parse",
                                     "series_id",
                                     "&action=get_series_info&series_id=",
                                     {"info", "seasons", "episodes"}};

// Fills the account fields and sets `auth_ok`, on which the rest of the run depends. A 2xx status
// is not enough: the body must also confirm the login.
void check_login(Run& run, DiagnosticsResult& r) {
    auto ex = run.send(run.api(), kDiagnosticsLoginCap);
    if (ex.send_error) {
        r.auth_error = ex.send_error;
        return;
    }
    if (!ex.status_ok()) {
        r.auth_error = xtream_status_text(ex.status);
        return;
    }
    // Unlike the lists, a failed read is reported in the reader's own words and not as a parse
    // error.
    auto text = Run::body_text(ex);
    if (!text) {
        r.auth_error = "Read : " + text.error();
        return;
    }
    auto value = parse_json(*text);
    if (!value) {
        r.auth_error = diagnostics_describe_parse_error(*text, "Parse");
        return;
    }
    const json* info = nullptr;
    if (value->is_object()) {
        auto it = value->find("user_info");
        if (it != value->end() && it->is_object()) info = &*it;
    }
    auto field = [info](const char* key) -> const json* {
        auto it = info->find(key);
        return it == info->end() ? nullptr : &*it;
    };
    // `info` must be tested first, since `field` dereferences it. Both 1 and "1" are accepted; a
    // missing `auth` or a JSON true gives no integer and is refused.
    if (!info || diagnostics_value_as_i64(field("auth")) != 1) {
        r.auth_error = "[i18n]xtream.error.bad_creds";
        return;
    }
    r.auth_ok = true;
    // The details are optional: one that is missing or of an unexpected type stays empty and
    // leaves the login accepted.
    r.max_connections = diagnostics_value_to_string(field("max_connections"));
    r.active_connections = diagnostics_value_to_string(field("active_cons"));
    r.exp_date_unix = diagnostics_value_as_i64(field("exp_date"));
    r.status = diagnostics_value_as_string(field("status"));
    r.username_echo = diagnostics_value_as_string(field("username"));
}

template <typename T>
json or_null(const std::optional<T>& v) {
    return v ? json(*v) : json(nullptr);
}

}  // namespace

std::optional<std::string> diagnostics_value_as_string(const json* v) {
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// Reads integers that may come as numbers or as text. "+12" gives 12, while " 12", "12.0" and the
// float 12.0 give nothing.
std::optional<int64_t> diagnostics_value_as_i64(const json* v) {
    if (!v) return std::nullopt;
    // An unsigned JSON number also counts as an integer: it is read as such first.
    if (v->is_number_unsigned()) {
        auto u = v->get<uint64_t>();
        // Refused, because the cast would turn such a value into a negative number.
        if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<int64_t>();
    if (!v->is_string()) return std::nullopt;
    std::string_view s = v->get_ref<const std::string&>();
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Catches both the empty string and a lone sign.
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    // Parsed with its sign so that the most negative value fits.
    std::string digits = negative ? "-" + std::string(s) : std::string(s);
    int64_t out = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    // Digits that overflow 64 bits end here with no value.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return out;
}

// Strings pass through unchanged and integers are printed: "7" and 7 both give "7". Floats and
// booleans give nothing.
std::optional<std::string> diagnostics_value_to_string(const json* v) {
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    if (auto n = diagnostics_value_as_i64(v); n && v->is_number()) return std::to_string(*n);
    return std::nullopt;
}

std::string diagnostics_describe_parse_error(std::string_view body, std::string_view label) {
    // A recognised block page explains the failure better than an excerpt of its markup, so it is
    // tried first.
    if (auto blocked = xtream_classify_block_page(body)) return *blocked;
    return fmt::format("{}: {}", label, utf8_prefix(body, kExcerptChars));
}

// The address is passed along with the error because it contains the credentials that must not
// show in the text.
std::string diagnostics_redact(const HttpError& error, std::string_view url) {
    return "Network: " + xtream_transport_error_chain(error, url);
}

// Missing values are written as null, so the set of keys is constant and a reader can tell a count
// of 0 from one that was not obtained.
json diagnostics_result_json(const DiagnosticsResult& r) {
    json j = json::object();
    j["auth_ok"] = r.auth_ok;
    j["auth_error"] = or_null(r.auth_error);
    j["max_connections"] = or_null(r.max_connections);
    j["active_connections"] = or_null(r.active_connections);
    j["exp_date_unix"] = or_null(r.exp_date_unix);
    j["status"] = or_null(r.status);
    j["username_echo"] = or_null(r.username_echo);
    j["m3u_ok"] = r.m3u_ok;
    j["m3u_size"] = or_null(r.m3u_size);
    j["m3u_error"] = or_null(r.m3u_error);
    j["xmltv_ok"] = r.xmltv_ok;
    j["xmltv_size"] = or_null(r.xmltv_size);
    j["xmltv_error"] = or_null(r.xmltv_error);
    j["live_count"] = or_null(r.live_count);
    j["live_error"] = or_null(r.live_error);
    j["vod_count"] = or_null(r.vod_count);
    j["vod_error"] = or_null(r.vod_error);
    j["series_count"] = or_null(r.series_count);
    j["series_error"] = or_null(r.series_error);
    j["vod_drilldown_ok"] = r.vod_drilldown_ok;
    j["vod_drilldown_error"] = or_null(r.vod_drilldown_error);
    j["series_drilldown_ok"] = r.series_drilldown_ok;
    j["series_drilldown_error"] = or_null(r.series_drilldown_error);
    j["public_ip"] = or_null(r.public_ip);
    j["elapsed_ms"] = r.elapsed_ms;
    return j;
}

// Blocks until the last check has finished. Failed checks are found in the result's fields, not in
// the returned Result.
Result<DiagnosticsResult> diagnostics_run(const XtreamCredentials& creds, const DiagnosticsOptions& options) {
    // The steady clock keeps the duration right when the system time is changed during the run.
    const auto started = std::chrono::steady_clock::now();
    // Declared before the futures on purpose: the tasks hold references to it, and a future from
    // std::async waits for its task when destroyed, so even an early exit ends the tasks before
    // `run` goes.
    Run run{creds, options};
    DiagnosticsResult r;

    check_login(run, r);
    // After a refused login the remaining fields keep their defaults; the elapsed time is still
    // set.
    if (r.auth_ok) {
        const std::string m3u_url = fmt::format("{}/get.php?{}&type=m3u_plus&output=ts", run.base(), run.login_query());
        const std::string xmltv_url = fmt::format("{}/xmltv.php?{}", run.base(), run.login_query());
        // The async policy gives each check its own thread. The default policy could put the work
        // off until get() and run the checks one after another.
        auto m3u = std::async(std::launch::async, [&] { return probe_url(run, m3u_url, "M3U"); });
        auto xmltv = std::async(std::launch::async, [&] { return probe_url(run, xmltv_url, "XMLTV"); });
        auto live = std::async(std::launch::async, [&] { return probe_categories(run, "get_live_categories"); });
        auto vod = std::async(std::launch::async, [&] { return probe_categories(run, "get_vod_categories"); });
        auto series = std::async(std::launch::async, [&] { return probe_categories(run, "get_series_categories"); });
        auto address = std::async(std::launch::async, [&] { return probe_public_address(run); });

        // Collecting in a fixed order costs nothing, as the tasks are already running: the wait is
        // that of the slowest one.
        auto m = m3u.get();
        r.m3u_ok = m.ok;
        r.m3u_size = m.size;
        r.m3u_error = m.error;
        auto x = xmltv.get();
        r.xmltv_ok = x.ok;
        r.xmltv_size = x.size;
        r.xmltv_error = x.error;
        auto l = live.get();
        r.live_count = l.count;
        r.live_error = l.error;
        auto v = vod.get();
        r.vod_count = v.count;
        r.vod_error = v.error;
        auto s = series.get();
        r.series_count = s.count;
        r.series_error = s.error;
        r.public_ip = address.get();

        // Has to wait for the category lists, which supply the first identifiers. If a list gave
        // none, its drill-down returns at once with the skipped text.
        auto film = std::async(std::launch::async, [&] { return drill_down(run, v.first_id, kFilmDrilldown); });
        auto show = std::async(std::launch::async, [&] { return drill_down(run, s.first_id, kSeriesDrilldown); });
        auto f = film.get();
        r.vod_drilldown_ok = f.ok;
        r.vod_drilldown_error = f.error;
        auto sh = show.get();
        r.series_drilldown_ok = sh.ok;
        r.series_drilldown_error = sh.error;
    }
    r.elapsed_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    return r;
}

}  // namespace zx
