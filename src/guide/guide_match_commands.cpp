/*
 * Exposes guide channel matching as three asynchronous commands with JSON answers. Each handler
 * decodes its argument first and returns a decode error before any work is queued. It then hands a
 * closure to the runtime's run_blocking, so the store is queried there and not in the coroutine
 * itself. The closures share the application's GuideStore through a plain pointer, which must stay
 * valid until they finish.
 */
#include "guide/guide_match_commands.h"

#include "core/command_args.h"
#include "core/dispatcher.h"
#include "guide/guide_match.h"
#include "guide/guide_store.h"

namespace zx {

// This specialisation must stay above compute_matches, whose argument is a vector of this type:
// C++ requires it to be declared before its first use.
template <>
struct ArgDecode<StreamForMatch> {
    static Result<StreamForMatch> decode(const json& v) {
        if (!v.is_object()) return make_error(expected_type_error(v, "struct StreamForMatch"));
        StreamForMatch stream;
        auto id = v.find("stream_id");
        if (id == v.end()) return make_error("missing field `stream_id`");
        stream.stream_id = ZX_TRY(ArgDecode<int64_t>::decode(*id));
        auto name = v.find("name");
        if (name == v.end()) return make_error("missing field `name`");
        stream.name = ZX_TRY(ArgDecode<std::string>::decode(*name));
        // An absent key and an explicit null both leave epg_channel_id as constructed; any other
        // value goes through the string decoder, whose error fails the whole stream.
        auto epg = v.find("epg_channel_id");
        if (epg != v.end() && !epg->is_null()) stream.epg_channel_id = ZX_TRY(ArgDecode<std::string>::decode(*epg));
        return stream;
    }
};

namespace {

// Starting from json::array() makes an empty list serialise as [] and not null. The order of the
// candidates is kept.
json candidates_json(const std::vector<EpgChannelCandidate>& candidates) {
    json out = json::array();
    for (const auto& c : candidates) {
        json item = json::object();
        item["channel_id"] = c.channel_id;
        item["display_name"] = c.display_name;
        item["score"] = c.score;
        item["programs_count"] = c.programs_count;
        out.push_back(std::move(item));
    }
    return out;
}

Task<Result<json>> compute_matches(CommandContext ctx, Args args) {
    auto streams = args.required<std::vector<StreamForMatch>>("streams");
    if (!streams) co_return streams.take_error();
    GuideStore* store = ctx.app->guide;
    // The closure owns the decoded streams by move, so it does not depend on args.
    auto work = [store, streams = std::move(streams.value())]() -> Result<json> {
        json out = json::array();
        for (const auto& r : compute_epg_matches(*store, streams)) {
            json item = json::object();
            item["stream_id"] = r.stream_id;
            item["method"] = match_method_name(r.method);
            item["score"] = r.score;
            // An unmatched stream keeps the key with a null value. Both branches are wrapped in
            // json to give the conditional one type.
            item["matched_channel_id"] = r.matched_channel_id ? json(*r.matched_channel_id) : json(nullptr);
            out.push_back(std::move(item));
        }
        return out;
    };
    co_return co_await ctx.app->runtime->run_blocking(std::move(work));
}

Task<Result<json>> search_candidates(CommandContext ctx, Args args) {
    auto query = args.required<std::string>("query");
    if (!query) co_return query.take_error();
    GuideStore* store = ctx.app->guide;
    auto work = [store, query = std::move(query.value())]() -> Result<json> {
        return candidates_json(search_epg_candidates(*store, query));
    };
    co_return co_await ctx.app->runtime->run_blocking(std::move(work));
}

Task<Result<json>> list_all_channels(CommandContext ctx, Args args) {
    auto limit = args.optional<uint64_t>("limit");
    if (!limit) co_return limit.take_error();
    GuideStore* store = ctx.app->guide;
    // No default or cap is applied to the limit here; list_all_epg_channels receives it as
    // decoded.
    auto work = [store, limit = *limit]() -> Result<json> {
        return candidates_json(list_all_epg_channels(*store, limit));
    };
    co_return co_await ctx.app->runtime->run_blocking(std::move(work));
}

}  // namespace

// The handlers have internal linkage, so other source files reach them only through this table.
void register_guide_match_commands(CommandTable& table) {
    table.add_task("xtream_compute_epg_matches", compute_matches);
    table.add_task("xtream_search_epg_candidates", search_candidates);
    table.add_task("xtream_list_all_epg_channels", list_all_channels);
}

}  // namespace zx
