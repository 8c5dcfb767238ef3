#pragma once
// The front end ships inside the executable: every file under web/ is compressed with Brotli at
// build time (tools/asset_gen) into a constant table sorted by key. This header is shared by the
// generator and by the program, so that both agree on the layout and the placeholder tokens.

#include <cstddef>
#include <string_view>

namespace zx {

struct AssetEntry {
    std::string_view key;       // "/index.html": the path under web/ with a leading "/"
    const unsigned char* data;  // one Brotli stream
    std::size_t size;           // compressed length
};

struct PageDigestEntry {
    std::string_view key;             // a page key ("/index.html")
    const std::string_view* digests;  // "'sha256-...'" of each inline script of the page
    std::size_t count;
};

struct AssetTable {
    const AssetEntry* entries;  // sorted by key, byte order
    std::size_t count;
    const std::string_view* global_digests;  // one per ".js" file, in key order
    std::size_t global_count;
    const PageDigestEntry* pages;  // sorted by key
    std::size_t page_count;
};

// Stored pages carry these tokens where a fresh nonce goes on every answer. The generator puts
// the style token into every <style> element; no page carries the script token today, but the
// page server honours it the same way.
inline constexpr std::string_view kStyleNoncePlaceholder = "__ZX_STYLE_NONCE_9f3c1a__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__ZX_SCRIPT_NONCE_9f3c1a__";

// The table generated from web/ (library zx_assets).
extern const AssetTable kEmbeddedAssets;
// The phone application of the remote control, generated from phone/ (library zx_phone_assets).
extern const AssetTable kPhoneAssets;

}  // namespace zx
