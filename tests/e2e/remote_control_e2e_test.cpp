// A paired phone's requests carried out by the real program: the test pairs as the phone's page
// does (POST /api/pair with the desktop's PIN) and then sends, with the phone's bearer token, the
// requests its pages send. Each is checked on the desktop as its user sees it: the channel and
// then a film play from the fake provider, the favourite's badge lights up and the favourite is kept, the reminder
// is kept and announced by a notification, and the recording joins the scheduled list (the one
// the recording pages show) and starts.

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "desktop/fake_notification_server.h"
#include "e2e/e2e_app.h"
#include "e2e/provider_login.h"
#include "fakes/fake_provider.h"

using namespace zx;
using namespace zx::e2e;

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = boost::asio::ip::tcp;

struct Reply {
    int status = 0;
    std::string body;
};

// One request as the phone's page sends it: to the server's own origin, JSON, with its token.
struct Phone {
    uint16_t port;
    Reply operator()(bhttp::verb method, const std::string& target, const std::string& token = "",
                     const std::optional<json>& body = std::nullopt) const;
};

Reply Phone::operator()(bhttp::verb method, const std::string& target, const std::string& token,
                        const std::optional<json>& body) const {
    try {
        boost::asio::io_context io;
        tcp::resolver resolver(io);
        tcp::socket socket(io);
        boost::asio::connect(socket, resolver.resolve("127.0.0.1", std::to_string(port)));
        bhttp::request<bhttp::string_body> req{method, target, 11};
        const std::string host = "127.0.0.1:" + std::to_string(port);
        req.set(bhttp::field::host, host);
        req.set(bhttp::field::origin, "http://" + host);
        if (!token.empty()) req.set(bhttp::field::authorization, "Bearer " + token);
        if (body) {
            req.set(bhttp::field::content_type, "application/json");
            req.body() = body->dump();
        }
        req.prepare_payload();
        bhttp::write(socket, req);
        beast::flat_buffer buffer;
        bhttp::response<bhttp::string_body> res;
        bhttp::read(socket, buffer, res);
        return {static_cast<int>(res.result_int()), res.body()};
    } catch (const std::exception& e) {
        return {0, e.what()};
    }
}

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + patience(limit); std::chrono::steady_clock::now() < end;) {
        if (pred()) return true;
        std::this_thread::sleep_for(200ms);
    }
    return pred();
}

int64_t now_secs() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string status_of(E2eApp& app, const std::string& title) {
    auto list = app.eval("return await window.__ZEPHYRIX__.invoke('recording_schedule_list')");
    if (!list) return "error: " + list.error();
    for (const auto& e : *list)
        if (e["programTitle"] == title) return e["status"].get<std::string>();
    return "absent";
}

