/*
 * Lets a phone read the desktop player's state and drive it. Requests that touch the player go
 * through one helper, which runs a small function on the blocking pool and hands back its answer;
 * actions end as an empty 204, or as a 500 with the player's own message. The channel and
 * return-to-live routes do not touch the player: they emit an event through the shell. Every route
 * here asks for a bearer token.
 */
#include "remote/handlers/transport.h"

#include <cmath>

#include "core/app.h"
#include "remote/handlers/routes.h"
#include "shell/shell.h"
#include "util/runtime.h"

namespace zx {

namespace {

// JSON has no form for NaN or infinity, so the value becomes an explicit null before it is
// written.
json finite_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// An absent text keeps its key with a null value, while an empty text stays an empty text.
json optional_text(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

RemoteResponse player_error(const std::string& message) {
    return remote_text_response(http::status::internal_server_error, message);
}

RemoteResponse done(const Result<void>& r) { return r ? remote_no_content() : player_error(r.error()); }

// Runs `fn` with the player on the blocking pool: every player operation blocks.
template <typename Fn>
Task<RemoteResponse> with_player(RemoteServerState state, Fn fn) {
    // The parameters are taken by value because the coroutine can still be running after the route
    // handler has returned. The job holds a bare pointer, so the player must outlive any job
    // already queued.
    Player* player = state.app->player;
    if (!player) co_return player_error("Lecteur indisponible");
    auto job = [player, fn = std::move(fn)]() -> RemoteResponse { return fn(*player); };
    co_return co_await state.app->runtime->run_blocking(std::move(job));
}

// The coroutine keeps `event` as a bare pointer; the callers pass string literals, which live as
// long as the program.
Task<RemoteResponse> emit_event(RemoteServerState state, const char* event) {
    // The same events as the overlay's own buttons; the main window's live bridge acts on them.
    // Nothing tells whether a channel existed: the answer is 204 in any case.
    if (state.app->shell) (void)state.app->shell->emit(event, nullptr);
    co_return remote_no_content();
}

}  // namespace

json remote_state_json(const PlayerState& s, const std::optional<PlayerMetadata>& m, double volume) {
    json out;
    out["paused"] = s.paused;
    out["position"] = finite_or_null(s.position);
    out["duration"] = finite_or_null(s.duration);
    out["active"] = s.active;
    out["volume"] = finite_or_null(volume);
    out["videoCodec"] = s.video_codec;
    out["videoWidth"] = s.video_width;
    out["videoHeight"] = s.video_height;
    out["kind"] = m ? json(m->kind) : json(nullptr);
    out["title"] = m ? json(m->title) : json(nullptr);
    out["subtitle"] = m ? optional_text(m->subtitle) : json(nullptr);
    out["epgNowTitle"] = m ? optional_text(m->epg_now_title) : json(nullptr);
    out["posterUrl"] = m ? optional_text(m->poster_url ? m->poster_url : m->logo_url) : json(nullptr);
    // Without metadata the texts above become null but these three flags become false, so a reader
    // can treat them as plain booleans.
    out["hasPrev"] = m && m->has_prev;
    out["hasNext"] = m && m->has_next;
    out["hasCatchup"] = m && m->has_catchup;
    out["fullscreen"] = s.fullscreen;
    return out;
}

json remote_capabilities_json() {
    json out;
    out["catchup"] = true;
    out["reminders"] = true;
    out["recordingSchedule"] = true;
    return out;
}

void add_transport_routes(Router& router, const RemoteServerState& state) {
    // The helper borrows the router because it is used only during this call. The handlers it
    // registers outlive the call and therefore copy `state`.
    auto post = [&](std::string path, std::optional<std::vector<BodyField>> body, RouteHandler handler) {
        router.add(
            Route{RouteMethod::Post, std::move(path), RouteGuard::Bearer, {}, std::move(body), std::move(handler)});
    };

    router.add(Route{RouteMethod::Get, "/api/state", RouteGuard::Bearer, {}, std::nullopt, [state](const RouteInput&) {
                         return with_player(state, [](Player& p) {
                             const PlayerState s = p.read_state();
                             auto metadata = p.chrome().metadata();
                             return remote_json_response(remote_state_json(s, metadata, p.volume_read()));
                         });
                     }});
    router.add(Route{
        RouteMethod::Get,
        "/api/capabilities",
        RouteGuard::Bearer,
        {},
        std::nullopt,
        [](const RouteInput&) -> Task<RemoteResponse> { co_return remote_json_response(remote_capabilities_json()); }});

    post("/api/control/play_pause", std::nullopt,
         [state](const RouteInput&) { return with_player(state, [](Player& p) { return done(p.pause_toggle()); }); });
    post("/api/control/toggle_fullscreen", std::vector<BodyField>{{"enable", BodyType::Boolean, false}},
         [state](const RouteInput& in) {
             // Three cases are kept apart: true, false, and absent, which means toggle. The body
             // reader drops a null for this field, so {"enable": null} toggles too, and a key that
             // is present always holds a boolean.
             std::optional<bool> enable;
             if (in.body.contains("enable")) enable = in.body["enable"].get<bool>();
             return with_player(state, [enable](Player& p) -> RemoteResponse {
                 bool target;
                 if (enable) {
                     // An explicit value is applied without reading the player's state, so the
                     // "not active" refusal below concerns only the toggle.
                     target = *enable;
                 } else {
                     // Read, then write its opposite: a change the desktop makes in between is
                     // overwritten, as with the overlay's own button.
                     const PlayerState s = p.read_state();
                     if (!s.active) return player_error("Lecteur non actif");
                     target = !s.fullscreen;
                 }
                 if (auto r = p.apply_fullscreen(target); !r) return player_error(r.error());
                 // Reached only when the change succeeded, and in both directions: the window is
                 // raised on leaving full screen as well as on entering it.
                 if (p.video_window().exists()) p.video_window().bring_to_front();
                 return remote_no_content();
             });
         });
    post("/api/control/seek", std::vector<BodyField>{{"delta", BodyType::Number, true}}, [state](const RouteInput& in) {
        // The value is read before the job is made, so the job does not depend on the lifetime of
        // `in`. Using [] on a const object needs the key to exist, which the required flag in the
        // declaration ensures. An integer such as 10 is accepted and becomes 10.0.
        const double delta = in.body["delta"].get<double>();
        return with_player(state, [delta](Player& p) { return done(p.seek_by(delta)); });
    });
    post("/api/control/volume", std::vector<BodyField>{{"value", BodyType::Number, true}},
         [state](const RouteInput& in) {
             const double value = in.body["value"].get<double>();
             return with_player(state, [value](Player& p) { return done(p.volume_apply(value)); });
         });
    post("/api/control/close", std::nullopt,
         [state](const RouteInput&) { return with_player(state, [](Player& p) { return done(p.close()); }); });
    post("/api/control/channel_prev", std::nullopt,
         [state](const RouteInput&) { return emit_event(state, "overlay-live-prev"); });
    post("/api/control/channel_next", std::nullopt,
         [state](const RouteInput&) { return emit_event(state, "overlay-live-next"); });
    post("/api/control/return_live", std::nullopt,
         [state](const RouteInput&) { return emit_event(state, "overlay-live-return"); });
}

}  // namespace zx
