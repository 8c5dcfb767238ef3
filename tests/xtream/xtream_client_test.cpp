/*
 * Checks the client that all catalogue calls go through: building the address, recognising block
 * pages, wording errors, and the path from request to parsed answer. The first tests call the pure
 * helpers with tables of text. One test puts a fake transport in place of the network, and the
 * pipeline tests talk to a FakeProvider, where a path prefix on the server address picks how it
 * misbehaves. Several pipeline tests fetch the film list both as a value and as text, since the
 * two must succeed or fail alike.
 */
#include "xtream/xtream_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "fakes/fake_provider.h"
#include "xtream/xtream_catalogue.h"

using zx::XtreamCallOptions;
using zx::XtreamCredentials;
using zx::test::FakeProvider;

namespace {

// The prefix lands between the server address and "/player_api.php", so with "/status/401" the
// request path is "/status/401/player_api.php" and the fake can choose its answer from the start
// of the path.
XtreamCredentials creds_for(const FakeProvider& p, const std::string& prefix = "") {
    return XtreamCredentials{p.server() + prefix, p.username(), p.password()};
}

// The film list read both ways: as a JSON value (the remote server's operations) and as the
// compact text the commands answer with. Each failure must read the same either way.
struct BothForms {
    zx::Result<zx::json> value;
    zx::Result<zx::JsonText> text;
};

// Makes two separate requests with the same options, so a test that counts requests would see two
// for each call of this helper.
BothForms fetch_films(const XtreamCredentials& creds, const XtreamCallOptions& options = {}) {
    return {zx::xtream_fetch_vod_streams(creds, std::nullopt, options),
            zx::xtream_fetch_json_text(creds, zx::xtream_vod_streams_call(std::nullopt), options)};
}

// Only the time limit changes; the other options keep their defaults. It is meant for calls that
// must run into the limit, which would otherwise hold the test up for the client's own.
XtreamCallOptions quick(std::chrono::milliseconds limit = std::chrono::milliseconds(400)) {
    XtreamCallOptions o;
    o.time_limit = limit;
    return o;
}

}  // namespace

TEST(XtreamAddress, TrailingSlashesAndPercentEncoding) {
    struct Case {
        XtreamCredentials creds;
        std::string expected;
    };
    const Case cases[] = {
        {{"http://h:8080///", "u", "p"}, "http://h:8080/player_api.php?username=u&password=p"},
        {{"http://h", "a b", "p&w=1"}, "http://h/player_api.php?username=a%20b&password=p%26w%3D1"},
        {{"https://h/", "x~y.z_-", "é"}, "https://h/player_api.php?username=x~y.z_-&password=%C3%A9"},
        // The server is used as typed: never encoded, never repaired.
        {{"h:80", "u+v", "100%"}, "h:80/player_api.php?username=u%2Bv&password=100%25"},
    };
    for (const auto& c : cases) EXPECT_EQ(zx::xtream_player_api_url(c.creds), c.expected) << c.creds.server;
    // The marks ! * ' ( ) are encoded too, although JavaScript's encodeURIComponent leaves them
    // alone.
    EXPECT_EQ(zx::xtream_percent_encode("!*'()/?#"), "%21%2A%27%28%29%2F%3F%23");
}

