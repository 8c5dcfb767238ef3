// The requests a phone relays to the desktop pages, through the program's route table (no
// sockets): each body is checked against its record's types, and what passes reaches every
// window as one event whose payload keeps the pages' key order; a start, a reminder or a
// recording is answered with the page's outcome.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "remote/handlers/routes.h"
#include "remote/remote_support.h"
#include "shell/null_shell.h"
#include "support/app_fixture.h"

namespace zx {
namespace {

using test::authorized;
using V = http::verb;

// Sends control requests straight into the router as one paired phone and checks both the HTTP
// answer and what the shell was told to emit. The constructor wires the application, the recording
// shell, the server state and the router together. A test then posts a body, directly or through
// post_answered, which also plays the desktop page, and reads the emissions back. The list of
// emissions is shared with the code that runs the request, so it is read under the shell's lock,
// and table tests empty it after each row.
class ControlRoutesTest : public ::testing::Test {
protected:
    ControlRoutesTest() {
        fx.app.shell = &shell;
        auto clients = std::make_shared<ClientsStore>();
        // The bearer token decides who gets through: a request carrying kOtherToken, which is not
        // in this list, is answered 401.
        clients->file.clients.push_back(test::paired_client("c_1", test::kGoodToken));
        state = RemoteServerState{&fx.app, std::make_shared<PinStore>(), clients, 7710};
        // Built after the state is filled, so that the page_answers the tests reach through
        // `state` is the one the routes wait on.
        router = std::make_unique<Router>(remote_router(state, {}));
    }
    // The shell is declared after fx and so destroyed before it; clearing the pointer first keeps
    // the application from pointing at a dead shell during its own teardown.
    ~ControlRoutesTest() override { fx.app.shell = nullptr; }

    // Blocks until the route has its response. A route that waits for the page would not return
    // from here by itself, so direct calls suit requests that end earlier: refused ones and those
    // whose emission fails.
    RemoteResponse post(const std::string& route, const std::string& body, std::string type = "application/json") {
        auto req = authorized(V::post, "/api/control/" + route, {{http::field::content_type, type}}, body);
        return test::run_task_on(fx.runtime->executor(), router->handle(req, "127.0.0.1"));
    }
    // Takes the list and leaves an empty one in a single locked step, so no emission is lost or
    // seen twice between two calls.
    std::vector<NullShell::Emitted> take_emitted() {
        std::lock_guard lock(shell.lock);
        return std::exchange(shell.emitted, {});
    }
    // Peeks without removing, so take_emitted still finds the event afterwards. The payload is
    // copied out under the lock, and an empty result means nothing has been emitted yet.
    std::optional<json> last_payload() {
        std::lock_guard lock(shell.lock);
        if (shell.emitted.empty()) return std::nullopt;
        return shell.emitted.back().payload;
    }
    // A request whose route waits for the page: once its event is out, the page gives `answer`
    // (none: the page never answers) and the route's clock moves on until the phone has its answer.
    RemoteResponse post_answered(const std::string& route, const std::string& body, std::optional<PageAnswer> answer) {
        // The post blocks, so it runs on its own thread and leaves this one free to act as the
        // page and move the clock. Capturing by reference holds because the future is waited for
        // before this function returns.
        auto pending = std::async(std::launch::async, [&] { return post(route, body); });
        // With no answer to give, this starts true: the loop then skips the page's part and just
        // advances the clock until the route gives up.
        bool answered = !answer;
        // A refused body ends the request without an event, and this wait is then what ends the
        // loop.
        while (pending.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
            auto payload = last_payload();
            // The clock stays still until the event is out, so simulated time is not spent before
            // the page could have answered.
            if (!payload) continue;
            // Favourites carry no requestId and finish by themselves. For the others, `answered`
            // keeps the page from answering the same request twice.
            if (!answered && payload->contains("requestId")) {
                answered = state.page_answers->give((*payload)["requestId"].get<uint64_t>(), *answer);
                EXPECT_TRUE(answered);
            }
            // Simulated time runs far ahead of real time: ten seconds on the route's clock take 20
            // turns, about 100 ms of waiting here.
            fx.clock->advance(std::chrono::milliseconds(500));
        }
        return pending.get();
    }

