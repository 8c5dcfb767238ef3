/*
 * Turns a requested path into a finished answer: serve_page_request picks the asset with
 * resolve_asset, has page_policy rewrite HTML bodies and build their policy, then adds the content
 * type and the origin header. The nonces tie body and header together: the numbers written into
 * the page's placeholders are the ones listed in its policy, so both must come from the same
 * page_policy call. Nothing is kept between requests, and randomness enters only through the
 * NonceSource passed in.
 */
#include "shell/page_server.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "shell/asset_table.h"

namespace zx {

// Fills all eight bytes from libsodium's generator, so any 64-bit value can come out, 0 included.
uint64_t secure_random_u64() {
    uint64_t value = 0;
    randombytes_buf(&value, sizeof value);
    return value;
}

std::string percent_decode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text and be hexadecimal: "%41" gives "A", while a final
        // "%4" or a "%zz" falls to the other branch, which copies the "%" alone and goes on with
        // the next character.
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            // Stepping over the digits means that decoded text is not decoded again: "%2541" gives
            // "%41", not "A".
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Keys always have the "/"-prefixed form with "/" separators.
std::string normalize_key(std::string path) {
    // Backslashes are turned first, so a path that starts with one already has its leading "/" and
    // does not get a second.
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    return path;
}

}  // namespace

// Takes the first of four keys that the source holds. For "/docs/" the path becomes "docs", and
// the keys tried are "/docs", "/docs.html", "/docs/index.html" and "/index.html". For "/" the path
// is empty and becomes "index.html", which is found on the first try.
std::pair<std::string, std::string> resolve_asset(const AssetSource& assets, std::string_view request_path) {
    std::string_view raw = request_path;
    // One final slash is dropped before decoding, so an encoded "%2F" at the end is kept as part
    // of the name.
    if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
    std::string path = percent_decode(raw);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }
    const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
    for (const auto& candidate : candidates) {
        std::string key = normalize_key(candidate);
        if (auto bytes = assets.get(key)) return {key, std::move(*bytes)};
    }
    // The table always holds the main page; an empty answer keeps a broken build visible.
    return {"/index.html", std::string()};
}

