#pragma once
// Unicode text keys for comparing channel names typed by people: the guide's channel matching
// and its search use the same key, so that a name found by one is found by the other.

#include <string>
#include <string_view>

namespace zx {

// The matching key of a channel name: bracketed parts, decorations (emoji, bars, bullets,
// stars) and accents removed, letters in lower case, punctuation and symbols turned into
// spaces, the quality tags "hd", "4k", "uhd", "sd", "fhd", "hevc", "h265" and "h264" taken out
// as words, runs of spaces collapsed and the ends trimmed. May be empty.
std::string normalise_channel_name(std::string_view name);

// The full Unicode lower-case mapping of the whole text (locale independent).
std::string unicode_lower(std::string_view text);

// The full Unicode upper-case mapping of the whole text (locale independent).
std::string unicode_upper(std::string_view text);

// The search form of a title, as the pages fold the names they search: canonical decomposition,
// every diacritic mark removed, then the full lower-case mapping ("Été" and "ETE" both give "ete").
std::string search_fold(std::string_view text);

// The text with its first character in upper case by the full Unicode mapping (which may give
// more than one character: "ß" gives "SS"); the rest unchanged. A text that does not start with
// a valid UTF-8 sequence is given back as it is.
std::string unicode_upper_first(std::string_view text);

// Jaro-Winkler similarity over Unicode characters, 0 to 1 (prefix scale 0.1, prefix of at most
// 4 characters, bonus only above a Jaro similarity of 0.7).
double jaro_winkler(std::u32string_view a, std::u32string_view b);
double jaro_winkler(std::string_view a, std::string_view b);

// UTF-8 to code points; an invalid sequence gives U+FFFD.
std::u32string utf8_to_u32(std::string_view text);

}  // namespace zx
