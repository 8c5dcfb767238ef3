#pragma once
// The sizes a category document may reach, and their messages. The whole-document replace
// checks every one of them; each single change checks the ones it can grow, before anything is
// stored, so that a document built by the commands can always be restored from a backup.
// Lengths are bytes of UTF-8 text, counts are elements; each cap itself is still accepted.

#include <cstddef>
#include <string>
#include <string_view>

#include "categories/categories.h"
#include "util/result.h"

namespace zx {

inline constexpr uint32_t kCategoriesVersion = 1;
inline constexpr size_t kMaxOverridesPerKind = 10000;
inline constexpr size_t kMaxCategoryIdBytes = 500;  // override keys and names, map keys
inline constexpr size_t kMaxHiddenPerCategory = 5000;
inline constexpr size_t kMaxHiddenTotal = 50000;
inline constexpr size_t kMaxLiveLists = 100;
inline constexpr size_t kMaxListNameBytes = 500;
inline constexpr size_t kMaxListItems = 10000;
inline constexpr size_t kMaxRulesPerCategory = 100;
inline constexpr size_t kMaxAffixBytes = 64;
inline constexpr size_t kMaxOrderIds = 10000;
inline constexpr size_t kMaxStreamOrderIds = 5000;
inline constexpr size_t kMaxCleanTokens = 200;
inline constexpr size_t kMaxCleanTokenBytes = 32;

// The checks of a whole document, in their fixed order; the first that fails gives its message.
Result<void> categories_check_document(const CategoriesData& data);

// The checks of one member each, shared by the replace and the single changes.
Result<void> check_override_count(std::string_view kind, size_t count);
Result<void> check_override_entry(std::string_view kind, std::string_view id, const CategoryOverride& o);
Result<void> check_hidden_streams(std::string_view category_id, size_t count);
Result<void> check_hidden_total(size_t total);
Result<void> check_live_list_count(size_t count);
Result<void> check_live_list_name(std::string_view name);
Result<void> check_live_list_items(size_t count);
// `check_types`: a type other than "prefix" and "suffix" fails too (the replace refuses it; the
// single change keeps it as given).
Result<void> check_rename_rules(std::string_view category_id, const std::vector<RenameRule>& rules, bool check_types);
Result<void> check_order(std::string_view kind, size_t count);
Result<void> check_clean(const CleanSettings& clean);

}  // namespace zx
