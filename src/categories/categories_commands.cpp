#include "categories/categories_commands.h"

#include <fmt/format.h>

#include "categories/categories.h"
#include "categories/document.h"
#include "categories/limits.h"
#include "categories/live_lists.h"
#include "categories/overrides.h"
#include "categories/stream_settings.h"

namespace zx {

template <>
struct ArgDecode<CategoriesData> {
    static Result<CategoriesData> decode(const json& v) { return categories_from_json(v); }
};
template <>
struct ArgDecode<CategoryOverride> {
    static Result<CategoryOverride> decode(const json& v) { return category_override_from_json(v); }
};
template <>
struct ArgDecode<CleanSettings> {
    static Result<CleanSettings> decode(const json& v) { return clean_settings_from_json(v); }
};
template <>
struct ArgDecode<RenameRule> {
    static Result<RenameRule> decode(const json& v) { return rename_rule_from_json(v); }
};
template <>
struct ArgDecode<LiveListItem> {
    static Result<LiveListItem> decode(const json& v) { return live_list_item_from_json(v); }
};
template <>
struct ArgDecode<OverrideEntries> {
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

CategoriesFolder folder_of(App& app) { return CategoriesFolder{app.paths.data_dir, app.runtime->clock()}; }

// What a change answers, and whether the document is to be written.
struct Edit {
    json answer = nullptr;
    bool write = true;
};
using EditFn = std::function<Result<Edit>(CategoriesData&)>;

Result<Edit> written(Result<void> changed) {
    if (!changed) return changed.take_error();
    return Edit{};
}

// One read-change-write of the document on the blocking pool. Not a coroutine itself: the
// caller names the task it gets and awaits it (see `Runtime::run_blocking`).
Task<Result<json>> edit_document(const CommandContext& ctx, EditFn edit) {
    App* app = ctx.app;
    auto job = [app, edit = std::move(edit)]() -> Result<json> {
        json answer;
        auto change = [&](CategoriesData& data) -> Result<bool> {
            Edit e = ZX_TRY(edit(data));
            answer = std::move(e.answer);
            return e.write;
        };
        ZX_TRY_VOID(categories_update(folder_of(*app), change));
        return answer;
    };
    return app->runtime->run_blocking(std::move(job));
}

}  // namespace

void register_categories_commands(CommandTable& table) {
    table.add_text_task("categories_get_all", [](CommandContext ctx, Args) -> Task<Result<JsonText>> {
        App* app = ctx.app;
        auto job = [app]() { return categories_serialize_compact(categories_load_for_serving(folder_of(*app))); };
        auto task = app->runtime->run_blocking(std::move(job));
        co_return co_await std::move(task);
    });
    table.add_task("categories_replace_all", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto data = args.required<CategoriesData>("data");
        if (!data) co_return data.take_error();
        auto edit = [d = std::move(*data)](CategoriesData& stored) mutable -> Result<Edit> {
            ZX_TRY_VOID(categories_check_document(d));
            categories_drop_protected_lists(d);
            stored = std::move(d);
            return Edit{};
        };
        auto task = edit_document(ctx, std::move(edit));
        co_return co_await std::move(task);
    });

