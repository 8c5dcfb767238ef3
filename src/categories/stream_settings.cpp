/*
 * Edits the settings kept per live category id, and the one set of clean settings. In the three
 * per-category maps, these changes remove the key instead of storing an empty list. Hiding a
 * stream is the one change that edits first and checks afterwards, so its failure leaves the id in
 * the document, which must then be dropped.
 */
#include "categories/stream_settings.h"

#include <fmt/format.h>

#include <algorithm>

#include "categories/limits.h"

namespace zx {

Result<void> categories_set_stream_hidden(CategoriesData& data, const std::string& category_id, uint64_t stream_id,
                                          bool hidden) {
    auto& map = data.hidden_streams;
    auto it = map.find(category_id);
    if (!hidden) {
        if (it == map.end()) return {};
        // Removes every copy of the id, should a loaded list hold it more than once.
        std::erase(it->second, stream_id);
        if (it->second.empty()) map.erase(it);
        return {};
    }
    // An id already hidden returns before the limits, so hiding it again succeeds even in a full
    // category.
    if (it != map.end() && std::find(it->second.begin(), it->second.end(), stream_id) != it->second.end()) return {};
    if (it == map.end()) it = map.emplace(category_id, std::vector<uint64_t>{}).first;
    it->second.push_back(stream_id);
    ZX_TRY_VOID(check_hidden_streams(category_id, it->second.size()));
    // Two limits apply, both counting the new id: one for the category, one for all categories
    // together. Lists of 3 and 4 ids make a total of 7.
    size_t total = 0;
    for (const auto& [id, ids] : map) total += ids.size();
    return check_hidden_total(total);
}

void categories_reset_hidden_streams(CategoriesData& data, std::string_view category_id) {
    if (auto it = data.hidden_streams.find(category_id); it != data.hidden_streams.end()) data.hidden_streams.erase(it);
}

Result<void> categories_check_live_stream_order(std::string_view category_id, size_t count) {
    // The id must have 1 to kMaxCategoryIdBytes bytes, both ends included; a count equal to its
    // limit also passes.
    if (category_id.empty() || category_id.size() > kMaxCategoryIdBytes) return make_error("category_id invalide");
    if (count > kMaxStreamOrderIds)
        return make_error(fmt::format("Trop de chaînes ordonnées : {} > {}", count, kMaxStreamOrderIds));
    return {};
}

Result<void> categories_set_live_stream_order(CategoriesData& data, const std::string& category_id,
                                              std::vector<uint64_t> stream_ids) {
    // Runs before the empty-list case, so an invalid category id is refused even when the order is
    // being removed.
    ZX_TRY_VOID(categories_check_live_stream_order(category_id, stream_ids.size()));
    if (stream_ids.empty())
        data.live_stream_order.erase(category_id);
    else
        data.live_stream_order.insert_or_assign(category_id, std::move(stream_ids));
    return {};
}

Result<void> categories_set_live_rename_rules(CategoriesData& data, const std::string& category_id,
                                              std::vector<RenameRule> rules) {
    // Removing rules skips the check, unlike removing a stream order.
    if (rules.empty()) {
        data.live_rename_rules.erase(category_id);
        return {};
    }
    ZX_TRY_VOID(check_rename_rules(category_id, rules, false));
    data.live_rename_rules.insert_or_assign(category_id, std::move(rules));
    return {};
}

Result<void> categories_set_clean(CategoriesData& data, CleanSettings clean) {
    // The new settings replace the old ones whole; nothing is merged, and a refusal keeps the old
    // ones.
    ZX_TRY_VOID(check_clean(clean));
    data.clean = std::move(clean);
    return {};
}

}  // namespace zx
