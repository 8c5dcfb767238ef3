/*
 * Takes a provider URL through one GET and reduces the outcome to a JSON value, compact JSON text
 * or a single displayable error. Control runs from the two whole-call functions into
 * `xtream_send`, which builds and sends the request and checks the status, then into a reader that
 * gets the text from `xtream_body_text` and parses it. Failures with a chain of causes end in
 * `xtream_describe_network_error`, which masks the login and picks a hint by searching for words.
 * The wording of the chains and the hint table therefore depend on each other and must change
 * together. Nothing mutable is shared between calls.
 */
#include "xtream/xtream_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <boost/beast/http/status.hpp>
#include <boost/url/parse.hpp>
#include <cerrno>
#include <system_error>

namespace zx {

namespace {

// Only A-Z change, whatever the locale: UTF-8 sequences pass through untouched and the length
// stays the same.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The search is case-sensitive, so callers lower-case the haystack first and the needles must be
// written in lower case.
bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles) {
    for (auto n : needles)
        if (haystack.find(n) != std::string_view::npos) return true;
    return false;
}

// The address must be absolute, http or https, with a host: curl would otherwise guess a scheme
// for "host:port" and send the request somewhere the user did not ask for.
std::optional<std::string> address_problem(const std::string& url) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) return "relative URL without a base";
    auto scheme = ascii_lower(parsed->scheme());
    if (scheme != "http" && scheme != "https") return "URL scheme is not allowed";
    if (!parsed->has_authority() || parsed->encoded_host().empty()) return "empty host";
    return std::nullopt;
}

}  // namespace

Result<HttpRequest> xtream_http_request(std::string url, std::string_view network_context,
                                        const XtreamCallOptions& options) {
    // Checked before the request is filled in, so a refused address never reaches the transport.
    // The address carries the login, hence the masking inside the chain.
    if (auto problem = address_problem(url)) {
        auto chain =
            fmt::format("builder error for url ({}){}{}", xtream_mask_credentials(url), kChainSeparator, *problem);
        return make_error(xtream_describe_network_error(network_context, chain));
    }
    HttpRequest r;
    r.method = "GET";
    r.url = std::move(url);
    r.user_agent = std::string(kProviderUserAgent);
    r.connect_timeout = options.time_limit;
    r.total_timeout = options.time_limit;
    r.follow_redirects = true;
    r.max_redirects = 10;
    r.max_body_bytes = options.answer_cap;
    return r;
}

std::string xtream_percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The byte must be unsigned: a negative char would give a negative index into `kHex`. "é" in
    // UTF-8 is C3 A9 and becomes "%C3%A9", high half first.
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string xtream_player_api_url(const XtreamCredentials& creds) {
    std::string_view server = creds.server;
    while (!server.empty() && server.back() == '/') server.remove_suffix(1);
    return fmt::format("{}/player_api.php?username={}&password={}", server, xtream_percent_encode(creds.username),
                       xtream_percent_encode(creds.password));
}

std::optional<std::string> xtream_classify_block_page(std::string_view body) {
    // The markers are plain ASCII, so an ASCII lower-casing finds every one of them.
    const std::string lower = ascii_lower(body);
    // The order decides when a page matches several lists: one that mentions both "captcha" and
    // "cloudflare" is reported as a captcha. The last list holds broad words such as "forbidden",
    // which valid data could also contain, so `xtream_parse_failure` asks only once the text has
    // failed to parse.
    if (contains_any(lower, {"not available in your country"})) return "[i18n]xtream.error.geo_blocked";
    if (contains_any(lower, {"captcha", "verify you are human"})) return "[i18n]xtream.error.captcha_required";
    if (contains_any(lower, {"cloudflare", "cf-ray", "cf-cache-status", "cf-browser-verification", "cf-chl-",
                             "/cdn-cgi/challenge", "attention required", "just a moment", "checking your browser",
                             "request blocked", "not authorized", "forbidden"}))
        return "[i18n]xtream.error.cloudflare_blocked";
    return std::nullopt;
}

