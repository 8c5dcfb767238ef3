#include "asset_gen.h"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "shell/asset_table.h"

namespace zx::assetgen {

namespace fs = std::filesystem;

std::string normalize_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

std::string script_digest(std::string_view text) {
    std::string normalized = normalize_crlf(text);
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(normalized.data()), normalized.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, hash, sizeof hash, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

namespace {

bool iequals_at(std::string_view text, size_t pos, std::string_view word) {
    if (pos + word.size() > text.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[pos + i])) != word[i]) return false;
    return true;
}

size_t ifind(std::string_view text, std::string_view word, size_t from) {
    for (size_t i = from; i + word.size() <= text.size(); ++i)
        if (iequals_at(text, i, word)) return i;
    return std::string_view::npos;
}

// One start tag "<name ...>" found at `pos`: its attribute names (lower-case) and where it ends.
struct StartTag {
    std::vector<std::string> attributes;
    size_t name_end = 0;  // just after the element name
    size_t end = 0;       // just after '>'
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Parses the start tag whose name ("script", "style") begins at `pos + 1`. Returns false when
// the text there is not that element's start tag ("<scripts", "<style-x").
bool parse_start_tag(std::string_view html, size_t pos, std::string_view name, StartTag& tag) {
    size_t i = pos + 1 + name.size();
    if (i >= html.size() || !(is_space(html[i]) || html[i] == '>' || html[i] == '/')) return false;
    tag.name_end = i;
    while (i < html.size()) {
        while (i < html.size() && (is_space(html[i]) || html[i] == '/')) ++i;
        if (i >= html.size()) break;
        if (html[i] == '>') {
            tag.end = i + 1;
            return true;
        }
        size_t start = i;
        while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>') ++i;
        std::string attr(html.substr(start, i - start));
        std::transform(attr.begin(), attr.end(), attr.begin(), [](unsigned char c) { return std::tolower(c); });
        tag.attributes.push_back(attr);
        while (i < html.size() && is_space(html[i])) ++i;
        if (i < html.size() && html[i] == '=') {
            ++i;
            while (i < html.size() && is_space(html[i])) ++i;
            if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                char quote = html[i];
                size_t close = html.find(quote, i + 1);
                i = close == std::string_view::npos ? html.size() : close + 1;
            } else {
                while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
            }
        }
    }
    return false;
}

bool has_attribute(const StartTag& tag, std::string_view name) {
    return std::find(tag.attributes.begin(), tag.attributes.end(), name) != tag.attributes.end();
}

// Calls `fn(pos, tag)` for every start tag of `name` outside comments; `fn` returns where the
// scan goes on.
template <typename Fn>
void for_each_element(std::string_view html, std::string_view name, Fn fn) {
    std::string open = "<" + std::string(name);
    size_t i = 0;
    while (i < html.size()) {
        size_t lt = html.find('<', i);
        if (lt == std::string_view::npos) return;
        if (html.compare(lt, 4, "<!--") == 0) {
            size_t close = html.find("-->", lt + 4);
            if (close == std::string_view::npos) return;
            i = close + 3;
            continue;
        }
        StartTag tag;
        if (iequals_at(html, lt, open) && parse_start_tag(html, lt, name, tag)) {
            i = fn(lt, tag);
        } else {
            i = lt + 1;
        }
    }
}

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
    std::vector<std::string> out;
    for_each_element(html, "script", [&](size_t, const StartTag& tag) {
        size_t close = ifind(html, "</script", tag.end);
        if (close == std::string_view::npos) close = html.size();
        if (!has_attribute(tag, "src")) out.emplace_back(html.substr(tag.end, close - tag.end));
        return close;
    });
    return out;
}

std::string add_style_nonce(std::string_view html, std::string_view placeholder) {
    std::string out;
    size_t copied = 0;
    for_each_element(html, "style", [&](size_t, const StartTag& tag) {
        if (!has_attribute(tag, "nonce")) {
            out.append(html.substr(copied, tag.name_end - copied));
            out.append(" nonce=\"").append(placeholder).append("\"");
            copied = tag.name_end;
        }
        size_t close = ifind(html, "</style", tag.end);
        return close == std::string_view::npos ? html.size() : close;
    });
    out.append(html.substr(copied));
    return out;
}

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read " + p.string());
    return s.str();
}

