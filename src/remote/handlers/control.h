#pragma once
// What a paired phone asks the desktop pages to do: play a channel, a catch-up programme, a film
// or an episode, add a reminder, schedule a recording, add or remove a favourite. The pages hold
// what these need (the provider login, the player page, reminders, favourites), so each route
// only checks the body's types, hands it on to every window as one "remote-" event and answers
// 204 at once; the main window's remote bridge does the work. Nothing comes back to the phone.

#include "remote/router.h"

namespace zx {

// The eight POST /api/control/ routes that relay to the pages.
void add_control_routes(Router& router, const RemoteServerState& state);

}  // namespace zx
