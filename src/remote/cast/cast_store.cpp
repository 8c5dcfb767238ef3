/*
 * Issues short-lived tokens that stand for provider streams, resolves them for a device, and
 * builds the upstream address from a catalogue record. Issue, time left and lookup work on the one
 * map in CastStore and take its lock themselves, so a caller must not already hold it. Issue and
 * lookup sweep expired entries before they act. The remaining functions keep no state: the stream
 * id and extension read from a record fill a CastEntry, from which the upstream address is later
 * formed.
 */
#include "remote/cast/cast_store.h"

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <charconv>
#include <limits>

#include "util/ascii.h"
#include "xtream/xtream_client.h"

namespace zx {

namespace {

// The containers that players and panels use (the same list as the player pages').
constexpr std::array<std::string_view, 15> kKnownExtensions = {"ts",  "m3u8", "mp4", "mkv",  "avi", "mov", "m4v", "flv",
                                                               "wmv", "webm", "mpg", "mpeg", "3gp", "ogv", "divx"};

// The caller holds the store's lock. An entry whose expiry equals `now` is kept.
void prune_expired(CastStore& store, std::chrono::steady_clock::time_point now) {
    std::erase_if(store.entries, [now](const auto& item) { return item.second.expires_at < now; });
}

std::string_view trim_blank(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

Result<std::string> cast_token_issue(CastStore& store, CastEntry entry, Clock& clock) {
    entry.expires_at = clock.now_monotonic() + kCastTokenLifetime;
    // A copy of an entry that was already fetched starts unbound again, so the new token binds to
    // its own first device.
    entry.bound_address.reset();
    // sodium_init returns 1 when the library is already initialised, so a negative value alone
    // means failure.
    if (sodium_init() < 0) return make_error("Source aléatoire du système indisponible (libsodium)");
    std::array<unsigned char, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::string token;
    token.reserve(32);
    for (unsigned char b : bytes) token += fmt::format("{:02x}", b);
    // The token is drawn and formatted before this point, which keeps the locked section short.
    std::lock_guard lock(store.lock);
    prune_expired(store, clock.now_monotonic());
    // Tokens without an owner count towards the store-wide limit but towards no client's share.
    if (!entry.owner.empty()) {
        auto oldest = store.entries.end();
        size_t held = 0;
        for (auto it = store.entries.begin(); it != store.entries.end(); ++it) {
            if (it->second.owner != entry.owner) continue;
            ++held;
            // The serial decides rather than the expiry, which is computed before the lock is
            // taken and may tie or run out of issue order.
            if (oldest == store.entries.end() || it->second.serial < oldest->second.serial) oldest = it;
        }
        // With 12 held, one goes and the insertion below brings the count back to 12.
        if (held >= kCastMaxTokensPerClient) store.entries.erase(oldest);
    }
    // This check follows the eviction, so a client at its own limit frees the place it then takes,
    // even in a full store.
    if (store.entries.size() >= kCastMaxTokens && !store.entries.contains(token))
        return make_error(std::string(kCastTooManyTokens));
    entry.serial = ++store.issued;
    store.entries.insert_or_assign(token, std::move(entry));
    return token;
}

int64_t cast_seconds_left(CastStore& store, std::string_view token, Clock& clock) {
    std::lock_guard lock(store.lock);
    auto it = store.entries.find(token);
    if (it == store.entries.end()) return 0;
    const auto now = clock.now_monotonic();
    // This read does not prune, so an expired entry may still be in the map.
    if (now > it->second.expires_at) return 0;
    // The cast truncates: 599.9 s left gives 599, and the last fraction of a second gives 0.
    return std::chrono::duration_cast<std::chrono::seconds>(it->second.expires_at - now).count();
}

CastLookup cast_token_lookup(CastStore& store, std::string_view token, const std::string& peer_ip, Clock& clock) {
    std::lock_guard lock(store.lock);
    prune_expired(store, clock.now_monotonic());
    auto it = store.entries.find(token);
    if (it == store.entries.end()) return {};
    CastEntry& entry = it->second;
    // `entry` refers to the stored element, so the binding holds for later lookups; the caller
    // receives a copy.
    if (!entry.bound_address) entry.bound_address = peer_ip;
    if (*entry.bound_address != peer_ip) return {std::nullopt, CastLookupFailure::OtherDevice};
    return {entry, CastLookupFailure::Unknown};
}

std::optional<int64_t> cast_stream_id(const json& stream) {
    if (!stream.is_object()) return std::nullopt;
    auto it = stream.find("stream_id");
    if (it == stream.end()) it = stream.find("id");
    // A "stream_id" that is present but unusable, such as null, yields nothing; "id" is not tried
    // in its place.
    if (it == stream.end()) return std::nullopt;
    const json& value = *it;
    // is_number_integer is also true for unsigned values, which need the range check below before
    // they are narrowed.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        const uint64_t n = value.get<uint64_t>();
        if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(n);
    }
    if (!value.is_string()) return std::nullopt;
    std::string_view text = value.get_ref<const std::string&>();
    // An optional sign, then digits only; from_chars takes "-" but not "+".
    std::string_view digits = text;
    // One sign is removed before the digit check, so "+-5" leaves "-5" and is refused; stripping
    // the "+" alone would have let it parse as -5.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);
    int64_t out = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // Digits beyond the 64-bit range, such as "9223372036854775808", end here with an out-of-range
    // error.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return out;
}

std::string cast_extension(std::string_view kind, const json& stream) {
    std::string fallback = kind == "series" ? "mkv" : kind == "movie" ? "mp4" : "ts";
    if (!stream.is_object()) return fallback;
    auto it = stream.find("container_extension");
    if (it == stream.end() || !it->is_string()) return fallback;
    // " MKV " becomes "mkv" and matches; "mp4?x=1" matches nothing and gets the fallback.
    const std::string given = ascii_lower(trim_blank(it->get_ref<const std::string&>()));
    for (std::string_view known : kKnownExtensions)
        if (given == known) return given;
    return fallback;
}

std::string cast_upstream_url(const CastEntry& entry) {
    std::string_view server = entry.server;
    while (!server.empty() && server.back() == '/') server.remove_suffix(1);
    // Any other kind is treated as live, in step with the "ts" default of cast_extension.
    const std::string_view segment = entry.kind == "movie" ? "movie" : entry.kind == "series" ? "series" : "live";
    return fmt::format("{}/{}/{}/{}/{}.{}", server, segment, xtream_percent_encode(entry.username),
                       xtream_percent_encode(entry.password), entry.stream_id, entry.extension);
}

bool cast_media_type_accepted(std::string_view content_type) {
    // Without a ';' find gives npos and substr keeps the whole text.
    std::string_view media = content_type.substr(0, content_type.find(';'));
    while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
    const std::string lower = ascii_lower(media);
    if (lower.empty() || lower.starts_with("video/") || lower.starts_with("audio/")) return true;
    return lower == "application/dash+xml" || lower == "application/x-mpegurl" || lower == "application/octet-stream" ||
           lower == "application/vnd.apple.mpegurl";
}

}  // namespace zx
