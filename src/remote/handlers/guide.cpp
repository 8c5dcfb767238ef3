/*
 * Answers the phone's guide requests: a category's channels with their current and next
 * programmes, one channel's programmes in a time window, a text search, and the category to open
 * first. The channels route runs on the provider lane through remote_with_source, because it
 * starts from the provider's stream list. The programmes route reads the local guide store on the
 * blocking pool. A search does both in turn, store first, and goes to the provider only when there
 * are hits to name. Guide rows hold seconds while requests and answers use milliseconds, so
 * remote_epg_item converts on the way out.
 */
#include "remote/handlers/guide.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>

#include "guide/guide_match.h"
#include "remote/handlers/catalog.h"
#include "storage/settings_store.h"
#include "text/text_normalise.h"
#include "util/utf8.h"
#include "xtream/xtream_catalogue.h"

namespace zx {

namespace {

// The window guide_programs uses around now, each side standing in separately when the request
// leaves out `from` or `to`.
constexpr int64_t kWindowBeforeMs = 7'200'000;  // two hours
constexpr int64_t kWindowAfterMs = 86'400'000;  // one day
// A larger requested limit is cut to this, which also keeps the later cast to a signed integer in
// range.
constexpr uint64_t kSearchMaxHits = 500;
constexpr uint64_t kSearchDefaultLimit = 100;

// The interval is half open: a programme from 100 to 200 is current at 100 and no longer at 200.
// The three queries select the same five columns in the same order, because
// guide_db_row_to_program reads the rows of each; change them together.
constexpr const char* kNowPlayingSql =
    "SELECT channel_id, start, \"end\", title, COALESCE(desc_text, '') FROM epg_programs "
    "WHERE channel_id = ?1 AND start <= ?2 AND \"end\" > ?2 ORDER BY start DESC LIMIT 1";
// The strict comparison on start complements the query above: a programme starting exactly now is
// current, not next.
constexpr const char* kNextProgramsSql =
    "SELECT channel_id, start, \"end\", title, COALESCE(desc_text, '') FROM epg_programs "
    "WHERE channel_id = ?1 AND start > ?2 ORDER BY start ASC LIMIT ?3";
// Parameter 2 is the lower-cased LIKE pattern, tested against both columns with a single bind. A
// null description counts as empty text. The end test includes equality, so a programme ending
// this very second is still found.
constexpr const char* kSearchSql =
    "SELECT channel_id, start, \"end\", title, COALESCE(desc_text, '') FROM epg_programs "
    "WHERE \"end\" >= ?1 AND (LOWER(title) LIKE ?2 OR LOWER(COALESCE(desc_text, '')) LIKE ?2) "
    "ORDER BY start ASC LIMIT ?3";

// Seconds to milliseconds, held at the end of the range on the side of the sign instead of
// overflowing: 1,700,000,000 gives 1,700,000,000,000, while the largest int64_t stays the largest
// int64_t.
int64_t saturating_ms(int64_t secs) {
    int64_t out = 0;
    if (!__builtin_mul_overflow(secs, int64_t{1000}, &out)) return out;
    return secs < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

void log_query_failure(const std::string& what) { std::fprintf(stderr, "[epg-db] query : %s\n", what.c_str()); }

// A missing key and a value of another type both read as the empty string, so one malformed field
// does not lose the whole stream.
std::string text_of(const json& item, const char* key) {
    auto it = item.find(key);
    return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An empty rule list gives null like a missing one, so callers test one pointer. The pointer leads
// into `document`, which must outlive its use.
const std::vector<RenameRule>* rules_of(const CategoriesData& document, std::string_view category) {
    auto it = document.live_rename_rules.find(category);
    return it == document.live_rename_rules.end() || it->second.empty() ? nullptr : &it->second;
}

// The programme on air on `channel`: when several are, the one that started last. A failure
// to prepare is reported; one of the run is not.
json now_playing(GuideStore* guide, const std::string& channel, int64_t now_s, int64_t now_ms) {
    if (!guide) return nullptr;
    // The lambda only notes the damage. damaged_read runs after with_open has returned, when this
    // read no longer holds the database or its statement.
    std::optional<std::string> damage;
    auto found = guide->with_open([&](sqlite::Database& db) -> json {
        auto stmt = db.prepare_cached(kNowPlayingSql);
        if (!stmt) {
            log_query_failure("Prepare now_playing : " + stmt.error());
            if (db.last_error_is_damage()) damage = stmt.error();
            return nullptr;
        }
        if (!(*stmt)->bind(1, std::string_view(channel)) || !(*stmt)->bind(2, now_s)) return nullptr;
        auto row = (*stmt)->step();
        // A failed step and a query without rows both end in null, but only the failure can be a
        // sign of damage, so it is checked first.
        if (!row && db.last_error_is_damage()) damage = row.error();
        if (!row || !*row) return nullptr;
        auto program = guide_db_row_to_program(**stmt);
        if (!program) return nullptr;
        return remote_guide_item_json(remote_epg_item(*program, now_ms));
    });
    if (damage) (void)guide->damaged_read(*damage);
    return found ? std::move(*found) : json(nullptr);
}

// The first programme of `channel` that starts after now.
json next_program(GuideStore* guide, const std::string& channel, int64_t now_s, int64_t now_ms) {
    if (!guide) return nullptr;
    std::optional<std::string> damage;
    auto found = guide->with_open([&](sqlite::Database& db) -> json {
        auto stmt = db.prepare_cached(kNextProgramsSql);
        if (!stmt) {
            log_query_failure("Prepare next_programs : " + stmt.error());
            if (db.last_error_is_damage()) damage = stmt.error();
            return nullptr;
        }
        if (auto b = (*stmt)->bind(1, std::string_view(channel)); !b) {
            log_query_failure("Query next_programs : " + b.error());
            return nullptr;
        }
        // The shared "next programmes" query is limited to one row here.
        if (!(*stmt)->bind(2, now_s) || !(*stmt)->bind(3, int64_t{1})) {
            log_query_failure("Query next_programs : " + db.last_error());
            return nullptr;
        }
        std::vector<GuideProgram> rows;
        // With the limit of 1, a found programme takes two steps: one for the row, one that
        // reports the end. A failure at either step gives null, even if a row was already read.
        for (;;) {
            auto row = (*stmt)->step();
            if (!row) {
                log_query_failure("Query next_programs : " + row.error());
                if (db.last_error_is_damage()) damage = row.error();
                return nullptr;
            }
            if (!*row) break;
            auto program = guide_db_row_to_program(**stmt);
            if (!program) {
                log_query_failure("Row next_programs : " + program.error());
                return nullptr;
            }
            rows.push_back(std::move(*program));
        }
        if (rows.empty()) return nullptr;
        return remote_guide_item_json(remote_epg_item(rows.front(), now_ms));
    });
    if (damage) (void)guide->damaged_read(*damage);
    return found ? std::move(*found) : json(nullptr);
}

// The desktop's relation of the active provider's channels to the open guide: its choices by
// hand, then guide ids in any letter case (the store's lookup, worked out once per guide load).
GuideRelation guide_relation(const RemoteServerState& state, const XtreamCredentials& creds) {
    // Without a guide store the relation is built over an empty channel set, so callers need no
    // separate case for it.
    if (!state.app->guide) return GuideRelation(GuideChannels{}, state.app->settings, creds.server);
    return GuideRelation(*state.app->guide, state.app->settings, creds.server);
}

// Blocks on the provider, then makes up to two guide queries for each listed channel, which is why
// it belongs on the provider lane. A failed fetch is an error answer, while a reply that is not an
// array gives an empty list.
RemoteResponse guide_channels(const RemoteServerState& state, const XtreamCredentials& creds, const std::string& cat) {
    auto streams = xtream_fetch_live_streams(creds, cat);
    if (!streams) return remote_provider_error(streams.error());
    const CategoriesData document = remote_load_categories(state);
    // Points into `document`, so that local has to stay alive through the loop below.
    const std::vector<RenameRule>* rules = rules_of(document, cat);
    std::unordered_set<uint64_t> hidden;
    if (auto it = document.hidden_streams.find(cat); it != document.hidden_streams.end())
        hidden.insert(it->second.begin(), it->second.end());

    json rows = json::array();
    if (!streams->is_array()) return remote_json_response(rows);
    // One reading of the clock serves every row, so current, next and progress agree across the
    // list.
    const int64_t now_ms = static_cast<int64_t>(state.app->runtime->clock().now_unix_ms());
    const int64_t now_s = now_ms / 1000;
    GuideStore* guide = state.app->guide;
    const GuideRelation relation = guide_relation(state, creds);
    for (const json& item : *streams) {
        auto id = remote_item_stream_id(item);
        // The sign is tested before the cast: an id of -1 would otherwise turn into
        // 18446744073709551615 in the hidden lookup. Streams without a usable id are left out too.
        if (!id || *id <= 0 || hidden.contains(static_cast<uint64_t>(*id))) continue;
        std::string name = text_of(item, "name");
        if (rules) name = remote_live_rename(name, *rules);
        // The guide channel the desktop shows for this channel, which the phone then asks for.
        std::string epg_channel_id = relation.guide_id(*id, text_of(item, "epg_channel_id"));
        json row;
        row["stream_id"] = *id;
        row["name"] = std::move(name);
        row["stream_icon"] = text_of(item, "stream_icon");
        // Copied rather than moved, since the two queries below still need the id.
        row["epg_channel_id"] = epg_channel_id;
        // The category asked for, whatever the stream's own field says; the hidden set and the
        // rename rules were chosen by it as well.
        row["category_id"] = cat;
        // A channel without a guide id makes no query.
        const bool guided = !epg_channel_id.empty();
        row["current"] = guided ? now_playing(guide, epg_channel_id, now_s, now_ms) : json(nullptr);
        row["next"] = guided ? next_program(guide, epg_channel_id, now_s, now_ms) : json(nullptr);
        // Catch-up: what the phone's programme dialog needs to offer past programmes.
        for (const char* key : {"tv_archive", "tv_archive_duration"})
            if (auto it = item.find(key); it != item.end()) row[key] = *it;
        rows.push_back(std::move(row));
    }
    return remote_json_response(rows);
}

RemoteResponse guide_programs(GuideStore* guide, const std::string& channel, std::optional<int64_t> from,
                              std::optional<int64_t> to, int64_t now_ms) {
    json items = json::array();
    if (channel.empty() || !guide) return remote_json_response(items);
    // Milliseconds from the phone, or from the default window, become whole seconds to compare
    // with the rows: 1,700,000,000,999 gives 1,700,000,000.
    const int64_t from_s = from.value_or(now_ms - kWindowBeforeMs) / 1000;
    const int64_t to_s = to.value_or(now_ms + kWindowAfterMs) / 1000;
    // The id the channels route gave is the guide's own; one a phone kept from elsewhere is
    // related the same way, in any letter case.
    const std::string stored = guide->id_lookup()->find(channel).value_or(channel);
    bool damaged = false;
    auto programmes = guide->with_open([&](sqlite::Database& db) {
        auto read = all_for_channel(db, stored);
        // Asked inside the lambda, while the database handle is at hand and its last error is
        // still that of this read.
        damaged = !read.ok() && db.last_error_is_damage();
        return read;
    });
    // Two layers: the outer value is missing when with_open gave no result, the inner one holds
    // the error of the read itself. Only the second is logged and can lead to the damage answer.
    if (!programmes) return remote_json_response(items);
    if (!*programmes) {
        log_query_failure(programmes->error());
        // A damaged guide is checked and rebuilt, and the phone told, rather than showing the
        // channel as having no programme.
        if (damaged)
            return remote_text_response(http::status::internal_server_error,
                                        guide->damaged_read(programmes->error()).message);
        return remote_json_response(items);
    }
    // Keeps what overlaps the window, both edges included: for 1000 to 2000, a programme from 900
    // to 1000 and one from 2000 to 2100 both stay, as does one that spans the whole window.
    for (const GuideProgram& p : **programmes)
        if (p.stop >= from_s && p.start <= to_s) items.push_back(remote_guide_item_json(remote_epg_item(p, now_ms)));
    return remote_json_response(items);
}

// The programmes not yet ended whose title or description holds `pattern` (a LIKE pattern), by
// start; nothing on any failure.
std::vector<GuideProgram> search_programs(GuideStore* guide, const std::string& pattern, int64_t now_s, int64_t limit) {
    if (!guide) return {};
    std::optional<std::string> damage;
    auto found = guide->with_open([&](sqlite::Database& db) -> std::vector<GuideProgram> {
        auto stmt = db.prepare_cached(kSearchSql);
        if (!stmt) {
            log_query_failure("Prepare search : " + stmt.error());
            if (db.last_error_is_damage()) damage = stmt.error();
            return {};
        }
        if (!(*stmt)->bind(1, now_s) || !(*stmt)->bind(2, std::string_view(pattern)) || !(*stmt)->bind(3, limit)) {
            log_query_failure("Query search : " + db.last_error());
            return {};
        }
        // Rows are handed over only after the query has run to its end; a failing step or an
        // unreadable row drops those already collected.
        std::vector<GuideProgram> rows;
        for (;;) {
            auto row = (*stmt)->step();
            if (!row) {
                log_query_failure("Query search : " + row.error());
                if (db.last_error_is_damage()) damage = row.error();
                return {};
            }
            if (!*row) break;
            auto program = guide_db_row_to_program(**stmt);
            if (!program) {
                log_query_failure("Row search : " + program.error());
                return {};
            }
            rows.push_back(std::move(*program));
        }
        return rows;
    });
    if (damage) (void)guide->damaged_read(*damage);
    return found ? std::move(*found) : std::vector<GuideProgram>{};
}

// The stream that names a guide channel first in the provider's list.
struct MappedStream {
    // Stays 0 when the stream has no usable id, and for a hit whose channel no stream names.
    json stream_id = 0;
    std::string name;
    std::string logo;
    std::string category_id;
};

// Joins the hits with the provider's streams by guide id. The map is built once from the whole
// list, so each hit then costs one lookup, and the hits keep the start order of the query.
RemoteResponse guide_search_hits(const RemoteServerState& state, const XtreamCredentials& creds,
                                 std::vector<GuideProgram> hits, int64_t now_ms) {
    // No category is given, because a hit may belong to a channel of any of them.
    auto streams = xtream_fetch_live_streams(creds, std::nullopt);
    if (!streams) return remote_provider_error(streams.error());
    const CategoriesData document = remote_load_categories(state);
    std::unordered_map<std::string, MappedStream> by_channel;
    if (streams->is_array()) {
        const GuideRelation relation = guide_relation(state, creds);
        for (const json& item : *streams) {
            if (!item.is_object()) continue;
            const auto id = remote_item_stream_id(item);
            std::string channel = relation.guide_id(id, text_of(item, "epg_channel_id"));
            // The first stream related to a guide channel wins. If an SD and an HD stream share
            // one guide id and SD is listed first, hits on that channel carry the SD stream.
            if (channel.empty() || by_channel.contains(channel)) continue;
            MappedStream m;
            if (id) m.stream_id = *id;
            m.category_id = text_of(item, "category_id");
            m.name = text_of(item, "name");
            // The rules come from the stream's own category, as the search has no category of its
            // own.
            if (const auto* rules = rules_of(document, m.category_id)) m.name = remote_live_rename(m.name, *rules);
            m.logo = text_of(item, "stream_icon");
            by_channel.emplace(std::move(channel), std::move(m));
        }
    }
    json out = json::array();
    // Stands in for hits without a stream, which are still sent, with empty names and stream id 0.
    // It is declared outside the loop because `m` refers to it.
    const MappedStream none;
    for (const GuideProgram& p : hits) {
        json hit = remote_guide_item_json(remote_epg_item(p, now_ms));
        auto it = by_channel.find(p.channel);
        const MappedStream& m = it == by_channel.end() ? none : it->second;
        hit["channel_id"] = p.channel;
        hit["channel_name"] = m.name;
        hit["channel_logo"] = m.logo;
        hit["stream_id"] = m.stream_id;
        hit["category_id"] = m.category_id;
        out.push_back(std::move(hit));
    }
    return remote_json_response(out);
}

// The parameters are taken by value so that they live in the coroutine across its suspensions;
// `trimmed` is a view into `q`.
Task<RemoteResponse> guide_search(RemoteServerState state, std::string q, uint64_t limit) {
    std::string_view trimmed = utf8_trim_white_space(q);
    // The length is in bytes, not characters: "a" is refused, while "é", two bytes in UTF-8, is
    // searched.
    if (trimmed.size() < 2) co_return remote_json_response(json::array());
    // For example "  News " becomes "%news%", matching the LOWER() in the query.
    const std::string pattern = "%" + unicode_lower(trimmed) + "%";
    const int64_t now_ms = static_cast<int64_t>(state.app->runtime->clock().now_unix_ms());
    // A limit of 10,000 becomes 500; a limit of 0 gives no rows and so an empty answer.
    const int64_t rows = static_cast<int64_t>(std::min(limit, kSearchMaxHits));
    auto lookup = [guide = state.app->guide, pattern, now_ms, rows] {
        return search_programs(guide, pattern, now_ms / 1000, rows);
    };
    std::vector<GuideProgram> hits = co_await state.app->runtime->run_blocking(std::move(lookup));
    // Ends here without a provider call, so a search with no hits answers an empty list even when
    // no account is active.
    if (hits.empty()) co_return remote_json_response(json::array());
    // Mutable so that the hits can be moved on instead of copied; the job is therefore good for
    // one run.
    auto work = [state, hits = std::move(hits), now_ms](const XtreamCredentials& creds) mutable {
        return guide_search_hits(state, creds, std::move(hits), now_ms);
    };
    auto task = remote_with_source(state, std::move(work));
    co_return co_await std::move(task);
}

// Nothing is awaited here; it is a coroutine because the route's handler returns a Task. The key
// is sent in either case, with null when no category was found.
Task<RemoteResponse> guide_default_category(RemoteServerState state) {
    std::optional<std::string> history;
    if (state.app->settings) history = state.app->settings->get("history.entries");
    json out;
    auto category = remote_guide_default_category(history);
    out["categoryId"] = category ? json(*category) : json(nullptr);
    co_return remote_json_response(out);
}

}  // namespace

GuideItem remote_epg_item(const GuideProgram& p, int64_t now_ms) {
    GuideItem item{p.title, p.desc, saturating_ms(p.start), saturating_ms(p.stop), 0.0};
    // Progress is the elapsed share of the programme: from 1000 s to 4600 s, at 1900 s, it is 900
    // / 3600 = 0.25. It is held at 0 before the start and 1 after the end. A zero or reversed
    // length keeps 0.0 and avoids the division. The subtractions are done in double because the
    // difference of two saturated times could overflow an integer.
    if (item.end > item.start) {
        const double span = static_cast<double>(item.end) - static_cast<double>(item.start);
        const double elapsed = static_cast<double>(now_ms) - static_cast<double>(item.start);
        item.progress = std::clamp(elapsed / span, 0.0, 1.0);
    }
    return item;
}

json remote_guide_item_json(const GuideItem& item) {
    json out;
    out["title"] = item.title;
    out["description"] = item.description;
    out["start"] = item.start;
    out["end"] = item.end;
    out["progress"] = item.progress;
    return out;
}

// Takes the first usable entry in the history's own order. Given a film, then a live entry with
// category "__x", then a live one with "12", the result is "12". Missing or malformed history
// gives nothing, and a malformed entry is passed over without ending the search.
std::optional<std::string> remote_guide_default_category(const std::optional<std::string>& history) {
    if (!history) return std::nullopt;
    auto parsed = parse_json_strict(*history);
    if (!parsed || !parsed->value.is_array()) return std::nullopt;
    for (const json& entry : parsed->value) {
        if (!entry.is_object()) continue;
        auto kind = entry.find("kind");
        if (kind == entry.end() || !kind->is_string() || kind->get_ref<const std::string&>() != "live") continue;
        auto category = entry.find("categoryId");
        if (category == entry.end() || !category->is_string()) continue;
        const std::string& id = category->get_ref<const std::string&>();
        if (id.empty() || id.starts_with("__") || id.starts_with("favlist_")) continue;
        // Copied into the result, as the reference points into `parsed`, which ends with this
        // function.
        return id;
    }
    return std::nullopt;
}

void add_guide_routes(Router& router, const RemoteServerState& state) {
    // Common shape of the guide routes: GET, bearer guard, no body. The handlers capture their own
    // copy of `state`, since they run long after this function has returned.
    auto get = [&](std::string path, std::vector<QueryField> query, RouteHandler handler) {
        router.add(Route{RouteMethod::Get, std::move(path), RouteGuard::Bearer, std::move(query), std::nullopt,
                         std::move(handler)});
    };
    get("/api/guide/default_category", {}, [state](const RouteInput&) { return guide_default_category(state); });
    get("/api/guide/channels", {{"cat", QueryType::Text, true}}, [state](const RouteInput& in) {
        return remote_with_source(state,
                                  [state, cat = in.query.text("cat").value_or("")](const XtreamCredentials& creds) {
                                      return guide_channels(state, creds, cat);
                                  });
    });
    get("/api/guide/programs",
        {{"epg_channel_id", QueryType::Text, true}, {"from", QueryType::I64}, {"to", QueryType::I64}},
        [state](const RouteInput& in) {
            // Everything the job needs is copied out of the request here, because it runs later on
            // another thread. The time is also that of the request, not of the moment the pool
            // gets to it.
            auto job = [guide = state.app->guide, channel = in.query.text("epg_channel_id").value_or(""),
                        from = in.query.signed_value("from"), to = in.query.signed_value("to"),
                        now_ms = static_cast<int64_t>(state.app->runtime->clock().now_unix_ms())] {
                return guide_programs(guide, channel, from, to, now_ms);
            };
            return state.app->runtime->run_blocking(std::move(job));
        });
    get("/api/guide/search", {{"q", QueryType::Text, true}, {"limit", QueryType::U64}}, [state](const RouteInput& in) {
        return guide_search(state, in.query.text("q").value_or(""),
                            in.query.unsigned_value("limit").value_or(kSearchDefaultLimit));
    });
}

}  // namespace zx
