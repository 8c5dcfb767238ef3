// Finding televisions and casting to them, through the two routes and through the whole server
// with its stream proxy, in a network namespace of the test's own: one veth interface with the
// computer's address and one address per fake television, the multicast route on it, nothing
// that reaches the machine's network. Skipped where the system refuses a new network namespace.

#include <gtest/gtest.h>
#include <sched.h>

#include <fmt/format.h>

#include <cstdlib>
#include <future>
#include <regex>
#include <thread>

#include "fakes/fake_provider.h"
#include "fakes/fake_renderer.h"
#include "remote/auth.h"
#include "remote/handlers/cast.h"
#include "remote/handlers/renderers.h"
#include "remote/handlers/routes.h"
#include "remote/remote.h"
#include "remote/remote_support.h"
#include "sources/sources.h"
#include "support/app_fixture.h"
#include "support/own_sockets.h"
#include "support/test_server.h"
#include "util/atomic_write.h"
#include "util/http_client.h"

namespace zx {
namespace {

using namespace std::chrono_literals;

// The computer's address on the test network, and the televisions'.
constexpr const char* kComputer = "10.77.0.1";
std::string tv(int n) { return "10.77.0." + std::to_string(n + 1); }

class Renderers : public ::testing::Test {
protected:
    // Before any thread starts, so that every thread of the test lives in the namespace.
    static void SetUpTestSuite() {
        if (::unshare(CLONE_NEWNET) != 0) return;
        std::string setup =
            "ip link set lo up && ip link add lan0 type veth peer name lan1 && ip link set lan1 up && "
            "ip link set lan0 up && ip addr add 10.77.0.1/24 dev lan0";
        for (int n = 1; n <= 6; ++n) setup += " && ip addr add " + tv(n) + "/24 dev lan0";
        setup += " && ip route add 224.0.0.0/4 dev lan0";
        s_isolated = std::system(("(" + setup + ") >/dev/null 2>&1").c_str()) == 0;
    }