// The order of precedence shows in the first two bodies. The first holds the country phrase,
// "cloudflare" and "captcha" and counts as geo-blocked; the second holds "captcha" and
// "Cloudflare" and counts as a captcha. The capitals in the first do not prevent the match. A page
// with none of the phrases, or an empty body, gives no key.
TEST(XtreamBlockPage, FirstRowThatMatchesWins) {
    struct Case {
        std::string body;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"<p>This content is NOT AVAILABLE IN YOUR COUNTRY</p> cloudflare captcha", "[i18n]xtream.error.geo_blocked"},
        {"<p>captcha</p> served by Cloudflare", "[i18n]xtream.error.captcha_required"},
        {"Please verify you are human", "[i18n]xtream.error.captcha_required"},
        {"<title>Just a moment...</title>", "[i18n]xtream.error.cloudflare_blocked"},
        {"cf-chl-bypass", "[i18n]xtream.error.cloudflare_blocked"},
        {"<h1>403 Forbidden</h1>", "[i18n]xtream.error.cloudflare_blocked"},
        {"You are not authorized", "[i18n]xtream.error.cloudflare_blocked"},
        {"<html>Bienvenue</html>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(zx::xtream_classify_block_page(c.body), c.key) << c.body;
}

// A chain with a known phrase gets one hint after a dash, and an unknown one stays as it is. "no
// such host" has its own hint, apart from the general DNS one. An unquoted secret ends at "&", a
// space or ")", so "password=abc def" keeps "def"; a quoted one is masked up to its closing quote,
// spaces included, and the quotes stay.
TEST(XtreamErrorWording, HintsAndMasking) {
    struct Case {
        std::string chain;
        std::string expected_tail;  // after "Erreur réseau : "
    };
    const Case cases[] = {
        {"lookup: no such host",
         "lookup: no such host — le domaine n'existe pas (fournisseur injoignable ou URL périmée)"},
        {"dns error: failed to lookup address information",
         "dns error: failed to lookup address information — résolution DNS échouée (vérifier la connexion Internet ou "
         "l'URL)"},
        {"Operation timed out", "Operation timed out — délai dépassé (serveur trop lent ou injoignable)"},
        {"Connection refused (os error 111)", "Connection refused (os error 111) — connexion refusée par le serveur"},
        {"Connection reset by peer", "Connection reset by peer — connexion coupée par le serveur"},
        {"SSL certificate problem", "SSL certificate problem — problème de certificat TLS/SSL"},
        {"Network unreachable", "Network unreachable — hôte inaccessible (routage ou pare-feu)"},
        {"something else", "something else"},
        {"url (http://h/player_api.php?username=bob&password=s3cr3t&action=x) → boom",
         "url (http://h/player_api.php?username=***&password=***&action=x) → boom"},
        {"password=abc def username='x y' password=\"z\" password=w)",
         "password=*** def username='***' password=\"***\" password=***)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zx::xtream_describe_network_error("Erreur réseau", c.chain), "Erreur réseau : " + c.expected_tail);
}

TEST(XtreamErrorWording, CurlFailuresGetTheirHintWithoutARealLookup) {
    // Each transport failure as curl reports it; the chain must carry the words of its hint.
    struct Case {
        int curl_code;
        // Zero stands for no system error. The two CURLE_COULDNT_CONNECT rows differ in this
        // field, and it decides their hint: ECONNREFUSED reads as refused, EHOSTUNREACH as
        // unreachable.
        int os_errno;
        std::string detail;
        std::string hint;
    };
    const Case cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, 0, "Could not resolve host: provider.example",
         " — résolution DNS échouée (vérifier la connexion Internet ou l'URL)"},
        {CURLE_OPERATION_TIMEDOUT, 0, "Connection timed out after 15001 milliseconds",
         " — délai dépassé (serveur trop lent ou injoignable)"},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, "Failed to connect to h port 1 after 0 ms: Couldn't connect to server",
         " — connexion refusée par le serveur"},
        {CURLE_RECV_ERROR, ECONNRESET, "Recv failure", " — connexion coupée par le serveur"},
        {CURLE_PEER_FAILED_VERIFICATION, 0, "SSL: no alternative certificate subject name",
         " — problème de certificat TLS/SSL"},
        {CURLE_COULDNT_CONNECT, EHOSTUNREACH, "Failed to connect", " — hôte inaccessible (routage ou pare-feu)"},
    };
    for (const auto& c : cases) {
        XtreamCallOptions options;
        // Takes the place of the network: the request is ignored and the row's failure returned,
        // so no name is looked up. Capturing c by reference works because the call ends within
        // this pass of the loop.
        options.transport = [&c](const zx::HttpRequest&) {
            zx::HttpResult<zx::HttpResponse> r;
            r.error = zx::HttpError{zx::HttpFailure::Transport, c.curl_code, c.os_errno, c.detail};
            return r;
        };
        auto r = zx::xtream_fetch_vod_streams({"http://provider.example", "bob", "s3cr3t"}, std::nullopt, options);
        ASSERT_FALSE(r.ok());
        // The address in the message must show *** for both credentials, while the host and the
        // action stay readable.
        EXPECT_TRUE(
            r.error().starts_with("Erreur réseau : error sending request for url (http://provider.example/"
                                  "player_api.php?username=***&password=***&action=get_vod_streams)"))
            << r.error();
        EXPECT_TRUE(r.error().ends_with(c.hint)) << r.error();
        // Searches the whole message, as the secret could also come in through the detail text and
        // not just the address.
        EXPECT_EQ(r.error().find("s3cr3t"), std::string::npos);
    }
}

