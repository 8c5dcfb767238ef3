#pragma once
// Letter-case helpers for the protocol texts that are ASCII by definition (schemes, media types,
// SVG names): only A to Z change, every other byte passes through.

#include <string>
#include <string_view>

namespace zx {

inline char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower_char(c);
    return out;
}

inline std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// `prefix` must be lower-case.
inline bool ascii_starts_with_lower(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower_char(text[i]) != prefix[i]) return false;
    }
    return true;
}

}  // namespace zx