std::string xtream_mask_credentials(std::string_view text) {
    static constexpr std::array<std::string_view, 2> kMarkers = {"username=", "password="};
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        // The leftmost marker from here on.
        size_t best = std::string_view::npos;
        size_t best_len = 0;
        for (auto m : kMarkers) {
            size_t at = text.find(m, pos);
            // `npos` is the largest `size_t`, so a marker that is not found can never win and the
            // first one found always does.
            if (at < best) {
                best = at;
                best_len = m.size();
            }
        }
        if (best == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        size_t value_start = best + best_len;
        // A quoted value ("password='x y'") would otherwise end at its opening quote and be
        // shown whole: it is masked up to its closing quote instead.
        if (value_start < text.size() && (text[value_start] == '\'' || text[value_start] == '"')) {
            size_t close = text.find(text[value_start], value_start + 1);
            if (close != std::string_view::npos) {
                out.append(text.substr(pos, value_start + 1 - pos));
                out.append("***");
                // Resuming on the closing quote lets the next round copy it: password='x y'
                // becomes password='***'.
                pos = close;
                continue;
            }
        }
        out.append(text.substr(pos, value_start - pos));
        size_t value_end = text.find_first_of(" \"&')", value_start);
        if (value_end == std::string_view::npos) value_end = text.size();
        out.append("***");
        pos = value_end;
    }
    return out;
}

std::string xtream_describe_network_error(std::string_view context, std::string_view chain) {
    const std::string masked = xtream_mask_credentials(chain);
    // Hints are searched in the masked text, so a password such as "timeout" cannot select one.
    const std::string lower = ascii_lower(masked);
    struct Hint {
        std::initializer_list<std::string_view> words;
        std::string_view text;
    };
    // The first matching row wins, so specific causes come before general ones: "dns error: no
    // such host" gets the missing-domain hint, not the general DNS one.
    static const Hint kHints[] = {
        {{"no record", "nxdomain", "no such host"},
         " — le domaine n'existe pas (fournisseur injoignable ou URL périmée)"},
        {{"failed to lookup", "dns"}, " — résolution DNS échouée (vérifier la connexion Internet ou l'URL)"},
        {{"timed out", "timeout"}, " — délai dépassé (serveur trop lent ou injoignable)"},
        {{"connection refused"}, " — connexion refusée par le serveur"},
        {{"connection reset"}, " — connexion coupée par le serveur"},
        {{"certificate", "tls", "ssl"}, " — problème de certificat TLS/SSL"},
        {{"unreachable"}, " — hôte inaccessible (routage ou pare-feu)"},
    };
    std::string_view hint;
    for (const auto& h : kHints) {
        if (contains_any(lower, h.words)) {
            hint = h.text;
            break;
        }
    }
    return fmt::format("{} : {}{}", context, masked, hint);
}

std::string xtream_transport_error_chain(const HttpError& error, std::string_view url) {
    std::string chain = fmt::format("error sending request for url ({})", xtream_mask_credentials(url));
    // An empty message adds no link, which avoids a separator with nothing after it.
    auto link = [&chain](std::string_view message) {
        if (message.empty()) return;
        chain += kChainSeparator;
        chain += message;
    };
    if (error.curl_code != 0) {
        std::string curl_text = curl_easy_strerror(static_cast<CURLcode>(error.curl_code));
        link(curl_text);
        // The detailed message is added only when it differs from curl's standard text, so the
        // same sentence does not appear twice.
        if (error.message != curl_text) link(xtream_mask_credentials(error.message));
    } else {
        link(error.message);
    }
    // On Linux, errno 111 gives "Connection refused (os error 111)".
    if (error.os_errno != 0)
        link(fmt::format("{} (os error {})", std::system_category().message(error.os_errno), error.os_errno));
    // curl says "Could not resolve host" or "Couldn't connect to server", which the user cannot
    // act on; the last link names the cause in the plain words that choose the hint.
    if (error.is_name_resolution())
        link("dns error: failed to lookup address information");
    else if (error.is_timeout())
        link("operation timed out");
    else if (error.is_refused())
        link("connection refused");
    else if (error.os_errno == ECONNRESET)
        link("connection reset by peer");
    else if (error.os_errno == EHOSTUNREACH || error.os_errno == ENETUNREACH)
        link("host unreachable");
    return chain;
}

std::string xtream_status_text(long status) {
    namespace http = boost::beast::http;
    auto known = http::int_to_status(static_cast<unsigned>(status));
    std::string phrase =
        known == http::status::unknown ? "<unknown status code>" : std::string(http::obsolete_reason(known));
    return fmt::format("HTTP {} {}", status, phrase);
}