// Status codes are worded with their standard reason phrase. 299 has none, so a fixed placeholder
// follows the number.
TEST(XtreamStatus, WordingAndPrecedenceOverTheBody) {
    EXPECT_EQ(zx::xtream_status_text(404), "HTTP 404 Not Found");
    EXPECT_EQ(zx::xtream_status_text(503), "HTTP 503 Service Unavailable");
    EXPECT_EQ(zx::xtream_status_text(299), "HTTP 299 <unknown status code>");

    FakeProvider provider;
    // A 401 whose body is a Cloudflare page is still reported by its status.
    auto r = zx::xtream_fetch_vod_streams(creds_for(provider, "/status/401"), std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "HTTP 401 Unauthorized");
    // The same rule for a server error: the status line is the whole message, with no parse
    // context and no network hint.
    r = zx::xtream_fetch_vod_streams(creds_for(provider, "/status/500"), std::nullopt);
    EXPECT_EQ(r.error(), "HTTP 500 Internal Server Error");
}

TEST(XtreamPipeline, BodiesThatAreNotJson) {
    FakeProvider provider;
    struct Case {
        std::string prefix;
        std::string expected;  // exact, or a prefix when it ends with "…"
    };
    // The block pages give a bare translation key with no "Parsing VOD" in front, so they are
    // recognised before the JSON parse is reported. "/garbage" also begins with "<" but matches no
    // block phrase, so it falls through to the parser's error.
    const Case cases[] = {
        {"/block/geo", "[i18n]xtream.error.geo_blocked"},
        {"/block/captcha", "[i18n]xtream.error.captcha_required"},
        {"/block/cloudflare", "[i18n]xtream.error.cloudflare_blocked"},
        {"/empty",
         "Parsing VOD : parse error at line 1, column 1: syntax error while parsing value - unexpected end "
         "of input; expected '[', '{', or a literal"},
        {"/garbage",
         "Parsing VOD : parse error at line 1, column 1: syntax error while parsing value - invalid "
         "literal; last read: '<'"},
        {"/notutf8", "Parsing VOD : Réponse non-UTF8 : invalid utf-8 sequence at byte index 2"},
    };
    for (const auto& c : cases) {
        // Both forms are held to the same expected text, so a change to the error wording of one
        // alone fails here.
        auto r = fetch_films(creds_for(provider, c.prefix));
        ASSERT_FALSE(r.value.ok()) << c.prefix;
        EXPECT_EQ(r.value.error(), c.expected) << c.prefix;
        ASSERT_FALSE(r.text.ok()) << c.prefix;
        EXPECT_EQ(r.text.error(), c.expected) << c.prefix;
    }
}

