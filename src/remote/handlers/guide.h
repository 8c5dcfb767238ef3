#pragma once
// The phone's programme guide: the live category to open first, a category's channels with the
// programme on air and the next one, a guide channel's programmes in a window, and the search
// of titles and descriptions. Times on the phone's side are Unix milliseconds.

#include <cstdint>
#include <string>

#include "guide/guide_store.h"
#include "util/json.h"

namespace zx {

// One programme as the phone sees it.
struct GuideItem {
    std::string title;
    std::string description;
    int64_t start = 0;      // Unix ms
    int64_t end = 0;        // Unix ms
    double progress = 0.0;  // share elapsed at the time of the request, 0 to 1
};

// The programme with its times in milliseconds (saturating) and its progress at `now_ms`; a
// programme of no length has progress 0.
GuideItem remote_epg_item(const GuideProgram& program, int64_t now_ms);

// {title, description, start, end, progress}, in that order.
json remote_guide_item_json(const GuideItem& item);

// The live category of the most recent live play in "history.entries" (its JSON text), leaving
// out pseudo categories ("__...") and the user's lists ("favlist_..."); nothing when none.
std::optional<std::string> remote_guide_default_category(const std::optional<std::string>& history);

}  // namespace zx