TEST(RemoteControlE2e, PhoneRequestsAreCarriedOutOnTheDesktop) {
    zx::test::FakeProvider provider({.size = {.live_channels = 12, .films = 10, .series = 2}});
    ASSERT_TRUE(provider.prepare_media());
    std::unique_ptr<zx::test::FakeNotificationServer> notifications;
    AppOptions options;
    options.env = {{"ZX_TEST_MPV_OPTIONS", "vo=null,ao=null"}};
    options.before_launch = [&](const std::string& address) {
        notifications = std::make_unique<zx::test::FakeNotificationServer>(address);
    };
    auto started = E2eApp::start(options);
    ASSERT_TRUE(started) << started.error();
    E2eApp& app = **started;
    const Phone phone{app.remote_port()};
    const std::string signed_in = sign_in_to_provider(app, provider.server(), provider.username(), provider.password());
    ASSERT_EQ(signed_in, "") << app.log();
    // The recording runs Debian's ffmpeg, as if installed from the program.
    zx::test::write_file(app.data_dir() / "bin" / "ffmpeg-current.json",
                         R"({"version":"debian","exePath":"/usr/bin/ffmpeg"})");

    // Pairing, as the phone's pairing page does it.
    ASSERT_TRUE(app.eval("return await window.__ZEPHYRIX__.invoke('remote_enable', {})")) << app.log();
    auto grant = app.eval("return await window.__ZEPHYRIX__.invoke('remote_generate_pin')");
    ASSERT_TRUE(grant) << grant.error();
    Reply paired = phone(bhttp::verb::post, "/api/pair", "", json{{"pin", (*grant)["pin"]}, {"name", "Pixel"}});
    ASSERT_EQ(paired.status, 200) << paired.body;
    const std::string token = json::parse(paired.body)["token"].get<std::string>();
    EXPECT_EQ(phone(bhttp::verb::post, "/api/control/play_live", "", json{{"stream", {{"stream_id", 1}}}}).status, 401);

    // The live list as the phone's live page gets it; the channels whose id is a number.
    Reply listed = phone(bhttp::verb::get, "/api/catalog/live/streams", token);
    ASSERT_EQ(listed.status, 200) << listed.body;
    std::vector<json> channels;
    for (const auto& item : json::parse(listed.body))
        if (item["stream_id"].is_number_integer()) channels.push_back(item);
    ASSERT_GE(channels.size(), 2u);

    // Favourite: the desktop's Live view is open; the channel of its first card is added.
    ASSERT_TRUE(app.eval("document.querySelector('.nav-btn[data-route=live]').click(); return true"));
    ASSERT_TRUE(app.wait_for("document.querySelectorAll('#channel-grid .card-fav-badge').length > 0", "main", 20s));
    const std::string shown_id =
        app.eval("return document.querySelector('#channel-grid .card-fav-badge').dataset.favId")->get<std::string>();
    json shown;
    for (const auto& item : json::parse(listed.body))
        if (item["stream_id"].is_number_integer() ? std::to_string(item["stream_id"].get<int64_t>()) == shown_id
                                                  : item["stream_id"] == shown_id)
            shown = item;
    ASSERT_FALSE(shown.is_null()) << shown_id;
    EXPECT_EQ(
        phone(bhttp::verb::post, "/api/control/favorite_add", token, json{{"kind", "live"}, {"stream", shown}}).status,
        204);
    const std::string badge =
        "document.querySelector('#channel-grid .card-fav-badge[data-fav-id=\"" + shown_id + "\"]')";
    EXPECT_TRUE(app.wait_for(badge + ".classList.contains('active')", "main", 10s));
    auto favourites = app.eval(
        "return JSON.parse(await window.__ZEPHYRIX__.invoke('storage_get', {key: 'favorites.entries'}) ?? '[]')");
    ASSERT_TRUE(favourites) << favourites.error();
    ASSERT_EQ(favourites->size(), 1u) << favourites->dump();
    EXPECT_EQ((*favourites)[0]["kind"], "live");
    EXPECT_EQ((*favourites)[0]["title"], shown["name"]);
    auto shot = app.screenshot("remote-control-favourite");
    EXPECT_TRUE(shot) << shot.error();

    // Play: the desktop plays the channel from the provider, and says so to the phone.
    const json live = channels[0];
    const int64_t live_id = live["stream_id"].get<int64_t>();
    provider.http().clear_log();
    EXPECT_EQ(phone(bhttp::verb::post, "/api/control/play_live", token, json{{"stream", live}, {"categoryId", nullptr}})
                  .status,
              204);
    const std::string live_path =
        "/live/" + provider.username() + "/" + provider.password() + "/" + std::to_string(live_id) + ".ts";
    EXPECT_TRUE(eventually(
        [&] {
            for (const auto& r : provider.requests())
                if (r.path == live_path) return true;
            return false;
        },
        30s))
        << app.log();
    EXPECT_TRUE(eventually(
        [&] {
            Reply s = phone(bhttp::verb::get, "/api/state", token);
            if (s.status != 200) return false;
            json state = json::parse(s.body);
            return state["active"] == true && state["kind"] == "live";
        },
        30s))
        << app.log();

    // A film, started from its beginning as the phone asked: the desktop plays it in place of the channel.
    Reply films = phone(bhttp::verb::get, "/api/catalog/movies/streams", token);
    ASSERT_EQ(films.status, 200) << films.body;
    json film;
    for (const auto& item : json::parse(films.body))
        if (film.is_null() && item["stream_id"].is_number_integer()) film = item;
    ASSERT_FALSE(film.is_null());
    const std::string film_prefix = "/movie/" + provider.username() + "/" + provider.password() + "/" +
                                    std::to_string(film["stream_id"].get<int64_t>()) + ".";
    EXPECT_EQ(
        phone(bhttp::verb::post, "/api/control/play_movie", token, json{{"stream", film}, {"mode", "restart"}}).status,
        204);
    EXPECT_TRUE(eventually(
        [&] {
            for (const auto& r : provider.requests())
                if (r.path.starts_with(film_prefix)) return true;
            return false;
        },
        30s))
        << app.log();
    EXPECT_TRUE(eventually(
        [&] {
            Reply s = phone(bhttp::verb::get, "/api/state", token);
            return s.status == 200 && json::parse(s.body)["kind"] == "movie";
        },
        30s))
        << app.log();

    // Reminder: kept in the settings store and announced by a notification.
    const int64_t at = now_secs() + 3600;
    const json reminder = {{"channelId", "phone.test"},    {"streamId", live_id}, {"channelName", live["name"]},
                           {"programTitle", "Le journal"}, {"start", at},         {"stop", at + 1800}};
    EXPECT_EQ(phone(bhttp::verb::post, "/api/control/reminder_add", token, reminder).status, 204);
    EXPECT_TRUE(eventually([&] { return !notifications->notices().empty(); }, 15s)) << app.log();
    auto reminders = app.eval(
        "return JSON.parse(await window.__ZEPHYRIX__.invoke('storage_get', {key: 'reminders.entries'}) ?? '[]')");
    ASSERT_TRUE(reminders) << reminders.error();
    ASSERT_EQ(reminders->size(), 1u) << reminders->dump();
    EXPECT_EQ((*reminders)[0]["programTitle"], "Le journal");
    EXPECT_EQ((*reminders)[0]["start"], at);

    // Recording: a programme that begins at once joins the scheduled list, then records.
    const json recorded = channels[1];
    const int64_t begin = now_secs() + 2;
    const json programme = {{"stream", recorded},
                            {"programTitle", "Magazine du téléphone"},
                            {"start", begin},
                            {"stop", begin + 90},
                            {"categoryId", nullptr}};
    EXPECT_EQ(phone(bhttp::verb::post, "/api/control/recording_schedule", token, programme).status, 204);
    ASSERT_TRUE(eventually([&] { return status_of(app, "Magazine du téléphone") != "absent"; }, 15s)) << app.log();
    EXPECT_TRUE(eventually([&] { return status_of(app, "Magazine du téléphone") == "recording"; }, 60s))
        << status_of(app, "Magazine du téléphone") << "\n"
        << app.log();
    // Asked again (a second tap): still one entry, and the phone reads that it is set already.
    const Reply twice = phone(bhttp::verb::post, "/api/control/recording_schedule", token, programme);
    EXPECT_EQ(twice.status, 409);
    EXPECT_EQ(twice.body,
              "Enregistrement non programmé : il est déjà programmé sur l'ordinateur pour cette chaîne à ces heures.");
    auto entries = app.eval("return await window.__ZEPHYRIX__.invoke('recording_schedule_list')");
    ASSERT_TRUE(entries) << entries.error();
    size_t kept = 0;
    for (const auto& e : *entries) kept += e["programTitle"] == "Magazine du téléphone";
    EXPECT_EQ(kept, 1u) << entries->dump();
    EXPECT_EQ(app.quit(0), 0);
}

}  // namespace
