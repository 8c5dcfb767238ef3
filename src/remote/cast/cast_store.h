#pragma once
// Cast tokens: the short-lived addresses "/cast/<token>" that a television or a phone's player
// fetches instead of the provider's own address, so that the provider's credentials never leave
// the computer. Each token stands for one provider stream, copied with the active account's
// login at issue, lives 600 seconds on the monotonic clock and is bound to the IP address of the
// first device that fetches it.
//
// Locks: `CastStore::lock` guards `entries`; it is held only for short sections that never wait
// (prune and insert, lookup and binding, the read-back of the time left), never across network
// work.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/clock.h"
#include "util/json.h"
#include "util/result.h"

namespace zx {

inline constexpr std::chrono::seconds kCastTokenLifetime{600};
// Live tokens one server keeps at most: past it an issue is refused until some expire.
inline constexpr size_t kCastMaxTokens = 256;
// Live tokens one paired phone keeps at most: its next issue drops its oldest token, so that one
// phone asking again and again never fills the store that every phone shares. Small enough that
// all the phones a server keeps paired cannot fill it together either.
inline constexpr size_t kCastMaxTokensPerClient = 12;

inline constexpr std::string_view kCastTooManyTokens = "Trop d'adresses de cast actives, réessayez plus tard.";
inline constexpr std::string_view kCastUnknownToken = "Token de cast inconnu ou expiré.";
inline constexpr std::string_view kCastOtherDevice = "Cette URL de cast est réservée à un autre appareil.";
inline constexpr std::string_view kCastNoStreamId = "stream_id manquant";

struct CastEntry {
    std::string kind;
    std::string server;
    std::string username;
    std::string password;
    std::string extension;
    std::chrono::steady_clock::time_point expires_at{};
    int64_t stream_id = 0;
    // The IP address (without port) of the first device that fetched the token.
    std::optional<std::string> bound_address;
    // The paired client that asked for the token; "" when none did.
    std::string owner;
    // The order of issue in the store: a larger number is a newer token.
    uint64_t serial = 0;
};

struct CastStore {
    std::mutex lock;
    std::map<std::string, CastEntry, std::less<>> entries;
    uint64_t issued = 0;  // tokens issued so far
};

// Stores `entry` (every field filled but `expires_at`, unbound) under a new token of 32
// lowercase hex digits from the system's secure random source. Expired entries are dropped
// first; when the entry's owner already holds `kCastMaxTokensPerClient` live tokens, the oldest
// of them goes; with `kCastMaxTokens` live ones left the issue then fails with
// `kCastTooManyTokens` and the store is unchanged.
Result<std::string> cast_token_issue(CastStore& store, CastEntry entry, Clock& clock);

// Whole seconds from now to the token's expiry; 0 when it is unknown or expired.
int64_t cast_seconds_left(CastStore& store, std::string_view token, Clock& clock);

enum class CastLookupFailure { Unknown, OtherDevice };

struct CastLookup {
    std::optional<CastEntry> entry;  // a copy, taken under the lock
    CastLookupFailure failure = CastLookupFailure::Unknown;
};

// The entry of a fetched token: unknown or expired (the expired ones are removed), or bound to
// another address than `peer_ip`. The first fetch binds the token to `peer_ip`.
CastLookup cast_token_lookup(CastStore& store, std::string_view token, const std::string& peer_ip, Clock& clock);

// The provider's stream id of a catalogue record: its "stream_id", or its "id" only when
// "stream_id" is absent; a JSON integer or a decimal text in the signed 64-bit range.
std::optional<int64_t> cast_stream_id(const json& stream);

// The container extension of the provider file: the record's "container_extension" when it is
// one of the known containers (compared in lower case, spaces trimmed), else the kind's default
// ("mkv" for "series", "mp4" for "movie", "ts" for anything else). Only known names reach the
// upstream address, so that no text of a record can change its path or add a query.
std::string cast_extension(std::string_view kind, const json& stream);

// "{server without trailing slashes}/{live|movie|series}/{user}/{password}/{id}.{ext}", the
// user name and the password percent-encoded as path segments.
std::string cast_upstream_url(const CastEntry& entry);

// Whether an upstream Content-Type may be passed on to a player: absent or blank, video/*,
// audio/*, or one of the playlist and octet-stream types; the parameters play no part.
bool cast_media_type_accepted(std::string_view content_type);

}  // namespace zx
