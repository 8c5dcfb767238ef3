/*
 * Answers the phone's catalogue requests: categories, stream lists, searches, details and the
 * cleaning settings. A route that needs the provider passes its work to `remote_with_source`,
 * which calls it with the active account's login; the work fetches, applies the user's category
 * settings where they matter, and writes JSON. Two things outlive a request: the finished live
 * lists in `LiveListAnswers` and the search categories in `SearchCategories`. `add_catalog_routes`
 * makes one of each, and the handlers hold them by shared pointer. The category document is read
 * again for each request that uses it, so an edit on the desktop shows in the next answer.
 */
#include "remote/handlers/catalog.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <list>
#include <memory>
#include <mutex>

#include "text/text_normalise.h"
#include "util/ascii.h"
#include "util/digest.h"
#include "util/utf8.h"
#include "xtream/catalogue_search.h"
#include "xtream/kept_catalogue.h"
#include "xtream/xtream_catalogue.h"
#include "xtream/xtream_client.h"

namespace zx {

namespace {

// The largest number of hits a search answers, whatever the phone asks.
constexpr uint64_t kSearchMaxHits = 500;
// Stands in when the phone names no limit. A limit it does name is capped at `kSearchMaxHits`, so
// 2000 becomes 500.
constexpr uint64_t kSearchDefaultLimit = 100;

// Tells whether a cut at `at` falls between UTF-8 characters: continuation bytes have the form
// 10xxxxxx, so 0xA9 & 0xC0 is 0x80 and is refused. The end of the text counts as a boundary, which
// lets an affix cover a whole name.
bool starts_character(std::string_view text, size_t at) {
    return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// Folds ASCII letters only, so "É" and "é" differ. Comparing sizes first is sound because this
// folding never changes a length.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
    return true;
}

// Uses where the fully trimmed view begins to cut the front and leaves the tail alone. This needs
// `utf8_trim_white_space` to return a view into `text`; the empty case returns early, so no
// pointer of an empty view is used.
std::string_view trim_leading(std::string_view text) {
    std::string_view trimmed = utf8_trim_white_space(text);
    if (trimmed.empty()) return {};
    return text.substr(static_cast<size_t>(trimmed.data() - text.data()));
}

// The counterpart for the end: everything from the start of `text` up to the last character that
// is not white space.
std::string_view trim_trailing(std::string_view text) {
    std::string_view trimmed = utf8_trim_white_space(text);
    if (trimmed.empty()) return {};
    return text.substr(0, static_cast<size_t>(trimmed.data() + trimmed.size() - text.data()));
}

// The affixes of one type, longest first, the rules' order kept among equal lengths.
std::vector<std::string_view> affixes_of(const std::vector<RenameRule>& rules, std::string_view type) {
    // Holds views into the strings of `rules`, which must outlive the result.
    std::vector<std::string_view> out;
    for (const RenameRule& r : rules)
        if (r.type == type) out.push_back(r.affix);
    // Longest first, because the caller stops at the first match: with "FR" and "FR HD" both
    // listed, "FR HD" has to be tried before its shorter relative.
    std::stable_sort(out.begin(), out.end(),
                     [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    return out;
}

bool is_listed(const TextMap<std::vector<uint64_t>>& lists, std::string_view category, int64_t id) {
    auto it = lists.find(category);
    // The negative test has to precede the cast, which would turn -1 into 2^64 - 1.
    if (it == lists.end() || id < 0) return false;
    return std::find(it->second.begin(), it->second.end(), static_cast<uint64_t>(id)) != it->second.end();
}

// The end of an "s<digits>e<digits>" code that starts at `at` of the lower-cased title.
std::optional<size_t> code_end(std::string_view lower, size_t at) {
    // Gives the index after the run of digits that begins at `from`; getting `from` back means
    // there was none.
    auto digits = [&](size_t from) {
        size_t i = from;
        while (i < lower.size() && lower[i] >= '0' && lower[i] <= '9') ++i;
        return i;
    };
    // For "s01e02 - x" at 0, the first digits end at 3, where the "e" stands, and the second at 6,
    // which is returned. A result can equal the size of the text but not exceed it.
    if (at >= lower.size() || lower[at] != 's') return std::nullopt;
    size_t e = digits(at + 1);
    if (e == at + 1 || e >= lower.size() || lower[e] != 'e') return std::nullopt;
    size_t end = digits(e + 1);
    if (end == e + 1) return std::nullopt;
    return end;
}

// White space off both ends, then every leading "-", then white space again.
std::string_view clean_rest(std::string_view text) {
    // Only the first unbroken run of dashes goes: "-- Pilot -" becomes "Pilot -", while "- -
    // Pilot" becomes "- Pilot".
    text = utf8_trim_white_space(text);
    while (!text.empty() && text.front() == '-') text.remove_prefix(1);
    return utf8_trim_white_space(text);
}

using CategoryFetch = Result<std::vector<Category>> (*)(XtreamCredentials, const XtreamCallOptions&);
using ListFetch = Result<json> (*)(XtreamCredentials, std::optional<std::string>, const XtreamCallOptions&);

// `kind` stays a view inside the work that runs later, so callers must pass text that outlives the
// request.
Task<RemoteResponse> catalog_categories(RemoteServerState state, std::string_view kind, CategoryFetch fetch) {
    return remote_with_source(state, [state, kind, fetch](const XtreamCredentials& creds) {
        auto categories = fetch(creds, {});
        if (!categories) return remote_provider_error(categories.error());
        CategoriesData document = remote_load_categories(state);
        return remote_json_response(xtream_categories_to_json(categories_apply_to_list(*categories, kind, document)));
    });
}

// The provider's list of a category with its hidden streams removed and its names rewritten.
RemoteResponse live_list_answer(json value, const std::optional<std::string>& cat, const CategoriesData& document) {
    // Hidden streams and rename rules are stored per category, so a list asked for without one
    // goes out as the provider gave it, and so does a value that is no array.
    if (!cat || !value.is_array()) return remote_json_sorted_response(value);
    if (auto hidden = document.hidden_streams.find(*cat);
        hidden != document.hidden_streams.end() && !hidden->second.empty()) {
        json kept = json::array();
        for (json& item : value) {
            // An item without a readable id cannot be matched to the hidden list and stays.
            auto id = remote_item_stream_id(item);
            if (id && is_listed(document.hidden_streams, *cat, *id)) continue;
            kept.push_back(std::move(item));
        }
        value = std::move(kept);
    }
    if (auto rules = document.live_rename_rules.find(*cat);
        rules != document.live_rename_rules.end() && !rules->second.empty()) {
        // Runs after the hiding, so removed items cost no renaming. Items that are no object, or
        // whose name is no string, are left as they are.
        for (json& item : value) {
            if (!item.is_object()) continue;
            auto name = item.find("name");
            if (name == item.end() || !name->is_string()) continue;
            *name = remote_live_rename(name->get<std::string>(), rules->second);
        }
    }
    return remote_json_sorted_response(value);
}

// The live lists last answered, each under what it was made from: the digest of the provider's
// text, the category and that category's settings. The route still asks the provider and reads
// the category document at every request, so nothing it answers is older than that request;
// when both are what they were, it skips reading the text, applying the settings and writing the
// answer again (a category of thousands of channels). The oldest go first beyond the bounds.
class LiveListAnswers {
public:
    // Returns a copy made under the lock, so an entry evicted a moment later does not affect the
    // answer being sent.
    std::optional<RemoteResponse> find(const std::string& key) {
        std::lock_guard lock(m_mutex);
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->key != key) continue;
            // `splice` relinks the node without copying the answer, which is why the entry is then
            // found at the front. A hit thus counts as a use and puts off its eviction.
            m_entries.splice(m_entries.begin(), m_entries, it);
            return m_entries.front().answer;
        }
        return std::nullopt;
    }

    void keep(std::string key, const RemoteResponse& answer) {
        const size_t bytes = answer.body().size();
        // Besides sparing the memory, this lets the eviction loop below stop in time: the new
        // entry fits within the bound on its own, so it is never the one removed.
        if (bytes > kMaxBytes) return;
        std::lock_guard lock(m_mutex);
        // Two requests can miss on the same key and both come here. The older entry is replaced
        // and its bytes taken off first, so the list holds a key once and `m_bytes` counts it
        // once.
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->key != key) continue;
            m_bytes -= it->answer.body().size();
            m_entries.erase(it);
            break;
        }
        m_entries.push_front(Entry{std::move(key), answer});
        m_bytes += bytes;
        // Either bound can evict: a 17th small answer pushes out the last entry, and so do two
        // answers of 20 MiB, which together pass 32 MiB.
        while (m_entries.size() > kMaxEntries || m_bytes > kMaxBytes) {
            m_bytes -= m_entries.back().answer.body().size();
            m_entries.pop_back();
        }
    }

private:
    static constexpr size_t kMaxEntries = 16;
    static constexpr size_t kMaxBytes = 32u << 20;
    struct Entry {
        std::string key;
        RemoteResponse answer;
    };
    // Guards the list and the byte count together, since one object serves the live-list requests
    // of all phones.
    std::mutex m_mutex;
    std::list<Entry> m_entries;  // the most recently used first
    // The sum of the body sizes in `m_entries`, without keys and headers. It has to change with
    // each insertion and removal, or the size bound drifts.
    size_t m_bytes = 0;
};

