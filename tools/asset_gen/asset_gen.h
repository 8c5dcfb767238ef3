#pragma once
// Build-time generation of the embedded front end: compresses every file under web/ with
// Brotli, computes the script digests that the pages' security policy lists, puts the style
// nonce placeholder into every <style> element, and writes the C++ table (shell/asset_table.h).

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zx::assetgen {

struct GeneratedAsset {
    std::string key;         // "/i18n/fr.json"
    std::string source;      // the bytes that are served (pages: with the style placeholder)
    std::string compressed;  // one Brotli stream of `source`
};

struct AssetBundle {
    std::vector<GeneratedAsset> assets;                            // sorted by key, byte order
    std::vector<std::string> global_digests;                       // one per ".js" file, in key order
    std::map<std::string, std::vector<std::string>> page_digests;  // pages with inline scripts
};

// Every CR LF pair becomes a single LF; lone CRs stay.
std::string normalize_crlf(std::string_view text);

// "'sha256-" + standard Base64 (padded) of the SHA-256 of the text after normalize_crlf + "'".
std::string script_digest(std::string_view text);

// The text of every inline <script> element (one without a "src" attribute), in page order.
std::vector<std::string> inline_scripts(std::string_view html);

// Adds nonce="<placeholder>" to every <style> element that has no nonce attribute yet.
std::string add_style_nonce(std::string_view html, std::string_view placeholder);

// A file of the build served under `key` beside those of web/ (the generated licence notice).
struct ExtraAsset {
    std::string key;  // "/THIRD_PARTY_LICENSES.txt"
    std::filesystem::path file;
};

// Reads every regular file under `web_dir` (dot files skipped) and the `extra` files. Throws
// std::runtime_error on a read or compression failure, or when an extra key is also a file of
// web/: the build must stop.
AssetBundle build_asset_bundle(const std::filesystem::path& web_dir, int quality = 11,
                               const std::vector<ExtraAsset>& extra = {});

// The C++ source that defines the table `zx::<table>` for `bundle` (the main window's front end is
// kEmbeddedAssets; the phone application of the remote control has a table of its own).
std::string render_cpp(const AssetBundle& bundle, std::string_view table = "kEmbeddedAssets");

}  // namespace zx::assetgen
