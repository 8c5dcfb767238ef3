/*
 * Covers the path from a requested address to the answer a page receives: choice of the asset,
 * content type, and the content security policy with its nonces and digests. An in-memory asset
 * source stands behind the requests, and a counter replaces the random nonces, so that policies
 * and bodies can be compared as exact text. The last test sends the same requests through
 * CachedAssets and through the bare source, then uses the source's read counts to show that the
 * cache reads a file once.
 */
#include "shell/page_server.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "shell/app_config.h"
#include "shell/asset_table.h"

using namespace zx;

namespace {

// Answers from maps that fixture fills, and counts the reads per key so that the cache test can
// tell who asked the source.
class MapAssets final : public AssetSource {
public:
    // The transparent comparator std::less<> lets find take a string_view without building a
    // string first.
    std::map<std::string, std::string, std::less<>> files;
    std::map<std::string, std::vector<std::string>, std::less<>> page_digests;
    std::vector<std::string> global = {"'sha256-G1'", "'sha256-G2'"};
    // Mutable because get is const in the interface. A key that has no file is counted as well,
    // since the count goes up before the lookup.
    mutable std::map<std::string, int, std::less<>> reads;

    std::optional<std::string> get(std::string_view key) const override {
        ++reads[std::string(key)];
        auto it = files.find(key);
        if (it == files.end()) return std::nullopt;
        return it->second;
    }
    // The digests shared by all pages come first, then the page's own. The nonce test compares the
    // policy as text and relies on this order.
    std::vector<std::string> policy_digests(std::string_view key) const override {
        auto out = global;
        if (auto it = page_digests.find(key); it != page_digests.end())
            out.insert(out.end(), it->second.begin(), it->second.end());
        return out;
    }
};

// Only the main page holds a nonce placeholder, and the digests are labels rather than real
// hashes. That makes it visible in a policy which page a digest came from.
MapAssets fixture() {
    MapAssets a;
    a.files["/index.html"] = "<!DOCTYPE html><html><style nonce=\"" + std::string(kStyleNoncePlaceholder) +
                             "\"></style><script>x()</script></html>";
    a.files["/overlay.html"] = "<!DOCTYPE html><html><script>y()</script></html>";
    a.files["/settings/index.html"] = "<!DOCTYPE html><p>s</p>";
    a.files["/app-state.js"] = "export const state = {};";
    a.files["/a b.js"] = "export {};";
    a.files["/i18n/fr.json"] = "{\"k\":\"v\"}";
    a.files["/modals.html"] = "<div class=\"modal\"></div>";
    a.page_digests["/index.html"] = {"'sha256-I'"};
    a.page_digests["/overlay.html"] = {"'sha256-O'"};
    return a;
}

}  // namespace

// A path may leave out ".html" or "/index.html", is percent-decoded, and may use a backslash for
// the slash. Case counts, so "/APP-STATE.JS" finds nothing. What matches no asset is answered with
// the main page, including "/i18n/xx.json" and the encoded "..".
TEST(PageServer, PathResolution) {
    auto assets = fixture();
    const std::pair<std::string, std::string> cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/overlay", "/overlay.html"},
        {"/overlay/", "/overlay.html"},
        {"/settings", "/settings/index.html"},
        {"/app-state.js", "/app-state.js"},
        {"/a%20b.js", "/a b.js"},
        {"/i18n/fr.json", "/i18n/fr.json"},
        {"/i18n/xx.json", "/index.html"},
        {"/nothing/here", "/index.html"},
        {"/APP-STATE.JS", "/index.html"},
        {"/%2e%2e/etc/passwd", "/index.html"},
        {"\\app-state.js", "/app-state.js"},
    };
    for (const auto& [path, key] : cases) EXPECT_EQ(resolve_asset(assets, path).first, key) << path;
}

