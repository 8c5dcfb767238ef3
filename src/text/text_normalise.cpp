/*
 * Turns UTF-8 text into forms that can be compared, and scores how alike two strings are.
 * normalise_channel_name reduces a channel name to bare lower-case words, using the helpers of the
 * unnamed namespace; search_fold is milder and keeps punctuation, brackets and tags. The case
 * functions use ICU's root locale, so their results do not depend on the machine's language. The
 * UTF-8 jaro_winkler decodes both sides through utf8_to_u32 and hands them to the UTF-32 one,
 * which does no folding, so case and accents count unless the caller removed them. Nothing is
 * shared between calls.
 */
#include "text/text_normalise.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <vector>

namespace zx {

namespace {

// These vanish without leaving a space, so "A|B" becomes "ab", whereas "A-B" becomes "a b".
bool is_decoration(UChar32 c) {
    if (c >= 0x1F000 && c <= 0x1FFFF) return true;
    switch (c) {
    case 0x007C:
    case 0x2022:
    case 0x25BA:
    case 0x25C6:
    case 0x25CF:
    case 0x2605:
    case 0x2606:
    case 0x2726:
        return true;
    default:
        return false;
    }
}

// Covers numbers that are not alphabetic, such as "²" and "½", as well as the digits of other
// scripts.
bool is_numeric(UChar32 c) {
    switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
        return true;
    default:
        return false;
    }
}

// Appends the full lower-case mapping of one code point (one to three characters) as UTF-16.
void append_lower(icu::UnicodeString& out, UChar32 c) {
    UChar in[2];
    int32_t in_len = 0;
    U16_APPEND_UNSAFE(in, in_len, c);
    UChar lower[8];
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale name is ICU's root. Each code point is mapped without its neighbours, so
    // "Σ" gives "σ" even at the end of a word. "İ" gives "i" plus U+0307, which the later mark
    // removal drops.
    const int32_t n = u_strToLower(lower, 8, in, in_len, "", &status);
    if (U_FAILURE(status)) {
        out.append(c);
        return;
    }
    out.append(lower, n);
}

void replace_token(std::string& text, std::string_view token) {
    std::string out;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(token, from);
        if (at == std::string::npos) break;
        out.append(text, from, at - from);
        out += ' ';
        // The search resumes after the token's closing space, so that space cannot open another
        // match: " hd hd " becomes " hd ".
        from = at + token.size();
    }
    // Tokens are not empty, so 0 here means that nothing matched and the text stays as it is.
    if (from == 0) return;
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

}  // namespace

