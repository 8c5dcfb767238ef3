// The build-time generator on a small fixture folder, with digests computed independently
// (Python's hashlib), and the real embedded table against the files of web/.

#include "asset_gen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "shell/asset_store.h"
#include "shell/asset_table.h"
#include "support/temp_dir.h"

using namespace zx;
using namespace zx::assetgen;
using zx::test::TempDir;
using zx::test::write_file;

namespace {

// Returns a pointer into the bundle's own vector, valid as long as the bundle lives unchanged, or
// null when no asset has that key.
const GeneratedAsset* find(const AssetBundle& bundle, const std::string& key) {
    for (const auto& a : bundle.assets)
        if (a.key == key) return &a;
    return nullptr;
}

}  // namespace

// Runs the whole generator once: file selection, digests, page rewriting, compression and the
// generated source.
TEST(AssetGen, GoldenFixture) {
    TempDir dir;
    // The Windows line ends are deliberate: the expected digests are those of the text with LF, so
    // they match only if the ends are converted before hashing.
    write_file(dir / "a.js", "const a = 1;\r\nconsole.log(a);\r\n");
    write_file(dir / "page.html",
               "<!DOCTYPE html><html><head><script>window.x = 1;\r\n</script>"
               "<script type=\"module\" src=\"/a.js\"></script><!-- <script>not me</script> -->"
               "<style>body{}</style></head><body></body></html>");
    std::filesystem::create_directories(dir.path() / "i18n");
    write_file(dir / "i18n/fr.json", "{\"a\":\"é\"}");
    // Must not appear among the keys below: names starting with a dot are left out.
    write_file(dir / ".hidden", "skipped");

    auto bundle = build_asset_bundle(dir.path(), 5);
    std::vector<std::string> keys;
    for (const auto& a : bundle.assets) keys.push_back(a.key);
    // Keys start with a slash, use forward slashes for subfolders and come out sorted.
    EXPECT_EQ(keys, (std::vector<std::string>{"/a.js", "/i18n/fr.json", "/page.html"}));

    // sha256 of the script with LF line ends, as hashlib computes it.
    EXPECT_EQ(bundle.global_digests,
              (std::vector<std::string>{"'sha256-08Y5rFL28YbnqWkgBMlVEBJ2pwQqTu6VHzO80ww1szs='"}));
    // Checked before the lookup below, since operator[] would insert an empty entry for a missing
    // page. The page has one digest although it holds three script tags: the one with `src` and
    // the one inside the comment do not count.
    ASSERT_EQ(bundle.page_digests.count("/page.html"), 1u);
    EXPECT_EQ(bundle.page_digests["/page.html"],
              (std::vector<std::string>{"'sha256-/ouTIVhKJVrNJ4C5aJC7dCSFrDDePpcyFvhhrNmecKo='"}));
    // 8 characters for the quote and `sha256-`, 44 for the base64 of 32 bytes, and 1 for the
    // closing quote make 53.
    EXPECT_EQ(bundle.global_digests[0].size(), 53u);

    const auto* page = find(bundle, "/page.html");
    ASSERT_TRUE(page);
    // `source` holds the page as it is served, with the placeholder already put into its style
    // tag, not the file as read from disk.
    EXPECT_NE(page->source.find("<style nonce=\"" + std::string(kStyleNoncePlaceholder) + "\">body{}</style>"),
              std::string::npos);
    // Every stored stream decompresses to the served bytes.
    for (const auto& a : bundle.assets) {
        auto back = brotli_decompress(reinterpret_cast<const unsigned char*>(a.compressed.data()), a.compressed.size());
        ASSERT_TRUE(back) << a.key;
        EXPECT_EQ(*back, a.source) << a.key;
    }
    // The generated source names every key and digest.
    std::string cpp = render_cpp(bundle);
    for (const auto& k : keys) EXPECT_NE(cpp.find("\"" + k + "\""), std::string::npos) << k;
    EXPECT_NE(cpp.find("08Y5rFL28YbnqWkgBMlVEBJ2pwQqTu6VHzO80ww1szs="), std::string::npos);
}

// An extra file is given as a key and a path, and the key alone decides the name it is served
// under: notice.txt from another folder becomes /NOTICE.txt.
TEST(AssetGen, GeneratedFilesJoinTheTableUnderTheirKeys) {
    TempDir dir;
    write_file(dir / "a.js", "export {};");
    TempDir build;
    write_file(build / "notice.txt", "Licences");
    auto bundle = build_asset_bundle(dir.path(), 5, {{"/NOTICE.txt", build.path() / "notice.txt"}});
    std::vector<std::string> keys;
    for (const auto& a : bundle.assets) keys.push_back(a.key);
    // The order is by byte value, so the capital N comes before the small a.
    EXPECT_EQ(keys, (std::vector<std::string>{"/NOTICE.txt", "/a.js"}));
    EXPECT_EQ(find(bundle, "/NOTICE.txt")->source, "Licences");
    // A generated file never hides one of web/.
    EXPECT_THROW(build_asset_bundle(dir.path(), 5, {{"/a.js", build.path() / "notice.txt"}}), std::runtime_error);
}