// What a live list's answer depends on: the provider's text, the category and its hidden
// streams and rename rules.
std::string live_list_key(std::string_view provider_text, const std::optional<std::string>& cat,
                          const CategoriesData& document) {
    // Without a category this stays "[]". Category "5" with no settings gives ["5",null,[]], where
    // null tells a missing hidden list from an empty one.
    json settings = json::array();
    if (cat) {
        settings.push_back(*cat);
        if (auto hidden = document.hidden_streams.find(*cat); hidden != document.hidden_streams.end())
            settings.push_back(hidden->second);
        else
            settings.push_back(nullptr);
        // The rules are written in their stored order, because `affixes_of` lets that order decide
        // between affixes of equal length.
        json rules = json::array();
        if (auto found = document.live_rename_rules.find(*cat); found != document.live_rename_rules.end())
            for (const RenameRule& r : found->second) rules.push_back(json::array({r.type, r.affix}));
        settings.push_back(std::move(rules));
    }
    // Affixes are the user's text: written with replacements, they still tell rules apart.
    return sha256_hex(provider_text) + settings.dump(-1, ' ', false, json::error_handler_t::replace);
}

Task<RemoteResponse> catalog_live_streams(RemoteServerState state, std::optional<std::string> cat,
                                          std::shared_ptr<LiveListAnswers> answers) {
    return remote_with_source(state, [state, cat = std::move(cat), answers](const XtreamCredentials& creds) {
        const XtreamCall call = xtream_live_streams_call(cat);
        auto response = xtream_send(xtream_player_api_url(creds) + call.query, call.network_context);
        if (!response) return remote_provider_error(response.error());
        // Read before the lookup because the settings are part of the key: hiding a channel
        // changes the key, and the old answer no longer matches.
        CategoriesData document = remote_load_categories(state);
        std::string key;
        // A body whose reading failed gets no key: it is neither looked up nor kept, and goes on
        // to `xtream_read_json`.
        if (!response->read_error) {
            key = live_list_key(response->body, cat, document);
            if (auto answered = answers->find(key)) return std::move(*answered);
        }
        // Moves the response away, so the key has to be computed from its body before this line.
        auto streams = xtream_read_json(std::move(*response), call.parse_context);
        if (!streams) return remote_provider_error(streams.error());
        RemoteResponse answer = live_list_answer(std::move(*streams), cat, document);
        // An empty key marks the read failure above. Only a 200 is kept, so a refusal is not
        // repeated to later requests.
        if (!key.empty() && answer.result() == http::status::ok) answers->keep(std::move(key), answer);
        return answer;
    });
}

