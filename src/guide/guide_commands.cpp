#include "guide/guide_commands.h"

#include <iostream>
#include <memory>
#include <string_view>
#include <unordered_set>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "guide/guide_match.h"
#include "guide/guide_store.h"
#include "guide/xmltv_load.h"
#include "sources/source_args.h"

namespace zx {

namespace {

Result<XmltvLoadRequest> decode_load_args(const Args& args) {
    XmltvLoadRequest request;
    auto creds = ZX_TRY(args.required<XtreamCredentials>("creds"));
    request.server = std::move(creds.server);
    request.username = std::move(creds.username);
    request.password = std::move(creds.password);
    request.force_refresh = ZX_TRY(args.optional<bool>("forceRefresh")).value_or(false);
    request.retention_days = ZX_TRY(args.optional<int64_t>("retentionDays"));
    request.offset_hours = ZX_TRY(args.optional<int32_t>("offsetHours"));
    return request;
}

json stats_json(const GuideStats& stats) {
    json out = json::object();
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

// The answer of xtream_epg_for_channels, written straight as JSON text: the answer for one
// category holds tens of thousands of programmes, and a json value of that size (then its copy
// and its text) costs several times the database reads in memory allocations alone.
//
// Each asked id is related to the guide as the matching relates it (the guide channel of that id
// in any letter case), through the lookup the phone's routes share; the answer keeps the id as
// asked, which is the one the pages know the channel by.
//
// A read that SQLite answers with damage stops the answer: the file gets the load's check and is
// rebuilt when the check confirms it, and the page is told, rather than showing the channels
// whose pages are damaged as having no programme until the guide's next download.
Result<std::string> channels_answer(GuideStore& store, const std::vector<std::string>& ids) {
    const std::shared_ptr<const GuideIdLookup> lookup = store.id_lookup();
    std::string out = "{";
    std::unordered_set<std::string_view> written;
    for (size_t index = 0; index < ids.size(); ++index) {
        const std::string& id = ids[index];
        // An identifier given twice is one key, whose list is read once.
        if (!written.insert(id).second) continue;
        if (out.size() > 1) out += ',';
        json_append_string(out, id);
        out += ":[";
        const size_t list_start = out.size();
        // The lock is taken per channel so that a guide write is never held up by a long list.
        const std::string stored = lookup->find(id).value_or(id);
        bool damaged = false;
        auto read = store.with_open([&](sqlite::Database& db) {
            auto r = each_for_channel(db, stored, [&out, &id, list_start](const GuideProgramRow& p) {
                if (out.size() > list_start) out += ',';
                GuideProgramRow asked = p;
                asked.channel = id;
                guide_program_append_json(out, asked);
            });
            damaged = !r.ok() && db.last_error_is_damage();
            return r;
        });
        if (read && !read->ok()) {
            std::cerr << "[epg-db] query : " << read->error() << "\n";
            if (damaged) return store.damaged_read(read->error());
            out.resize(list_start);  // a failed read answers an empty list, even after some rows
        }
        out += ']';
        // Room for the channels still to come at the average size so far, with some to spare, so
        // that the text is copied only a few times as it grows.
        const size_t projected = out.size() + (ids.size() - index - 1) * (out.size() / (index + 1));
        if (projected > out.capacity()) out.reserve(projected + projected / 4);
    }
    out += '}';
    return out;
}

Task<Result<JsonText>> guide_for_channels(CommandContext ctx, Args args) {
    auto ids = args.required<std::vector<std::string>>("channelIds");
    if (!ids) co_return ids.take_error();
    GuideStore* store = ctx.app->guide;
    auto work = [store, ids = std::move(ids.value())]() -> Result<JsonText> {
        return JsonText{ZX_TRY(channels_answer(*store, ids))};
    };
    co_return co_await ctx.app->runtime->run_blocking(std::move(work));
}

}  // namespace

void register_guide_commands(CommandTable& table) {
    table.add_task("xtream_load_xmltv_epg", load_xmltv_epg);
    table.add_text_task("xtream_epg_for_channels", guide_for_channels);
}

}  // namespace zx
