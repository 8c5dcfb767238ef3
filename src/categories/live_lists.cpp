/*
 * Edits the live lists of a document held in memory; reading and writing the file happen
 * elsewhere. Rename and the item changes get a pointer into the vector from live_list_find and use
 * it at once, since adding, erasing or sorting lists would make it stale. The limit checks come
 * before the first change, so a failed call leaves the document as it was.
 */
#include "categories/live_lists.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "categories/limits.h"
#include "util/utf8.h"

namespace zx {

namespace {

// Shared by create and rename. The limit is checked on the trimmed text, so spaces around a name
// do not count against it.
Result<std::string> list_name(std::string_view name) {
    const std::string_view trimmed = utf8_trim_white_space(name);
    if (trimmed.empty()) return make_error("Nom de liste vide");
    ZX_TRY_VOID(check_live_list_name(trimmed));
    return std::string(trimmed);
}

}  // namespace

uint64_t live_list_next_id(const std::vector<LiveList>& lists) {
    if (lists.empty()) return 1;
    uint64_t largest = 0;
    for (const auto& list : lists) largest = std::max(largest, list.id);
    // Ids 1, 2 and 5 give 6: the gap at 3 is not filled. Once list 5 is deleted, the next id is 3.
    if (largest < std::numeric_limits<uint64_t>::max()) return largest + 1;
    // The largest id is the largest integer: there are far fewer lists than ids, so a gap exists.
    std::vector<uint64_t> ids;
    ids.reserve(lists.size());
    for (const auto& list : lists) ids.push_back(list.id);
    std::sort(ids.begin(), ids.end());
    uint64_t candidate = 1;
    // Sorted ids 1, 2, 4 and the largest integer move the candidate from 1 to 3, then 4 ends the
    // loop and 3 is returned. An id of 0 or a repeated id is below the candidate and is passed
    // over.
    for (uint64_t id : ids) {
        if (id > candidate) break;
        if (id == candidate) ++candidate;
    }
    return candidate;
}

Result<uint64_t> live_list_create(CategoriesData& data, std::string_view name, std::optional<std::string> icon) {
    std::string trimmed = ZX_TRY(list_name(name));
    ZX_TRY_VOID(check_live_list_count(data.live_lists.size() + 1));
    LiveList list;
    list.id = live_list_next_id(data.live_lists);
    list.name = std::move(trimmed);
    list.icon = std::move(icon);
    data.live_lists.push_back(std::move(list));
    return data.live_lists.back().id;
}

Result<void> live_list_rename(CategoriesData& data, uint64_t id, std::string_view name,
                              std::optional<std::string> icon) {
    // The name is checked before the lookup, so a bad name is the error reported even when the id
    // is unknown too.
    std::string trimmed = ZX_TRY(list_name(name));
    LiveList* list = ZX_TRY(live_list_find(data.live_lists, id));
    list->name = std::move(trimmed);
    list->icon = std::move(icon);
    return {};
}

Result<void> live_list_delete(CategoriesData& data, uint64_t id) {
    // The number of erased lists is what tells an unknown id from a deletion.
    if (std::erase_if(data.live_lists, [id](const LiveList& l) { return l.id == id; }) == 0)
        return make_error(fmt::format("Liste introuvable : {}", id));
    return {};
}

void live_list_reorder(CategoriesData& data, const std::vector<uint64_t>& ordered_ids) {
    std::unordered_map<uint64_t, size_t> position;
    // A repeated id overwrites its earlier position: 7, 3, 7 gives 3 rank 1 and 7 rank 2, so list
    // 3 comes first. An id that no list has changes nothing.
    for (size_t i = 0; i < ordered_ids.size(); ++i) position[ordered_ids[i]] = i;
    auto rank = [&position](const LiveList& l) {
        auto it = position.find(l.id);
        // Lists not named all share the largest rank, and the stable sort then keeps their present
        // order at the end.
        return it == position.end() ? std::numeric_limits<size_t>::max() : it->second;
    };
    std::stable_sort(data.live_lists.begin(), data.live_lists.end(),
                     [&rank](const LiveList& a, const LiveList& b) { return rank(a) < rank(b); });
}

Result<bool> live_list_add_item(CategoriesData& data, uint64_t list_id, LiveListItem item) {
    LiveList* list = ZX_TRY(live_list_find(data.live_lists, list_id));
    const uint64_t stream_id = item.stream_id;
    // This runs before the limit check, so adding a stream again to a full list gives false and
    // not an error.
    if (std::any_of(list->items.begin(), list->items.end(),
                    [stream_id](const LiveListItem& i) { return i.stream_id == stream_id; }))
        return false;
    ZX_TRY_VOID(check_live_list_items(list->items.size() + 1));
    list->items.push_back(std::move(item));
    return true;
}

Result<void> live_list_remove_item(CategoriesData& data, uint64_t list_id, uint64_t stream_id) {
    LiveList* list = ZX_TRY(live_list_find(data.live_lists, list_id));
    // A stream that is not in the list is no error here; only an unknown list fails.
    std::erase_if(list->items, [stream_id](const LiveListItem& i) { return i.stream_id == stream_id; });
    return {};
}

Result<void> live_list_set_items(CategoriesData& data, uint64_t list_id, std::vector<LiveListItem> items) {
    LiveList* list = ZX_TRY(live_list_find(data.live_lists, list_id));
    ZX_TRY_VOID(check_live_list_items(items.size()));
    list->items = std::move(items);
    return {};
}

}  // namespace zx
