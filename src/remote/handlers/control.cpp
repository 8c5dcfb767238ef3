#include "remote/handlers/control.h"

#include <chrono>
#include <iostream>
#include <optional>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "shell/shell.h"
#include "util/clock.h"

namespace zx {

namespace {

using BT = BodyType;

// One key of an event's payload; a key the phone left out is null, or "" for `empty_when_absent`.
struct PayloadKey {
    std::string_view key;
    bool empty_when_absent = false;
};

// A reason the page gives for a refusal, and what the phone reads for it.
struct Refusal {
    std::string_view reason;
    std::string_view text;
};

// For a request that the phone's user counts on later: the route waits for the page's outcome,
// so that the phone never reads "done" for something the desktop did not do.
struct AwaitedOutcome {
    std::string_view refused;      // the head of every refusal's text
    std::vector<Refusal> reasons;  // the refusals the page names
    std::string_view failed;       // when the desktop's operation failed (its own message stays here)
    std::string_view unanswered;   // when the page did not answer in time
};

struct RelayedRoute {
    std::string_view path;
    std::string_view event;
    std::vector<BodyField> body;
    std::vector<PayloadKey> payload;
    std::optional<AwaitedOutcome> awaited = std::nullopt;
};

// How long a waiting route gives the page, and how often it looks for the answer. The page's
// work is a few local steps; a page that has not answered by then is not listening (still
// starting, or gone).
constexpr std::chrono::milliseconds kPageAnswerWait{10'000};
constexpr std::chrono::milliseconds kPageAnswerPoll{20};

// A start of playback: the phone's user is told whether the desktop plays it, rather than "done"
// for a start that the desktop could not make (no provider at its welcome form, a newer start).
// The page answers as soon as the player has the start, or as soon as it asks its user whether to
// resume (that answer waits for someone at the desktop).
AwaitedOutcome play_outcome() {
    return AwaitedOutcome{"Lecture non lancée",
                          {{"no-provider", "aucun fournisseur connecté sur l'ordinateur."},
                           {"invalid", "élément à lire manquant dans la demande."},
                           {"superseded", "une autre lecture a été lancée entre-temps."},
                           {"not-ready", "l'ordinateur démarre encore, réessaie dans un instant."}},
                          "l'ordinateur n'a pas pu lancer la lecture.",
                          "L'ordinateur n'a pas répondu : la lecture n'a peut-être pas démarré."};
}

const std::vector<RelayedRoute>& relayed_routes() {
    static const std::vector<RelayedRoute> routes = {
        {"/api/control/play_live",
         "remote-play-live",
         {{"stream", BT::Any, true}, {"categoryId", BT::Text}},
         {{"stream"}, {"categoryId"}},
         play_outcome()},
        {"/api/control/play_catchup",
         "remote-play-catchup",
         {{"stream", BT::Any, true},
          {"programStart", BT::Integer, true},
          {"programStop", BT::Integer, true},
          {"categoryId", BT::Text},
          // May be left out, but when given it is a string.
          {"programTitle", BT::Text, false, false}},
         {{"stream"}, {"programStart"}, {"programStop"}, {"programTitle", true}, {"categoryId"}},
         play_outcome()},
        {"/api/control/reminder_add",
         "remote-reminder-add",
         {{"channelId", BT::Text, true},
          {"streamId", BT::Integer, true},
          {"channelName", BT::Text, true},
          {"programTitle", BT::Text, true},
          {"start", BT::Integer, true},
          {"stop", BT::Integer, true}},
         {{"channelId"}, {"streamId"}, {"channelName"}, {"programTitle"}, {"start"}, {"stop"}},
         AwaitedOutcome{"Rappel non programmé",
                        {{"no-notifications", "l'ordinateur n'a pas de service de notifications pour l'afficher."},
                         {"invalid", "chaîne ou heure de début manquante."}},
                        "l'ordinateur n'a pas pu l'enregistrer.",
                        "L'ordinateur n'a pas répondu : le rappel n'est peut-être pas programmé."}},
        {"/api/control/recording_schedule",
         "remote-recording-schedule",
         {{"stream", BT::Any, true},
          {"programTitle", BT::Text, true},
          {"start", BT::Integer, true},
          {"stop", BT::Integer, true},
          {"categoryId", BT::Text}},
         {{"stream"}, {"programTitle"}, {"start"}, {"stop"}, {"categoryId"}},
         AwaitedOutcome{
             "Enregistrement non programmé",
             {{"no-provider", "aucun fournisseur connecté sur l'ordinateur."},
              {"invalid", "chaîne ou horaires manquants."},
              {"already-scheduled", "il est déjà programmé sur l'ordinateur pour cette chaîne à ces heures."},
              {"no-ffmpeg",
               "ffmpeg, qui enregistre les chaînes, n'est pas installé sur l'ordinateur. Installe-le "
               "depuis Réglages › DVR sur l'ordinateur, puis réessaie."}},
             "l'ordinateur n'a pas pu l'ajouter à ses enregistrements programmés.",
             "L'ordinateur n'a pas répondu : l'enregistrement n'est peut-être pas programmé."}},
        {"/api/control/play_movie",
         "remote-play-movie",
         {{"stream", BT::Any, true}, {"mode", BT::Text}},
         {{"stream"}, {"mode"}},
         play_outcome()},
        {"/api/control/play_episode",
         "remote-play-episode",
         {{"stream", BT::Any, true},
          {"mode", BT::Text},
          {"seriesId", BT::Integer},
          {"seasonNumber", BT::Integer},
          {"seriesName", BT::Text}},
         {{"stream"}, {"seriesName"}, {"seasonNumber"}, {"seriesId"}, {"mode"}},
         play_outcome()},
        {"/api/control/favorite_add",
         "remote-favorite-add",
         {{"kind", BT::Text, true}, {"stream", BT::Any}, {"id", BT::Any}},
         {{"kind"}, {"id"}, {"stream"}}},
        // `id` must be there, but may be null.
        {"/api/control/favorite_remove",
         "remote-favorite-remove",
         {{"kind", BT::Text, true}, {"id", BT::Any, true}},
         {{"kind"}, {"id"}}},
    };
    return routes;
}

json relayed_payload(const RelayedRoute& route, const json& record) {
    json payload = json::object();
    for (const PayloadKey& k : route.payload) {
        const std::string key(k.key);
        if (auto it = record.find(key); it != record.end())
            payload[key] = *it;
        else
            payload[key] = k.empty_when_absent ? json("") : json(nullptr);
    }
    return payload;
}

// The phone's answer for the page's outcome: 204 when done; 409 with the reason's text when the
// page refused; 500 when the desktop's operation failed. The phone reads only the route's own
// words: the operation's message is meant for the desktop (its checks, a file's or the system's
// error), so it goes to the program's log.
RemoteResponse outcome_response(const RelayedRoute& route, const PageAnswer& answer) {
    const AwaitedOutcome& awaited = *route.awaited;
    if (answer.ok) return remote_no_content();
    for (const Refusal& r : awaited.reasons)
        if (answer.reason == r.reason)
            return remote_text_response(http::status::conflict,
                                        std::string(awaited.refused) + " : " + std::string(r.text));
    std::cerr << "[remote] " << route.path << " : échec sur l'ordinateur (" << answer.reason << ") " << answer.detail
              << std::endl;
    return remote_text_response(http::status::internal_server_error,
                                std::string(awaited.refused) + " : " + std::string(awaited.failed));
}

// Waits for the page's answer to `id`, on the runtime's clock, up to `kPageAnswerWait`.
Task<std::optional<PageAnswer>> wait_for_page(Clock& clock, PageAnswers& answers, uint64_t id) {
    const auto deadline = clock.now_monotonic() + kPageAnswerWait;
    while (true) {
        if (auto answer = answers.take(id)) co_return answer;
        if (clock.now_monotonic() >= deadline) break;
        co_await clock.sleep(kPageAnswerPoll);
    }
    answers.close(id);
    co_return std::nullopt;
}

}  // namespace

void add_control_routes(Router& router, const RemoteServerState& state) {
    for (const RelayedRoute& route : relayed_routes()) {
        const std::string event(route.event);
        router.add(Route{RouteMethod::Post,
                         std::string(route.path),
                         RouteGuard::Bearer,
                         {},
                         route.body,
                         [state, event, &route](const RouteInput& in) -> Task<RemoteResponse> {
                             // For favourites the answer tells only that the event reached the windows; a
                             // route with an awaited outcome answers what the page did.
                             Shell* shell = state.app->shell;
                             if (!shell)
                                 co_return remote_text_response(http::status::internal_server_error,
                                                                "Fenêtres indisponibles");
                             json payload = relayed_payload(route, in.body);
                             if (!route.awaited) {
                                 if (auto sent = shell->emit(event, payload); !sent)
                                     co_return remote_text_response(http::status::internal_server_error, sent.error());
                                 co_return remote_no_content();
                             }
                             const uint64_t id = state.page_answers->open();
                             payload["requestId"] = id;
                             if (auto sent = shell->emit(event, payload); !sent) {
                                 state.page_answers->close(id);
                                 co_return remote_text_response(http::status::internal_server_error, sent.error());
                             }
                             auto answer = co_await wait_for_page(state.app->runtime->clock(), *state.page_answers, id);
                             if (!answer)
                                 co_return remote_text_response(http::status::gateway_timeout,
                                                                std::string(route.awaited->unanswered));
                             co_return outcome_response(route, *answer);
                         }});
    }
}

}  // namespace zx