    // Declared first and so destroyed last: the state holds a pointer to fx.app, and the router
    // built on that state goes before both.
    test::AppFixture fx;
    NullShell shell;
    RemoteServerState state;
    std::unique_ptr<Router> router;
};

// One row of the body table. Refused rows leave event and payload null, and the test moves on
// before reading them.
struct Case {
    const char* route;
    const char* body;
    // 400 is for text that is not complete JSON, 422 for JSON that does not fit the record, 204
    // for a relayed request.
    int status;
    const char* event = nullptr;    // expected with 204
    const char* payload = nullptr;  // compact text, keys in their order
};

TEST_F(ControlRoutesTest, BodiesAreCheckedAndRelayedInOrder) {
    // The keys come in exactly the reverse of the expected payload, which shows that the order is
    // the record's and not the body's.
    const char* kReminder =
        R"({"stop":200,"start":100,"programTitle":"JT","channelName":"Arte","streamId":7,"channelId":"arte.fr"})";
    // Absent optional fields are filled in: categoryId becomes null and programTitle of a catch-up
    // becomes "", yet an explicit null title is refused. Times must be written as 64-bit integers:
    // 9223372036854775807 passes, one more is refused, and so are 1.5 and 1e3. Types are checked,
    // not sense: a recording from 300 to 100 is relayed. favorite_add may omit id, while
    // favorite_remove needs the key, even if null.
    const Case cases[] = {
        {"play_live", R"({"stream":{"stream_id":5}})", 204, "remote-play-live",
         R"({"stream":{"stream_id":5},"categoryId":null})"},
        {"play_live", R"({"categoryId":"3","stream":{"z":1,"a":[1.5,null]}})", 204, "remote-play-live",
         R"({"stream":{"z":1,"a":[1.5,null]},"categoryId":"3"})"},
        {"play_live", R"({"categoryId":"3"})", 422},
        {"play_live", R"({"stream":5,"categoryId":3})", 422},
        {"play_live", R"({"stream":null})", 204, "remote-play-live", R"({"stream":null,"categoryId":null})"},
        {"play_live", R"({"stream":1,"stream":2})", 422},
        {"play_live", R"([1])", 422},
        {"play_live", R"({"stream":)", 400},
        {"play_catchup", R"({"stream":{"stream_id":5},"programStart":10,"programStop":20})", 204, "remote-play-catchup",
         R"({"stream":{"stream_id":5},"programStart":10,"programStop":20,"programTitle":"","categoryId":null})"},
        {"play_catchup", R"({"stream":{},"programStart":1.5,"programStop":20})", 422},
        {"play_catchup", R"({"stream":{},"programStart":1e3,"programStop":20})", 422},
        {"play_catchup", R"({"stream":{},"programStart":10,"programStop":"20"})", 422},
        {"play_catchup", R"({"stream":{},"programStart":10,"programStop":20,"programTitle":null})", 422},
        {"play_catchup", R"({"stream":{},"programStart":-9223372036854775808,"programStop":9223372036854775807})", 204,
         "remote-play-catchup",
         R"({"stream":{},"programStart":-9223372036854775808,"programStop":9223372036854775807,"programTitle":"","categoryId":null})"},
        {"play_catchup", R"({"stream":{},"programStart":10,"programStop":9223372036854775808})", 422},
        {"reminder_add", kReminder, 204, "remote-reminder-add",
         R"({"channelId":"arte.fr","streamId":7,"channelName":"Arte","programTitle":"JT","start":100,"stop":200})"},
        {"reminder_add",
         R"({"channelId":"a","streamId":"7","channelName":"Arte","programTitle":"JT","start":100,"stop":200})", 422},
        {"recording_schedule", R"({"stream":{"stream_id":5},"start":300,"stop":100,"categoryId":"2"})", 422},
        {"recording_schedule",
         R"({"stream":{"stream_id":5},"programTitle":"F","start":300,"stop":100,"categoryId":"2"})", 204,
         "remote-recording-schedule",
         R"({"stream":{"stream_id":5},"programTitle":"F","start":300,"stop":100,"categoryId":"2"})"},
        {"play_movie", R"({"stream":{"stream_id":8},"mode":"resume"})", 204, "remote-play-movie",
         R"({"stream":{"stream_id":8},"mode":"resume"})"},
        {"play_episode", R"({"stream":{"id":"41"},"seriesId":"9"})", 422},
        {"play_episode", R"({"stream":{"id":"41"},"seasonNumber":"1"})", 422},
        {"play_episode", R"({"mode":null,"seriesName":"S","seasonNumber":0,"seriesId":9,"stream":{"id":"41"}})", 204,
         "remote-play-episode", R"({"stream":{"id":"41"},"seriesName":"S","seasonNumber":0,"seriesId":9,"mode":null})"},
        {"play_episode", R"({"stream":{"id":"41"},"seriesId":null})", 204, "remote-play-episode",
         R"({"stream":{"id":"41"},"seriesName":null,"seasonNumber":null,"seriesId":null,"mode":null})"},
        {"favorite_add", R"({"kind":"movie"})", 204, "remote-favorite-add",
         R"({"kind":"movie","id":null,"stream":null})"},
        {"favorite_add", R"({"stream":{"name":"<b>x</b>"},"id":"12","kind":"live"})", 204, "remote-favorite-add",
         R"({"kind":"live","id":"12","stream":{"name":"<b>x</b>"}})"},
        {"favorite_add", R"({"id":3})", 422},
        {"favorite_remove", R"({"kind":"movie"})", 422},
        {"favorite_remove", R"({"kind":"movie","id":null})", 204, "remote-favorite-remove",
         R"({"kind":"movie","id":null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.route) + " " + c.body);
        // Every row offers a successful page answer; it goes unused where the body is refused or
        // the route does not wait.
        RemoteResponse res = post_answered(c.route, c.body, PageAnswer{true});
        EXPECT_EQ(res.result_int(), c.status) << res.body();
        // Drained on refused rows too. A leftover event would make post_answered read the previous
        // row's requestId and answer a request that is already over.
        auto emitted = take_emitted();
        if (c.status != 204) {
            EXPECT_TRUE(emitted.empty());
            continue;
        }
        EXPECT_EQ(res.body(), "");
        // An assertion rather than an expectation, because emitted[0] is read next; a failure here
        // ends the whole table.
        ASSERT_EQ(emitted.size(), 1u);
        EXPECT_EQ(emitted[0].target, "") << "every window";
        EXPECT_EQ(emitted[0].event, c.event);
        // A request that waits for the page's outcome names itself last.
        json payload = emitted[0].payload;
        // rfind from position 0 is a prefix test: "favorite_add" gives 0, so it is not awaited,
        // while "play_live" gives npos and is.
        const bool awaited = std::string(c.route).rfind("favorite_", 0) != 0;
        EXPECT_EQ(payload.contains("requestId"), awaited);
        if (awaited) {
            EXPECT_TRUE(payload["requestId"].is_number_unsigned());
            // The number cannot be known in advance, so its type is checked and the key removed
            // before comparing with fixed text.
            payload.erase("requestId");
        }
        // Comparing text instead of values makes the key order count, inside the relayed stream as
        // well: "z" stays before "a".
        EXPECT_EQ(payload.dump(), c.payload);
    }
}

// A start, a reminder or a scheduled recording is answered with what the desktop did, never "done"
// for something it did not do.
TEST_F(ControlRoutesTest, StartsRemindersAndRecordingsAnswerThePagesOutcome) {
    const std::string reminder =
        R"({"channelId":"tf1.fr","streamId":7,"channelName":"TF1","programTitle":"Météo","start":100,"stop":200})";
    const std::string recording = R"({"stream":{"stream_id":5},"programTitle":"F","start":100,"stop":200})";
    const std::string channel = R"({"stream":{"stream_id":5},"categoryId":"2"})";
    const std::string catchup = R"({"stream":{"stream_id":5},"programStart":100,"programStop":200})";
    const std::string film = R"({"stream":{"stream_id":8},"mode":null})";
    const std::string episode = R"({"stream":{"id":"41"},"seriesId":9})";
    // One page outcome and the answer the phone must get for it. The body is held by reference, so
    // the strings above have to outlive the table.
    struct Outcome {
        const char* name;
        const std::string& body;
        const char* route;
        // Empty stands for a page that stays silent, which ends in 504 once the route's clock has
        // run far enough.
        std::optional<PageAnswer> answer;
        int status;
        const char* text;
    };
    // The reason picks the status: a known obstacle such as "no-provider" gives 409, while
    // "failed" and an unknown reason such as "later" both give 500. The route picks the wording:
    // "invalid" reads differently for a reminder and for a start.
    const Outcome cases[] = {
        {"reminder set", reminder, "reminder_add", PageAnswer{true}, 204, ""},
        {"no notification service", reminder, "reminder_add", PageAnswer{false, "no-notifications"}, 409,
         "Rappel non programmé : l'ordinateur n'a pas de service de notifications pour l'afficher."},
        {"reminder the page finds invalid", reminder, "reminder_add", PageAnswer{false, "invalid"}, 409,
         "Rappel non programmé : chaîne ou heure de début manquante."},
        {"reminder failing on the desktop", reminder, "reminder_add",
         PageAnswer{false, "failed", "Écriture tmp : No space left on device"}, 500,
         "Rappel non programmé : l'ordinateur n'a pas pu l'enregistrer."},
        {"page that never answers", reminder, "reminder_add", std::nullopt, 504,
         "L'ordinateur n'a pas répondu : le rappel n'est peut-être pas programmé."},
        {"recording scheduled", recording, "recording_schedule", PageAnswer{true}, 204, ""},
        {"no provider on the desktop", recording, "recording_schedule", PageAnswer{false, "no-provider"}, 409,
         "Enregistrement non programmé : aucun fournisseur connecté sur l'ordinateur."},
        {"no ffmpeg to record with", recording, "recording_schedule", PageAnswer{false, "no-ffmpeg"}, 409,
         "Enregistrement non programmé : ffmpeg, qui enregistre les chaînes, n'est pas installé sur l'ordinateur. "
         "Installe-le depuis Réglages › DVR sur l'ordinateur, puis réessaie."},
        // A second tap, or a programme the desktop already records: said so, never taken for done.
        {"recording already scheduled", recording, "recording_schedule", PageAnswer{false, "already-scheduled"}, 409,
         "Enregistrement non programmé : il est déjà programmé sur l'ordinateur pour cette chaîne à ces heures."},
        // The schedule's own message is the desktop's: the phone reads the route's words.
        {"recording refused by the schedule", recording, "recording_schedule",
         PageAnswer{false, "failed", "end_secs <= start_secs"}, 500,
         "Enregistrement non programmé : l'ordinateur n'a pas pu l'ajouter à ses enregistrements programmés."},
        {"recording whose reason the route does not know", recording, "recording_schedule",
         PageAnswer{false, "later", "invalid type: string, expected i64"}, 500,
         "Enregistrement non programmé : l'ordinateur n'a pas pu l'ajouter à ses enregistrements programmés."},
        {"recording unanswered", recording, "recording_schedule", std::nullopt, 504,
         "L'ordinateur n'a pas répondu : l'enregistrement n'est peut-être pas programmé."},
        {"channel played", channel, "play_live", PageAnswer{true}, 204, ""},
        // The desktop at its welcome form or its offline page: no login to build an address with.
        {"channel with no provider on the desktop", channel, "play_live", PageAnswer{false, "no-provider"}, 409,
         "Lecture non lancée : aucun fournisseur connecté sur l'ordinateur."},
        {"catch-up the page finds invalid", catchup, "play_catchup", PageAnswer{false, "invalid"}, 409,
         "Lecture non lancée : élément à lire manquant dans la demande."},
        {"film replaced by a newer start", film, "play_movie", PageAnswer{false, "superseded"}, 409,
         "Lecture non lancée : une autre lecture a été lancée entre-temps."},
        {"film before the page is ready", film, "play_movie", PageAnswer{false, "not-ready"}, 409,
         "Lecture non lancée : l'ordinateur démarre encore, réessaie dans un instant."},
        // The engine's own message is the desktop's: the phone reads the route's words.
        {"episode the engine refused", episode, "play_episode",
         PageAnswer{false, "failed",
                    "Adresse de lecture refusée : seuls les flux http(s) et les enregistrements sont lus"},
         500, "Lecture non lancée : l'ordinateur n'a pas pu lancer la lecture."},
        {"start unanswered", channel, "play_live", std::nullopt, 504,
         "L'ordinateur n'a pas répondu : la lecture n'a peut-être pas démarré."},
    };
    for (const Outcome& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteResponse res = post_answered(c.route, c.body, c.answer);
        EXPECT_EQ(res.result_int(), c.status);
        EXPECT_EQ(res.body(), c.text);
        auto emitted = take_emitted();
        // One event is expected whatever the outcome, since it has to leave before the page can
        // refuse or stay silent.
        ASSERT_EQ(emitted.size(), 1u);
        // Once answered or given up, the request takes no other answer.
        const uint64_t id = emitted[0].payload["requestId"].get<uint64_t>();
        EXPECT_FALSE(state.page_answers->give(id, PageAnswer{true}));
    }
}

// All three requests end before any wait for the page, so post can be called without anyone
// answering.
TEST_F(ControlRoutesTest, RefusalsBeforeAnyEmission) {
    // The body is one that play_live accepts, so the content type alone causes the refusal.
    RemoteResponse plain = post("play_live", R"({"stream":{"stream_id":5}})", "text/plain");
    EXPECT_EQ(plain.result_int(), 415);
    EXPECT_EQ(plain.body(), "Expected request with `Content-Type: application/json`");

    RemoteResponse missing = post("favorite_remove", R"({"kind":"movie"})");
    EXPECT_EQ(missing.body(), "Failed to deserialize the JSON body into the target type: missing field `id`");

    // Built without authorized(), so that the header can carry another token.
    auto stranger = test::request(V::post, "/api/control/play_live", {{http::field::content_type, "application/json"}},
                                  R"({"stream":{"stream_id":5}})");
    stranger.set(http::field::authorization, "Bearer " + test::kOtherToken);
    RemoteResponse refused = test::run_task_on(fx.runtime->executor(), router->handle(stranger, "127.0.0.1"));
    EXPECT_EQ(refused.result_int(), 401);
    // Nothing was drained in between, so this one check covers the three requests above.
    EXPECT_TRUE(take_emitted().empty());
}

// A failed emission has to end the request at once. Nobody answers or moves the clock here, so a
// route that went on waiting for the page would hang this test.
TEST_F(ControlRoutesTest, EmissionFailureAnswers500WithItsText) {
    shell.emit_failure = "fenêtres fermées";
    // One route that does not wait for the page and one that does, both with bodies that pass the
    // type check; the empty names in the reminder are accepted.
    for (const auto& [route, body] :
         {std::pair{"favorite_add", R"({"kind":"movie","id":3})"},
          std::pair{"reminder_add",
                    R"({"channelId":"a","streamId":7,"channelName":"","programTitle":"","start":1,"stop":2})"}}) {
        SCOPED_TRACE(route);
        RemoteResponse res = post(route, body);
        EXPECT_EQ(res.result_int(), 500);
        EXPECT_EQ(res.body(), "fenêtres fermées");
        EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8");
    }
}

}  // namespace
}  // namespace zx