TEST(PageServer, ContentTypes) {
    const std::string html = "<!DOCTYPE html><html></html>";
    // The eight-byte PNG signature and four filler bytes give the length of 12.
    const std::string png("\x89PNG\r\n\x1a\n....", 12);
    struct Case {
        std::string bytes, path, type;
    };
    // Both the bytes and the extension decide. A full HTML page under a .json name is text/html
    // and PNG bytes under .bin are image/png, yet a script that starts with "<abbr>" stays
    // JavaScript and .svg holds even for HTML bytes. A missing or unknown extension ends as
    // text/html.
    const Case cases[] = {
        {"export {};", "/a.js", "text/javascript"},
        {"export {};", "/a.mjs", "text/javascript"},
        {"{\"a\":1}", "/i18n/fr.json", "application/json"},
        {html, "/i18n/xx.json", "text/html"},  // the main page answering a missing table
        {"body{}", "/a.css", "text/css"},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "/i.svg", "image/svg+xml"},
        {"<html><body></body></html>", "/i.svg", "image/svg+xml"},
        {png, "/x.bin", "image/png"},
        {"MIT License", "/THIRD_PARTY_LICENSES.txt", "text/plain"},
        {"a,b", "/x.csv", "text/csv"},
        {"x", "/x.ico", "image/vnd.microsoft.icon"},
        {"x", "/noext", "text/html"},
        {"x", "/x.unknown", "text/html"},
        {"<div class=\"modal\"></div>", "/modals.html", "text/html"},
        {"<abbr>x</abbr>", "/x.js", "text/javascript"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type_for(c.bytes, c.path), c.type) << c.path;
}

TEST(PageServer, PagesGetFreshNoncesAndTheirDigests) {
    auto assets = fixture();
    const std::string policy = configured_policy("https://api.test", "https://up.test", "https://img.test");
    // Counting from 1000 makes the nonces predictable: the first answer must carry 1000 and the
    // second 1001. Both requests lead to the same page, so the difference comes from the request
    // and not from the path.
    uint64_t next = 1000;
    auto nonce = [&] { return next++; };
    auto first = serve_page_request(assets, policy, "/", kPageOrigin, nonce);
    auto second = serve_page_request(assets, policy, "/index.html", kPageOrigin, nonce);

    // Gives the first header of that name, or an empty string when there is none; the module check
    // at the end reads the empty string as "no policy".
    auto header = [](const PageAnswer& a, const std::string& name) {
        for (const auto& [n, v] : a.headers)
            if (n == name) return v;
        return std::string();
    };
    const std::string csp1 = header(first, "Content-Security-Policy");
    const std::string csp2 = header(second, "Content-Security-Policy");
    EXPECT_EQ(first.content_type, "text/html");
    EXPECT_EQ(header(first, "Access-Control-Allow-Origin"), "app://localhost");
    // The closing "; " belongs to the search text: it proves that nothing follows the page's own
    // digest in this directive, so a digest of another page would be noticed.
    EXPECT_NE(csp1.find("script-src 'self' 'sha256-G1' 'sha256-G2' 'sha256-I'; "), std::string::npos) << csp1;
    EXPECT_NE(csp1.find("style-src 'self' 'unsafe-inline' 'nonce-1000'; "), std::string::npos) << csp1;
    // The nonce in the body must equal the one in the policy header, otherwise the browser would
    // not match the style element to the policy.
    EXPECT_NE(first.body.find("<style nonce=\"1000\">"), std::string::npos);
    EXPECT_EQ(first.body.find(kStyleNoncePlaceholder), std::string::npos);
    EXPECT_NE(csp2.find("'nonce-1001'"), std::string::npos);
    EXPECT_NE(second.body.find("<style nonce=\"1001\">"), std::string::npos);
    // The other directives stay as configured, in order.
    EXPECT_NE(
        csp1.find("connect-src 'self' ipc: http://ipc.localhost https://api.test https://up.test https://img.test"),
        std::string::npos);
    EXPECT_TRUE(csp1.starts_with("default-src 'self'; script-src"));
    EXPECT_TRUE(csp1.ends_with("frame-ancestors 'none'"));

    // The overlay page: its own digest, no style nonce.
    auto overlay = serve_page_request(assets, policy, "/overlay.html", kPageOrigin, nonce);
    const std::string csp3 = header(overlay, "Content-Security-Policy");
    EXPECT_NE(csp3.find("'sha256-O'"), std::string::npos);
    EXPECT_EQ(csp3.find("'sha256-I'"), std::string::npos);
    EXPECT_EQ(csp3.find("nonce-"), std::string::npos);

    // Modules and tables carry no policy.
    auto module = serve_page_request(assets, policy, "/app-state.js", kPageOrigin, nonce);
    EXPECT_EQ(module.content_type, "text/javascript");
    EXPECT_EQ(header(module, "Content-Security-Policy"), "");
}

