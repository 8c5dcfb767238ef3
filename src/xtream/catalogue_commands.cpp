/*
 * Registers the commands that fetch a provider's categories, stream lists, details and short
 * guide, and those that search a whole catalogue. Handlers decode their arguments one by one and
 * end at the first error, before work reaches the blocking pool. Categories are decoded and
 * rebuilt as JSON values, while the other provider answers travel as text through `pass_through`.
 * The two search commands work on the process's shared catalogue store instead, and check that it
 * exists before reading their arguments.
 */
#include "xtream/catalogue_commands.h"

#include <memory>

#include "sources/source_args.h"
#include "xtream/catalogue_search.h"
#include "xtream/xtream_catalogue.h"

namespace zx {

namespace {

constexpr std::string_view kNoCatalogueStore = "Catalogue de recherche indisponible.";

// Provider calls block on curl: each runs on the blocking pool. Not a coroutine itself: the
// caller names the task it gets and awaits it (see `Runtime::run_blocking`).
template <typename T, typename Fn>
Task<Result<T>> on_blocking_pool(const CommandContext& ctx, Fn fn) {
    // The job owns `fn` and what it captured, and `ctx` is read only before this function returns,
    // so the task does not hold the reference. `mutable` lets `fn` be a callable that changes its
    // own state.
    auto job = [fn = std::move(fn)]() mutable -> Result<T> { return fn(); };
    return ctx.app->runtime->run_blocking(std::move(job));
}

// Carries a failed fetch through unchanged, so the page sees the provider call's own error.
Result<json> categories_answer(Result<std::vector<Category>> r) {
    if (!r) return r.take_error();
    return xtream_categories_json(*r);
}

using CategoryFetch = Result<std::vector<Category>> (*)(XtreamCredentials, const XtreamCallOptions&);
using StreamListCall = XtreamCall (*)(const std::optional<std::string>&);
using DetailsCall = XtreamCall (*)(int64_t);

// The provider's JSON goes to the page as the compact text of its value: a stream list of
// tens of thousands of entries is never held as a JSON value on its way.
Task<Result<JsonText>> pass_through(const CommandContext& ctx, XtreamCredentials creds, XtreamCall call) {
    // Credentials and call are moved into the closure, since the work runs on a pool thread and
    // must not refer to the handler's locals. This function is not a coroutine either: `ctx` is
    // used before it returns.
    auto work = [c = std::move(creds), call = std::move(call)] { return xtream_fetch_json_text(c, call); };
    return on_blocking_pool<JsonText>(ctx, std::move(work));
}

// One handler body for the category commands; they differ only by the function pointer `fetch`,
// which the closure keeps by value.
void add_category_command(CommandTable& table, std::string_view name, CategoryFetch fetch) {
    table.add_task(name, [fetch](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto creds = args.required<XtreamCredentials>("creds");
        if (!creds) co_return creds.take_error();
        // `fetch` takes the credentials by value and `c` is const inside this closure, so the call
        // works on a copy. The empty braces pass default call options.
        auto work = [fetch, c = std::move(*creds)] { return categories_answer(fetch(c, {})); };
        auto task = on_blocking_pool<json>(ctx, std::move(work));
        co_return co_await std::move(task);
    });
}

// Like `add_category_command`, but the pointer only builds the call: `make_call` runs in the
// handler, and the fetch itself happens later on the pool.
void add_stream_list_command(CommandTable& table, std::string_view name, StreamListCall make_call) {
    table.add_text_task(name, [make_call](CommandContext ctx, Args args) -> Task<Result<JsonText>> {
        auto creds = args.required<XtreamCredentials>("creds");
        if (!creds) co_return creds.take_error();
        // Two levels of result: a failed decode ends the command, while an absent category is a
        // success holding an empty optional, which `make_call` receives as it is.
        auto category = args.optional<std::string>("categoryId");
        if (!category) co_return category.take_error();
        auto task = pass_through(ctx, std::move(*creds), make_call(*category));
        co_return co_await std::move(task);
    });
}

// `id_key` is the argument name the page uses for the id, which differs between commands ("vodId",
// "seriesId"). It is copied into a string because the handler runs long after registration, when
// the view's text might be gone.
void add_details_command(CommandTable& table, std::string_view name, std::string_view id_key, DetailsCall make_call) {
    table.add_text_task(
        name, [make_call, key = std::string(id_key)](CommandContext ctx, Args args) -> Task<Result<JsonText>> {
            auto creds = args.required<XtreamCredentials>("creds");
            if (!creds) co_return creds.take_error();
            auto id = args.required<int64_t>(key);
            if (!id) co_return id.take_error();
            auto task = pass_through(ctx, std::move(*creds), make_call(*id));
            co_return co_await std::move(task);
        });
}

// The search arguments the grids send: the query, the sort, the untitled text and the filters
// ({"quality":[...],"ratingMin":n,"yearMin":n,"yearMax":n}), and which page of the matches.
Result<CatalogueSearchQuery> search_query_of(const Args& args) {
    // Two levels of strictness: a top-level argument that fails to decode is an error, whereas a
    // filter of the wrong type is dropped and the search runs without it.
    CatalogueSearchQuery q;
    auto query = args.optional<std::string>("query");
    if (!query) return query.take_error();
    q.query = query->value_or("");
    auto sort = args.optional<std::string>("sort");
    if (!sort) return sort.take_error();
    q.sort = sort->value_or("");
    auto untitled = args.optional<std::string>("untitled");
    if (!untitled) return untitled.take_error();
    q.untitled = untitled->value_or("");
    auto offset = args.optional<uint32_t>("offset");
    if (!offset) return offset.take_error();
    q.offset = offset->value_or(0);
    auto limit = args.optional<uint32_t>("limit");
    if (!limit) return limit.take_error();
    // With neither `offset` nor `limit` given, the query asks for the first 200 matches.
    q.limit = limit->value_or(200);
    auto filters = args.optional<json>("filters");
    if (!filters) return filters.take_error();
    // Filters that are absent, or are not an object, leave the query unfiltered.
    if (filters->has_value() && (*filters)->is_object()) {
        const json& f = **filters;
        // Entries that are not texts are skipped one by one: ["4K", 7] keeps "4K".
        if (auto it = f.find("quality"); it != f.end() && it->is_array())
            for (const json& tag : *it)
                if (tag.is_string()) q.quality.push_back(tag.get<std::string>());
        // Integers and decimals both count here, so 7 and 7.5 are accepted; a text such as "7" is
        // ignored.
        if (auto it = f.find("ratingMin"); it != f.end() && it->is_number()) q.rating_min = it->get<double>();
        // The years must be JSON integers: 1990 is taken, 1990.5 is ignored. Either bound may be
        // given without the other.
        if (auto it = f.find("yearMin"); it != f.end() && it->is_number_integer()) q.year_min = it->get<int64_t>();
        if (auto it = f.find("yearMax"); it != f.end() && it->is_number_integer()) q.year_max = it->get<int64_t>();
    }
    return q;
}

// Accepts exactly "movie" or "series", case included, so "Movie" is refused. `command` serves only
// to name the command in the error text.
Result<std::string> kind_of(const Args& args, std::string_view command) {
    auto kind = args.required<std::string>("kind");
    if (!kind) return kind.take_error();
    if (*kind != "movie" && *kind != "series")
        return make_error("invalid args `kind` for command `" + std::string(command) +
                          "`: expected \"movie\" or "
                          "\"series\", got \"" +
                          *kind + "\"");
    return kind;
}

// The whole-catalogue search of the Films and Series grids. The catalogue is prepared once per
// account and kind on the blocking pool (the grids ask for it after sign-in), so that a search
// costs a scan of folded names and hands the page one page of matches. The kept catalogues are the
// process's (`App::catalogues`), which the phones' searches read too.
void add_search_commands(CommandTable& table) {
    // Readies a catalogue and answers the number of entries in it, not the entries themselves. The
    // page can ask again with `reload` set to true; left out, it counts as false.
    table.add_task("xtream_search_prepare", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        // The closure below copies this raw pointer, so the store must outlive the jobs on the
        // pool.
        CatalogueSearchStore* store = ctx.app->catalogues;
        if (!store) co_return make_error(std::string(kNoCatalogueStore));
        auto creds = args.required<XtreamCredentials>("creds");
        if (!creds) co_return creds.take_error();
        auto kind = kind_of(args, "xtream_search_prepare");
        if (!kind) co_return kind.take_error();
        auto reload = args.optional<bool>("reload");
        if (!reload) co_return reload.take_error();
        auto work = [store, c = std::move(*creds), k = std::move(*kind),
                     r = reload->value_or(false)]() -> Result<json> {
            // Runs on the pool, because `get` may have to build the catalogue from the provider's
            // answer.
            auto index = store->get(c, k, r);
            if (!index) return index.take_error();
            return json{{"total", (*index)->size()}};
        };
        auto task = on_blocking_pool<json>(ctx, std::move(work));
        co_return co_await std::move(task);
    });
    // Answers one page of matches as text. The query is fully decoded before the job is queued, so
    // a malformed argument costs no work on the pool.
    table.add_text_task("xtream_search_catalogue", [](CommandContext ctx, Args args) -> Task<Result<JsonText>> {
        CatalogueSearchStore* store = ctx.app->catalogues;
        if (!store) co_return make_error(std::string(kNoCatalogueStore));
        auto creds = args.required<XtreamCredentials>("creds");
        if (!creds) co_return creds.take_error();
        auto kind = kind_of(args, "xtream_search_catalogue");
        if (!kind) co_return kind.take_error();
        auto query = search_query_of(args);
        if (!query) co_return query.take_error();
        auto work = [store, c = std::move(*creds), k = std::move(*kind), q = std::move(*query)]() -> Result<JsonText> {
            // A search never forces a reload; that is left to `xtream_search_prepare`. It goes
            // through the same `get`, so it needs no earlier prepare call from the page, and a
            // failure to obtain the catalogue comes back as the command's error.
            auto index = store->get(c, k, false);
            if (!index) return index.take_error();
            return (*index)->answer(q);
        };
        auto task = on_blocking_pool<JsonText>(ctx, std::move(work));
        co_return co_await std::move(task);
    });
}

}  // namespace