Result<XtreamResponse> xtream_send(const std::string& url, std::string_view network_context,
                                   const XtreamCallOptions& options) {
    HttpRequest request = ZX_TRY(xtream_http_request(url, network_context, options));
    // An empty `std::function` tests false, which selects the real client.
    auto result = options.transport ? options.transport(request) : http_perform(request);
    const long status = result.value.status;
    // The head of the final answer arrived when a status is known that is not a redirect on
    // its way to another hop.
    const bool head_arrived = status != 0 && !(status >= 300 && status < 400 && !result.ok());
    // A failed transfer is not always a failed call. A break during a 200 body continues below,
    // whereas a failure on a 302 counts as having no final answer and is reported as a network
    // error.
    if (!result.ok()) {
        if (result.error.curl_code == CURLE_FAILED_INIT)
            return make_error("Erreur client HTTP : " + result.error.chain());
        if (!head_arrived) {
            auto chain = xtream_transport_error_chain(result.error, url);
            return make_error(xtream_describe_network_error(network_context, chain));
        }
    }
    // Tested before the broken-body case, so a 404 whose body was cut off is still reported as
    // "HTTP 404 Not Found".
    if (status < 200 || status > 299) return make_error(xtream_status_text(status));
    XtreamResponse response;
    response.status = status;
    // This still returns a successful result, with an empty body; `xtream_body_text` turns
    // `read_error` into the failure.
    if (!result.ok()) {
        // The transfer broke off while the body was arriving: the body reader's own wording.
        response.read_error = result.error.kind == HttpFailure::Transport
                                  ? "Erreur réseau : " + xtream_mask_credentials(result.error.chain())
                                  : result.error.message;
    } else {
        response.body = std::move(result.value.body);
    }
    return response;
}

std::string xtream_json_reader_message(std::string_view what) {
    // nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
    if (what.starts_with("[json.exception.")) {
        auto end = what.find("] ");
        if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return std::string(what);
}

std::string xtream_parse_failure(std::string_view body, std::string_view context, std::string_view parse_error) {
    // The key is returned bare, without the context, because the pages translate the whole text.
    if (auto blocked = xtream_classify_block_page(body)) return *blocked;
    return xtream_describe_network_error(context, parse_error);
}

Result<std::string> xtream_body_text(XtreamResponse response, std::string_view context) {
    // This must come first: after a broken transfer the body is empty and would otherwise be
    // reported as a parse error.
    if (response.read_error) return make_error(fmt::format("{} : {}", context, *response.read_error));
    auto text = util_body_text(std::move(response.body));
    if (!text) return make_error(fmt::format("{} : {}", context, text.error()));
    return std::move(text.value());
}

Result<json> xtream_read_json(XtreamResponse response, std::string_view context) {
    std::string text = ZX_TRY(xtream_body_text(std::move(response), context));
    auto value = parse_json(text);
    // The text is needed again here to recognise a block page, so it must outlive the parse.
    if (!value) return make_error(xtream_parse_failure(text, context, xtream_json_reader_message(value.error())));
    return value;
}

Result<JsonText> xtream_read_json_text(XtreamResponse response, std::string_view context) {
    std::string text = ZX_TRY(xtream_body_text(std::move(response), context));
    // A failed rewrite must leave the text readable, since the next line searches it for
    // block-page markers.
    auto compact = json_compact_text(text);
    if (!compact) return make_error(xtream_parse_failure(text, context, xtream_json_reader_message(compact.error())));
    return compact;
}

// `network_context` introduces failures up to the arrival of the head, `parse_context` those of
// reading the body; a refused status carries neither.
Result<json> xtream_call_json(const std::string& url, std::string_view network_context, std::string_view parse_context,
                              const XtreamCallOptions& options) {
    auto response = ZX_TRY(xtream_send(url, network_context, options));
    return xtream_read_json(std::move(response), parse_context);
}

// Differs from `xtream_call_json` only in its reader, so sending and status failures are worded
// identically.
Result<JsonText> xtream_call_json_text(const std::string& url, std::string_view network_context,
                                       std::string_view parse_context, const XtreamCallOptions& options) {
    auto response = ZX_TRY(xtream_send(url, network_context, options));
    return xtream_read_json_text(std::move(response), parse_context);
}

}  // namespace zx
