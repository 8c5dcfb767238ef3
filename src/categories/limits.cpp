/*
 * Compares the parts of a category document with their caps and returns the first excess as an
 * error. The small checks take sizes or single records and keep no state, so a caller can test a
 * size before it stores anything. categories_check_document runs them over a whole document, from
 * the version to the auto-clean tokens, and stops at the first failure.
 */
#include "categories/limits.h"

#include <fmt/format.h>

namespace zx {

Result<void> check_override_count(std::string_view kind, size_t count) {
    if (count > kMaxOverridesPerKind)
        return make_error(fmt::format("Trop de catégories {} : {} > {}", kind, count, kMaxOverridesPerKind));
    return {};
}

// The id and the custom name share one cap, counted in bytes: 250 letters "é" take 500 bytes and
// pass, 251 take 502 and fail.
Result<void> check_override_entry(std::string_view kind, std::string_view id, const CategoryOverride& o) {
    if (id.size() > kMaxCategoryIdBytes || o.custom_name.size() > kMaxCategoryIdBytes)
        return make_error(fmt::format("Chaîne trop longue dans overrides {}", kind));
    return {};
}

Result<void> check_hidden_streams(std::string_view category_id, size_t count) {
    if (category_id.size() > kMaxCategoryIdBytes) return make_error("category_id trop long dans hidden_streams");
    if (count > kMaxHiddenPerCategory)
        return make_error(
            fmt::format("Trop de chaînes masquées dans une catégorie : {} > {}", count, kMaxHiddenPerCategory));
    return {};
}

// Needed beside the cap per category: ten full categories of 5000 reach exactly 50000 and pass,
// while an eleventh passes its own check and fails here.
Result<void> check_hidden_total(size_t total) {
    if (total > kMaxHiddenTotal)
        return make_error(fmt::format("Trop de chaînes masquées au total : {} > {}", total, kMaxHiddenTotal));
    return {};
}

Result<void> check_live_list_count(size_t count) {
    if (count > kMaxLiveLists)
        return make_error(fmt::format("Trop de listes Live custom : {} > {}", count, kMaxLiveLists));
    return {};
}

Result<void> check_live_list_name(std::string_view name) {
    if (name.size() > kMaxListNameBytes) return make_error("Nom de liste Live trop long");
    return {};
}

Result<void> check_live_list_items(size_t count) {
    if (count > kMaxListItems)
        return make_error(fmt::format("Trop d'items dans une liste Live : {} > {}", count, kMaxListItems));
    return {};
}

// The id and the number of rules are checked first, then the rules in order, with the affix before
// the type. A type "infix" fails when `check_types` is true and passes when it is false.
Result<void> check_rename_rules(std::string_view category_id, const std::vector<RenameRule>& rules, bool check_types) {
    if (category_id.size() > kMaxCategoryIdBytes) return make_error("category_id trop long dans live_rename_rules");
    if (rules.size() > kMaxRulesPerCategory)
        return make_error(
            fmt::format("Trop de règles de rename pour une catégorie : {} > {}", rules.size(), kMaxRulesPerCategory));
    for (const auto& rule : rules) {
        if (rule.affix.size() > kMaxAffixBytes) return make_error("Affix de rename trop long");
        if (check_types && rule.type != "prefix" && rule.type != "suffix")
            return make_error(fmt::format("Type de règle invalide : {}", rule.type));
    }
    return {};
}

// The kind is a free text key in the document's order map, so it is compared with the known kinds
// before the count.
Result<void> check_order(std::string_view kind, size_t count) {
    if (kind != kKindLive && kind != kKindMovie && kind != kKindSeries)
        return make_error(fmt::format("Kind d'ordre inconnu : {}", kind));
    if (count > kMaxOrderIds)
        return make_error(fmt::format("Trop d'entrées d'ordre pour {} : {} > {}", kind, count, kMaxOrderIds));
    return {};
}

// Each token list has its own cap, so 200 in one and 200 in the other pass together.
Result<void> check_clean(const CleanSettings& clean) {
    if (clean.extra_paren.size() > kMaxCleanTokens || clean.extra_bare.size() > kMaxCleanTokens)
        return make_error(fmt::format("Trop de tokens auto-clean (max {})", kMaxCleanTokens));
    // Goes over pointers so that the two vectors are not copied.
    for (const auto* tokens : {&clean.extra_paren, &clean.extra_bare})
        for (const auto& token : *tokens)
            if (token.size() > kMaxCleanTokenBytes) return make_error("Token auto-clean trop long");
    return {};
}

Result<void> categories_check_document(const CategoriesData& d) {
    // The version must be equal, not merely within a range: 0 and 2 both fail, the first with
    // "Version de schema inconnue : 0 (attendu 1..=1)".
    if (d.version != kCategoriesVersion)
        return make_error(
            fmt::format("Version de schema inconnue : {} (attendu 1..={})", d.version, kCategoriesVersion));

    for (auto kind : {kKindLive, kKindMovie, kKindSeries}) {
        // Overrides sit in three separate fields, so the kind picks the map and also names it in
        // the message.
        const OverrideMap& map = kind == kKindLive ? d.live : kind == kKindMovie ? d.movie : d.series;
        ZX_TRY_VOID(check_override_count(kind, map.size()));
        for (const auto& [id, o] : map) ZX_TRY_VOID(check_override_entry(kind, id, o));
    }

    size_t hidden_total = 0;
    for (const auto& [category_id, ids] : d.hidden_streams) {
        // Checked before the sum, so a category over its own cap is reported even when the total
        // is exceeded too. Ids are counted as stored, repeated ones included.
        ZX_TRY_VOID(check_hidden_streams(category_id, ids.size()));
        hidden_total += ids.size();
    }
    ZX_TRY_VOID(check_hidden_total(hidden_total));

    ZX_TRY_VOID(check_live_list_count(d.live_lists.size()));
    for (const auto& list : d.live_lists) {
        ZX_TRY_VOID(check_live_list_name(list.name));
        ZX_TRY_VOID(check_live_list_items(list.items.size()));
    }

    // With several failing categories, the one reported depends on the map's iteration order.
    for (const auto& [category_id, rules] : d.live_rename_rules)
        ZX_TRY_VOID(check_rename_rules(category_id, rules, true));

    for (const auto& [kind, ids] : d.order) ZX_TRY_VOID(check_order(kind, ids.size()));

    // Stream order is capped per category alone; unlike hidden streams, it has no total.
    for (const auto& [category_id, ids] : d.live_stream_order) {
        if (category_id.size() > kMaxCategoryIdBytes) return make_error("category_id trop long dans live_stream_order");
        if (ids.size() > kMaxStreamOrderIds)
            return make_error(fmt::format("Trop d'entrées d'ordre stream pour une catégorie : {} > {}", ids.size(),
                                          kMaxStreamOrderIds));
    }

    return check_clean(d.clean);
}

}  // namespace zx
