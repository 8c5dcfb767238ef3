/*
 * Answers the phone's reads of favourites, watched episodes and resume positions, behind the
 * bearer guard. Favourites and resume positions are JSON texts in the settings: a handler reads
 * one by key, a function without side effects turns it into the answer, and `ready` wraps that as
 * a task. Watched episodes are loaded from the data directory instead, through `run_blocking`.
 */
#include "remote/handlers/playback.h"

#include "core/app.h"
#include "remote/handlers/routes.h"
#include "storage/settings_store.h"
#include "util/runtime.h"

namespace zx {

namespace {

// The desktop stores no position below this many seconds.
constexpr double kResumeMinSeconds = 15.0;

constexpr std::string_view kFavoritesKey = "favorites.entries";

// A stored value read with the strict reader; a text that does not parse counts as absent.
std::optional<json> parsed(const std::optional<std::string>& stored) {
    if (!stored) return std::nullopt;
    auto doc = parse_json_strict(*stored);
    if (!doc) return std::nullopt;
    return std::move(doc->value);
}

// With no settings store the result is the same as for an absent key, so the routes still answer:
// an empty list, false or null.
std::optional<std::string> setting(const RemoteServerState& state, std::string_view key) {
    if (!state.app->settings) return std::nullopt;
    return state.app->settings->get(std::string(key));
}

// `state` is taken by value so that the coroutine keeps its own copy while it waits for the job.
Task<RemoteResponse> watched_answer(RemoteServerState state) {
    auto job = [dir = state.app->paths.data_dir] { return remote_watched_json(watched_load(dir)); };
    json watched = co_await state.app->runtime->run_blocking(std::move(job));
    co_return remote_json_sorted_response(watched);
}

Task<RemoteResponse> ready(RemoteResponse response) { co_return response; }

}  // namespace

// Only absent or unparsable text becomes []. Other JSON is returned as stored, even when it is not
// an array, whereas remote_favorites_contains answers false for it.
json remote_favorites_json(const std::optional<std::string>& stored) { return parsed(stored).value_or(json::array()); }

bool remote_favorites_contains(const std::optional<std::string>& stored, std::string_view kind, std::string_view id) {
    auto entries = parsed(stored);
    if (!entries || !entries->is_array()) return false;
    for (const json& entry : *entries) {
        if (!entry.is_object()) continue;
        auto k = entry.find("kind");
        if (k == entry.end() || !k->is_string() || k->get_ref<const std::string&>() != kind) continue;
        auto i = entry.find("id");
        if (i == entry.end()) continue;
        // An id may be stored as text or as a number: a stored 42 is dumped as "42" and matches
        // that text in the query.
        if (i->is_string() ? i->get_ref<const std::string&>() == id : i->is_number() && i->dump() == id) return true;
    }
    return false;
}

json remote_watched_json(const WatchedData& watched) {
    // Starts as an object so that no watched series gives {} and not null.
    json episodes = json::object();
    for (const auto& [series, ids] : watched.episodes) episodes[series] = ids;
    json out;
    out["episodes"] = std::move(episodes);
    out["version"] = watched.version;
    return out;
}

// Gives null unless the stored object has a numeric position of at least 15 seconds: 14.9 gives
// null, 15 is kept. A missing or non-numeric duration becomes 0 and does not discard the position.
json remote_resume_json(const std::optional<std::string>& stored) {
    auto value = parsed(stored);
    if (!value || !value->is_object()) return nullptr;
    auto position = value->find("position");
    if (position == value->end() || !position->is_number()) return nullptr;
    const double at = position->get<double>();
    if (at < kResumeMinSeconds) return nullptr;
    auto duration = value->find("duration");
    json out;
    out["position"] = at;
    out["duration"] = duration != value->end() && duration->is_number() ? duration->get<double>() : 0.0;
    return out;
}

void add_playback_routes(Router& router, const RemoteServerState& state) {
    auto get = [&](std::string path, std::vector<QueryField> query, RouteHandler handler) {
        router.add(Route{RouteMethod::Get, std::move(path), RouteGuard::Bearer, std::move(query), std::nullopt,
                         std::move(handler)});
    };
    const std::vector<QueryField> item = {{"kind", QueryType::Text, true}, {"id", QueryType::Text, true}};

    get("/api/favorites", {}, [state](const RouteInput&) {
        return ready(remote_json_sorted_response(remote_favorites_json(setting(state, kFavoritesKey))));
    });
    get("/api/favorites/check", item, [state](const RouteInput& in) {
        json out;
        out["favorite"] = remote_favorites_contains(setting(state, kFavoritesKey), in.query.text("kind").value_or(""),
                                                    in.query.text("id").value_or(""));
        return ready(remote_json_response(out));
    });
    get("/api/watched", {}, [state](const RouteInput&) { return watched_answer(state); });
    get("/api/resume", item, [state](const RouteInput& in) {
        const std::string kind = in.query.text("kind").value_or("");
        // Checked before the key is built, so that only keys starting with "resume.movie." or
        // "resume.series." are read: movie with id 42 reads "resume.movie.42".
        if (kind != "movie" && kind != "series")
            return ready(remote_text_response(http::status::bad_request, "kind invalide"));
        const std::string key = "resume." + kind + "." + in.query.text("id").value_or("");
        return ready(remote_json_response(remote_resume_json(setting(state, key))));
    });
}

}  // namespace zx