std::string normalise_channel_name(std::string_view name) {
    // 1. Walk the characters: brackets and what they hold go, decorations go without a trace,
    // letters and numbers stay in lower case, anything else becomes a space.
    icu::UnicodeString kept;
    // Counts open brackets of all three kinds together, so any closing one ends any opening one. A
    // bracket left open drops the rest of the name: "TF1 (HD" gives "tf1".
    int depth = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
    const int32_t length = static_cast<int32_t>(name.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
            continue;
        }
        if (c == ')' || c == ']' || c == '}') {
            if (depth > 0) --depth;
            continue;
        }
        // Must come before the letter test, since some symbols in the decoration range, such as
        // U+1F130, are alphabetic. U8_NEXT gives a negative value for ill-formed bytes; outside
        // brackets those end up as a space.
        if (depth > 0 || (c >= 0 && is_decoration(c))) continue;
        if (c == ' ' || (c >= '0' && c <= '9')) {
            kept.append(c);
        } else if (c >= 'A' && c <= 'Z') {
            kept.append(static_cast<UChar32>(c - 'A' + 'a'));
        } else if (c >= 'a' && c <= 'z') {
            kept.append(c);
        } else if (c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || is_numeric(c))) {
            append_lower(kept, c);
        } else {
            kept.append(static_cast<UChar32>(' '));
        }
    }

    // 2. Canonical decomposition, then the combining diacritical marks go.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    // If ICU fails here, the name goes on with its accents instead of being lost.
    icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(kept, status) : kept;
    if (U_FAILURE(status)) decomposed = kept;
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        // "é" is now "e" plus U+0301 and becomes "e". The text is not composed again, so compare
        // the result with other results of this function.
        if (c >= 0x0300 && c <= 0x036F) continue;
        bare.append(c);
    }
    // The spaces at both ends let a tag match as the first or last word; toUTF8String appends
    // after the first one. A name made only of a tag, such as "HD", comes out empty.
    std::string text = " ";
    bare.toUTF8String(text);
    text += ' ';

    // 3. Quality tags as whole words, each in one left-to-right pass.
    static constexpr std::array<std::string_view, 8> kTags = {" hd ",  " 4k ",   " uhd ",  " sd ",
                                                              " fhd ", " hevc ", " h265 ", " h264 "};
    for (std::string_view tag : kTags) replace_token(text, tag);

    // 4. One space between words, none at the ends.
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if (ch == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += ch;
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string unicode_lower(std::string_view text) {
    icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

// The result can be longer than the input: "ß" becomes "SS".
std::string unicode_upper(std::string_view text) {
    icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    s.toUpper(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Drops whatever has the Unicode Diacritic property, which is wider than combining marks: a
// standalone "^" or "`" goes too. If ICU's decomposition fails, the text is only lower-cased and
// keeps its accents.
std::string search_fold(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return unicode_lower(text);
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const icu::UnicodeString decomposed = nfd->normalize(source, status);
    if (U_FAILURE(status)) return unicode_lower(text);
    icu::UnicodeString kept;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (!u_hasBinaryProperty(c, UCHAR_DIACRITIC)) kept.append(c);
        i += U16_LENGTH(c);
    }
    kept.toLower(icu::Locale::getRoot());
    std::string out;
    kept.toUTF8String(out);
    return out;
}

// Changes the first code point and copies the remaining bytes untouched: for "été", `end` is 2 and
// the result is "Été". Text that starts with ill-formed bytes comes back unchanged.
std::string unicode_upper_first(std::string_view text) {
    if (text.empty()) return {};
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t end = 0;
    UChar32 c;
    U8_NEXT(bytes, end, length, c);
    if (c < 0) return std::string(text);
    icu::UnicodeString first(c);
    first.toUpper(icu::Locale::getRoot());
    std::string out;
    first.toUTF8String(out);
    out.append(text.substr(static_cast<size_t>(end)));
    return out;
}

std::u32string utf8_to_u32(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // An ill-formed sequence becomes one replacement character, so it still counts in lengths
        // and positions.
        out += c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
    }
    return out;
}

// Gives 0 to 1. Worked example, "arte" and "aret": the window is 1, all 4 characters match and 2
// are out of order, so t is 1 and jaro is (1 + 1 + 3/4) / 3 = 0.917. The common prefix of 2 lifts
// it to 0.917 + 0.2 * 0.083 = 0.933.
double jaro_winkler(std::u32string_view a, std::u32string_view b) {
    const size_t la = a.size();
    const size_t lb = b.size();
    if (la == 0 || lb == 0) return la == lb ? 1.0 : 0.0;
    const size_t longer = std::max(la, lb);
    // The test keeps the unsigned subtraction from wrapping when the longer text has one
    // character.
    const size_t window = longer / 2 > 0 ? longer / 2 - 1 : 0;

    // Small buffers on the stack for the usual channel names; the heap for long texts.
    std::array<bool, 128> a_small{};
    std::array<bool, 128> b_small{};
    std::vector<bool> a_large;
    std::vector<bool> b_large;
    // Both sides use the same kind of buffer, so one text over 128 characters moves both to the
    // heap.
    const bool small = la <= 128 && lb <= 128;
    if (!small) {
        a_large.assign(la, false);
        b_large.assign(lb, false);
    }
    auto a_matched = [&](size_t i) -> bool { return small ? a_small[i] : a_large[i]; };
    auto b_matched = [&](size_t j) -> bool { return small ? b_small[j] : b_large[j]; };
    auto mark = [&](size_t i, size_t j) {
        if (small) {
            a_small[i] = true;
            b_small[j] = true;
        } else {
            a_large[i] = true;
            b_large[j] = true;
        }
    };

    size_t matches = 0;
    for (size_t i = 0; i < la; ++i) {
        const size_t lo = i > window ? i - window : 0;
        const size_t hi = std::min(lb, i + window + 1);
        for (size_t j = lo; j < hi; ++j) {
            // Each character of `b` pairs at most once, so a repeated letter in `a` needs as many
            // copies in `b`.
            if (b_matched(j) || a[i] != b[j]) continue;
            mark(i, j);
            ++matches;
            break;
        }
    }
    if (matches == 0) return 0.0;

    size_t half_transpositions = 0;
    // Walks the matched characters of both texts in order. Both have the same number of marks, so
    // the inner loop finds one before `b` ends.
    for (size_t i = 0, j = 0; i < la; ++i) {
        if (!a_matched(i)) continue;
        while (!b_matched(j)) ++j;
        if (a[i] != b[j]) ++half_transpositions;
        ++j;
    }
    const double m = static_cast<double>(matches);
    // Integer division on purpose of the formula: 3 characters out of order count as 1
    // transposition.
    const double t = static_cast<double>(half_transpositions / 2);
    const double jaro = (m / static_cast<double>(la) + m / static_cast<double>(lb) + (m - t) / m) / 3.0;
    if (jaro <= 0.7) return jaro;
    size_t prefix = 0;
    while (prefix < 4 && prefix < la && prefix < lb && a[prefix] == b[prefix]) ++prefix;
    // The prefix is capped at 4, so the bonus closes at most 40% of the gap to 1 and the score
    // cannot pass 1.
    return jaro + static_cast<double>(prefix) * 0.1 * (1.0 - jaro);
}

double jaro_winkler(std::string_view a, std::string_view b) {
    // The decoded strings are temporaries that live until the full expression ends, so the views
    // stay valid during the call. Scoring code points makes "é" weigh as much as "e".
    return jaro_winkler(std::u32string_view(utf8_to_u32(a)), std::u32string_view(utf8_to_u32(b)));
}

}  // namespace zx