    void SetUp() override {
        if (!s_isolated) GTEST_SKIP() << "pas d'espace de noms réseau";
        auto clients = std::make_shared<ClientsStore>();
        clients->file.clients.push_back(test::paired_client("c_1", test::kGoodToken));
        state = RemoteServerState{&fx.app, std::make_shared<PinStore>(), clients, 7710};
        router = std::make_unique<Router>(clients, [] { return uint64_t{1'700'000'000}; });
        SsdpSearch search;
        search.window = 2s;
        add_renderer_routes(
            *router, state,
            [this](const std::string& kind, const json& stream, const std::string& owner) -> Result<std::string> {
                std::lock_guard guard(issued_lock);
                issued.emplace_back(kind, stream);
                owners.push_back(owner);
                if (stream.is_object() && stream.contains("fail")) return make_error(stream["fail"].get<std::string>());
                return std::string("http://") + kComputer + ":" + std::to_string(proxy.port()) + "/cast/tok1";
            },
            search);
        proxy.route("/cast/tok1", test::TestResponse{.body = std::string(4096, 'G'), .content_type = "video/mp2t"});
    }

    void TearDown() override { fx.runtime->stop_and_join(); }

    RemoteResponse get(const std::string& target) {
        return test::run_task_on(fx.runtime->executor(),
                                 router->handle(test::authorized(http::verb::get, target), "10.77.0.1"));
    }

    // Posts to the play route; lets the manual clock through the pause between the two actions.
    RemoteResponse play(const json& body) {
        auto request = test::authorized(http::verb::post, "/api/cast/play_renderer",
                                        {{http::field::content_type, "application/json"}}, body.dump());
        auto answer = boost::asio::co_spawn(fx.runtime->executor(), router->handle(request, "10.77.0.1"),
                                            boost::asio::use_future);
        while (answer.wait_for(5ms) != std::future_status::ready)
            if (fx.clock->sleepers() > 0) fx.clock->advance(200ms);
        return answer.get();
    }

    json renderers(const std::string& target = "/api/cast/renderers") {
        RemoteResponse res = get(target);
        EXPECT_EQ(res.result_int(), 200u) << res.body();
        return parse_json(res.body()).value();
    }

    static bool s_isolated;
    test::AppFixture fx;
    RemoteServerState state;
    std::unique_ptr<Router> router;
    test::TestServer proxy{0, kComputer};
    std::mutex issued_lock;
    std::vector<std::pair<std::string, json>> issued;
    std::vector<std::string> owners;  // the paired client each address was issued for
};

bool Renderers::s_isolated = false;

std::string description_of(const std::string& udn, const std::string& control) {
    return R"(<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><device><UDN>)" + udn +
           "</UDN><serviceList><service><serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>"
           "<controlURL>" +
           control + "</controlURL></service></serviceList></device></root>";
}

TEST_F(Renderers, DiscoveryKeepsOnlyTheDevicesThatAnsweredForThemselves) {
    test::FakeRenderer salon(
        {.address = tv(1), .udn = "uuid:b-salon", .friendly_name = "Salon", .answers_per_search = 3});
    test::FakeRenderer chambre({.address = tv(2), .udn = "uuid:a-chambre", .friendly_name = "Chambre"});
    // The same device under a second address: one renderer.
    test::FakeRenderer twin({.address = tv(3), .udn = "uuid:b-salon", .friendly_name = "Salon"});
    // A machine that is no television: its description is read up to the limit and no further.
    test::FakeRenderer huge(
        {.address = tv(4), .description = description_of("uuid:huge", "/c") + std::string(1 << 20, ' ')});
    // An answer naming a description on another machine: never fetched.
    test::TestServer elsewhere(0, tv(6));
    elsewhere.route("/description.xml", test::TestResponse{.body = description_of("uuid:elsewhere", "/c")});
    test::FakeRenderer liar(
        {.address = tv(5),
         .location = "http://" + tv(6) + ":" + std::to_string(elsewhere.port()) + "/description.xml"});

    const json found = renderers();
    ASSERT_EQ(found.size(), 2u) << found.dump();
    EXPECT_EQ(found[0].dump(),
              json({{"id", "uuid:a-chambre"},
                    {"name", "Chambre"},
                    {"baseUrl", chambre.description_url().substr(0, chambre.description_url().rfind('/'))},
                    {"controlUrl", chambre.control_url()}})
                  .dump());
    EXPECT_EQ(found[1]["id"], "uuid:b-salon");
    EXPECT_EQ(salon.description_requests(), 1u) << "three answers, one fetch";
    EXPECT_EQ(elsewhere.request_count(), 0u);
    EXPECT_EQ(huge.description_requests(), 1u);
}

// More devices answer than a discovery keeps: only the first ones up to the cap are fetched, and
// a device that answers three times takes one place.
TEST_F(Renderers, DiscoveryFetchesNoMoreDevicesThanItsCap) {
    std::vector<std::unique_ptr<test::FakeRenderer>> devices;
    for (int n = 1; n <= 4; ++n)
        devices.push_back(std::make_unique<test::FakeRenderer>(test::FakeRendererOptions{
            .address = tv(n), .udn = "uuid:tv-" + std::to_string(n), .answers_per_search = 3}));
    SsdpSearch search;
    search.window = 2s;
    search.max_locations = 3;
    auto discover = [](Runtime& runtime, SsdpSearch search) -> Task<std::pair<std::vector<Renderer>, std::string>> {
        auto found = co_await dlna_discover(runtime, std::move(search));
        if (!found) co_return std::pair{std::vector<Renderer>{}, found.error()};
        co_return std::pair{std::move(found.value()), std::string()};
    };
    const auto [found, error] = test::run_task_on(fx.runtime->executor(), discover(*fx.runtime, search));
    ASSERT_EQ(error, "");
    EXPECT_EQ(found.size(), 3u);
    size_t fetched = 0;
    for (const auto& device : devices) {
        EXPECT_EQ(device->searches(), 1u);
        fetched += device->description_requests();
    }
    EXPECT_EQ(fetched, 3u);
}

TEST_F(Renderers, TheCacheAnswersForThirtySeconds) {
    test::FakeRenderer salon({.address = tv(1), .udn = "uuid:salon"});
    ASSERT_EQ(renderers().size(), 1u);
    ASSERT_EQ(salon.searches(), 1u);
    fx.clock->advance(30s);
    EXPECT_EQ(renderers().size(), 1u);
    EXPECT_EQ(renderers("/api/cast/renderers?refresh=2").size(), 1u);
    EXPECT_EQ(salon.searches(), 1u);
    EXPECT_EQ(get("/api/cast/renderers?refresh=256").result_int(), 400u);

    fx.clock->advance(1s);
    EXPECT_EQ(renderers().size(), 1u);
    EXPECT_EQ(salon.searches(), 2u);
    EXPECT_EQ(renderers("/api/cast/renderers?refresh=1").size(), 1u);
    EXPECT_EQ(salon.searches(), 3u);
}

TEST_F(Renderers, AStreamPlaysThroughItsCastAddress) {
    test::FakeRenderer salon({.address = tv(1), .udn = "uuid:salon", .friendly_name = "Salon"});
    ASSERT_EQ(renderers().size(), 1u);
    const json stream = {{"stream_id", 42}, {"container_extension", "mkv"}};

    // Ten minutes later, without a discovery since, the renderer is still known.
    fx.clock->advance(10min);
    RemoteResponse res = play({{"rendererId", "uuid:salon"}, {"stream", stream}});
    ASSERT_EQ(res.result_int(), 200u) << res.body();
    const std::string address = "http://" + std::string(kComputer) + ":" + std::to_string(proxy.port()) + "/cast/tok1";
    EXPECT_EQ(res.body(), json({{"url", address}, {"renderer", "Salon"}}).dump());
    ASSERT_EQ(issued.size(), 1u);
    EXPECT_EQ(issued[0].first, "movie");
    EXPECT_EQ(issued[0].second, stream);
    // For the phone that asked: its cast addresses count against its own share.
    EXPECT_EQ(owners, std::vector<std::string>{"c_1"});

    const auto actions = salon.actions();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].name, "SetAVTransportURI");
    EXPECT_EQ(actions[0].current_uri, address);
    EXPECT_NE(actions[0].metadata.find("<dc:title>Zephyrix</dc:title>"), std::string::npos) << actions[0].metadata;
    EXPECT_NE(actions[0].metadata.find("http-get:*:video/mp4:*"), std::string::npos);
    EXPECT_EQ(actions[1].name, "Play");
    // The television then fetches the cast address.
    ASSERT_TRUE(salon.wait_for_fetch(20s));
    const auto fetched = salon.fetches();
    EXPECT_EQ(fetched[0].url, address);
    EXPECT_EQ(fetched[0].status, 200);
    EXPECT_EQ(fetched[0].bytes, 4096u);
}

TEST_F(Renderers, PlayAnswers) {
    test::FakeRenderer salon({.address = tv(1), .udn = "uuid:salon", .friendly_name = "Salon"});
    test::FakeRenderer refusing({.address = tv(2), .udn = "uuid:refusing", .refuse_media = true});
    ASSERT_EQ(renderers().size(), 2u);

    struct Case {
        json body;
        unsigned status;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {{{"rendererId", "uuid:nobody"}, {"url", "http://x/"}}, 404, "Renderer inconnu — relance une discovery."},
        {{{"rendererId", "uuid:salon"}, {"url", ""}}, 400, "stream ou url requis"},
        {{{"rendererId", "uuid:salon"}, {"stream", nullptr}}, 400, "stream ou url requis"},
        {{{"rendererId", "uuid:salon"}, {"stream", {{"fail", "Aucune source Xtream active."}}}},
         503,
         "Aucune source Xtream active."},
        {{{"rendererId", "uuid:salon"}, {"stream", {{"fail", "stream_id manquant"}}}}, 400, "stream_id manquant"},
        {{{"rendererId", "uuid:salon"}, {"stream", {{"fail", "IP LAN introuvable"}}}}, 500, "IP LAN introuvable"},
    };
    for (const Case& c : cases) {
        RemoteResponse res = play(c.body);
        EXPECT_EQ(res.result_int(), c.status) << c.body.dump();
        EXPECT_EQ(res.body(), c.answer) << c.body.dump();
    }
    EXPECT_TRUE(salon.actions().empty());

    // An address of the phone's own goes unchanged, escaped in the XML; no token is issued.
    issued.clear();
    const std::string own =
        "http://" + std::string(kComputer) + ":" + std::to_string(proxy.port()) + "/cast/tok1?a=1&b='2'";
    RemoteResponse res = play({{"rendererId", "uuid:salon"},
                               {"url", own},
                               {"title", "Tom & Jerry"},
                               {"kind", "live"},
                               {"stream", {{"fail", "x"}}}});
    ASSERT_EQ(res.result_int(), 200u) << res.body();
    EXPECT_TRUE(issued.empty());
    const auto actions = salon.actions();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].current_uri, own);
    EXPECT_NE(actions[0].body.find("<CurrentURI>" + own.substr(0, own.find('&')) + "&amp;b=&apos;2&apos;</CurrentURI>"),
              std::string::npos);
    EXPECT_NE(actions[0].metadata.find("<dc:title>Tom &amp; Jerry</dc:title>"), std::string::npos);
    EXPECT_NE(actions[0].metadata.find("video/MP2T"), std::string::npos);

