// The phone application's page routes through the program's own route table: each file served
// byte for byte with its type and "no-store", HEAD without a body, and nothing but the listed
// paths (no trailing slash, no file names, none of the main window's pages).

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "remote/handlers/pages.h"
#include "remote/remote_support.h"

#ifndef ZX_PHONE_DIR
#error "ZX_PHONE_DIR"
#endif

namespace zx {
namespace {

using test::request;
using V = http::verb;

// Binary mode keeps line endings untouched, so the text can be compared byte for byte with a
// served body. A name that cannot be opened gives an empty string and no error, which is why the
// caller checks for emptiness before it compares.
std::string phone_file(const std::string& name) {
    std::ifstream in(std::filesystem::path(ZX_PHONE_DIR) / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// No socket is involved: a test hands a request straight to the router and reads the response
// object. GoogleTest builds a new fixture for each test, so no state passes from one test to the
// next.
class PagesTest : public ::testing::Test {
protected:
    // The phone's address goes in as a separate argument, not as a header. The temporary request
    // lives until the end of the full expression, so it still exists while run_task drives the
    // handler to its response.
    RemoteResponse get(const std::string& target, V verb = V::get) {
        return test::run_task(
            router.handle(request(verb, target, {{http::field::host, "192.168.1.20:7710"}}), "10.0.0.9"));
    }
    // Must stay declared above router: members are initialised in declaration order, and the
    // router's initialiser reads state.clients. The application pointer is null because these
    // tests ask for nothing but static pages.
    RemoteServerState state{nullptr, std::make_shared<PinStore>(), std::make_shared<ClientsStore>(), 7710};
    // Only the page routes are added, so a 404 in these tests means that the page table itself
    // lacks the path.
    Router router = [this] {
        Router r(state.clients, [] { return uint64_t{0}; });
        add_page_routes(r);
        return r;
    }();
};

TEST_F(PagesTest, FilesServedByteForByte) {
    struct Case {
        std::string target;
        std::string file;
        std::string type;
    };
    // The row with "?pin=004211" expects the same file as "/", so the query string must play no
    // part in finding the route.
    const std::vector<Case> cases = {
        {"/", "pair.html", "text/html; charset=utf-8"},
        {"/?pin=004211", "pair.html", "text/html; charset=utf-8"},
        {"/remote", "remote.html", "text/html; charset=utf-8"},
        {"/remote.js", "remote.js", "application/javascript; charset=utf-8"},
        {"/remote.css", "remote.css", "text/css; charset=utf-8"},
        {"/browse", "browse.html", "text/html; charset=utf-8"},
        {"/movies", "movies.html", "text/html; charset=utf-8"},
        {"/series", "series.html", "text/html; charset=utf-8"},
        {"/guide", "guide.html", "text/html; charset=utf-8"},
        {"/favorites", "favorites.html", "text/html; charset=utf-8"},
        {"/browse.js", "browse.js", "application/javascript; charset=utf-8"},
        {"/movies.js", "movies.js", "application/javascript; charset=utf-8"},
        {"/series.js", "series.js", "application/javascript; charset=utf-8"},
        {"/guide.js", "guide.js", "application/javascript; charset=utf-8"},
        {"/favorites.js", "favorites.js", "application/javascript; charset=utf-8"},
        {"/cast-helper.js", "cast-helper.js", "application/javascript; charset=utf-8"},
        {"/page-helper.js", "page-helper.js", "application/javascript; charset=utf-8"},
        {"/detail-hero.js", "detail-hero.js", "application/javascript; charset=utf-8"},
        {"/clean-helper.js", "clean-helper.js", "application/javascript; charset=utf-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        RemoteResponse res = get(c.target);
        EXPECT_EQ(res.result_int(), 200u);
        EXPECT_EQ(res[http::field::content_type], c.type);
        EXPECT_EQ(res[http::field::cache_control], "no-store");
        const std::string expected = phone_file(c.file);
        // Without this stop, a file missing from the phone directory would read as empty and would
        // match an empty body.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(res.body(), expected);
    }
    // HEAD must carry the same status, type and cache header as GET, with the body left out.
    RemoteResponse head = get("/remote.css", V::head);
    EXPECT_EQ(head.result_int(), 200u);
    EXPECT_EQ(head[http::field::content_type], "text/css; charset=utf-8");
    EXPECT_EQ(head[http::field::cache_control], "no-store");
    EXPECT_TRUE(head.body().empty());
}

// Every script and style sheet a page names is served, in the page's order.
TEST_F(PagesTest, EachPageFindsWhatItLoads) {
    // The lists are compared as sequences, so moving a script tag in a page fails the test even
    // when the same files are loaded. Helpers stand before the page's own script.
    const std::vector<std::pair<std::string, std::vector<std::string>>> pages = {
        {"/", {"/remote.css", "/remote.js"}},
        {"/remote", {"/remote.css", "/remote.js"}},
        {"/browse", {"/remote.css", "/page-helper.js", "/cast-helper.js", "/browse.js"}},
        {"/movies",
         {"/remote.css", "/page-helper.js", "/cast-helper.js", "/detail-hero.js", "/clean-helper.js", "/movies.js"}},
        {"/series",
         {"/remote.css", "/page-helper.js", "/cast-helper.js", "/detail-hero.js", "/clean-helper.js", "/series.js"}},
        {"/guide", {"/remote.css", "/page-helper.js", "/guide.js"}},
        {"/favorites", {"/remote.css", "/page-helper.js", "/detail-hero.js", "/clean-helper.js", "/favorites.js"}},
    };
    // Group 1 is the path alone: src="/page-helper.js" gives /page-helper.js. Only double-quoted
    // paths from the root, made of lowercase letters and hyphens, are seen; a file name with a
    // digit would not be collected.
    const std::regex linked(R"re((?:src|href)="(/[a-z-]+\.(?:js|css))")re");
    for (const auto& [page, expected] : pages) {
        SCOPED_TRACE(page);
        const std::string html = get(page).body();
        std::vector<std::string> named;
        // The iterator points into html, so the body has to be held in a named variable for the
        // whole loop. The default-constructed end marks that there are no more matches.
        for (std::sregex_iterator it(html.begin(), html.end(), linked), end; it != end; ++it) named.push_back((*it)[1]);
        EXPECT_EQ(named, expected);
        for (const std::string& file : named) EXPECT_EQ(get(file).result_int(), 200u) << file;
    }
}

TEST_F(PagesTest, OnlyTheListedPaths) {
    for (const char* target : {"/remote/", "/pair.html", "/remote.html", "/index.html", "/i18n/fr.json", "/x.js"})
        EXPECT_EQ(get(target).result_int(), 404u) << target;
    // A known path with the wrong method is told apart from an unknown path: it answers 405 and
    // names the accepted methods in Allow.
    RemoteResponse post = get("/remote", V::post);
    EXPECT_EQ(post.result_int(), 405u);
    EXPECT_EQ(post[http::field::allow], "GET,HEAD");
}

}  // namespace
}  // namespace zx