// Answers that are JSON but not in compact form: the text form must be what writing the parsed
// value gives (repeated keys keep the last value at the first place), and text after the value
// or a number out of range fails both ways alike.
TEST(XtreamPipeline, TextFormEqualsTheWrittenValue) {
    FakeProvider provider;
    // The first four bodies are whole JSON values, among them an object and a bare string where a
    // list is usual. The last three are text after the value, a number too large for a double, and
    // half of a surrogate pair.
    const std::string bodies[] = {
        "[ {\"stream_id\" : 1, \"name\" : \"Caf\\u00e9 \\/ \\ud83c\\udfac\", \"rating\" : 7.50, \"added\" : \"1\"} ]\n",
        R"([{"stream_id":1,"name":"a","stream_id":2},{"stream_id":-0,"rating":1e2}])",
        R"({"user_info":{"auth":1},"server_info":{}})",
        "\"\u00e9\"",
        "[1] x",
        "[1e999]",
        "[\"\\ud800\"]",
    };
    for (const auto& body : bodies) {
        // Each pass replaces the handler of the one before. The handler keeps its own copy of the
        // body.
        provider.override_action("get_vod_streams",
                                 [body](const zx::test::TestRequest&) { return zx::test::TestResponse{.body = body}; });
        auto r = fetch_films(creds_for(provider));
        // Compares the outcomes first, because the branch below reads both results on the strength
        // of r.value alone.
        ASSERT_EQ(r.value.ok(), r.text.ok()) << body;
        if (r.value.ok()) {
            EXPECT_EQ(r.text->text, r.value->dump()) << body;
        } else {
            EXPECT_EQ(r.text.error(), r.value.error()) << body;
        }
        // Equality alone would pass if both forms were wrong in the same way, so this body is also
        // held to a fixed text. stream_id 1 then 2 leaves 2 in the first place, -0 becomes 0 and
        // 1e2 becomes 100.0.
        if (body == bodies[1]) {
            EXPECT_EQ(r.text->text, R"([{"stream_id":2,"name":"a"},{"stream_id":0,"rating":100.0}])");
        }
    }
}

TEST(XtreamPipeline, AnswerCapIsExact) {
    FakeProvider provider;
    XtreamCallOptions options;
    // The cap counts bytes of the body and is inclusive: 1000 bytes pass and 1001 fail.
    options.answer_cap = 1000;
    auto exact = zx::xtream_fetch_vod_streams(creds_for(provider, "/oversize/1000"), std::nullopt, options);
    ASSERT_TRUE(exact.ok()) << exact.error();
    // The 1000-byte body is one JSON string, so taking away its two quotes leaves 998 characters.
    EXPECT_EQ(exact->get<std::string>().size(), 998u);
    auto exact_text = zx::xtream_fetch_json_text(creds_for(provider, "/oversize/1000"),
                                                 zx::xtream_vod_streams_call(std::nullopt), options);
    ASSERT_TRUE(exact_text.ok()) << exact_text.error();
    // The text form keeps the quotes, so it is compared with the written value and not with the
    // string inside it.
    EXPECT_EQ(exact_text->text, exact->dump());
    auto over = fetch_films(creds_for(provider, "/oversize/1001"), options);
    for (const std::string& error : {over.value.error(), over.text.error()})
        EXPECT_EQ(error, "Parsing VOD : Réponse trop volumineuse (> 1000 octets) — abandon");
    // A category list is read under the same cap, with its own context.
    auto categories = zx::xtream_fetch_live_categories(creds_for(provider, "/oversize/1001"), options);
    // The category call takes the same options but never goes through fetch_films, so its cap is
    // checked separately.
    EXPECT_EQ(categories.error(), "Parsing catégories : Réponse trop volumineuse (> 1000 octets) — abandon");
}

TEST(XtreamPipeline, LoopbackFailuresWithShortTimeLimit) {
    // The server is created only to obtain a port number. It is destroyed at the end of the block,
    // so nothing listens there any more and a connection is refused.
    unsigned short closed_port;
    {
        zx::test::TestServer s;
        closed_port = s.port();
    }
    FakeProvider provider;
    const std::string secret = provider.password();

    // The "&" in the password tests encoding and masking together. It goes out as %26, so the mask
    // covers the whole value; sent raw, it would end the value early and leave "x" between *** and
    // "&action" in the message.
    XtreamCredentials refused{"http://127.0.0.1:" + std::to_string(closed_port), "bob", "s3cr3t&x"};
    auto r = zx::xtream_fetch_vod_streams(refused, std::nullopt, quick());
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("Erreur réseau : error sending request for url (http://127.0.0.1:")) << r.error();
    EXPECT_TRUE(r.error().ends_with(" — connexion refusée par le serveur")) << r.error();
    EXPECT_NE(r.error().find("username=***&password=***&action"), std::string::npos) << r.error();
    EXPECT_EQ(r.error().find("s3cr3t"), std::string::npos);

    // The login check words the same failure under its own context.
    auto login = zx::xtream_fetch_login(refused, quick());
    EXPECT_TRUE(login.error().starts_with("Serveur injoignable : ")) << login.error();

    // No head within the limit: a send failure with the time-out hint.
    auto hang = zx::xtream_fetch_vod_streams(creds_for(provider, "/hang"), std::nullopt, quick());
    ASSERT_FALSE(hang.ok());
    EXPECT_TRUE(hang.error().starts_with("Erreur réseau : ")) << hang.error();
    EXPECT_TRUE(hang.error().ends_with(" — délai dépassé (serveur trop lent ou injoignable)")) << hang.error();
    // The key is part of the search, so the same word elsewhere in the message does not count as a
    // leak.
    EXPECT_EQ(hang.error().find("password=" + secret), std::string::npos);

    // The head came and the body stopped: a read failure under the parse context.
    auto stall = zx::xtream_fetch_vod_streams(creds_for(provider, "/stall"), std::nullopt, quick());
    ASSERT_FALSE(stall.ok());
    // Two contexts are nested here: the parse context outside, the network one inside, followed by
    // curl's own text for a time-out. In the "/hang" case above the network context stands alone,
    // which is how the two failures are told apart.
    EXPECT_TRUE(stall.error().starts_with("Parsing VOD : Erreur réseau : Timeout was reached")) << stall.error();
}

