#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Where each part of a text of at most `max_bytes` bytes starts, the first at 0 (none for an empty
// text). A part ends after the last line end it holds; a line longer than a part is cut before a
// character's first byte, never inside one.
std::vector<size_t> utf8_line_parts(std::string_view text, size_t max_bytes);

}  // namespace zx
