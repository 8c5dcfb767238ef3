#pragma once
// What the desktop remembers of the user's viewing, as a paired phone reads it: the favourites,
// whether one item is a favourite, the watched episodes and the resume position of one film or
// episode. The values are the texts the desktop pages stored in the settings store.

#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "watched/watched.h"

namespace zx {

// The stored favourites value when it parses (whatever its type), else [].
json remote_favorites_json(const std::optional<std::string>& stored);

// Whether an entry of the stored favourites has exactly this kind and this id: a text id equal
// to `id`, or a number whose JSON text is `id` (1234 matches "1234", not "01234").
bool remote_favorites_contains(const std::optional<std::string>& stored, std::string_view kind, std::string_view id);

// {episodes: {series id: [episode ids]}, version}.
json remote_watched_json(const WatchedData& watched);

// A stored resume position {position, duration} when it is usable: a numeric position of at
// least 15 seconds; the duration 0 when absent or not a number.
json remote_resume_json(const std::optional<std::string>& stored);

}  // namespace zx