// Serves films and series, whose lists differ only in `fetch`. Unlike the live route it applies no
// category settings and keeps nothing between requests.
Task<RemoteResponse> catalog_streams(RemoteServerState state, std::optional<std::string> cat, ListFetch fetch) {
    return remote_with_source(state, [fetch, cat = std::move(cat)](const XtreamCredentials& creds) {
        auto value = fetch(creds, cat, {});
        if (!value) return remote_provider_error(value.error());
        return remote_json_sorted_response(*value);
    });
}

// How long the phone's searches keep the provider's categories of a kind: a category the
// provider adds shows up after this, or at once when the active source changes. (The whole film
// and series lists are the desktop's own kept copies, which the grids read again on a reload.)
constexpr auto kSearchCategoriesLifetime = std::chrono::minutes(10);

using SearchCategories = KeptCatalogues<std::vector<Category>>;

// The reader that `SearchCategories` calls when it has nothing fresh. The list is shared as const,
// so several searches can read it at once. Any kind other than `kKindSeries` is read as films.
Result<std::shared_ptr<const std::vector<Category>>> read_search_categories(const XtreamCredentials& creds,
                                                                            const std::string& kind) {
    auto categories = kind == kKindSeries ? xtream_fetch_series_categories(creds) : xtream_fetch_vod_categories(creds);
    if (!categories) return categories.take_error();
    return std::make_shared<const std::vector<Category>>(std::move(*categories));
}

