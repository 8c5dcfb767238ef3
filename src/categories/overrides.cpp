/*
 * Changes the override map or the category order of one kind, after categories_kind_map has
 * refused an unknown kind. Changes that can add overrides note the map's size first and let
 * check_growth judge the result, so additions and removals in one call balance out. As these
 * checks can fail after the map was edited, a document whose change failed must be dropped, not
 * saved.
 */
#include "categories/overrides.h"

#include "categories/limits.h"

namespace zx {

namespace {

bool carries_something(const CategoryOverride& o) { return o.hidden || !o.custom_name.empty(); }

// A change may only grow the map up to the cap; a map already above it (an older file) can still
// shrink or stay as it is.
Result<void> check_growth(std::string_view kind, size_t before, size_t after) {
    // Equal sizes pass unchecked, so replacing an override in a full map still works.
    if (after > before) return check_override_count(kind, after);
    return {};
}

}  // namespace

Result<void> categories_set_override(CategoriesData& data, std::string_view kind, const std::string& category_id,
                                     const CategoryOverride& value) {
    OverrideMap* map = ZX_TRY(categories_kind_map(data, kind));
    // Removal comes before the entry check and cannot grow the map, so neither check applies to
    // it.
    if (!carries_something(value)) {
        map->erase(category_id);
        return {};
    }
    ZX_TRY_VOID(check_override_entry(kind, category_id, value));
    const size_t before = map->size();
    map->insert_or_assign(category_id, value);
    return check_growth(kind, before, map->size());
}

Result<void> categories_check_bulk_entries(const OverrideEntries& entries) {
    // Lengths are in bytes, not characters: an accented letter such as "é" takes two in UTF-8. A
    // text of exactly the limit passes.
    for (const auto& [id, o] : entries)
        if (id.size() > kMaxCategoryIdBytes || o.custom_name.size() > kMaxCategoryIdBytes)
            return make_error("Chaîne trop longue dans overrides bulk");
    return {};
}

Result<void> categories_set_overrides_bulk(CategoriesData& data, std::string_view kind,
                                           const OverrideEntries& entries) {
    ZX_TRY_VOID(categories_check_bulk_entries(entries));
    OverrideMap* map = ZX_TRY(categories_kind_map(data, kind));
    const size_t before = map->size();
    // Two new ids and two erased ones leave the size as it was, so the cap is not consulted.
    for (const auto& [id, o] : entries) {
        if (carries_something(o))
            map->insert_or_assign(id, o);
        else
            map->erase(id);
    }
    return check_growth(kind, before, map->size());
}

Result<void> categories_bulk_hidden(CategoriesData& data, std::string_view kind,
                                    const std::vector<std::string>& category_ids, bool hidden) {
    OverrideMap* map = ZX_TRY(categories_kind_map(data, kind));
    const size_t before = map->size();
    // The subscript creates an override for an id that has none and leaves an existing custom name
    // alone. Showing an unknown category thus makes an empty entry, which the erase below removes
    // before the size is compared.
    for (const auto& id : category_ids) (*map)[id].hidden = hidden;
    // Every override of the kind that carries nothing goes, not only those of the list.
    std::erase_if(*map, [](const auto& entry) { return !carries_something(entry.second); });
    // Ids whose override was just erased are skipped; the others are checked in their final state.
    for (const auto& id : category_ids)
        if (auto it = map->find(id); it != map->end()) ZX_TRY_VOID(check_override_entry(kind, id, it->second));
    return check_growth(kind, before, map->size());
}

Result<void> categories_reset(CategoriesData& data, std::string_view kind) {
    // Only the overrides go; the kind's category order stays.
    OverrideMap* map = ZX_TRY(categories_kind_map(data, kind));
    map->clear();
    return {};
}

Result<void> categories_set_order(CategoriesData& data, std::string_view kind, std::vector<std::string> category_ids) {
    // Called just for its refusal of an unknown kind, which would otherwise become a key of the
    // order map.
    ZX_TRY(categories_kind_map(data, kind));
    if (category_ids.empty()) {
        data.order.erase(std::string(kind));
        return {};
    }
    ZX_TRY_VOID(check_order(kind, category_ids.size()));
    data.order.insert_or_assign(std::string(kind), std::move(category_ids));
    return {};
}

}  // namespace zx
