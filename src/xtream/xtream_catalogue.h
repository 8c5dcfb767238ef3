#pragma once
// The catalogue calls of the provider's player API: category lists (parsed into `Category`
// records), stream lists, film and series details. Every call is one request through the
// pipeline of xtream_client.h; answers other than category lists are handed back as the
// provider's own JSON. The commands and the remote-control server share these operations.
// They block (curl): run them on the runtime's blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sources/source.h"
#include "util/json.h"
#include "util/result.h"
#include "xtream/xtream_client.h"

namespace zx {

struct Category {
    std::string category_id;
    std::string category_name;
    json parent_id;  // any JSON value the provider gave; null when absent
};

// Parses an answer text as a JSON array of categories, each an object {category_id,
// category_name, parent_id?} or an array [id, name, parent?]. Both names must be JSON strings;
// unknown keys are ignored; a repeated or missing key fails the whole list. The error is the
// reader's own message.
Result<std::vector<Category>> xtream_parse_categories(std::string_view text);

// Compact JSON array of {category_id, category_name, parent_id}.
std::string xtream_categories_serialize(const std::vector<Category>& categories);
json xtream_categories_json(const std::vector<Category>& categories);

// The visible categories of a kind after the user's customisation, as {category id, display
// name} pairs: a JSON array of {category_id, category_name}, in list order.
json xtream_categories_to_json(std::vector<std::pair<std::string, std::string>> categories);

// Reads an accepted answer as a category list under the context's wording.
Result<std::vector<Category>> xtream_read_categories(XtreamResponse response, std::string_view context);

Result<std::vector<Category>> xtream_fetch_live_categories(XtreamCredentials creds,
                                                           const XtreamCallOptions& options = {});
Result<std::vector<Category>> xtream_fetch_vod_categories(XtreamCredentials creds,
                                                          const XtreamCallOptions& options = {});
Result<std::vector<Category>> xtream_fetch_series_categories(XtreamCredentials creds,
                                                             const XtreamCallOptions& options = {});
// One call whose answer is passed through as the provider's JSON: the query that follows the
// player API address ("&action=..." and its parameters; empty for the login) and the contexts
// of its messages. The operations and the commands build their requests from these.
struct XtreamCall {
    std::string query;
    std::string_view network_context = "Erreur réseau";
    std::string_view parse_context;
};

XtreamCall xtream_live_streams_call(const std::optional<std::string>& category_id);
XtreamCall xtream_vod_streams_call(const std::optional<std::string>& category_id);
XtreamCall xtream_series_call(const std::optional<std::string>& category_id);
XtreamCall xtream_vod_info_call(int64_t vod_id);
XtreamCall xtream_series_info_call(int64_t series_id);
XtreamCall xtream_login_call();
XtreamCall xtream_short_epg_call(int64_t stream_id, uint32_t limit);

// The call's answer as a JSON value, or as the compact text that `dump()` of that value would
// give (the commands: their answers go to the pages as text, and a large list is never held
// as a value).
Result<json> xtream_fetch_json(const XtreamCredentials& creds, const XtreamCall& call,
                               const XtreamCallOptions& options = {});
Result<JsonText> xtream_fetch_json_text(const XtreamCredentials& creds, const XtreamCall& call,
                                        const XtreamCallOptions& options = {});

Result<json> xtream_fetch_live_streams(XtreamCredentials creds, std::optional<std::string> category_id,
                                       const XtreamCallOptions& options = {});
Result<json> xtream_fetch_vod_streams(XtreamCredentials creds, std::optional<std::string> category_id,
                                      const XtreamCallOptions& options = {});
Result<json> xtream_fetch_series(XtreamCredentials creds, std::optional<std::string> category_id,
                                 const XtreamCallOptions& options = {});
Result<json> xtream_fetch_vod_info(XtreamCredentials creds, int64_t vod_id, const XtreamCallOptions& options = {});
Result<json> xtream_fetch_series_info(XtreamCredentials creds, int64_t series_id,
                                      const XtreamCallOptions& options = {});

// The login check and the short guide, which only the commands make.
Result<json> xtream_fetch_login(XtreamCredentials creds, const XtreamCallOptions& options = {});
Result<json> xtream_fetch_short_epg(XtreamCredentials creds, int64_t stream_id, uint32_t limit,
                                    const XtreamCallOptions& options = {});

}  // namespace zx