// The whole list of a kind, as the desktop keeps it (read now when it has none), then its
// categories; a failure of the first stops before the second.
Task<RemoteResponse> catalog_search(RemoteServerState state, std::string_view kind,
                                    std::shared_ptr<SearchCategories> kept, std::string q, uint64_t limit) {
    // The query is lower-cased here once, because `remote_search_filter` compares it with names
    // that are already lower-case.
    std::string query = unicode_lower(utf8_trim_white_space(q));
    // The size is in bytes: "a" is refused, while a lone "é" takes two bytes and passes. A short
    // query gets an empty list without needing an active account.
    if (query.size() < 2) co_return remote_json_response(json::array());
    auto work = [state, kind, kept, query = std::move(query), limit](const XtreamCredentials& creds) {
        // The store pointer may be null; the search then answers 503 instead of fetching lists by
        // itself.
        CatalogueSearchStore* lists = state.app->catalogues;
        if (!lists) return remote_text_response(http::status::service_unavailable, kSearchUnavailable);
        auto catalogue = lists->get(creds, std::string(kind));
        if (!catalogue) return remote_provider_error(catalogue.error());
        auto categories = kept->get(creds, std::string(kind));
        if (!categories) return remote_provider_error(categories.error());
        CategoriesData document = remote_load_categories(state);
        // Built anew for each search, since the kept categories may be minutes old while the
        // user's settings have just changed.
        auto visible = categories_visible_names(**categories, kind, document);
        return remote_json_sorted_response(
            remote_search_filter(**catalogue, query, visible, document, std::min(limit, kSearchMaxHits)));
    };
    auto task = remote_with_source(state, std::move(work));
    co_return co_await std::move(task);
}

// Needs no active account: the settings are the desktop's own.
Task<RemoteResponse> catalog_clean_settings(RemoteServerState state) {
    // The load goes to the blocking pool so that the coroutine's own thread does not wait for it.
    auto job = [state] {
        return remote_json_response(remote_clean_settings_json(remote_load_categories(state).clean));
    };
    co_return co_await state.app->runtime->run_blocking(std::move(job));
}

// Episode titles of a series' details, cleaned of their code.
void clean_episode_titles(json& info) {
    // Expects `episodes` to be an object of seasons, each holding an array. Any other shape is
    // passed over, so odd provider data reaches the phone unchanged instead of failing the
    // request.
    if (!info.is_object()) return;
    auto episodes = info.find("episodes");
    if (episodes == info.end() || !episodes->is_object()) return;
    for (auto& [season, list] : episodes->items()) {
        if (!list.is_array()) continue;
        for (json& episode : list) {
            if (!episode.is_object()) continue;
            auto title = episode.find("title");
            if (title == episode.end() || !title->is_string() || title->get_ref<const std::string&>().empty()) continue;
            // No value means that no episode code was recognised, and the title stays. The cleaned
            // text is a string of its own, so assigning it over the title it came from is sound.
            auto cleaned = remote_clean_episode_title(title->get_ref<const std::string&>());
            if (cleaned && *cleaned != title->get_ref<const std::string&>()) *title = std::move(*cleaned);
        }
    }
}

}  // namespace

// Takes off at most one prefix, then at most one suffix. With the prefix "FR|" and the suffix
// "HD", "FR| TF1 HD" becomes "TF1 HD" and then "TF1".
std::string remote_live_rename(std::string_view name, const std::vector<RenameRule>& rules) {
    if (name.empty()) return {};
    std::string_view work = name;
    for (std::string_view affix : affixes_of(rules, "prefix")) {
        // The length test must come first, for a shorter name would otherwise pass as a boundary.
        // The boundary test keeps the cut from splitting a UTF-8 character.
        if (work.size() < affix.size() || !starts_character(work, affix.size())) continue;
        if (!ascii_iequal(work.substr(0, affix.size()), affix)) continue;
        work = trim_leading(work.substr(affix.size()));
        break;
    }
    // Looks at what the prefix step left, so both affixes cannot claim the same characters.
    for (std::string_view affix : affixes_of(rules, "suffix")) {
        if (work.size() < affix.size()) continue;
        const size_t cut = work.size() - affix.size();
        if (!starts_character(work, cut) || !ascii_iequal(work.substr(cut), affix)) continue;
        work = trim_trailing(work.substr(0, cut));
        break;
    }
    // A name made of affixes alone would end up blank; the full original is given back instead.
    return std::string(work.empty() ? name : work);
}

