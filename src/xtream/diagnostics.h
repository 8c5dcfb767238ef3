#pragma once
// The account check of one provider login: the login with the account facts it returns; then,
// side by side, the M3U playlist, the XMLTV guide, the three category lists and the computer's
// public address; then, side by side, one film and one series opened from the first film and
// series categories. Every outcome lands in one flat record; the run fails as a whole only when
// no request can be made at all.
//
// Only GET requests; nothing is written. The playlist and the guide are sized, never kept: their
// bytes are counted as they pass (up to a cap) and only the first few kilobytes are held for the
// block-page check. Every error text has the login's values masked. The run blocks (curl): call
// it from the runtime's blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sources/source.h"
#include "util/http_client.h"
#include "util/json.h"
#include "util/result.h"
#include "xtream/xtream_client.h"

namespace zx {

// The echo service that answers the caller's public address as plain text; a build value.
extern const char* const kPublicAddressEchoUrl;

inline constexpr uint64_t kDiagnosticsLoginCap = 5'242'880;
inline constexpr uint64_t kDiagnosticsListCap = 104'857'600;
inline constexpr uint64_t kDiagnosticsDetailCap = 5'242'880;
inline constexpr uint64_t kDiagnosticsAddressCap = 65'536;
// The playlist and the guide are counted up to this many bytes, then the transfer stops and the
// check passes with the count reached: an answer that large is a working one.
inline constexpr uint64_t kDiagnosticsCountCap = 1'073'741'824;
// Bodies shorter than this are checked for a provider block page.
inline constexpr size_t kDiagnosticsBlockCheckBytes = 5'000;

struct DiagnosticsResult {
    bool auth_ok = false;
    std::optional<std::string> auth_error;
    std::optional<std::string> max_connections;
    std::optional<std::string> active_connections;
    std::optional<int64_t> exp_date_unix;
    std::optional<std::string> status;
    std::optional<std::string> username_echo;
    bool m3u_ok = false;
    std::optional<uint64_t> m3u_size;
    std::optional<std::string> m3u_error;
    bool xmltv_ok = false;
    std::optional<uint64_t> xmltv_size;
    std::optional<std::string> xmltv_error;
    std::optional<uint64_t> live_count;
    std::optional<std::string> live_error;
    std::optional<uint64_t> vod_count;
    std::optional<std::string> vod_error;
    std::optional<uint64_t> series_count;
    std::optional<std::string> series_error;
    bool vod_drilldown_ok = false;
    std::optional<std::string> vod_drilldown_error;
    bool series_drilldown_ok = false;
    std::optional<std::string> series_drilldown_error;
    std::optional<std::string> public_ip;
    uint64_t elapsed_ms = 0;
};

// The record as the pages read it: every key, in the order above, null for an empty value.
json diagnostics_result_json(const DiagnosticsResult& r);

struct DiagnosticsOptions {
    // Time limit and transport of every request (tests replace the transport).
    XtreamCallOptions call;
    std::string public_address_url = kPublicAddressEchoUrl;
    uint64_t count_cap = kDiagnosticsCountCap;
};

Result<DiagnosticsResult> diagnostics_run(const XtreamCredentials& creds, const DiagnosticsOptions& options = {});

// Readers of the account facts; `v` may be null (the key is missing).
std::optional<std::string> diagnostics_value_as_string(const json* v);
std::optional<int64_t> diagnostics_value_as_i64(const json* v);
std::optional<std::string> diagnostics_value_to_string(const json* v);

// A body that is not the JSON expected: the block page's "[i18n]" text, else "{label}: " and
// the first 200 characters of the body.
std::string diagnostics_describe_parse_error(std::string_view body, std::string_view label);

// A request that could not be sent: "Network: " and the failure's one line, credentials masked.
std::string diagnostics_redact(const HttpError& error, std::string_view url);

}  // namespace zx
