#pragma once
// Changes inside live categories and of the title settings, in a loaded document: hidden
// streams, the user's stream order, rename rules and the clean settings. Like the override
// changes, each fails with one message and then leaves nothing to write.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "categories/categories.h"

namespace zx {

// Hiding keeps one copy of an id; showing the last hidden stream of a category removes its key.
Result<void> categories_set_stream_hidden(CategoriesData& data, const std::string& category_id, uint64_t stream_id,
                                          bool hidden);
void categories_reset_hidden_streams(CategoriesData& data, std::string_view category_id);
// Checked before the document is read: "category_id invalide", "Trop de chaînes ordonnées : ...".
Result<void> categories_check_live_stream_order(std::string_view category_id, size_t count);
// An empty list returns the category to the provider's order; ids are kept as given.
Result<void> categories_set_live_stream_order(CategoriesData& data, const std::string& category_id,
                                              std::vector<uint64_t> stream_ids);
// An empty list removes the category's rules; rules are kept as given.
Result<void> categories_set_live_rename_rules(CategoriesData& data, const std::string& category_id,
                                              std::vector<RenameRule> rules);
Result<void> categories_set_clean(CategoriesData& data, CleanSettings clean);

}  // namespace zx
