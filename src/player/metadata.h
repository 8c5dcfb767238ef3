#pragma once
// What the overlay shows about the item that is playing, as the main window's pages build it and
// send it whole. Read from JSON: "kind" and "title" are required, every other key may be absent
// or null (absent booleans are false), unknown keys are ignored. Written back with all nineteen
// keys in a fixed order, absent values as null.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/command_args.h"
#include "util/json.h"
#include "util/result.h"

namespace zx {

struct PlayerMetadata {
    std::string kind;  // "live", "movie" or "series"
    std::string title;
    std::optional<std::string> subtitle;
    std::optional<std::string> detail;
    std::optional<std::string> logo_url;
    std::optional<std::string> poster_url;
    std::optional<std::string> category;
    std::optional<std::string> epg_now_title;
    std::optional<int64_t> epg_now_start;
    std::optional<int64_t> epg_now_stop;
    std::optional<std::string> epg_next_title;
    std::optional<int64_t> epg_next_start;
    bool has_prev = false;
    bool has_next = false;
    std::optional<uint32_t> channel_index;
    std::optional<uint32_t> channel_total;
    bool has_catchup = false;
    std::optional<uint32_t> catchup_days;
    std::optional<int64_t> timeshift_start;

    bool operator==(const PlayerMetadata&) const = default;
};

// The error names the field: "missing field `title`", "invalid type: ..., expected a string".
Result<PlayerMetadata> player_metadata_from_json(const json& value);
json player_metadata_json(const PlayerMetadata& m);

template <>
struct ArgDecode<PlayerMetadata> {
    static Result<PlayerMetadata> decode(const json& v) { return player_metadata_from_json(v); }
};

// The one record of what is playing, behind its own lock; empty until the first show.
class MetadataSlot {
public:
    void set(PlayerMetadata m);
    void clear();
    // Sets the two neighbour flags; false when the slot is empty (nothing changed).
    bool update_adjacency(bool has_prev, bool has_next);
    std::optional<PlayerMetadata> snapshot() const;

private:
    mutable std::mutex m_lock;
    std::optional<PlayerMetadata> m_value;
};

}  // namespace zx
