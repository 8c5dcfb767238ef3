/*
 * Two guide commands: one loads the XMLTV guide into the database and answers with its totals, the
 * other reads the stored programmes of a list of channels. Both decode their arguments first, then
 * hand the work to the runtime's blocking pool and await it there. They share the application's
 * guide store, captured as a plain pointer, so the store must outlive each running job.
 */
#include "xtream/epg_commands.h"

#include <iostream>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "xtream/epg_db.h"
#include "xtream/xmltv_load.h"

namespace zx {

namespace {

// Checks the three login fields by hand, so a missing or non-text one gives the same message
// whichever it is. ZX_TRY leaves the function with the error at the first argument that fails.
Result<XmltvLoadRequest> decode_load_args(const Args& args) {
    XmltvLoadRequest request;
    auto creds = ZX_TRY(args.required<json>("creds"));
    for (auto [key, field] : {std::pair{"server", &request.server}, std::pair{"username", &request.username},
                              std::pair{"password", &request.password}}) {
        if (!creds.is_object() || !creds.contains(key) || !creds[key].is_string())
            return make_error("invalid args `creds` for command `xtream_load_xmltv_epg`");
        *field = creds[key].get<std::string>();
    }
    request.force_refresh = ZX_TRY(args.optional<bool>("forceRefresh")).value_or(false);
    request.retention_days = ZX_TRY(args.optional<int64_t>("retentionDays"));
    request.offset_hours = ZX_TRY(args.optional<int32_t>("offsetHours"));
    return request;
}

json stats_json(const EpgStats& stats) {
    json out = json::object();
    // The clamp comes before the cast: a count of -1 gives 0 instead of wrapping to
    // 18446744073709551615.
    out["totalChannels"] = static_cast<uint64_t>(std::max<int64_t>(stats.channels_count, 0));
    out["totalPrograms"] = static_cast<uint64_t>(std::max<int64_t>(stats.programs_count, 0));
    out["fetchedAt"] = stats.updated_at;
    return out;
}

Task<Result<json>> load_xmltv_epg(CommandContext ctx, Args args) {
    auto request = decode_load_args(args);
    if (!request) co_return request.take_error();
    GuideStore* store = ctx.app->guide;
    auto work = [store, request = std::move(request.value())] {
        auto stats = xmltv_load_into_db(*store, request);
#ifdef __GLIBC__
        // A large guide passes through a few hundred megabytes of memory that the allocator
        // would otherwise keep for the rest of the run; hand it back to the system.
        malloc_trim(0);
#endif
        return stats;
    };
    auto stats = co_await ctx.app->runtime->run_blocking(std::move(work));
    if (!stats) co_return stats.take_error();
    co_return stats_json(*stats);
}

Task<Result<json>> epg_for_channels(CommandContext ctx, Args args) {
    auto ids = args.required<std::vector<std::string>>("channelIds");
    if (!ids) co_return ids.take_error();
    GuideStore* store = ctx.app->guide;
    auto work = [store, ids = std::move(ids.value())]() -> Result<json> {
        json out = json::object();
        for (const auto& id : ids) {
            // The lock is taken per channel so that a guide write is never held up by a long list.
            auto read = store->with_open([&](sqlite::Database& db) { return all_for_channel(db, id); });
            json list = json::array();
            // An empty `read` gives an empty list silently; a failed query is logged and also
            // gives an empty list, so one bad channel does not fail the command.
            if (read && read->ok()) {
                list.get_ref<json::array_t&>().reserve(read->value().size());
                for (auto& p : read->value()) list.push_back(epg_program_to_json(std::move(p)));
            } else if (read) {
                std::cerr << "[epg-db] query : " << read->error() << "\n";
            }
            // Each requested id gets a key, even without programmes; an id listed twice is read
            // twice and keeps one key.
            out[id] = std::move(list);
        }
        return out;
    };
    co_return co_await ctx.app->runtime->run_blocking(std::move(work));
}

}  // namespace

void register_epg_commands(CommandTable& table) {
    table.add_task("xtream_load_xmltv_epg", load_xmltv_epg);
    table.add_task("xtream_epg_for_channels", epg_for_channels);
}

}  // namespace zx