std::string brotli_compress(const std::string& data, int quality) {
    size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0) size = data.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

AssetBundle build_asset_bundle(const fs::path& web_dir, int quality, const std::vector<ExtraAsset>& extra) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium init failed");
    AssetBundle bundle;
    for (auto it = fs::recursive_directory_iterator(web_dir); it != fs::recursive_directory_iterator(); ++it) {
        const auto name = it->path().filename().string();
        if (!name.empty() && name[0] == '.') {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file()) continue;
        GeneratedAsset asset;
        asset.key = "/" + fs::relative(it->path(), web_dir).generic_string();
        asset.source = read_all(it->path());
        bundle.assets.push_back(std::move(asset));
    }
    for (const auto& e : extra) {
        for (const auto& asset : bundle.assets) {
            if (asset.key == e.key) throw std::runtime_error("asset " + e.key + " is both in web/ and generated");
        }
        GeneratedAsset asset;
        asset.key = e.key;
        asset.source = read_all(e.file);
        bundle.assets.push_back(std::move(asset));
    }
    std::sort(bundle.assets.begin(), bundle.assets.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    for (auto& asset : bundle.assets) {
        if (ends_with(asset.key, ".js")) bundle.global_digests.push_back(script_digest(asset.source));
        if (ends_with(asset.key, ".html")) {
            std::vector<std::string> digests;
            for (const auto& script : inline_scripts(asset.source)) digests.push_back(script_digest(script));
            if (!digests.empty()) bundle.page_digests[asset.key] = std::move(digests);
            asset.source = add_style_nonce(asset.source, kStyleNoncePlaceholder);
        }
        asset.compressed = brotli_compress(asset.source, quality);
    }
    return bundle;
}

namespace {

std::string cpp_string(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c >= 0x20 && c < 0x7f) {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

}  // namespace

std::string render_cpp(const AssetBundle& bundle, std::string_view table) {
    std::ostringstream out;
    out << "// Generated by zx_asset_gen from web/ at build time; do not edit.\n"
           "#include \"shell/asset_table.h\"\n\nnamespace zx {\nnamespace {\n\n";
    for (size_t i = 0; i < bundle.assets.size(); ++i) {
        const auto& data = bundle.assets[i].compressed;
        out << "// " << bundle.assets[i].key << "\nconst unsigned char a" << i << "[] = {";
        for (size_t j = 0; j < data.size(); ++j) {
            if (j % 24 == 0) out << "\n";
            out << static_cast<unsigned>(static_cast<unsigned char>(data[j])) << ",";
        }
        if (data.empty()) out << "0";
        out << "\n};\n";
    }
    out << "\nconst AssetEntry kEntries[] = {\n";
    for (size_t i = 0; i < bundle.assets.size(); ++i)
        out << "    {" << cpp_string(bundle.assets[i].key) << ", a" << i << ", " << bundle.assets[i].compressed.size()
            << "},\n";
    out << "};\n\nconst std::string_view kGlobalDigests[] = {\n";
    for (const auto& d : bundle.global_digests) out << "    " << cpp_string(d) << ",\n";
    if (bundle.global_digests.empty()) out << "    \"\",\n";
    out << "};\n\n";
    size_t page = 0;
    for (const auto& [key, digests] : bundle.page_digests) {
        out << "const std::string_view p" << page++ << "[] = {\n";
        for (const auto& d : digests) out << "    " << cpp_string(d) << ",\n";
        out << "};\n";
    }
    out << "\nconst PageDigestEntry kPages[] = {\n";
    page = 0;
    for (const auto& [key, digests] : bundle.page_digests)
        out << "    {" << cpp_string(key) << ", p" << page++ << ", " << digests.size() << "},\n";
    if (bundle.page_digests.empty()) out << "    {\"\", nullptr, 0},\n";
    out << "};\n\n}  // namespace\n\nextern const AssetTable " << table << ";\nconst AssetTable " << table
        << "{kEntries, " << bundle.assets.size() << ", kGlobalDigests, " << bundle.global_digests.size() << ", kPages, "
        << bundle.page_digests.size() << "};\n\n}  // namespace zx\n";
    return out.str();
}

}  // namespace zx::assetgen
