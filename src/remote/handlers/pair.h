#pragma once
// Pairing a phone: POST /api/pair trades the PIN shown on the desktop for a bearer token.
//
// The PIN check is one indivisible step under the PIN store's lock: the two attempt limits (30
// attempts of all clients and 5 of one address in the last minute), the expiry and the single
// use. The new client is added under the clients store's lock afterwards, never with both held.

#include <optional>
#include <string>
#include <string_view>

#include "remote/router.h"

namespace zx {

inline constexpr size_t kPairGlobalAttempts = 30;
inline constexpr size_t kPairAddressAttempts = 5;
inline constexpr std::chrono::seconds kPairAttemptWindow{60};
inline constexpr size_t kPairedClientsKept = 20;
inline constexpr size_t kClientNameLength = 60;
inline constexpr size_t kClientAgentLength = 120;

inline constexpr std::string_view kPinMalformed = "PIN invalide";
inline constexpr std::string_view kPinWrong = "PIN incorrect";
inline constexpr std::string_view kPinExpired = "PIN expiré";
inline constexpr std::string_view kPairTooMany = "Trop de tentatives, réessaie dans une minute.";

// Checks a trimmed, well-formed PIN sent from `address` at `now` and records the attempt; on a
// match the PIN is consumed and nothing is answered, else the refusal.
std::optional<RemoteResponse> remote_pair_check(PinStore& store, std::string_view pin, const std::string& address,
                                                MonotonicInstant now);

// The route POST /api/pair.
void add_pair_routes(Router& router, const RemoteServerState& state);

}  // namespace zx
