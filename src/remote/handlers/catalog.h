#pragma once
// The phone's view of the provider catalogue: category lists with the user's category settings,
// stream lists, searches, film and series details, and the title clean-up settings; and the
// pieces the guide routes share with them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "categories/categories.h"
#include "core/app.h"
#include "remote/handlers/routes.h"
#include "util/json.h"
#include "util/runtime.h"
#include "xtream/catalogue_search.h"

namespace zx {

// A channel name after the live rename rules of its category: the longest matching "prefix"
// affix is cut with the white space after it, then the longest matching "suffix" affix with the
// white space before it. Affixes match ignoring the case of ASCII letters only, and only where
// the cut falls between two characters. A rename that would leave nothing keeps the name.
std::string remote_live_rename(std::string_view name, const std::vector<RenameRule>& rules);

// The answer of a search when the program keeps no film or series lists (a test's handle).
inline constexpr std::string_view kSearchUnavailable = "Catalogue de recherche indisponible.";

// The hits of a search among the kept catalogue's entries (films or series), at most `limit`, in
// the provider's order: entries of a visible category whose lower-cased `name` holds `query`
// (already trimmed and lower-cased), not hidden in that category, each with `category_name` set
// to the display name of its category. The catalogue is the one the desktop's grids search.
json remote_search_filter(const CatalogueIndex& catalogue, std::string_view query,
                          const std::unordered_map<std::string, std::string>& visible_names,
                          const CategoriesData& document, uint64_t limit);

// An episode title without its leading "Show - S01E02 - " or "S01E02 " code, first letter in
// upper case; nothing when the title has no such code (or nothing after it).
std::optional<std::string> remote_clean_episode_title(std::string_view title);

// The clean-up settings as the phone pages read them, keys in their fixed order.
json remote_clean_settings_json(const CleanSettings& clean);

// A provider item's `stream_id` when it is a JSON integer in the signed 64-bit range.
std::optional<int64_t> remote_item_stream_id(const json& item);

// The category document as the routes read it, afresh on every request.
CategoriesData remote_load_categories(const RemoteServerState& state);

// Runs `fn(credentials)` for the active provider account on the lane of the phones' provider
// calls (they block, for as long as the provider takes), never on the shared blocking pool;
// without an active account, the 503 answer; with the lane and its queue full, 503 too.
template <typename Fn>
Task<RemoteResponse> remote_with_source(RemoteServerState state, Fn fn) {
    auto source = co_await remote_active_source(state);
    if (auto* refused = std::get_if<RemoteResponse>(&source)) co_return std::move(*refused);
    auto job = [creds = std::get<XtreamCredentials>(std::move(source)),
                fn = std::move(fn)]() mutable -> RemoteResponse { return fn(creds); };
    std::shared_ptr<ProviderCalls> calls = state.provider_calls;
    std::optional<RemoteResponse> answer = co_await calls->run(std::move(job));
    if (!answer) co_return remote_text_response(http::status::service_unavailable, kProviderCallsBusy);
    co_return std::move(*answer);
}

// 500 with the provider client's message.
RemoteResponse remote_provider_error(const std::string& message);

}  // namespace zx
