#pragma once
// The five synchronised records: the same values travel in the sync API's bodies, in
// "sync.json" (with a `dirty` flag, see sync_store.h), in the profile file and in the answers
// of the sync commands. Keys are snake_case; times are Unix seconds, positions and durations
// milliseconds. An absent optional member is never written (no key, not null); on reading, an
// absent key and null both mean absent.
//
// Reading is strict: the value must be an object, every member of the record's type (a JSON
// integer within the member's range for integers, a fraction or a numeric string failing), every
// required member present; members of no meaning to the record are skipped and are gone once
// the record is written back. The readers take a value from `parse_json_strict`: a member given
// twice is the caller's to refuse, from the repeats it reports. The error text is the reader's
// own ("missing field `updated_at`", "`year_hint`: invalid value: integer `3000000000`, expected
// i32"); callers put their own words in front.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sync/json_writer.h"
#include "util/json.h"
#include "util/result.h"

namespace zx {

// A device id as the records carry it: the device fingerprint's first 64 bytes.
inline std::string record_device_id(const std::string& fingerprint) { return fingerprint.substr(0, 64); }

// The playback position of one film or episode.
struct MediaStateDto {
    std::string media_id;
    std::string kind;  // "movie" or "series_episode" as the program writes it; any text is read
    int64_t position_ms = 0;
    int64_t duration_ms = 0;
    bool completed = false;
    std::optional<std::string> series_id;
    std::optional<int32_t> season_num;
    std::optional<int32_t> episode_num;
    std::optional<std::string> title_hint;
    std::optional<int32_t> year_hint;
    int64_t last_played_at = 0;
    int64_t updated_at = 0;
    std::optional<std::string> device_id;
    // Present: the position was removed (a tombstone, whatever its time, 0 included).
    std::optional<int64_t> removed_at;

    bool operator==(const MediaStateDto&) const = default;
};

// One favourite; the store keys it by `media_id`, "|" and `kind`.
struct FavoriteDto {
    std::string media_id;
    std::string kind;  // "live", "movie" or "series"
    std::optional<std::string> title_hint;
    std::optional<int32_t> year_hint;
    int64_t added_at = 0;
    int64_t updated_at = 0;
    std::optional<int64_t> removed_at;

    bool operator==(const FavoriteDto&) const = default;
};

// One play event waiting in the outbox.
struct HistoryDto {
    std::string media_id;
    std::string kind;
    int64_t position_ms = 0;
    int64_t duration_ms = 0;
    bool completed = false;
    std::optional<std::string> title_hint;
    int64_t played_at = 0;

    bool operator==(const HistoryDto&) const = default;
};

// The preferences text, carried but never interpreted.
struct PrefsDto {
    std::string blob;
    int64_t updated_at = 0;

    bool operator==(const PrefsDto&) const = default;
};

// The last live channel watched.
struct TvLastChannelDto {
    std::string channel_id;
    std::optional<std::string> name_hint;
    std::optional<int32_t> channel_num;
    int64_t updated_at = 0;
    std::optional<std::string> device_id;

    bool operator==(const TvLastChannelDto&) const = default;
};

// Writers: the members in their fixed order, inside an object the caller has opened (so that a
// local record can add `dirty` to the same object) ...
void write_members(JsonWriter& w, const MediaStateDto& r);
void write_members(JsonWriter& w, const FavoriteDto& r);
void write_members(JsonWriter& w, const HistoryDto& r);
void write_members(JsonWriter& w, const PrefsDto& r);
void write_members(JsonWriter& w, const TvLastChannelDto& r);

// ... or the whole object.
template <typename Record>
void write_record(JsonWriter& w, const Record& r) {
    w.begin_object();
    write_members(w, r);
    w.end_object();
}

// The compact text of one record, as the answers and the request bodies carry it.
std::string media_state_to_json(const MediaStateDto& r);
std::string last_channel_to_json(const TvLastChannelDto& r);

// Readers of one record. `dirty`, when given, also reads the store's optional "dirty" member
// (false when missing); without it "dirty" is skipped like any member of no meaning.
Result<MediaStateDto> read_media_state(const json& v, bool* dirty = nullptr);
Result<FavoriteDto> read_favorite(const json& v, bool* dirty = nullptr);
Result<HistoryDto> read_history(const json& v);
Result<PrefsDto> read_prefs(const json& v, bool* dirty = nullptr);
Result<TvLastChannelDto> read_last_channel(const json& v, bool* dirty = nullptr);

// Readers of the lists and of the records that stand alone in a document (null: none). A
// failure anywhere fails the whole list.
Result<std::vector<MediaStateDto>> read_media_states(const json& v);
Result<std::vector<FavoriteDto>> read_favorites(const json& v);
Result<std::vector<HistoryDto>> read_history_list(const json& v);
Result<std::optional<PrefsDto>> read_optional_prefs(const json& v);
Result<std::optional<TvLastChannelDto>> read_optional_last_channel(const json& v);

}  // namespace zx
