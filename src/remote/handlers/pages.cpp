/*
 * Registers a public GET route for each row of a fixed table of URL path, asset key and content
 * type. Each text is fetched when the routes are added and then held in memory by its handler, so
 * a request does no asset lookup. A row whose asset is absent from the table passed in gets no
 * route.
 */
#include "remote/handlers/pages.h"

#include <memory>
#include <string>

#include "shell/asset_store.h"

namespace zx {

namespace {

// `path` is the URL asked for and `key` the asset's name. They differ for pages, as "/" is served
// from "/pair.html", and match for scripts and the style sheet.
struct PageFile {
    std::string_view path;
    std::string_view key;
    std::string_view type;
};

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kCss = "text/css; charset=utf-8";
constexpr std::string_view kJs = "application/javascript; charset=utf-8";

constexpr PageFile kPageFiles[] = {
    {"/", "/pair.html", kHtml},
    {"/remote", "/remote.html", kHtml},
    {"/browse", "/browse.html", kHtml},
    {"/movies", "/movies.html", kHtml},
    {"/series", "/series.html", kHtml},
    {"/favorites", "/favorites.html", kHtml},
    {"/guide", "/guide.html", kHtml},
    {"/remote.css", "/remote.css", kCss},
    {"/remote.js", "/remote.js", kJs},
    {"/browse.js", "/browse.js", kJs},
    {"/movies.js", "/movies.js", kJs},
    {"/series.js", "/series.js", kJs},
    {"/favorites.js", "/favorites.js", kJs},
    {"/guide.js", "/guide.js", kJs},
    {"/cast-helper.js", "/cast-helper.js", kJs},
    {"/detail-hero.js", "/detail-hero.js", kJs},
    {"/clean-helper.js", "/clean-helper.js", kJs},
    {"/page-helper.js", "/page-helper.js", kJs},
};

}  // namespace

void add_page_routes(Router& router, const AssetTable& table) {
    const EmbeddedAssets assets(table);
    for (const PageFile& file : kPageFiles) {
        // Decompressed once per start of the server: every request is answered from memory.
        auto text = assets.get(file.key);
        if (!text) continue;
        // Copies of the handler share this one text, which lives as long as any of them.
        auto body = std::make_shared<const std::string>(std::move(*text));
        // A view into a string literal, so it stays valid after this function returns.
        const std::string_view type = file.type;
        router.add(Route{
            RouteMethod::Get,
            std::string(file.path),
            RouteGuard::Public,
            {},
            std::nullopt,
            [body, type](const RouteInput&) -> Task<RemoteResponse> { co_return remote_page_response(*body, type); }});
    }
}

}  // namespace zx
