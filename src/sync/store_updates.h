#pragma once
// The five changes that the position, favourite, last-channel and preferences commands and the
// profile import make to the sync store. Each loads the store, checks and changes it under one
// holding of the store lock (marking what it changes `dirty`), releases the lock and saves; a
// change it decides not to make is a success without a save. A failed save leaves the change in
// memory, and the next successful save writes it.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "sync/records.h"
#include "sync/sync_store.h"
#include "util/result.h"

namespace zx {

inline constexpr size_t kPrefsBlobMaxBytes = 4096;
inline constexpr size_t kFavoritesQuota = 5000;
inline constexpr size_t kMediaStateQuota = 10000;
// Past its quota the positions map takes only tombstones of removals that the server has not
// taken yet (a removal is refused at no lower count), and no more than this many records in all.
inline constexpr size_t kMediaStateCeiling = 2 * kMediaStateQuota;
// Characters (Unicode scalar values) of the title kept in a tombstone made by a removal.
inline constexpr size_t kTombstoneTitleChars = 256;

// Frees one place in a full map for a new key: the oldest tombstone that the server already
// holds (removed and not dirty) goes, since the server keeps its record of the removal. Without
// one, the map stays full and the answer is false.
template <typename Map>
bool sync_drop_oldest_clean_tombstone(Map& map) {
    auto oldest = map.end();
    for (auto it = map.begin(); it != map.end(); ++it) {
        const auto& r = it->second;
        if (!r.removed_at || r.dirty) continue;
        if (oldest == map.end() ||
            std::tie(*r.removed_at, r.updated_at) < std::tie(*oldest->second.removed_at, oldest->second.updated_at))
            oldest = it;
    }
    if (oldest == map.end()) return false;
    map.erase(oldest);
    return true;
}

// Stores the preferences text stamped with the clock's time. Fails with
// "prefs_blob_too_large" over 4096 bytes (nothing loaded). Preferences stamped later than now
// (taken from a server whose clock runs ahead) are kept and the text is dropped; an equal time
// is replaced, so a second change in the same second is not lost.
Result<void> sync_store_set_prefs(SyncStoreService& service, std::string text);

// Stores the favourite under its key exactly as given, with `dirty`, unless the stored one has a
// later `updated_at` (an equal time replaces). A new key when the map holds 5000 records takes
// the place of the oldest tombstone the server already has (removed and not dirty); when there
// is none it fails with "favorites_quota_exceeded".
Result<void> sync_store_upsert_favorite(SyncStoreService& service, FavoriteDto favorite);

// The same for a position, keyed by its media id, with 10000 records and
// "media_state_quota_exceeded".
Result<void> sync_store_upsert_media_state(SyncStoreService& service, MediaStateDto state);

// Makes the channel the last one, with `dirty`, unless the stored one has a later `updated_at`.
Result<void> sync_store_set_last_channel(SyncStoreService& service, TvLastChannelDto channel);

// Marks the position removed at `time` by the device `device_id` (none: signed out): a stored
// live record keeps its other members and gets `removed_at`, `updated_at` and that device, which
// made this change whoever recorded the position; an unknown media id gets a tombstone (position
// 0, the title cut to 256 characters); an id already removed is left alone. At the quota, a new tombstone takes
// the place of the oldest one the server already holds; without one it goes past the quota, and
// only at kMediaStateCeiling records is it refused with "media_state_quota_exceeded".
Result<void> sync_store_remove_media_state(SyncStoreService& service, const std::string& media_id,
                                           const std::string& kind, const std::string& title,
                                           std::optional<std::string> series_id, std::optional<int32_t> season,
                                           std::optional<int32_t> episode, int64_t time,
                                           std::optional<std::string> device_id);

// The checks and changes of the four updates above on a store the caller holds locked, without
// the load and the save: each answers whether it changed the store (the caller then saves), or
// its refusal. A batch (the profile import) applies many under one lock and saves once.
Result<bool> sync_store_apply_prefs(SyncStore& store, std::string text, int64_t now);
Result<bool> sync_store_apply_favorite(SyncStore& store, FavoriteDto favorite);
Result<bool> sync_store_apply_media_state(SyncStore& store, MediaStateDto state);
Result<bool> sync_store_apply_last_channel(SyncStore& store, TvLastChannelDto channel);

}  // namespace zx