// page_policy rewrites the page in place and returns the matching policy. Script placeholders are
// numbered before style ones, whatever their place in the page: the script at the end gets 7, the
// two styles 8 and 9.
TEST(PageServer, EveryPlaceholderGetsItsOwnNonce) {
    std::string page = std::string("<style nonce=\"") + std::string(kStyleNoncePlaceholder) +
                       "\"></style><style nonce=\"" + std::string(kStyleNoncePlaceholder) +
                       "\"></style><script nonce=\"" + std::string(kScriptNoncePlaceholder) + "\"></script>";
    uint64_t next = 7;
    std::string policy =
        page_policy("script-src 'none'; style-src 'unsafe-inline'", {"'sha256-D'"}, page, [&] { return next++; });
    EXPECT_EQ(policy,
              "script-src 'self' 'none' 'nonce-7' 'sha256-D'; style-src 'self' 'unsafe-inline' 'nonce-8' 'nonce-9'");
    EXPECT_EQ(page, "<style nonce=\"8\"></style><style nonce=\"9\"></style><script nonce=\"7\"></script>");
    // Two draws from the real generator; for random 64-bit values an equal pair is practically
    // impossible.
    EXPECT_NE(secure_random_u64(), secure_random_u64());
}

TEST(PageServer, CachedFilesAnswerTheSameBytesAndPagesFreshNonces) {
    const auto source = fixture();
    // The cache reads from this same object, so source.reads adds up the direct reads and those
    // made by the cache.
    const CachedAssets cached(source);
    const std::string policy = configured_policy("https://api.test", "https://up.test", "https://img.test");
    uint64_t next = 1;
    auto nonce = [&] { return next++; };
    for (int round = 0; round < 3; ++round) {
        for (const char* path : {"/index.html", "/app-state.js", "/i18n/fr.json", "/modals", "/missing.js"}) {
            // A copy of the counter lets the plain answer use the very nonces the cached answer is
            // about to take, without using them up. It has to be taken before the second call;
            // only then can the bodies and headers be equal.
            uint64_t at = next;
            auto plain = serve_page_request(source, policy, path, kPageOrigin, [&] { return at++; });
            auto served = serve_page_request(cached, policy, path, kPageOrigin, nonce);
            EXPECT_EQ(served.key, plain.key) << path;
            EXPECT_EQ(served.body, plain.body) << path << " round " << round;
            EXPECT_EQ(served.content_type, plain.content_type) << path;
            EXPECT_EQ(served.headers, plain.headers) << path;
        }
    }
    // Each page answer (the main page and the fallback of "/missing.js") took a nonce of its own.
    EXPECT_EQ(next, 1u + 3 * 2);
    // A file is decompressed once however often it is asked for (the first count is the
    // uncached source's own three rounds, the second the cache's single read).
    EXPECT_EQ(source.reads.at("/app-state.js"), 3 + 1);
    EXPECT_EQ(source.reads.at("/modals.html"), 3 + 1);
    // Two of the five paths end at the main page, which makes six direct reads in three rounds;
    // the cache adds a single one for both paths together.
    EXPECT_EQ(source.reads.at("/index.html"), 3 * 2 + 1);  // "/missing.js" falls back to the main page
}
