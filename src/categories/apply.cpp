// The document applied to a provider category list, for the lists the remote control serves.
// The pages apply it with their own rules; this side trims custom names, shows an id the
// provider repeats once, never lists live lists and always drops hidden categories.

#include <unordered_map>

#include "categories/categories.h"
#include "util/utf8.h"

namespace zx {

namespace {

const OverrideMap* kind_map(const CategoriesData& data, std::string_view kind) {
    if (kind == kKindLive) return &data.live;
    if (kind == kKindMovie) return &data.movie;
    if (kind == kKindSeries) return &data.series;
    return nullptr;
}

// Gives false for a hidden category; else sets `name` to the name to show.
bool visible_name(const OverrideMap& overrides, const Category& category, std::string_view& name) {
    name = category.category_name;
    auto it = overrides.find(category.category_id);
    if (it == overrides.end()) return true;
    if (it->second.hidden) return false;
    const std::string_view custom = utf8_trim_white_space(it->second.custom_name);
    if (!custom.empty()) name = custom;
    return true;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> categories_apply_to_list(const std::vector<Category>& categories,
                                                                          std::string_view kind,
                                                                          const CategoriesData& data) {
    std::vector<std::pair<std::string, std::string>> out;
    const OverrideMap* overrides = kind_map(data, kind);
    if (!overrides) return out;

    // Id to the name it shows (the last occurrence's), and the ids in provider order.
    std::unordered_map<std::string_view, std::string_view> table;
    std::vector<std::string_view> seen;
    table.reserve(categories.size());
    seen.reserve(categories.size());
    for (const auto& category : categories) {
        std::string_view name;
        if (!visible_name(*overrides, category, name)) continue;
        seen.push_back(category.category_id);
        table.insert_or_assign(category.category_id, name);
    }

    out.reserve(table.size());
    auto place = [&](std::string_view id) {
        auto it = table.find(id);
        if (it == table.end()) return;
        out.emplace_back(std::string(it->first), std::string(it->second));
        table.erase(it);
    };
    if (auto order = data.order.find(kind); order != data.order.end())
        for (const auto& id : order->second) place(id);
    for (auto id : seen) place(id);
    return out;
}

std::unordered_map<std::string, std::string> categories_visible_names(const std::vector<Category>& categories,
                                                                      std::string_view kind,
                                                                      const CategoriesData& data) {
    std::unordered_map<std::string, std::string> out;
    if (kind != kKindMovie && kind != kKindSeries) return out;
    const OverrideMap& overrides = *kind_map(data, kind);
    for (const auto& category : categories) {
        std::string_view name;
        if (visible_name(overrides, category, name)) out.insert_or_assign(category.category_id, std::string(name));
    }
    return out;
}

}  // namespace zx
