/*
 * Walks UTF-8 text on top of one validator, which gives the length of a sequence, or 0 for bytes
 * that form none. Repair, prefix and trimming advance by that length, and those that go on past a
 * bad byte step over it alone, so the loops keep moving forward. Counting and line splitting skip
 * the validator and only look for continuation bytes, so they presume valid text.
 */
#include "util/utf8.h"

#include <algorithm>

namespace zx {

namespace {
// Length of the valid sequence starting at `i`, or 0 when none starts there.
size_t valid_sequence(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        // The second byte's range narrows for some leads: after E0 it starts at A0 to bar overlong
        // forms, after ED it ends at 9F to bar the surrogates U+D800 to U+DFFF.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        // F0 90 starts at U+10000, the first code point that needs four bytes; F4 8F ends at
        // U+10FFFF, the last one.
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Must precede the reads below: a sequence cut off by the end of the text counts as invalid.
    if (i + len > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (size_t k = 2; k < len; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return len;
}
}  // namespace

std::optional<size_t> utf8_first_invalid(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        // Fast path over ASCII.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t n = valid_sequence(text, i);
        if (n == 0) return i;
        i += n;
    }
    return std::nullopt;
}

size_t utf8_sequence_length(std::string_view text, size_t i) { return valid_sequence(text, i); }

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t n = valid_sequence(text, i);
        if (n == 0) {
            // One U+FFFD for each bad byte: a cut-off E2 82 gives two.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string utf8_prefix(std::string_view text, size_t count) {
    size_t i = 0;
    for (size_t seen = 0; i < text.size() && seen < count; ++seen) {
        size_t n = valid_sequence(text, i);
        i += n == 0 ? 1 : n;
    }
    return std::string(text.substr(0, i));
}

namespace {
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of the valid sequence at `i` of length `n`.
char32_t decode_at(std::string_view s, size_t i, size_t n) {
    auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
    switch (n) {
    case 1:
        return b(0);
    case 2:
        // C3 A9 gives 0x03 shifted to 0xC0, joined with 0x29: U+00E9.
        return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
        return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
        return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}
}  // namespace

std::string_view utf8_trim_white_space(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        const size_t n = valid_sequence(text, start);
        if (n == 0 || !is_white_space(decode_at(text, start, n))) break;
        start += n;
    }
    size_t end = text.size();
    while (end > start) {
        // Step back to the first byte of the last sequence.
        size_t first = end - 1;
        while (first > start && end - first < 4 && (static_cast<unsigned char>(text[first]) & 0xC0) == 0x80) --first;
        const size_t n = valid_sequence(text, first);
        // The bytes stepped over must be exactly one sequence; stray continuation bytes at the end
        // stop the trim.
        if (n != end - first || !is_white_space(decode_at(text, first, n))) break;
        end = first;
    }
    return text.substr(start, end - start);
}

size_t utf8_length(std::string_view text) {
    size_t count = 0;
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::vector<size_t> utf8_line_parts(std::string_view text, size_t max_bytes) {
    std::vector<size_t> starts;
    // Four bytes hold the longest character, so in valid text a cut finds a boundary past the
    // part's start.
    max_bytes = std::max<size_t>(max_bytes, 4);
    for (size_t at = 0; at < text.size();) {
        starts.push_back(at);
        if (text.size() - at <= max_bytes) break;
        // The search starts at the part's last byte. For "ab\ncdef" with 4, the line end at 2 puts
        // the next part at 3, and the 4 bytes left end the loop.
        size_t end = text.rfind('\n', at + max_bytes - 1);
        if (end == std::string_view::npos || end < at) {
            end = at + max_bytes;
            while (end > at + 1 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
        } else {
            ++end;
        }
        at = end;
    }
    return starts;
}

}  // namespace zx
