#include "shell/capabilities.h"

#include <gtest/gtest.h>

using namespace zx;

TEST(Capabilities, GrantsPerWindow) {
    struct Case {
        std::string window, command;
        bool allowed;
    };
    const Case cases[] = {
        // The program's own commands: all for the main window, the overlay page's own for the
        // overlay, none for any other window.
        {"main", "ping", true},
        {"main", "sources_list", true},
        {"main", "no_such_command", true},
        {"player-overlay", "player_get_state", true},
        {"player-overlay", "player_get_metadata", true},
        {"player-overlay", "player_set_volume", true},
        {"player-overlay", "sources_list", false},
        {"player-overlay", "storage_get", false},
        {"player-overlay", "player_show_overlay", false},
        {"player-overlay", "play_stream", false},
        {"player-overlay", "player_get", false},
        {"player-overlay", "", false},
        {"other", "ping", false},
        // Core default set: both windows.
        {"main", "plugin:event|listen", true},
        {"player-overlay", "plugin:event|emit", true},
        {"player-overlay", "plugin:event|emit_to", true},
        {"player-overlay", "plugin:window|inner_position", true},
        {"player-overlay", "plugin:window|internal_toggle_maximize", true},
        {"main", "plugin:app|version", true},
        {"main", "plugin:tray|set_tooltip", true},
        // Plug-ins: the main window only.
        {"main", "plugin:updater|check", true},
        {"main", "plugin:updater|download_and_install", true},
        {"main", "plugin:process|restart", true},
        {"main", "plugin:notification|notify", true},
        {"main", "plugin:deep-link|get_current", true},
        {"main", "plugin:store|entries", true},
        {"main", "plugin:autostart|is_enabled", true},
        {"player-overlay", "plugin:updater|check", false},
        {"player-overlay", "plugin:process|restart", false},
        {"player-overlay", "plugin:notification|notify", false},
        // Window changes are never granted: they go through the program's commands.
        {"main", "plugin:window|set_focus", false},
        {"main", "plugin:window|set_fullscreen", false},
        {"player-overlay", "plugin:window|set_size", false},
        {"main", "plugin:window|close", false},
        // Unknown operations, malformed names, other windows.
        {"main", "plugin:updater|uninstall", false},
        {"main", "plugin:nothing|here", false},
        {"main", "plugin:event", false},
        {"main", "plugin:", false},
        {"Main", "plugin:event|listen", false},
        {"other", "plugin:event|listen", false},
        {"", "plugin:app|version", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(capability_allows(c.window, c.command), c.allowed) << c.window << " " << c.command;
        auto denial = capability_denial(c.window, c.command);
        if (c.allowed)
            EXPECT_FALSE(denial);
        else
            EXPECT_EQ(denial.value_or(""), "Command " + c.command + " not allowed by ACL");
    }
}
