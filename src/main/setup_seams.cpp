#include "main/setup_seams.h"

#include "auth/deep_link/sign_in_link.h"
#include "auth/session_issue.h"
#include "img_cache/img_cache_commands.h"
#include "player/player.h"
#include "recordings/scheduler.h"
#include "sync/engine/sync_engine.h"
#include "util/runtime.h"

namespace zx {

// Each body stays empty until its subsystem is built; that subsystem's engineer replaces it
// with the one call into the subsystem.

void player_compat_load(App& app) {
    if (app.player) app.player->compat().load();
}
void recording_schedule_load(App& app) {
    if (app.recording_scheduler) app.recording_scheduler->start_load();
}
void recording_scheduler_start(App& app) {
    if (app.recording_scheduler) app.recording_scheduler->start();
}
void image_cache_start_eviction(App& app) { img_cache_request_eviction(img_cache_of(app)); }
void sync_periodic_loop_start(App& app) {
    if (app.sync_engine) app.runtime->spawn(sync_periodic_loop(*app.sync_engine));
}
void auth_deep_link_handler(App& app, const std::vector<std::string>& urls) {
    if (app.auth) (void)auth_deep_link_handle(*app.auth, urls);
}
void auth_restore_session_start(App& app) {
    if (app.auth) app.runtime->spawn(restore_session_at_boot(*app.auth));
}

}  // namespace zx
