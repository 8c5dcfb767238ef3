#include "remote/handlers/control.h"

#include <string_view>
#include <vector>

#include "core/app.h"
#include "shell/shell.h"

namespace zx {

namespace {

using BT = BodyType;

// One key of an event's payload; a key the phone left out is null, or "" for `empty_when_absent`.
struct PayloadKey {
    std::string_view key;
    bool empty_when_absent = false;
};

struct RelayedRoute {
    std::string_view path;
    std::string_view event;
    std::vector<BodyField> body;
    std::vector<PayloadKey> payload;
};

const std::vector<RelayedRoute>& relayed_routes() {
    static const std::vector<RelayedRoute> routes = {
        {"/api/control/play_live",
         "remote-play-live",
         {{"stream", BT::Any, true}, {"categoryId", BT::Text}},
         {{"stream"}, {"categoryId"}}},
        {"/api/control/play_catchup",
         "remote-play-catchup",
         {{"stream", BT::Any, true},
          {"programStart", BT::Integer, true},
          {"programStop", BT::Integer, true},
          {"categoryId", BT::Text},
          // May be left out, but when given it is a string.
          {"programTitle", BT::Text, false, false}},
         {{"stream"}, {"programStart"}, {"programStop"}, {"programTitle", true}, {"categoryId"}}},
        {"/api/control/reminder_add",
         "remote-reminder-add",
         {{"channelId", BT::Text, true},
          {"streamId", BT::Integer, true},
          {"channelName", BT::Text, true},
          {"programTitle", BT::Text, true},
          {"start", BT::Integer, true},
          {"stop", BT::Integer, true}},
         {{"channelId"}, {"streamId"}, {"channelName"}, {"programTitle"}, {"start"}, {"stop"}}},
        {"/api/control/recording_schedule",
         "remote-recording-schedule",
         {{"stream", BT::Any, true},
          {"programTitle", BT::Text, true},
          {"start", BT::Integer, true},
          {"stop", BT::Integer, true},
          {"categoryId", BT::Text}},
         {{"stream"}, {"programTitle"}, {"start"}, {"stop"}, {"categoryId"}}},
        {"/api/control/play_movie",
         "remote-play-movie",
         {{"stream", BT::Any, true}, {"mode", BT::Text}},
         {{"stream"}, {"mode"}}},
        {"/api/control/play_episode",
         "remote-play-episode",
         {{"stream", BT::Any, true},
          {"mode", BT::Text},
          {"seriesId", BT::Integer},
          {"seasonNumber", BT::Integer},
          {"seriesName", BT::Text}},
         {{"stream"}, {"seriesName"}, {"seasonNumber"}, {"seriesId"}, {"mode"}}},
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
                             // The answer tells only that the event reached the windows, not that a page acted.
                             Shell* shell = state.app->shell;
                             if (!shell)
                                 co_return remote_text_response(http::status::internal_server_error,
                                                                "Fenêtres indisponibles");
                             if (auto sent = shell->emit(event, relayed_payload(route, in.body)); !sent)
                                 co_return remote_text_response(http::status::internal_server_error, sent.error());
                             co_return remote_no_content();
                         }});
    }
}

}  // namespace zx