    // A renderer's fault comes back as it said it, and Play is not sent.
    res = play({{"rendererId", "uuid:refusing"}, {"url", own}});
    EXPECT_EQ(res.result_int(), 500u);
    EXPECT_TRUE(
        res.body().starts_with("SOAP \"urn:schemas-upnp-org:service:AVTransport:1#SetAVTransportURI\" : "
                               "HTTP 500 Internal Server Error — <?xml"))
        << res.body();
    EXPECT_NE(res.body().find("<errorCode>714</errorCode>"), std::string::npos);
    ASSERT_EQ(refusing.actions().size(), 1u);
    EXPECT_EQ(refusing.actions()[0].name, "SetAVTransportURI");
}

// The whole chain as the program runs it: the server's routes as the composition builds them,
// an active account on the fake provider, a film of its catalogue cast to a television, which
// fetches the cast address and gets the provider's film through the stream proxy.
TEST_F(Renderers, AFilmOfTheActiveAccountReachesTheTelevisionThroughTheProxy) {
    test::FakeProviderOptions account;
    account.username = "castuser7q";
    account.password = "castpass9z";
    account.film_bytes = 300'000;
    test::FakeProvider provider(account);
    ASSERT_TRUE(provider.prepare_media());
    Source source;
    source.name = "Fournisseur";
    source.server = provider.server();
    source.username = account.username;
    source.password = account.password;
    ASSERT_TRUE(sources_add(fx.credentials, source, [] { return uint64_t{1'700'000'000'000}; }));
    // A film as the catalogue gives it (the answer starts with a byte-order mark).
    std::string films = provider.player_api_body("get_vod_streams");
    if (films.starts_with("\xEF\xBB\xBF")) films.erase(0, 3);
    const json film = parse_json(films).value().at(0);

    ClientsFile clients;
    clients.clients.push_back(test::paired_client("c_1", test::kGoodToken));
    ASSERT_TRUE(storage_write_atomic(fx.app.paths.data_dir / "remote-clients.json", remote_clients_text(clients)));
    RemoteOptions options;
    options.router = [](const RemoteServerState& s) { return remote_router(s, cast_address_issuer(s)); };
    options.bind_address = kComputer;
    options.lan_ip = [] { return std::optional<std::string>(kComputer); };
    RemoteControl remote(fx.app, std::move(options));
    ASSERT_TRUE(remote.enable(0));
    const std::string server = fmt::format("http://{}:{}", kComputer, *remote.port());

    test::FakeRenderer salon({.address = tv(1), .udn = "uuid:salon", .friendly_name = "Salon"});
    auto call = [&](const std::string& method, const std::string& path, std::string body) {
        HttpRequest request;
        request.method = method;
        request.url = server + path;
        request.headers = {{"Authorization", "Bearer " + test::kGoodToken}, {"Content-Type", "application/json"}};
        request.body = std::move(body);
        return http_perform(request);
    };
    auto found = call("GET", "/api/cast/renderers", "");
    ASSERT_TRUE(found.ok()) << found.error.chain();
    ASSERT_EQ(found.value.status, 200) << found.value.body;

    // The play route waits on the program's clock between its two actions.
    auto posted = std::async(std::launch::async, call, "POST", "/api/cast/play_renderer",
                             json({{"rendererId", "uuid:salon"}, {"stream", film}, {"title", "Film"}}).dump());
    while (posted.wait_for(5ms) != std::future_status::ready)
        if (fx.clock->sleepers() > 0) fx.clock->advance(200ms);
    auto played = posted.get();
    ASSERT_TRUE(played.ok()) << played.error.chain();
    ASSERT_EQ(played.value.status, 200) << played.value.body;
    const json answer = parse_json(played.value.body).value();
    const std::string address = answer.at("url");
    EXPECT_TRUE(std::regex_match(
        address, std::regex(std::regex_replace(server, std::regex("\\."), "\\.") + "/cast/[0-9a-f]{32}")))
        << address;
    EXPECT_EQ(answer.at("renderer"), "Salon");

    const auto actions = salon.actions();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].name, "SetAVTransportURI");
    EXPECT_EQ(actions[0].current_uri, address);
    EXPECT_EQ(actions[1].name, "Play");
    // Neither the address nor anything the television was told carries the provider's login.
    for (const std::string& secret : {account.username, account.password}) {
        EXPECT_EQ(address.find(secret), std::string::npos);
        EXPECT_EQ(actions[0].body.find(secret), std::string::npos) << actions[0].body;
    }

    // The television fetches the address and gets the same bytes as a direct download.
    ASSERT_TRUE(salon.wait_for_fetch(60s));
    HttpRequest direct;
    direct.url = fmt::format("{}/movie/{}/{}/{}.{}", provider.server(), account.username, account.password,
                             film.at("stream_id").is_string() ? film.at("stream_id").get<std::string>()
                                                              : std::to_string(film.at("stream_id").get<int64_t>()),
                             film.at("container_extension").get<std::string>());
    auto downloaded = http_perform(direct);
    ASSERT_TRUE(downloaded.ok()) << downloaded.error.chain();
    ASSERT_EQ(downloaded.value.body.size(), account.film_bytes);
    const auto fetched = salon.fetches();
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].url, address);
    EXPECT_EQ(fetched[0].status, 200) << fetched[0].error;
    EXPECT_EQ(fetched[0].error, "");
    EXPECT_EQ(fetched[0].content_type, downloaded.value.header("Content-Type"));
    EXPECT_TRUE(fetched[0].body == downloaded.value.body) << fetched[0].bytes << " bytes of " << account.film_bytes;
}

// A window opened during a search does not keep the search's socket in its web process.
TEST_F(Renderers, TheSearchSocketIsNotInheritedByChildren) {
    std::mutex seen_lock;
    std::vector<test::OwnSocket> seen;
    test::FakeRenderer salon({.address = tv(1), .on_search = [&](uint16_t port) {
                                  std::lock_guard guard(seen_lock);
                                  for (const auto& s : test::own_ip_sockets())
                                      if (s.type == SOCK_DGRAM && s.local_port == port) seen.push_back(s);
                              }});
    EXPECT_EQ(renderers().size(), 1u);
    std::lock_guard guard(seen_lock);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen.front().inheritable);
}

TEST_F(Renderers, ASearchThatCannotBeSentIsAnError) {
    SsdpSearch search;
    search.group = "239.255.255";
    auto error_of = [](Runtime& runtime, SsdpSearch search) -> Task<std::string> {
        auto found = co_await dlna_discover(runtime, std::move(search));
        co_return found ? std::string() : found.error();
    };
    const std::string error = test::run_task_on(fx.runtime->executor(), error_of(*fx.runtime, search));
    EXPECT_TRUE(error.starts_with("Send M-SEARCH : ")) << error;
}

}  // namespace
}  // namespace zx
