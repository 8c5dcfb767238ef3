/*
 * Gathers the commands of the program's separate areas into one table. The table is passed by
 * reference from one area's register function to the next, so each call adds to what the earlier
 * ones left. A new area needs both its include and its call: with the include alone the code still
 * compiles, but nothing here adds its commands.
 */
#include "main/commands.h"

#include "auth/auth_commands.h"
#include "categories/categories_commands.h"
#include "custom_icons/custom_icons_commands.h"
#include "desktop/desktop_commands.h"
#include "ffmpeg/ffmpeg_commands.h"
#include "guide/guide_commands.h"
#include "guide/guide_match_commands.h"
#include "img_cache/img_cache_commands.h"
#include "main/app_commands.h"
#include "player/player_commands.h"
#include "recordings/recordings_commands.h"
#include "recordings/schedule_commands.h"
#include "remote/remote_commands.h"
#include "shell/shell_commands.h"
#include "storage/storage_commands.h"
#include "sync/sync_commands.h"
#include "updater/updater_commands.h"
#include "watched/watched.h"
#include "window_bounds/window_bounds_commands.h"
#include "xtream/provider_commands.h"

namespace zx {

// Each call fills a new table and returns it by value; nothing is kept here between calls.
CommandTable build_command_table() {
    CommandTable table;
    register_app_commands(table);
    register_desktop_commands(table);
    register_storage_commands(table);
    register_window_bounds_commands(table);
    register_custom_icons_commands(table);
    register_guide_commands(table);
    register_guide_match_commands(table);
    register_updater_commands(table);
    register_img_cache_commands(table);
    register_shell_commands(table);
    register_provider_commands(table);
    register_player_commands(table);
    // No included header is named after the overlay or pip commands; their declarations come in
    // through the other includes.
    register_overlay_commands(table);
    register_pip_commands(table);
    register_categories_commands(table);
    register_recordings_commands(table);
    register_schedule_commands(table);
    register_ffmpeg_commands(table);
    register_remote_commands(table);
    register_auth_commands(table);
    register_watched_commands(table);
    register_sync_commands(table);
    return table;
}

}  // namespace zx