// The names given here are the ones callers use, and the id keys are part of the same contract:
// changing either means changing the callers too.
void register_catalogue_commands(CommandTable& table) {
    add_search_commands(table);
    table.add_text_task("xtream_connect", [](CommandContext ctx, Args args) -> Task<Result<JsonText>> {
        auto creds = args.required<XtreamCredentials>("creds");
        if (!creds) co_return creds.take_error();
        // The login call takes no parameters of its own; the account comes from the credentials
        // passed beside it. The answer reaches the page as the provider's JSON, not interpreted
        // here.
        auto task = pass_through(ctx, std::move(*creds), xtream_login_call());
        co_return co_await std::move(task);
    });
    add_category_command(table, "xtream_get_live_categories", &xtream_fetch_live_categories);
    add_category_command(table, "xtream_get_vod_categories", &xtream_fetch_vod_categories);
    add_category_command(table, "xtream_get_series_categories", &xtream_fetch_series_categories);
    add_stream_list_command(table, "xtream_get_live_streams", &xtream_live_streams_call);
    add_stream_list_command(table, "xtream_get_vod_streams", &xtream_vod_streams_call);
    add_stream_list_command(table, "xtream_get_series", &xtream_series_call);
    // The details commands share one body, so the key passed here must match the argument the page
    // sends: a call with another key fails on its required id.
    add_details_command(table, "xtream_get_vod_info", "vodId", &xtream_vod_info_call);
    add_details_command(table, "xtream_get_series_info", "seriesId", &xtream_series_info_call);
    // Written out in full because it takes a stream id and an optional limit, which neither helper
    // above covers.
    table.add_text_task("xtream_get_short_epg", [](CommandContext ctx, Args args) -> Task<Result<JsonText>> {
        auto creds = args.required<XtreamCredentials>("creds");
        if (!creds) co_return creds.take_error();
        auto stream_id = args.required<int64_t>("streamId");
        if (!stream_id) co_return stream_id.take_error();
        auto limit = args.optional<uint32_t>("limit");
        if (!limit) co_return limit.take_error();
        // Without a `limit`, two entries are asked for.
        auto task = pass_through(ctx, std::move(*creds), xtream_short_epg_call(*stream_id, limit->value_or(2)));
        co_return co_await std::move(task);
    });
}

}  // namespace zx
