#include "sync/store_updates.h"

#include <algorithm>

#include "util/utf8.h"

namespace zx {

namespace {

// The check and change of both upserts: keep a later stored record, else store the given one.
// Answers whether the store changed, or the quota's error.
template <typename Map, typename Record>
Result<bool> upsert(Map& map, const std::string& key, Record record, size_t quota, const char* quota_error) {
    auto it = map.find(key);
    if (it == map.end()) {
        if (map.size() >= quota && !sync_drop_oldest_clean_tombstone(map)) return make_error(quota_error);
    } else if (it->second.updated_at > record.updated_at) {
        return false;
    }
    typename Map::mapped_type local;
    static_cast<Record&>(local) = std::move(record);
    local.dirty = true;
    map.insert_or_assign(key, std::move(local));
    return true;
}

Result<void> save_if(SyncStoreService& service, bool changed, uint64_t change) {
    if (!changed) return {};
    return sync_store_save(service, change);
}

}  // namespace

Result<bool> sync_store_apply_prefs(SyncStore& store, std::string text, int64_t now) {
    if (text.size() > kPrefsBlobMaxBytes) return make_error("prefs_blob_too_large");
    if (store.prefs && store.prefs->updated_at > now) return false;
    LocalPrefs prefs;
    prefs.blob = std::move(text);
    prefs.updated_at = now;
    prefs.dirty = true;
    store.prefs = std::move(prefs);
    return true;
}

Result<bool> sync_store_apply_favorite(SyncStore& store, FavoriteDto favorite) {
    const std::string key = favorite_key(favorite);
    return upsert(store.favorites, key, std::move(favorite), kFavoritesQuota, "favorites_quota_exceeded");
}

Result<bool> sync_store_apply_media_state(SyncStore& store, MediaStateDto state) {
    const std::string key = state.media_id;
    return upsert(store.media_state, key, std::move(state), kMediaStateQuota, "media_state_quota_exceeded");
}

Result<bool> sync_store_apply_last_channel(SyncStore& store, TvLastChannelDto channel) {
    if (store.tv_last_channel && store.tv_last_channel->updated_at > channel.updated_at) return false;
    LocalTvLastChannel local;
    static_cast<TvLastChannelDto&>(local) = std::move(channel);
    local.dirty = true;
    store.tv_last_channel = std::move(local);
    return true;
}

Result<void> sync_store_set_prefs(SyncStoreService& service, std::string text) {
    if (text.size() > kPrefsBlobMaxBytes) return make_error("prefs_blob_too_large");
    ZX_TRY_VOID(sync_store_load(service));
    const int64_t now = service.now_secs();
    bool changed = false;
    uint64_t change = 0;
    {
        auto store = sync_store_lock(service);
        change = store.change();
        changed = ZX_TRY(sync_store_apply_prefs(*store, std::move(text), now));
    }
    return save_if(service, changed, change);
}

Result<void> sync_store_upsert_favorite(SyncStoreService& service, FavoriteDto favorite) {
    ZX_TRY_VOID(sync_store_load(service));
    bool changed = false;
    uint64_t change = 0;
    {
        auto store = sync_store_lock(service);
        change = store.change();
        changed = ZX_TRY(sync_store_apply_favorite(*store, std::move(favorite)));
    }
    return save_if(service, changed, change);
}

Result<void> sync_store_upsert_media_state(SyncStoreService& service, MediaStateDto state) {
    ZX_TRY_VOID(sync_store_load(service));
    bool changed = false;
    uint64_t change = 0;
    {
        auto store = sync_store_lock(service);
        change = store.change();
        changed = ZX_TRY(sync_store_apply_media_state(*store, std::move(state)));
    }
    return save_if(service, changed, change);
}

Result<void> sync_store_set_last_channel(SyncStoreService& service, TvLastChannelDto channel) {
    ZX_TRY_VOID(sync_store_load(service));
    bool changed = false;
    uint64_t change = 0;
    {
        auto store = sync_store_lock(service);
        change = store.change();
        changed = ZX_TRY(sync_store_apply_last_channel(*store, std::move(channel)));
    }
    return save_if(service, changed, change);
}

Result<void> sync_store_remove_media_state(SyncStoreService& service, const std::string& media_id,
                                           const std::string& kind, const std::string& title,
                                           std::optional<std::string> series_id, std::optional<int32_t> season,
                                           std::optional<int32_t> episode, int64_t time,
                                           std::optional<std::string> device_id) {
    ZX_TRY_VOID(sync_store_load(service));
    bool changed = false;
    uint64_t change = 0;
    {
        auto store = sync_store_lock(service);
        change = store.change();
        auto it = store->media_state.find(media_id);
        if (it != store->media_state.end()) {
            if (!it->second.removed_at) {
                // Newer than the position it removes, even one written in the same second (or
                // stamped ahead by another device's clock): wherever the newer record wins, the
                // removal does.
                it->second.removed_at = time;
                it->second.updated_at = std::max(time, it->second.updated_at + 1);
                // The removal is this device's doing, also of a position another device
                // recorded: the devices tell their own removals from the others' by it.
                it->second.device_id = std::move(device_id);
                it->second.dirty = true;
                // A change of its own: it goes out with the next push.
                it->second.unconfirmed = false;
                changed = true;
            }
        } else {
            // Tombstones are bounded: one the server holds already gives its place, and the
            // others (removals made while the server was out of reach) stop at the ceiling.
            auto& map = store->media_state;
            if (map.size() >= kMediaStateQuota && !sync_drop_oldest_clean_tombstone(map) &&
                map.size() >= kMediaStateCeiling)
                return make_error("media_state_quota_exceeded");
            LocalMediaState tombstone;
            tombstone.media_id = media_id;
            tombstone.kind = kind;
            tombstone.series_id = std::move(series_id);
            tombstone.season_num = season;
            tombstone.episode_num = episode;
            tombstone.title_hint = utf8_prefix(title, kTombstoneTitleChars);
            tombstone.last_played_at = time;
            tombstone.updated_at = time;
            tombstone.removed_at = time;
            tombstone.device_id = std::move(device_id);
            tombstone.dirty = true;
            store->media_state.emplace(media_id, std::move(tombstone));
            changed = true;
        }
    }
    return save_if(service, changed, change);
}

}  // namespace zx