TEST(AssetGen, InlineScriptsAndStyleNonces) {
    struct Case {
        std::string html;
        std::vector<std::string> scripts;
    };
    // Tag names match in any case, and an unquoted `src` is enough to make a script external.
    // `data-src` is another attribute, so that script still counts as inline, and `<scripts>` is
    // another tag. The split `</scr' + 'ipt>` in the last case does not end the script.
    const Case cases[] = {
        {"<script>a()</script>", {"a()"}},
        {"<SCRIPT type='text/javascript'>b()</SCRIPT>", {"b()"}},
        {"<script src=x.js></script><script>c()</script>", {"c()"}},
        {"<script data-src=\"y\">d()</script>", {"d()"}},
        {"<scripts>e()</scripts>", {}},
        {"<!-- <script>f()</script> --><script>g()</script>", {"g()"}},
        {"<script>if (a < b) h('</scr' + 'ipt>')</script>", {"if (a < b) h('</scr' + 'ipt>')"}},
    };
    for (const auto& c : cases) EXPECT_EQ(inline_scripts(c.html), c.scripts) << c.html;

    // The nonce goes right after the tag name, before the other attributes.
    EXPECT_EQ(add_style_nonce("<style>a{}</style><style media=\"x\">b{}</style>", "N"),
              "<style nonce=\"N\">a{}</style><style nonce=\"N\" media=\"x\">b{}</style>");
    // A nonce already there is kept, and a tag whose name merely begins with `style` is left
    // alone.
    EXPECT_EQ(add_style_nonce("<style nonce=\"k\">a{}</style><stylesheet>", "N"),
              "<style nonce=\"k\">a{}</style><stylesheet>");
    // Only the pair CR LF is converted; the lone CR between b and c stays.
    EXPECT_EQ(normalize_crlf("a\r\nb\rc\r\n"), "a\nb\rc\n");
}

// The table was fixed at build time while the files are read now, so editing web/ without building
// again makes this fail.
TEST(EmbeddedAssets, EveryFileDecompressesToItsSource) {
    EmbeddedAssets assets;
    auto entries = assets.iterate();
    ASSERT_FALSE(entries.empty());
    size_t checked = 0;
    // The leading slash is cut from the key before joining, because appending a path that starts
    // with a slash would replace the folder instead of extending it.
    for (auto [key, compressed] : entries) {
        // The licence notice is written by the build beside web/.
        std::string source = key == "/THIRD_PARTY_LICENSES.txt"
                                 ? test::read_file(ZX_THIRD_PARTY_NOTICE)
                                 : test::read_file(std::filesystem::path(ZX_WEB_DIR) / std::string(key.substr(1)));
        // Pages carry the style nonce placeholder; every other file is stored as it is.
        if (key.ends_with(".html")) source = add_style_nonce(source, kStyleNoncePlaceholder);
        auto bytes = assets.get(key);
        ASSERT_TRUE(bytes) << key;
        EXPECT_EQ(*bytes, source) << key;
        ++checked;
    }
    EXPECT_EQ(checked, entries.size());
    EXPECT_TRUE(assets.get("/index.html"));
    // Lookup is exact: neither another case nor a missing slash finds the page.
    EXPECT_FALSE(assets.get("/INDEX.HTML"));
    EXPECT_FALSE(assets.get("index.html"));
}

// A damaged stream must give no result at all, not the part that could still be decoded.
TEST(EmbeddedAssets, TruncatedStreamCountsAsAbsent) {
    const std::string text(4096, 'x');
    TempDir dir;
    write_file(dir / "big.txt", text + "tail");
    auto bundle = build_asset_bundle(dir.path(), 5);
    // A reference into the bundle, as is the `data` pointer made from it, so the bundle has to
    // stay alive for the checks below.
    const auto& compressed = bundle.assets.at(0).compressed;
    auto data = reinterpret_cast<const unsigned char*>(compressed.data());
    EXPECT_TRUE(brotli_decompress(data, compressed.size()));
    // Three bytes short, the stream never reaches its end mark, even if most of the text could be
    // decoded.
    EXPECT_FALSE(brotli_decompress(data, compressed.size() - 3));
    EXPECT_FALSE(brotli_decompress(reinterpret_cast<const unsigned char*>("garbage!"), 8));
}
