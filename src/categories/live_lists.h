#pragma once
// The user's live lists, changed in a loaded document. A new list takes the largest id plus one
// (1 for the first); when that addition would overflow, the smallest id no list uses. Names are
// stored trimmed of white space at both ends and are never empty; icons as given.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "categories/categories.h"

namespace zx {

uint64_t live_list_next_id(const std::vector<LiveList>& lists);

// Gives the new list's id.
Result<uint64_t> live_list_create(CategoriesData& data, std::string_view name, std::optional<std::string> icon);
// A null icon removes the icon.
Result<void> live_list_rename(CategoriesData& data, uint64_t id, std::string_view name,
                              std::optional<std::string> icon);
Result<void> live_list_delete(CategoriesData& data, uint64_t id);
// Lists named in `ordered_ids` first, at the last position their id is given; the others after
// them; a stable sort otherwise.
void live_list_reorder(CategoriesData& data, const std::vector<uint64_t>& ordered_ids);
// Gives false (nothing to write) when the list already holds that stream.
Result<bool> live_list_add_item(CategoriesData& data, uint64_t list_id, LiveListItem item);
Result<void> live_list_remove_item(CategoriesData& data, uint64_t list_id, uint64_t stream_id);
Result<void> live_list_set_items(CategoriesData& data, uint64_t list_id, std::vector<LiveListItem> items);

}  // namespace zx
