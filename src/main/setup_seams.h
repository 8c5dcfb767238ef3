#pragma once
// What setup starts of the subsystems that are assembled later. Each function is the single
// point where its subsystem joins the start of the program; until that subsystem exists the
// body does nothing.

#include <string>
#include <vector>

#include "core/app.h"

namespace zx {

// Player: reads "compat.json" into the compatibility state (defaults when it cannot).
void player_compat_load(App& app);
// Recording: reads "scheduled_recordings.json" into the schedule store, dropping the finished
// entries that ended more than a week ago.
void recording_schedule_load(App& app);
// Recording: the scheduler loop (a tick at once, then every 30 seconds).
void recording_scheduler_start(App& app);
// Image cache: one eviction pass.
void image_cache_start_eviction(App& app);
// Synchronisation: the periodic loop, started at most once per process.
void sync_periodic_loop_start(App& app);
// Account: the links opened with the program ("zephyrix://auth/...").
void auth_deep_link_handler(App& app, const std::vector<std::string>& urls);
// Account: the restore of the login session.
void auth_restore_session_start(App& app);

}  // namespace zx