// Goes through the catalogue in its own order and stops once `limit` hits are found, so the first
// matches win, not the best ones. The tests run from cheap to costly, and an entry's JSON is
// parsed only after its name has matched. A limit of 0 gives an empty array.
json remote_search_filter(const CatalogueIndex& catalogue, std::string_view query,
                          const std::unordered_map<std::string, std::string>& visible_names,
                          const CategoriesData& document, uint64_t limit) {
    json hits = json::array();
    for (size_t i = 0; i < catalogue.size(); ++i) {
        if (hits.size() >= limit) break;
        const std::string_view category = catalogue.entry_category(i);
        auto visible = visible_names.find(std::string(category));
        // The map holds only categories the user left visible; an entry of any other category is
        // skipped whatever its name.
        if (visible == visible_names.end()) continue;
        const auto stream_id = catalogue.entry_stream_id(i);
        // An entry without an id cannot be on a hidden list, so it stays eligible.
        if (stream_id && is_listed(document.hidden_streams, category, *stream_id)) continue;
        // A plain byte search: `query` must already be lower-case, and an empty one would match
        // each entry.
        if (catalogue.entry_lower_name(i).find(query) == std::string_view::npos) continue;
        // The text was written from a value that was read within the depth limit.
        auto hit = parse_json(catalogue.entry_text(i));
        // An unreadable entry is skipped before it is counted, so it does not use up the limit.
        if (!hit || !hit->is_object()) continue;
        (*hit)["category_name"] = visible->second;
        hits.push_back(std::move(*hit));
    }
    return hits;
}

// Looks for a code inside the title first, then for one at its start. In "Dark - S01E02 - Lies", "
// - s" is found at 4, the code runs from 7 to 13, and the text from 16, "Lies", is the result. No
// value means that nothing usable was found and the caller keeps its title.
std::optional<std::string> remote_clean_episode_title(std::string_view title) {
    // ASCII lowering keeps each byte in place, so positions found in `lower` can cut `title`
    // directly.
    const std::string lower = ascii_lower(title);
    std::optional<std::string_view> candidate;
    // A " - s" that starts no code is stepped over: in "X - Saga - S01E02 - Y" the first match
    // fails at "saga" and the second succeeds.
    for (size_t from = 0; (from = lower.find(" - s", from)) != std::string::npos; ++from) {
        auto end = code_end(lower, from + 3);
        if (!end || lower.compare(*end, 3, " - ") != 0) continue;
        std::string_view rest = clean_rest(title.substr(*end + 3));
        // The first complete code decides. If nothing follows it, the loop still ends and the form
        // below gets its turn.
        if (!rest.empty()) candidate = rest;
        break;
    }
    if (!candidate && title.size() >= 6) {
        // The title itself starts with the code: for "S01E02 Pilot" the end is 6, a space follows,
        // and the name is read from 7. Without a separator after the code, as in "S01E02x",
        // nothing is cut.
        if (auto end = code_end(lower, 0)) {
            std::optional<size_t> after;
            if (lower.compare(*end, 3, " - ") == 0)
                after = *end + 3;
            else if (lower.compare(*end, 1, " ") == 0)
                after = *end + 1;
            if (after) {
                std::string_view rest = clean_rest(title.substr(*after));
                if (!rest.empty()) candidate = rest;
            }
        }
    }
    if (!candidate) return std::nullopt;
    // Makes an owned string out of the view, with its first letter raised: "s01e02 - pilot" gives
    // "Pilot".
    return unicode_upper_first(*candidate);
}

json remote_clean_settings_json(const CleanSettings& clean) {
    json out;
    out["autoMovies"] = clean.auto_movies;
    out["autoSeries"] = clean.auto_series;
    out["autoEpisodes"] = clean.auto_episodes;
    out["extraParen"] = clean.extra_paren;
    out["extraBare"] = clean.extra_bare;
    return out;
}

// Accepts JSON integers only; an id written as a string, such as "12", gives none, so callers
// treat that item as having no id.
std::optional<int64_t> remote_item_stream_id(const json& item) {
    if (!item.is_object()) return std::nullopt;
    auto it = item.find("stream_id");
    if (it == item.end()) return std::nullopt;
    // Has to be tested before the general integer case, which is true for unsigned values as well:
    // a number above the int64 maximum would otherwise turn negative.
    if (it->is_number_unsigned()) {
        const uint64_t v = it->get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(v);
    }
    if (it->is_number_integer()) return it->get<int64_t>();
    return std::nullopt;
}

