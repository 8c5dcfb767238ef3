/*
 * Derives a stable id from descriptive fields: the title is normalised, joined to the other fields
 * with bars, hashed with SHA-256 and cut to 32 digits. A live channel skips the hash when its
 * filtered id has a fitting length. Absent fields get fixed fillers, so year 0 and no year give
 * the same key.
 */
#include "sync/media_id.h"

#include <fmt/format.h>

#include "text/text_normalise.h"
#include "util/digest.h"

namespace zx {

namespace {

bool ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string media_id_title(std::string_view title) {
    std::string out;
    // Starting as if after a separator stops leading ones from giving a space: "--A  b" becomes "a
    // b".
    bool after_separator = true;
    for (char32_t c : utf8_to_u32(unicode_lower(title))) {
        if (ascii_alnum(c)) {
            out.push_back(static_cast<char>(c));
            after_separator = false;
        } else {
            if (!after_separator) out.push_back(' ');
            after_separator = true;
        }
    }
    // Runs collapse to one space, so at most one can trail.
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string media_id_key(std::string_view kind, std::string_view title, std::optional<int32_t> year,
                         std::optional<std::string_view> extra, std::optional<int32_t> season,
                         std::optional<int32_t> episode) {
    return fmt::format("{}|{}|{}|{}|{}|{}", kind, media_id_title(title), year.value_or(0), extra.value_or(""),
                       season.value_or(-1), episode.value_or(-1));
}

std::string media_id_hash(std::string_view kind, std::string_view title, std::optional<int32_t> year,
                          std::optional<std::string_view> extra, std::optional<int32_t> season,
                          std::optional<int32_t> episode) {
    return sha256_hex(media_id_key(kind, title, year, extra, season, episode)).substr(0, 32);
}

std::string for_live_channel(std::string_view channel_id, std::string_view name) {
    std::string kept;
    for (char c : channel_id)
        if (ascii_alnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == ':' || c == '_')
            kept.push_back(c);
    // "abc/12" keeps 5 bytes, too few, so it is hashed.
    if (kept.size() >= 8 && kept.size() <= 128) return kept;
    return media_id_hash("live", name, std::nullopt, channel_id, std::nullopt, std::nullopt);
}

}  // namespace zx