namespace {

bool starts_with_bytes(std::string_view bytes, std::string_view sig, size_t at = 0) {
    // The size is tested first because compare throws when `at` lies beyond the end of the view.
    return bytes.size() >= at + sig.size() && bytes.compare(at, sig.size(), sig) == 0;
}

// Leading blanks are skipped and letters compared in lower case, so "\n <HTML>" counts as HTML.
// The tags in the list must therefore be written in lower case.
bool html_signature(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r')) ++i;
    static constexpr std::array<std::string_view, 16> tags = {
        "<!doctype html", "<html", "<head",  "<script", "<iframe", "<h1",   "<div", "<font",
        "<table",         "<a",    "<style", "<title",  "<b",      "<body", "<br",  "<p"};
    for (auto tag : tags) {
        // One byte must follow the tag, as it is read below: a text that ends right after "<html"
        // is no match.
        if (i + tag.size() >= bytes.size()) continue;
        bool match = true;
        for (size_t k = 0; k < tag.size() && match; ++k)
            match = std::tolower(static_cast<unsigned char>(bytes[i + k])) == tag[k];
        // The tag must end there: "<a" must not match "<abbr".
        char after = bytes[i + tag.size()];
        if (match && (after == ' ' || after == '>')) return true;
    }
    return false;
}

// Types recognised from the first bytes, as a browser's sniffer would; the extension decides
// only when nothing is recognised (or the sniffer says plain text).
std::string sniff(std::string_view b) {
    if (starts_with_bytes(b, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts_with_bytes(b, "\xff\xd8\xff")) return "image/jpeg";
    if (starts_with_bytes(b, "GIF87a") || starts_with_bytes(b, "GIF89a")) return "image/gif";
    // RIFF is a container that WAV and AVI files use too, so the form name at offset 8 has to be
    // checked as well.
    if (starts_with_bytes(b, "RIFF") && starts_with_bytes(b, "WEBP", 8)) return "image/webp";
    if (starts_with_bytes(b, "BM") && b.size() > 14) return "image/bmp";
    // The length is given because the signature starts with a zero byte: a view made from the bare
    // literal would be empty and match every file.
    if (starts_with_bytes(b, std::string_view("\x00\x00\x01\x00", 4))) return "image/vnd.microsoft.icon";
    if (starts_with_bytes(b, "%PDF-")) return "application/pdf";
    if (starts_with_bytes(b, "wOFF")) return "font/woff";
    if (starts_with_bytes(b, "wOF2")) return "font/woff2";
    if (starts_with_bytes(b, std::string_view("\x00\x01\x00\x00\x00", 5))) return "font/ttf";
    if (starts_with_bytes(b, "OTTO")) return "font/otf";
    if (starts_with_bytes(b, std::string_view("\x00"
                                              "asm",
                                              4)))
        return "application/wasm";
    if (starts_with_bytes(b, "PK\x03\x04")) return "application/zip";
    if (starts_with_bytes(b, "\x1f\x8b")) return "application/gzip";
    if (html_signature(b)) return "text/html";
    return "";
}

}  // namespace

std::string content_type_for(std::string_view bytes, std::string_view request_path) {
    // A path ending in ".svg" skips the signatures, and its type comes from the extension alone.
    if (!ends_with(request_path, ".svg")) {
        std::string sniffed = sniff(bytes);
        if (!sniffed.empty() && sniffed != "text/plain") return sniffed;
    }
    // The last dot of the whole path counts, not that of the file name: "/v1.2/page" gives
    // "2/page", which is not in the table and ends as text/html. A path without a dot, such as
    // "/about", ends there too, which suits pages requested without their ".html".
    size_t dot = request_path.rfind('.');
    std::string ext = dot == std::string_view::npos ? "" : std::string(request_path.substr(dot + 1));
    struct Entry {
        std::string_view ext, type;
    };
    static constexpr Entry table[] = {
        {"css", "text/css"},
        {"less", "text/css"},
        {"sass", "text/css"},
        {"styl", "text/css"},
        {"csv", "text/csv"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},
        {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
        {"bin", "application/octet-stream"},
    };
    for (const auto& e : table)
        if (e.ext == ext) return std::string(e.type);
    return "text/html";
}

namespace {

// Only the space separates words, and a run of spaces counts as one, so no empty word comes out.
std::vector<std::string> split_sources(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

// Replaces every occurrence of `placeholder` by a new nonce and gives the nonces used.
std::vector<std::string> replace_placeholders(std::string& page, std::string_view placeholder,
                                              const NonceSource& nonce) {
    std::vector<std::string> nonces;
    size_t pos = 0;
    while ((pos = page.find(placeholder, pos)) != std::string::npos) {
        nonces.push_back(std::to_string(nonce()));
        page.replace(pos, placeholder.size(), nonces.back());
        // The search goes on after the inserted nonce, so each placeholder is replaced once and
        // the new text is not searched.
        pos += nonces.back().size();
    }
    return nonces;
}

void add_sources(std::vector<std::string>& sources, const std::vector<std::string>& nonces,
                 const std::vector<std::string>& digests) {
    // With nothing to add the list stays exactly as configured. This matters because browsers
    // ignore 'unsafe-inline' in a list that holds a nonce or digest.
    if (nonces.empty() && digests.empty()) return;
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.insert(sources.begin(), "'self'");
    for (const auto& n : nonces) sources.push_back("'nonce-" + n + "'");
    for (const auto& d : digests) sources.push_back(d);
}

}  // namespace

// The placeholders are replaced first, since the nonces must be known before the directives are
// written. With one script nonce 42 and no digests, "script-src 'self'; img-src *" becomes
// "script-src 'self' 'nonce-42'; img-src *". Other directives keep their sources, and a script-src
// or style-src that the configuration lacks is not created.
std::string page_policy(std::string_view configured_policy, const std::vector<std::string>& script_digests,
                        std::string& page, const NonceSource& nonce) {
    auto script_nonces = replace_placeholders(page, kScriptNoncePlaceholder, nonce);
    auto style_nonces = replace_placeholders(page, kStyleNoncePlaceholder, nonce);
    std::string out;
    size_t i = 0;
    while (i < configured_policy.size()) {
        size_t semi = configured_policy.find(';', i);
        // The last directive needs no semicolon: it runs to the end of the text.
        if (semi == std::string_view::npos) semi = configured_policy.size();
        std::string_view directive = configured_policy.substr(i, semi - i);
        i = semi + 1;
        auto words = split_sources(directive);
        // Blank directives, as left by ";;" or a final "; ", are dropped and leave no stray
        // separator in the result.
        if (words.empty()) continue;
        std::string name = words.front();
        std::vector<std::string> sources(words.begin() + 1, words.end());
        if (name == "script-src") add_sources(sources, script_nonces, script_digests);
        if (name == "style-src") add_sources(sources, style_nonces, {});
        if (!out.empty()) out += "; ";
        out += name;
        for (const auto& s : sources) out += " " + s;
    }
    return out;
}

PageAnswer serve_page_request(const AssetSource& assets, std::string_view configured_policy,
                              std::string_view request_path, std::string_view origin, const NonceSource& nonce) {
    PageAnswer answer;
    auto [key, bytes] = resolve_asset(assets, request_path);
    answer.key = std::move(key);
    answer.body = std::move(bytes);
    // The key decides, not the request: "/" or "/about" may be answered by an HTML file and needs
    // the policy as well. With an empty configured policy the body is sent unchanged and without
    // the header.
    if (ends_with(answer.key, ".html") && !configured_policy.empty()) {
        std::string policy = page_policy(configured_policy, assets.policy_digests(answer.key), answer.body, nonce);
        answer.headers.emplace_back("Content-Security-Policy", std::move(policy));
    }
    answer.content_type = content_type_for(answer.body, request_path);
    answer.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    return answer;
}

}  // namespace zx
