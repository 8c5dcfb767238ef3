#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zx {

// Index of the first byte that does not start a valid UTF-8 sequence, or nothing when the
// whole text is valid.
std::optional<size_t> utf8_first_invalid(std::string_view text);

// Length of the valid UTF-8 sequence that starts at byte `i` of the text (1 for ASCII), or 0 when
// no valid sequence starts there.
size_t utf8_sequence_length(std::string_view text, size_t i);

// The text with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// The first `count` code points of a valid UTF-8 text (the whole text when shorter).
std::string utf8_prefix(std::string_view text, size_t count);

// The text without characters of the Unicode White_Space property at either end.
std::string_view utf8_trim_white_space(std::string_view text);

// Number of code points in a valid UTF-8 text.
size_t utf8_length(std::string_view text);

}  // namespace zx
