#pragma once
// What a paired phone asks the desktop pages to do: play a channel, a catch-up programme, a film
// or an episode, add a reminder, schedule a recording, add or remove a favourite. The pages hold
// what these need (the provider login, the player page, reminders, favourites), so each route
// checks the body's types and hands it on to every window as one "remote-" event; the main
// window's remote bridge does the work. A favourite is answered 204 at once. A start of playback,
// a reminder or a scheduled recording is something the user counts on, so its route waits for the
// page's outcome ("remote_answer") and answers it: 204 when done, else the reason in French.

#include "remote/router.h"

namespace zx {

// The eight POST /api/control/ routes that relay to the pages.
void add_control_routes(Router& router, const RemoteServerState& state);

}  // namespace zx
