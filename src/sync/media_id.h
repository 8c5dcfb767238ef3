#pragma once
// Media ids: the opaque id of a film, episode, series or live channel in every synchronised
// record. The account server and the account's other devices derive the same id from the same
// inputs, so every byte of the recipe is shared with them (docs/sync.md gives it with its
// collisions). Pure functions: no state, no failure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zx {

// The title as it enters the key: the full Unicode lower-case mapping, then every code point
// other than an ASCII letter or digit a separator, runs of separators one space, no space at
// either end. "L'Été: Déjà Vu 2!" gives "l t d j vu 2".
std::string media_id_title(std::string_view title);

// The text that is hashed: kind|title|year|extra|season|episode, with "0" for no year, "" for no
// extra id and "-1" for no season or episode.
std::string media_id_key(std::string_view kind, std::string_view title, std::optional<int32_t> year,
                         std::optional<std::string_view> extra, std::optional<int32_t> season,
                         std::optional<int32_t> episode);

// The first 16 bytes of the key's SHA-256 as 32 lower-case hexadecimal digits.
std::string media_id_hash(std::string_view kind, std::string_view title, std::optional<int32_t> year,
                          std::optional<std::string_view> extra, std::optional<int32_t> season,
                          std::optional<int32_t> episode);

// A live channel: its id kept to ASCII letters (case kept), digits and "-", ".", ":", "_" when
// that leaves 8 to 128 bytes; otherwise the hash of kind "live" with the name as title and the
// unfiltered id as extra id.
std::string for_live_channel(std::string_view channel_id, std::string_view name);

}  // namespace zx