TEST(XtreamPipeline, RedirectsAndAddresses) {
    FakeProvider provider;
    auto followed = zx::xtream_fetch_live_categories(creds_for(provider, "/redirect"));
    ASSERT_TRUE(followed.ok()) << followed.error();
    // A list with entries shows that the redirect was followed to a real answer and not just
    // accepted.
    EXPECT_FALSE(followed->empty());

    // Both end on the redirect itself, under the client's own time limit: a short one would end a
    // loop still being followed on a busy machine, with a time-out instead.
    auto ftp = zx::xtream_fetch_live_categories(creds_for(provider, "/redirect-ftp"));
    ASSERT_FALSE(ftp.ok());
    EXPECT_TRUE(ftp.error().starts_with("Erreur réseau : ")) << ftp.error();
    // This is curl's text for a scheme it may not use, so the redirect was refused and not tried.
    EXPECT_NE(ftp.error().find("Unsupported protocol"), std::string::npos) << ftp.error();

    auto loop = zx::xtream_fetch_live_categories(creds_for(provider, "/redirect-loop"));
    // curl's text for passing the redirect limit, which shows that the loop was ended by its count
    // and not by the clock.
    EXPECT_NE(loop.error().find("Number of redirects hit maximum amount"), std::string::npos) << loop.error();

    // No scheme: nothing is sent, and the client's wording names the address problem.
    provider.http().clear_log();
    auto bare =
        zx::xtream_fetch_live_categories({"127.0.0.1:" + std::to_string(provider.http().port()), "bob", "pw"}, quick());
    ASSERT_FALSE(bare.ok());
    EXPECT_TRUE(bare.error().starts_with("Erreur réseau : builder error for url (127.0.0.1:")) << bare.error();
    // The message ends with the reason itself, so no network hint is added.
    EXPECT_TRUE(bare.error().ends_with("relative URL without a base")) << bare.error();
    EXPECT_EQ(provider.http().request_count(), 0u);
}

TEST(XtreamPipeline, SendsTheProviderUserAgentAndNothingElseOfItsOwn) {
    FakeProvider provider;
    auto r = zx::xtream_fetch_login(creds_for(provider));
    ASSERT_TRUE(r.ok()) << r.error();
    // Reading a field shows that the login answer comes back as a parsed value, not just as a
    // success.
    EXPECT_EQ((*r)["user_info"]["auth"], 1);
    auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("User-Agent"), "TiviMate/4.7.0 (Linux; Android 11; TV Box Build/RTM1.1)");
    // Pins the length of the constant as well, so a stray or lost character in it is caught here.
    EXPECT_EQ(zx::kProviderUserAgent.size(), 55u);
    EXPECT_EQ(requests[0].path, "/player_api.php");
    // The login check is the plain address with the two credentials and no action parameter,
    // unlike the catalogue calls.
    EXPECT_EQ(requests[0].query, "username=demo&password=demo");
}
