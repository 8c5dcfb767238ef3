#pragma once
// Changes of whole categories in a loaded document: overrides (hidden, custom name) and the
// category order of each kind. Each fails with one message and then leaves nothing to write
// (the caller, `categories_update`, drops the changed copy).
//
// An override that is neither hidden nor named carries nothing: the three override changes
// never keep one. A custom name is stored as given (a name of spaces is a name).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "categories/categories.h"

namespace zx {

// Category id to override, as the bulk change receives them (ids are distinct).
using OverrideEntries = std::vector<std::pair<std::string, CategoryOverride>>;

Result<void> categories_set_override(CategoriesData& data, std::string_view kind, const std::string& category_id,
                                     const CategoryOverride& value);
// Checked before the document is read: a key or name over 500 bytes refuses the whole bulk.
Result<void> categories_check_bulk_entries(const OverrideEntries& entries);
Result<void> categories_set_overrides_bulk(CategoriesData& data, std::string_view kind, const OverrideEntries& entries);
Result<void> categories_bulk_hidden(CategoriesData& data, std::string_view kind,
                                    const std::vector<std::string>& category_ids, bool hidden);
Result<void> categories_reset(CategoriesData& data, std::string_view kind);
// An empty list returns the kind to the provider's order.
Result<void> categories_set_order(CategoriesData& data, std::string_view kind, std::vector<std::string> category_ids);

}  // namespace zx
