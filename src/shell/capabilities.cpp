/*
 * Decides whether a page call may go on, given the window's label and the command name, by looking
 * names up in constant space-separated lists. capability_allows holds the decision: a "plugin:"
 * name is split into area and operation and searched for in the area tables, while other names
 * depend on the window and, for the overlay, on its command list. capability_denial turns a
 * refusal into error text. settings_key_denial is a separate check on the arguments of the two
 * settings commands. Nothing here changes at run time, so a result depends on the arguments alone.
 */
#include "shell/capabilities.h"

#include <algorithm>
#include <array>

#include "core/names.h"
#include "util/json.h"

namespace zx {

namespace {

// An operation is granted only within its own area: "is_enabled" stands under menu, window and
// autostart, and the overlay gets the first two but not the third.
struct Area {
    std::string_view name;
    std::string_view operations;  // space-separated
};

// The default sets granted to every window of ours: mostly queries. A page cannot show, hide,
// move, resize or close a window through them; those go through the program's own commands.
constexpr std::array<Area, 9> kCoreAreas = {{
    {"app", "version name shell_version identifier bundle_type register_listener remove_listener"},
    {"event", "listen unlisten emit emit_to"},
    {"image", "new from_bytes from_path rgba size"},
    {"menu",
     "new append prepend insert remove remove_at items get popup create_default set_as_app_menu "
     "set_as_window_menu text set_text is_enabled set_enabled set_accelerator set_as_windows_menu_for_nsapp "
     "set_as_help_menu_for_nsapp is_checked set_checked set_icon"},
    {"path", "resolve_directory resolve normalize join dirname extname basename is_absolute"},
    {"resources", "close"},
    {"tray",
     "new get_by_id remove_by_id set_icon set_menu set_tooltip set_title set_visible set_temp_dir_path "
     "set_icon_as_template set_show_menu_on_left_click"},
    {"webview", "get_all_webviews webview_position webview_size internal_toggle_devtools"},
    {"window",
     "get_all_windows scale_factor inner_position outer_position inner_size outer_size is_fullscreen "
     "is_minimized is_maximized is_focused is_decorated is_resizable is_maximizable is_minimizable "
     "is_closable is_visible is_enabled title current_monitor primary_monitor monitor_from_point "
     "available_monitors cursor_position theme is_always_on_top internal_toggle_maximize"},
}};

// The plug-ins' default sets, granted to the main window only.
constexpr std::array<Area, 6> kPluginAreas = {{
    {"autostart", "enable disable is_enabled"},
    {"deep-link", "get_current"},
    {"notification",
     "is_permission_granted request_permission notify register_action_types register_listener cancel "
     "get_pending remove_active get_active check_permissions show batch list_channels delete_channel "
     "create_channel permission_state"},
    {"process", "exit restart"},
    {"store", "load get_store set get has delete clear reset keys values entries length reload save"},
    {"updater", "check download install download_and_install"},
}};

// The program's commands the overlay page calls: what is playing, the engine's controls, sound
// and tracks, recording, the mini-player (moved and resized from the page, which covers it), the
// failure banner and the stored volume.
constexpr std::string_view kOverlayCommands =
    "player_start_drag player_start_resize player_get_metadata player_get_state player_overlay_cursor_visible "
    "player_overlay_shape "
    "player_set_chrome_visible "
    "toggle_pause player_restart player_seek_relative player_seek_absolute player_set_fullscreen "
    "player_toggle_pip player_rec_start player_rec_stop player_rec_status player_get_volume "
    "player_set_volume storage_set player_get_tracks player_set_audio_track player_set_subtitle_track "
    "player_get_last_failure player_retry_last player_compat_set_hwdec player_compat_set_user_agent storage_get";

// The settings the overlay page reads (its language, theme and clock, as the main window set
// them) and the one it writes (the volume): any other key stays out of its reach.
constexpr std::string_view kOverlayReadKeys = "ui.lang ui.theme ui.clock_12h";
constexpr std::string_view kOverlayWriteKeys = "mpv.volume";

// Compares whole words, so a prefix never matches: in "load get_store set get", "get" passes over
// "get_store" and matches the fourth word. Keep single spaces between words: a leading or doubled
// space would make an empty word, which an empty `op` would equal.
bool listed(std::string_view operations, std::string_view op) {
    size_t i = 0;
    while (i < operations.size()) {
        size_t space = operations.find(' ', i);
        // The last word has no space after it; taking the end of the list instead also lets the
        // step below move `i` past the end and stop the loop.
        if (space == std::string_view::npos) space = operations.size();
        if (operations.substr(i, space - i) == op) return true;
        i = space + 1;
    }
    return false;
}

template <size_t N>
bool granted_in(const std::array<Area, N>& areas, std::string_view area, std::string_view op) {
    // Name and operation must match on the same row; an operation listed under another area does
    // not count.
    return std::any_of(areas.begin(), areas.end(),
                       [&](const Area& a) { return a.name == area && listed(a.operations, op); });
}

}  // namespace

// The views point into the constant list itself, so they stay valid after the call and nothing is
// copied.
std::vector<std::string_view> overlay_commands() {
    std::vector<std::string_view> names;
    size_t i = 0;
    while (i < kOverlayCommands.size()) {
        size_t space = kOverlayCommands.find(' ', i);
        if (space == std::string_view::npos) space = kOverlayCommands.size();
        if (space > i) names.push_back(kOverlayCommands.substr(i, space - i));
        i = space + 1;
    }
    return names;
}

bool is_shell_operation(std::string_view command) { return command.starts_with("plugin:"); }

// For example, "plugin:updater|check" splits into "updater" and "check". No core row has that
// area, so the overlay is refused, while the main window finds it in the plug-in table.
bool capability_allows(std::string_view window, std::string_view command) {
    if (!is_shell_operation(command)) {
        if (window == kMainWindow) return true;
        return window == kOverlayWindow && listed(kOverlayCommands, command);
    }
    // Drops the 7 characters of "plugin:", which the test above has shown to be there.
    std::string_view rest = command.substr(7);
    size_t bar = rest.find('|');
    // Without a bar there is no operation to look up, so the call is refused. Only the first bar
    // splits; a later one stays in `op`, which then matches no listed word.
    if (bar == std::string_view::npos) return false;
    std::string_view area = rest.substr(0, bar);
    std::string_view op = rest.substr(bar + 1);
    const bool main = window == kMainWindow;
    // Has to come before the core tables, which are searched without regard to the window:
    // otherwise a window with any other label would get the core grants.
    if (!main && window != kOverlayWindow) return false;
    if (granted_in(kCoreAreas, area, op)) return true;
    return main && granted_in(kPluginAreas, area, op);
}

std::optional<std::string> capability_denial(std::string_view window, std::string_view command) {
    if (capability_allows(window, command)) return std::nullopt;
    return "Command " + std::string(command) + " not allowed by ACL";
}

// Limits the overlay alone. Having no denial here is not a grant: other windows and other commands
// pass straight through, and capability_allows decides about those. Reading and writing have
// separate lists, so the overlay may store "mpv.volume" but not read it back with storage_get.
std::optional<std::string> settings_key_denial(std::string_view window, std::string_view command, const json& args) {
    if (window != kOverlayWindow) return std::nullopt;
    std::string_view keys;
    if (command == "storage_get")
        keys = kOverlayReadKeys;
    else if (command == "storage_set")
        keys = kOverlayWriteKeys;
    else
        return std::nullopt;
    // Arguments that are not an object are treated like a missing key, which ends in a refusal.
    const auto it = args.is_object() ? args.find("key") : args.end();
    if (it != args.end() && it->is_string() && listed(keys, it->get_ref<const std::string&>())) return std::nullopt;
    // A missing or non-string key is reported as "?".
    const std::string key = it != args.end() && it->is_string() ? it->get<std::string>() : std::string("?");
    return "Key " + key + " of command " + std::string(command) + " not allowed by ACL";
}

}  // namespace zx