CategoriesData remote_load_categories(const RemoteServerState& state) {
    return categories_load_for_serving(CategoriesFolder{state.app->paths.data_dir, state.app->runtime->clock()});
}

// The provider's message reaches the phone as plain text, with 500 whatever went wrong upstream.
RemoteResponse remote_provider_error(const std::string& message) {
    return remote_text_response(http::status::internal_server_error, message);
}

void add_catalog_routes(Router& router, const RemoteServerState& state) {
    // Gives each route here the bearer guard and no body, so a new one added through it cannot
    // leave the guard out.
    auto get = [&](std::string path, std::vector<QueryField> query, RouteHandler handler) {
        router.add(Route{RouteMethod::Get, std::move(path), RouteGuard::Bearer, std::move(query), std::nullopt,
                         std::move(handler)});
    };
    const std::vector<QueryField> by_category = {{"cat", QueryType::Text}};
    const std::vector<QueryField> search = {{"q", QueryType::Text, true}, {"limit", QueryType::U64}};

    get("/api/catalog/clean_settings", {}, [state](const RouteInput&) { return catalog_clean_settings(state); });
    get("/api/catalog/live/categories", {},
        [state](const RouteInput&) { return catalog_categories(state, kKindLive, &xtream_fetch_live_categories); });
    // Made once, outside the handler: a new object per request would never have anything to find.
    auto live_answers = std::make_shared<LiveListAnswers>();
    get("/api/catalog/live/streams", by_category, [state, live_answers](const RouteInput& in) {
        return catalog_live_streams(state, in.query.text("cat"), live_answers);
    });
    get("/api/catalog/movies/categories", {},
        [state](const RouteInput&) { return catalog_categories(state, kKindMovie, &xtream_fetch_vod_categories); });
    get("/api/catalog/movies/streams", by_category, [state](const RouteInput& in) {
        return catalog_streams(state, in.query.text("cat"), &xtream_fetch_vod_streams);
    });
    // One instance serves both search routes, and the kind passed to `get` tells their categories
    // apart. It holds a pointer to the runtime's clock, so the runtime has to outlive the routes.
    auto kept = std::make_shared<SearchCategories>(&read_search_categories, &state.app->runtime->clock(),
                                                   kSearchCategoriesLifetime);
    get("/api/catalog/movies/search", search, [state, kept](const RouteInput& in) {
        return catalog_search(state, kKindMovie, kept, in.query.text("q").value_or(""),
                              in.query.unsigned_value("limit").value_or(kSearchDefaultLimit));
    });
    get("/api/catalog/movies/info", {{"stream_id", QueryType::I64, true}}, [state](const RouteInput& in) {
        const int64_t id = in.query.signed_value("stream_id").value_or(0);
        // The work runs after this handler has returned, so it captures the id by value and not
        // the request's input.
        return remote_with_source(state, [id](const XtreamCredentials& creds) {
            auto value = xtream_fetch_vod_info(creds, id);
            return value ? remote_json_sorted_response(*value) : remote_provider_error(value.error());
        });
    });
    get("/api/catalog/series/categories", {},
        [state](const RouteInput&) { return catalog_categories(state, kKindSeries, &xtream_fetch_series_categories); });
    get("/api/catalog/series/list", by_category,
        [state](const RouteInput& in) { return catalog_streams(state, in.query.text("cat"), &xtream_fetch_series); });
    get("/api/catalog/series/info", {{"series_id", QueryType::I64, true}}, [state](const RouteInput& in) {
        const int64_t id = in.query.signed_value("series_id").value_or(0);
        return remote_with_source(state, [id](const XtreamCredentials& creds) {
            auto value = xtream_fetch_series_info(creds, id);
            if (!value) return remote_provider_error(value.error());
            // Works on the fetched value in place before it is written, so the phone receives
            // titles that are already cleaned.
            clean_episode_titles(*value);
            return remote_json_sorted_response(*value);
        });
    });
    get("/api/catalog/series/search", search, [state, kept](const RouteInput& in) {
        return catalog_search(state, kKindSeries, kept, in.query.text("q").value_or(""),
                              in.query.unsigned_value("limit").value_or(kSearchDefaultLimit));
    });
}

}  // namespace zx