    table.add_task("categories_set_override", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto kind = args.required<std::string>("kind");
        if (!kind) co_return kind.take_error();
        auto id = args.required<std::string>("categoryId");
        if (!id) co_return id.take_error();
        auto value = args.required<CategoryOverride>("data");
        if (!value) co_return value.take_error();
        auto edit = [k = *kind, i = *id, v = *value](CategoriesData& d) {
            return written(categories_set_override(d, k, i, v));
        };
        auto task = edit_document(ctx, std::move(edit));
        co_return co_await std::move(task);
    });
    table.add_task("categories_set_overrides_bulk", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto kind = args.required<std::string>("kind");
        if (!kind) co_return kind.take_error();
        auto entries = args.required<OverrideEntries>("entries");
        if (!entries) co_return entries.take_error();
        if (auto checked = categories_check_bulk_entries(*entries); !checked) co_return checked.take_error();
        auto edit = [k = *kind, e = std::move(*entries)](CategoriesData& d) {
            return written(categories_set_overrides_bulk(d, k, e));
        };
        auto task = edit_document(ctx, std::move(edit));
        co_return co_await std::move(task);
    });
    table.add_task("categories_bulk_hidden", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto kind = args.required<std::string>("kind");
        if (!kind) co_return kind.take_error();
        auto ids = args.required<std::vector<std::string>>("categoryIds");
        if (!ids) co_return ids.take_error();
        auto hidden = args.required<bool>("hidden");
        if (!hidden) co_return hidden.take_error();
        auto edit = [k = *kind, i = std::move(*ids), h = *hidden](CategoriesData& d) {
            return written(categories_bulk_hidden(d, k, i, h));
        };
        auto task = edit_document(ctx, std::move(edit));
        co_return co_await std::move(task);
    });
    table.add_task("categories_reset", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto kind = args.required<std::string>("kind");
        if (!kind) co_return kind.take_error();
        auto edit = [k = *kind](CategoriesData& d) { return written(categories_reset(d, k)); };
        auto task = edit_document(ctx, std::move(edit));
        co_return co_await std::move(task);
    });
    table.add_task("categories_set_order", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto kind = args.required<std::string>("kind");
        if (!kind) co_return kind.take_error();
        auto ids = args.required<std::vector<std::string>>("categoryIds");
        if (!ids) co_return ids.take_error();
        auto edit = [k = *kind, i = std::move(*ids)](CategoriesData& d) {
            return written(categories_set_order(d, k, i));
        };
        auto task = edit_document(ctx, std::move(edit));
        co_return co_await std::move(task);
    });

    table.add_task("categories_set_stream_hidden", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto id = args.required<std::string>("categoryId");
        if (!id) co_return id.take_error();
        auto stream = args.required<uint64_t>("streamId");
        if (!stream) co_return stream.take_error();
        auto hidden = args.required<bool>("hidden");
        if (!hidden) co_return hidden.take_error();
        auto edit = [i = *id, s = *stream, h = *hidden](CategoriesData& d) {
            return written(categories_set_stream_hidden(d, i, s, h));
        };
        auto task = edit_document(ctx, std::move(edit));
        co_return co_await std::move(task);
    });
    table.add_task("categories_reset_hidden_streams", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto id = args.required<std::string>("categoryId");
        if (!id) co_return id.take_error();
        auto edit = [i = *id](CategoriesData& d) -> Result<Edit> {
            categories_reset_hidden_streams(d, i);
            return Edit{};
        };
        auto task = edit_document(ctx, std::move(edit));
        co_return co_await std::move(task);
    });
    table.add_task("categories_set_live_stream_order", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto id = args.required<std::string>("categoryId");
        if (!id) co_return id.take_error();
        auto ids = args.required<std::vector<uint64_t>>("streamIds");
        if (!ids) co_return ids.take_error();
        if (auto checked = categories_check_live_stream_order(*id, ids->size()); !checked)
            co_return checked.take_error();
        auto edit = [i = *id, s = std::move(*ids)](CategoriesData& d) {
            return written(categories_set_live_stream_order(d, i, s));
        };
        auto task = edit_document(ctx, std::move(edit));
        co_return co_await std::move(task);
    });
    table.add_task("categories_set_live_rename_rules", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto id = args.required<std::string>("categoryId");
        if (!id) co_return id.take_error();
        auto rules = args.required<std::vector<RenameRule>>("rules");
        if (!rules) co_return rules.take_error();
        auto edit = [i = *id, r = std::move(*rules)](CategoriesData& d) {
            return written(categories_set_live_rename_rules(d, i, r));
        };
        auto task = edit_document(ctx, std::move(edit));
        co_return co_await std::move(task);
    });
    table.add_task("categories_set_clean", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto clean = args.required<CleanSettings>("clean");
        if (!clean) co_return clean.take_error();
        auto edit = [c = std::move(*clean)](CategoriesData& d) { return written(categories_set_clean(d, c)); };
        auto task = edit_document(ctx, std::move(edit));
        co_return co_await std::move(task);
    });

    table.add_task("live_list_create", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto name = args.required<std::string>("name");
        if (!name) co_return name.take_error();
        auto icon = args.optional<std::string>("icon");
        if (!icon) co_return icon.take_error();
        auto edit = [n = *name, i = *icon](CategoriesData& d) -> Result<Edit> {
            return Edit{json(ZX_TRY(live_list_create(d, n, i)))};
        };
        auto task = edit_document(ctx, std::move(edit));
        co_return co_await std::move(task);
    });
    table.add_task("live_list_rename", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto id = args.required<uint64_t>("id");
        if (!id) co_return id.take_error();
        auto name = args.required<std::string>("name");
        if (!name) co_return name.take_error();
        auto icon = args.optional<std::string>("icon");
        if (!icon) co_return icon.take_error();
        auto edit = [i = *id, n = *name, c = *icon](CategoriesData& d) { return written(live_list_rename(d, i, n, c)); };
        auto task = edit_document(ctx, std::move(edit));
        co_return co_await std::move(task);
    });
    table.add_task("live_list_delete", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto id = args.required<uint64_t>("id");
        if (!id) co_return id.take_error();
        auto edit = [i = *id](CategoriesData& d) { return written(live_list_delete(d, i)); };
        auto task = edit_document(ctx, std::move(edit));
        co_return co_await std::move(task);
    });
    table.add_task("live_list_reorder", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto ids = args.required<std::vector<uint64_t>>("orderedIds");
        if (!ids) co_return ids.take_error();
        auto edit = [i = std::move(*ids)](CategoriesData& d) -> Result<Edit> {
            live_list_reorder(d, i);
            return Edit{};
        };
        auto task = edit_document(ctx, std::move(edit));
        co_return co_await std::move(task);
    });
    table.add_task("live_list_add_item", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto list = args.required<uint64_t>("listId");
        if (!list) co_return list.take_error();
        auto item = args.required<LiveListItem>("item");
        if (!item) co_return item.take_error();
        auto edit = [l = *list, i = std::move(*item)](CategoriesData& d) -> Result<Edit> {
            return Edit{nullptr, ZX_TRY(live_list_add_item(d, l, i))};
        };
        auto task = edit_document(ctx, std::move(edit));
        co_return co_await std::move(task);
    });
    table.add_task("live_list_remove_item", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto list = args.required<uint64_t>("listId");
        if (!list) co_return list.take_error();
        auto stream = args.required<uint64_t>("streamId");
        if (!stream) co_return stream.take_error();
        auto edit = [l = *list, s = *stream](CategoriesData& d) { return written(live_list_remove_item(d, l, s)); };
        auto task = edit_document(ctx, std::move(edit));
        co_return co_await std::move(task);
    });
    table.add_task("live_list_set_items", [](CommandContext ctx, Args args) -> Task<Result<json>> {
        auto list = args.required<uint64_t>("listId");
        if (!list) co_return list.take_error();
        auto items = args.required<std::vector<LiveListItem>>("items");
        if (!items) co_return items.take_error();
        auto edit = [l = *list, i = std::move(*items)](CategoriesData& d) {
            return written(live_list_set_items(d, l, i));
        };
        auto task = edit_document(ctx, std::move(edit));
        co_return co_await std::move(task);
    });
}

}  // namespace zx
