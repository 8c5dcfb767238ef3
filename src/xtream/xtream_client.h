#pragma once
// The request pipeline of every call to a provider's Xtream-Codes player API: one fresh client
// that identifies as the provider user agent, the `player_api.php` address built from the
// user's login, one GET, the status check, the answer read as text under a cap and parsed as
// JSON, and a provider block page told apart from ordinary garbage. Every failure becomes one
// user-facing message (French), or "[i18n]" and a translation key for the block pages.
//
// Nothing is kept between calls: no session, no cache, no retry. The calls block (curl): run
// them on the runtime's blocking pool. The guide download and the account diagnostics reuse
// the address builder, the user agent, the block-page classification and the error wording.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/names.h"
#include "sources/source.h"
#include "util/http_client.h"
#include "util/json.h"
#include "util/result.h"

namespace zx {

inline constexpr std::chrono::milliseconds kXtreamTimeLimit{15'000};
inline constexpr uint64_t kXtreamAnswerCap = 104'857'600;
// Joins the messages of an error chain.
inline constexpr std::string_view kChainSeparator = " → ";

// What a call sends its request through; tests put a fake in place of curl.
using XtreamTransport = std::function<HttpResult<HttpResponse>(const HttpRequest&)>;

// How one call is made. The defaults are the program's; tests shorten the time limit, lower
// the cap or replace the transport.
struct XtreamCallOptions {
    std::chrono::milliseconds time_limit = kXtreamTimeLimit;
    uint64_t answer_cap = kXtreamAnswerCap;
    XtreamTransport transport;  // empty: the real HTTP client
};

// The request of one provider call: GET, provider user agent, the time limit over the whole
// exchange (connecting included), redirects followed (http and https only, at most ten). Every
// request to the provider is built here, so that every one passes the same address check: an
// absolute http or https address with a host, never one that curl would complete by guessing a
// scheme ("host:port"). A refused address is "{network_context} : builder error for url (...)".
Result<HttpRequest> xtream_http_request(std::string url, std::string_view network_context,
                                        const XtreamCallOptions& options = {});

// `server` without its trailing slashes, then "/player_api.php?username=U&password=P" with
// both values percent-encoded.
std::string xtream_player_api_url(const XtreamCredentials& creds);

// Keeps A-Z, a-z, 0-9, "-", ".", "_", "~"; every other byte becomes "%XX" (upper-case hex).
std::string xtream_percent_encode(std::string_view text);

// Block-page classification of an answer that failed to parse: the error text that the pages
// translate, "[i18n]xtream.error.geo_blocked", "[i18n]xtream.error.captcha_required" or
// "[i18n]xtream.error.cloudflare_blocked"; or nothing.
std::optional<std::string> xtream_classify_block_page(std::string_view body);

// Replaces the value after each "username=" and "password=" with "***".
std::string xtream_mask_credentials(std::string_view text);

// "{context} : {masked chain}{hint}", the hint chosen from the words of the chain.
std::string xtream_describe_network_error(std::string_view context, std::string_view chain);

// The chain of a failed transfer: the request (address masked), curl's wording, the system
// error, and the plain cause that curl's own texts leave out (name resolution, time-out,
// refused, reset, unreachable) so that the hint table recognises it.
std::string xtream_transport_error_chain(const HttpError& error, std::string_view url);

// "HTTP 404 Not Found"; "<unknown status code>" in place of the phrase when there is none.
std::string xtream_status_text(long status);

// One answered GET whose status was accepted, body still to be read: the result of
// `xtream_send`. `read_error` is set when the transfer broke off after the head had come.
struct XtreamResponse {
    long status = 0;
    std::string body;
    std::optional<std::string> read_error;
};

// Steps 1 to 4 of a call: send, then check the status. Failures: "Erreur client HTTP : ...",
// "{network_context} : {chain}{hint}", "HTTP {status} {phrase}".
Result<XtreamResponse> xtream_send(const std::string& url, std::string_view network_context,
                                   const XtreamCallOptions& options = {});

// Step 5: the body as text under the cap, parsed as any JSON value. Failures: the context,
// " : " and the reader's message; the block page's "[i18n]" text; the context, " : ", the parse
// error and its hint.
Result<json> xtream_read_json(XtreamResponse response, std::string_view context);

// The same read, answering the value as the compact text `dump()` would write, without building
// it: a list of tens of thousands of films then takes about twice its text in memory instead of
// several times. The body is freed as soon as it has been rewritten. Same failures.
Result<JsonText> xtream_read_json_text(XtreamResponse response, std::string_view context);

// Strips nlohmann's "[json.exception.xxx] " tag from a reader message.
std::string xtream_json_reader_message(std::string_view what);

// A parse failure: a block page's key, else the wording of the parse error.
std::string xtream_parse_failure(std::string_view body, std::string_view context, std::string_view parse_error);

// The body text of an accepted answer: the read error of the transfer, then the UTF-8 check.
Result<std::string> xtream_body_text(XtreamResponse response, std::string_view context);

// The whole call: send to the address, check, read and parse as any JSON value.
Result<json> xtream_call_json(const std::string& url, std::string_view network_context, std::string_view parse_context,
                              const XtreamCallOptions& options = {});
Result<JsonText> xtream_call_json_text(const std::string& url, std::string_view network_context,
                                       std::string_view parse_context, const XtreamCallOptions& options = {});

}  // namespace zx
