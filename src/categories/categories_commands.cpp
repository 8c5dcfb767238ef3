/*
 * Connects named commands to the categories document. Apart from `categories_get_all`, each
 * command is registered with a decoder that checks the arguments and returns an `EditFn`, a
 * closure owning the decoded values. `run_edit` turns a decoding error into the answer at once, or
 * hands the closure to `edit_document`, which runs it on the blocking pool inside
 * `categories_update`. The closure changes the loaded document in memory and says in an `Edit`
 * what to answer and whether to save. Commands share no state here beyond the file itself.
 */
#include "categories/categories_commands.h"

#include <fmt/format.h>

#include "categories/categories.h"
#include "categories/document.h"
#include "categories/limits.h"
#include "categories/live_lists.h"
#include "categories/overrides.h"
#include "categories/stream_settings.h"

namespace zx {

// The records the commands take, read by the document's own readers.
template <typename T, Result<T> (*Read)(const json&)>
struct ArgDecodeWith {
    // The reader is a template argument, so the specialisations below need no body of their own
    // and an error carries the reader's own text.
    static Result<T> decode(const json& v) { return Read(v); }
};
// These specialisations must stay above the registrations: specialising a template after its first
// implicit instantiation is ill-formed.
template <>
struct ArgDecode<CategoriesData> : ArgDecodeWith<CategoriesData, categories_from_json> {};
template <>
struct ArgDecode<CategoryOverride> : ArgDecodeWith<CategoryOverride, category_override_from_json> {};
template <>
struct ArgDecode<CleanSettings> : ArgDecodeWith<CleanSettings, clean_settings_from_json> {};
template <>
struct ArgDecode<RenameRule> : ArgDecodeWith<RenameRule, rename_rule_from_json> {};
template <>
struct ArgDecode<LiveListItem> : ArgDecodeWith<LiveListItem, live_list_item_from_json> {};
template <>
struct ArgDecode<OverrideEntries> {
    // Turns a JSON object of id to override into a vector of pairs, in the order the object
    // iterates. The first bad entry refuses the whole argument, and its id goes in front of the
    // reader's error: a bad value under "12" gives "`12`: " followed by that error.
    static Result<OverrideEntries> decode(const json& v) {
        if (!v.is_object()) return make_error(expected_type_error(v, "a map"));
        OverrideEntries out;
        out.reserve(v.size());
        for (const auto& [id, value] : v.items()) {
            auto o = category_override_from_json(value);
            if (!o) return make_error(fmt::format("`{}`: {}", id, o.error()));
            out.emplace_back(id, std::move(o.value()));
        }
        return out;
    }
};

namespace {

// The result holds the clock by reference, so it must not outlive the runtime; callers build one
// inside the job for a single operation. `max_bytes` keeps its default of 64 MiB.
CategoriesFolder folder_of(App& app) { return CategoriesFolder{app.paths.data_dir, app.runtime->clock()}; }

// What a change answers, and whether the document is to be written.
struct Edit {
    // Null is the answer of a command that has nothing to report.
    json answer = nullptr;
    bool write = true;
};
using EditFn = std::function<Result<Edit>(CategoriesData&)>;

// Adapts an edit that gives no value: success becomes a null answer and a save, while an error
// passes through and makes `categories_update` write nothing.
Result<Edit> written(Result<void> changed) {
    if (!changed) return changed.take_error();
    return Edit{};
}

// One read-change-write of the document on the blocking pool. Not a coroutine itself: the
// caller names the task it gets and awaits it (see `Runtime::run_blocking`).
Task<Result<json>> edit_document(const CommandContext& ctx, EditFn edit) {
    // Only the `App` pointer is copied out of the context. The job runs later on another thread,
    // when the `ctx` reference may no longer be valid, so capturing `ctx` by reference would
    // dangle.
    App* app = ctx.app;
    auto job = [app, edit = std::move(edit)]() -> Result<json> {
        json answer;
        // Captures `answer` and `edit` by reference, which holds because `categories_update` calls
        // it before returning.
        auto change = [&](CategoriesData& data) -> Result<bool> {
            Edit e = ZX_TRY(edit(data));
            answer = std::move(e.answer);
            return e.write;
        };
        // An error from the edit or from the save leaves here, before `answer` is returned. A new
        // list's answer is therefore never given for a document that could not be saved.
        ZX_TRY_VOID(categories_update(folder_of(*app), change));
        return answer;
    };
    return app->runtime->run_blocking(std::move(job));
}

// Arguments are decoded first, so that an argument error reads and writes nothing; then the
// change runs as one read-change-write.
using DecodeFn = Result<EditFn> (*)(const Args&);

// Takes its parameters by value so that they live in the coroutine frame across the suspension.
Task<Result<json>> run_edit(CommandContext ctx, Result<EditFn> edit) {
    if (!edit) co_return edit.take_error();
    auto task = edit_document(ctx, std::move(edit.value()));
    co_return co_await std::move(task);
}

void add_edit(CommandTable& table, std::string_view name, DecodeFn decode) {
    // `decode(args)` runs in the lambda's own call, and `args` is gone once that returns. An
    // `EditFn` must therefore own what it uses, which is why the closures below capture by copy.
    // `DecodeFn` is a plain function pointer, so the decoders themselves can capture nothing.
    table.add_task(name, [decode](CommandContext ctx, Args args) { return run_edit(std::move(ctx), decode(args)); });
}

}  // namespace

void register_categories_commands(CommandTable& table) {
    table.add_text_task("categories_get_all", [](CommandContext ctx, Args) -> Task<Result<JsonText>> {
        // Serialising happens in the job too, so a large document does not hold up the calling
        // thread. This command can also write: the serving load saves the document after removing
        // protected lists.
        App* app = ctx.app;
        auto job = [app]() { return categories_serialize_compact(categories_load_for_serving(folder_of(*app))); };
        auto task = app->runtime->run_blocking(std::move(job));
        co_return co_await std::move(task);
    });
    add_edit(table, "categories_replace_all", [](const Args& args) -> Result<EditFn> {
        auto data = ZX_TRY(args.required<CategoriesData>("data"));
        return EditFn([data](CategoriesData& stored) -> Result<Edit> {
            // The check comes before the assignment, inside the change, so a refused document
            // leaves the stored one as it was.
            ZX_TRY_VOID(categories_check_document(data));
            // A whole replacement, not a merge: whatever the incoming document lacks is lost.
            stored = data;
            // Must follow the assignment, since it is the incoming document that may carry
            // protected lists.
            categories_drop_protected_lists(stored);
            return Edit{};
        });
    });

    add_edit(table, "categories_set_override", [](const Args& args) -> Result<EditFn> {
        auto kind = ZX_TRY(args.required<std::string>("kind"));
        auto id = ZX_TRY(args.required<std::string>("categoryId"));
        auto value = ZX_TRY(args.required<CategoryOverride>("data"));
        return EditFn([=](CategoriesData& d) { return written(categories_set_override(d, kind, id, value)); });
    });
    add_edit(table, "categories_set_overrides_bulk", [](const Args& args) -> Result<EditFn> {
        auto kind = ZX_TRY(args.required<std::string>("kind"));
        auto entries = ZX_TRY(args.required<OverrideEntries>("entries"));
        // Checked while decoding, so refused entries never start a job or touch the file.
        ZX_TRY_VOID(categories_check_bulk_entries(entries));
        return EditFn([=](CategoriesData& d) { return written(categories_set_overrides_bulk(d, kind, entries)); });
    });
    add_edit(table, "categories_bulk_hidden", [](const Args& args) -> Result<EditFn> {
        auto kind = ZX_TRY(args.required<std::string>("kind"));
        auto ids = ZX_TRY(args.required<std::vector<std::string>>("categoryIds"));
        auto hidden = ZX_TRY(args.required<bool>("hidden"));
        // All ids change in one edit, so the file is read and written once however many there are.
        return EditFn([=](CategoriesData& d) { return written(categories_bulk_hidden(d, kind, ids, hidden)); });
    });
    add_edit(table, "categories_reset", [](const Args& args) -> Result<EditFn> {
        auto kind = ZX_TRY(args.required<std::string>("kind"));
        return EditFn([=](CategoriesData& d) { return written(categories_reset(d, kind)); });
    });
    add_edit(table, "categories_set_order", [](const Args& args) -> Result<EditFn> {
        auto kind = ZX_TRY(args.required<std::string>("kind"));
        auto ids = ZX_TRY(args.required<std::vector<std::string>>("categoryIds"));
        return EditFn([=](CategoriesData& d) { return written(categories_set_order(d, kind, ids)); });
    });

    add_edit(table, "categories_set_stream_hidden", [](const Args& args) -> Result<EditFn> {
        auto id = ZX_TRY(args.required<std::string>("categoryId"));
        auto stream = ZX_TRY(args.required<uint64_t>("streamId"));
        auto hidden = ZX_TRY(args.required<bool>("hidden"));
        return EditFn([=](CategoriesData& d) { return written(categories_set_stream_hidden(d, id, stream, hidden)); });
    });
    add_edit(table, "categories_reset_hidden_streams", [](const Args& args) -> Result<EditFn> {
        auto id = ZX_TRY(args.required<std::string>("categoryId"));
        // Returns a plain `Edit`, so the document is saved even when the category had no hidden
        // streams.
        return EditFn([=](CategoriesData& d) -> Result<Edit> {
            categories_reset_hidden_streams(d, id);
            return Edit{};
        });
    });
    add_edit(table, "categories_set_live_stream_order", [](const Args& args) -> Result<EditFn> {
        auto id = ZX_TRY(args.required<std::string>("categoryId"));
        auto ids = ZX_TRY(args.required<std::vector<uint64_t>>("streamIds"));
        // Needs only the id and the number of streams, not the stored document, so it can run
        // before the job.
        ZX_TRY_VOID(categories_check_live_stream_order(id, ids.size()));
        return EditFn([=](CategoriesData& d) { return written(categories_set_live_stream_order(d, id, ids)); });
    });
    add_edit(table, "categories_set_live_rename_rules", [](const Args& args) -> Result<EditFn> {
        auto id = ZX_TRY(args.required<std::string>("categoryId"));
        auto rules = ZX_TRY(args.required<std::vector<RenameRule>>("rules"));
        return EditFn([=](CategoriesData& d) { return written(categories_set_live_rename_rules(d, id, rules)); });
    });
    add_edit(table, "categories_set_clean", [](const Args& args) -> Result<EditFn> {
        auto clean = ZX_TRY(args.required<CleanSettings>("clean"));
        return EditFn([=](CategoriesData& d) { return written(categories_set_clean(d, clean)); });
    });

    add_edit(table, "live_list_create", [](const Args& args) -> Result<EditFn> {
        auto name = ZX_TRY(args.required<std::string>("name"));
        auto icon = ZX_TRY(args.optional<std::string>("icon"));
        // The only edit with an answer of its own: the value `live_list_create` returns, sent as
        // JSON.
        return EditFn(
            [=](CategoriesData& d) -> Result<Edit> { return Edit{json(ZX_TRY(live_list_create(d, name, icon)))}; });
    });
    add_edit(table, "live_list_rename", [](const Args& args) -> Result<EditFn> {
        auto id = ZX_TRY(args.required<uint64_t>("id"));
        auto name = ZX_TRY(args.required<std::string>("name"));
        auto icon = ZX_TRY(args.optional<std::string>("icon"));
        return EditFn([=](CategoriesData& d) { return written(live_list_rename(d, id, name, icon)); });
    });
    add_edit(table, "live_list_delete", [](const Args& args) -> Result<EditFn> {
        auto id = ZX_TRY(args.required<uint64_t>("id"));
        return EditFn([=](CategoriesData& d) { return written(live_list_delete(d, id)); });
    });
    add_edit(table, "live_list_reorder", [](const Args& args) -> Result<EditFn> {
        auto ids = ZX_TRY(args.required<std::vector<uint64_t>>("orderedIds"));
        return EditFn([=](CategoriesData& d) -> Result<Edit> {
            live_list_reorder(d, ids);
            return Edit{};
        });
    });
    add_edit(table, "live_list_add_item", [](const Args& args) -> Result<EditFn> {
        auto list = ZX_TRY(args.required<uint64_t>("listId"));
        auto item = ZX_TRY(args.required<LiveListItem>("item"));
        // A channel already in the list writes nothing.
        return EditFn([=](CategoriesData& d) -> Result<Edit> {
            // The returned flag becomes `write`. Both outcomes answer null, so the caller cannot
            // tell an added channel from one already there.
            return Edit{nullptr, ZX_TRY(live_list_add_item(d, list, item))};
        });
    });
    add_edit(table, "live_list_remove_item", [](const Args& args) -> Result<EditFn> {
        auto list = ZX_TRY(args.required<uint64_t>("listId"));
        auto stream = ZX_TRY(args.required<uint64_t>("streamId"));
        return EditFn([=](CategoriesData& d) { return written(live_list_remove_item(d, list, stream)); });
    });
    // The items arrive as one edit: if it fails, the stored list stays as it was, with no partly
    // saved set.
    add_edit(table, "live_list_set_items", [](const Args& args) -> Result<EditFn> {
        auto list = ZX_TRY(args.required<uint64_t>("listId"));
        auto items = ZX_TRY(args.required<std::vector<LiveListItem>>("items"));
        return EditFn([=](CategoriesData& d) { return written(live_list_set_items(d, list, items)); });
    });
}

}  // namespace zx
