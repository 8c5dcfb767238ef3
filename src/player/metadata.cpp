/*
 * Builds an item's description from a JSON object key by key, writes it back under the same keys,
 * and holds the current one for several threads. The flag and required readers both rest on the
 * optional one, so absent and null mean the same everywhere. A key changed in the reading function
 * must be changed in the writing one too, or the value is lost on the way back. The slot takes its
 * one mutex for every access and hands out copies, never references.
 */
#include "player/metadata.h"

#include <fmt/format.h>

namespace zx {

namespace {

// Leaves `out` as it was when the key is absent or null, so the member keeps its default. A
// decoding error gets the key added to its text.
template <typename T>
Result<void> read_optional(const json& object, const char* key, std::optional<T>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    auto r = ArgDecode<T>::decode(*it);
    if (!r) return make_error(fmt::format("{} for field `{}`", r.error(), key));
    out = std::move(r.value());
    return {};
}

Result<void> read_flag(const json& object, const char* key, bool& out) {
    std::optional<bool> v;
    ZX_TRY_VOID(read_optional(object, key, v));
    // Writes false for an absent key even if the flag was true before.
    out = v.value_or(false);
    return {};
}

Result<void> read_required(const json& object, const char* key, std::string& out) {
    std::optional<std::string> v;
    ZX_TRY_VOID(read_optional(object, key, v));
    // A null is reported as missing, like an absent key; an empty string counts as present.
    if (!v) return make_error(fmt::format("missing field `{}`", key));
    out = std::move(*v);
    return {};
}

template <typename T>
json or_null(const std::optional<T>& v) {
    // Both branches are made json explicitly, so that the conditional has one type.
    return v ? json(*v) : json(nullptr);
}

}  // namespace

Result<PlayerMetadata> player_metadata_from_json(const json& v) {
    if (!v.is_object()) return make_error(expected_type_error(v, "struct PlayerMetadata"));
    PlayerMetadata m;
    // Fields are read in this order, which decides the error reported when several are wrong:
    // {"title": 5} fails on the missing `kind`, not on the type of `title`.
    ZX_TRY_VOID(read_required(v, "kind", m.kind));
    ZX_TRY_VOID(read_required(v, "title", m.title));
    ZX_TRY_VOID(read_optional(v, "subtitle", m.subtitle));
    ZX_TRY_VOID(read_optional(v, "detail", m.detail));
    ZX_TRY_VOID(read_optional(v, "logoUrl", m.logo_url));
    ZX_TRY_VOID(read_optional(v, "posterUrl", m.poster_url));
    ZX_TRY_VOID(read_optional(v, "category", m.category));
    ZX_TRY_VOID(read_optional(v, "epgNowTitle", m.epg_now_title));
    ZX_TRY_VOID(read_optional(v, "epgNowStart", m.epg_now_start));
    ZX_TRY_VOID(read_optional(v, "epgNowStop", m.epg_now_stop));
    ZX_TRY_VOID(read_optional(v, "epgNextTitle", m.epg_next_title));
    ZX_TRY_VOID(read_optional(v, "epgNextStart", m.epg_next_start));
    ZX_TRY_VOID(read_flag(v, "hasPrev", m.has_prev));
    ZX_TRY_VOID(read_flag(v, "hasNext", m.has_next));
    ZX_TRY_VOID(read_optional(v, "channelIndex", m.channel_index));
    ZX_TRY_VOID(read_optional(v, "channelTotal", m.channel_total));
    ZX_TRY_VOID(read_flag(v, "hasCatchup", m.has_catchup));
    ZX_TRY_VOID(read_optional(v, "catchupDays", m.catchup_days));
    ZX_TRY_VOID(read_optional(v, "timeshiftStart", m.timeshift_start));
    return m;
}

// The output reads back as an equal value: null becomes an empty optional again, and the flags are
// written even when false.
json player_metadata_json(const PlayerMetadata& m) {
    json j = json::object();
    j["kind"] = m.kind;
    j["title"] = m.title;
    j["subtitle"] = or_null(m.subtitle);
    j["detail"] = or_null(m.detail);
    j["logoUrl"] = or_null(m.logo_url);
    j["posterUrl"] = or_null(m.poster_url);
    j["category"] = or_null(m.category);
    j["epgNowTitle"] = or_null(m.epg_now_title);
    j["epgNowStart"] = or_null(m.epg_now_start);
    j["epgNowStop"] = or_null(m.epg_now_stop);
    j["epgNextTitle"] = or_null(m.epg_next_title);
    j["epgNextStart"] = or_null(m.epg_next_start);
    j["hasPrev"] = m.has_prev;
    j["hasNext"] = m.has_next;
    j["channelIndex"] = or_null(m.channel_index);
    j["channelTotal"] = or_null(m.channel_total);
    j["hasCatchup"] = m.has_catchup;
    j["catchupDays"] = or_null(m.catchup_days);
    j["timeshiftStart"] = or_null(m.timeshift_start);
    return j;
}

void MetadataSlot::set(PlayerMetadata m) {
    std::lock_guard lock(m_lock);
    // The caller's value was already copied or moved into the parameter, so only a move happens
    // under the lock.
    m_value = std::move(m);
}

void MetadataSlot::clear() {
    std::lock_guard lock(m_lock);
    m_value.reset();
}

bool MetadataSlot::update_adjacency(bool has_prev, bool has_next) {
    std::lock_guard lock(m_lock);
    // The test and both writes share one lock, so a clear from another thread cannot come between
    // them.
    if (!m_value) return false;
    m_value->has_prev = has_prev;
    m_value->has_next = has_next;
    return true;
}

std::optional<PlayerMetadata> MetadataSlot::snapshot() const {
    std::lock_guard lock(m_lock);
    // The copy is made under the lock and later changes do not reach it. Code that needs several
    // fields of one item should take them from a single snapshot.
    return m_value;
}

}  // namespace zx
