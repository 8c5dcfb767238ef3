/*
 * Puts tables of window, command and expected answer to capability_allows, capability_denial and
 * settings_key_denial to pin down what the main window, the overlay and other windows may call.
 * The last test ties the overlay's allowance to the web page itself: overlay_page_sources gathers
 * the page and the modules it reaches, regular expressions pick command names out of their text,
 * and the result is compared with overlay_commands in both directions. A change to that list or to
 * the page therefore has to keep the two in step.
 */
#include "shell/capabilities.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "support/temp_dir.h"

using namespace zx;

// Each row goes through both capability_allows and capability_denial, so the yes-or-no answer and
// the refusal text cannot drift apart.
TEST(Capabilities, GrantsPerWindow) {
    struct Case {
        std::string window, command;
        bool allowed;
    };
    // Names have to match whole and in case: "player_get" is refused to the overlay although it
    // begins like "player_get_state", and "Main" is not "main". The grant does not look up whether
    // a command exists, so the main window is allowed "no_such_command"; a "plugin:" name, in
    // contrast, must be a listed operation even there.
    const Case cases[] = {
        // The program's own commands: all for the main window, the overlay page's own for the
        // overlay, none for any other window.
        {"main", "ping", true},
        {"main", "sources_list", true},
        {"main", "no_such_command", true},
        {"player-overlay", "player_get_state", true},
        {"player-overlay", "player_get_metadata", true},
        {"player-overlay", "player_set_volume", true},
        {"player-overlay", "player_toggle_pip", true},
        {"player-overlay", "player_start_drag", true},
        {"player-overlay", "player_pin_to_rect", false},
        {"player-overlay", "sources_list", false},
        {"player-overlay", "storage_get", true},
        {"player-overlay", "storage_delete", false},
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
        // An allowed command has no denial at all. For a refused one, value_or turns a missing
        // denial into an empty string, which fails the comparison with the message instead of
        // reading an empty optional.
        auto denial = capability_denial(c.window, c.command);
        if (c.allowed)
            EXPECT_FALSE(denial);
        else
            EXPECT_EQ(denial.value_or(""), "Command " + c.command + " not allowed by ACL");
    }
}

// The second check, after the grant by name: storage_get and storage_set are open to the overlay,
// but only for certain keys. Reading and writing have separate lists: mpv.volume may be written
// but not read, ui.theme read but not written.
TEST(Capabilities, OverlaySettingsKeys) {
    struct Case {
        std::string window, command;
        json args;
        const char* denial;  // empty: allowed
    };
    // A key that is absent or not a string is refused and shown as "?". Commands outside the
    // settings are not examined, so player_get_state passes with any "key", and the main window is
    // not limited by key.
    const Case cases[] = {
        {"player-overlay", "storage_get", {{"key", "ui.lang"}}, ""},
        {"player-overlay", "storage_get", {{"key", "ui.theme"}}, ""},
        {"player-overlay", "storage_get", {{"key", "ui.clock_12h"}}, ""},
        {"player-overlay", "storage_set", {{"key", "mpv.volume"}, {"value", "80"}}, ""},
        {"player-overlay",
         "storage_get",
         {{"key", "favorites.entries"}},
         "Key favorites.entries of command storage_get not allowed by ACL"},
        {"player-overlay",
         "storage_get",
         {{"key", "mpv.volume"}},
         "Key mpv.volume of command storage_get not allowed by ACL"},
        {"player-overlay",
         "storage_set",
         {{"key", "ui.theme"}, {"value", "crimson"}},
         "Key ui.theme of command storage_set not allowed by ACL"},
        {"player-overlay", "storage_get", {{"key", 3}}, "Key ? of command storage_get not allowed by ACL"},
        {"player-overlay", "storage_get", json::object(), "Key ? of command storage_get not allowed by ACL"},
        {"player-overlay", "player_get_state", {{"key", "anything"}}, ""},
        {"main", "storage_get", {{"key", "favorites.entries"}}, ""},
        {"main", "storage_set", {{"key", "ui.theme"}, {"value", "crimson"}}, ""},
    };
    // An absent denial becomes the empty string that marks an allowed row, so one comparison
    // covers both outcomes.
    for (const auto& c : cases)
        EXPECT_EQ(settings_key_denial(c.window, c.command, c.args).value_or(""), c.denial)
            << c.command << " " << c.args;
}

namespace {

// The text of the overlay page and of every module it loads, found by following its module
// script and each module's imports (static and dynamic) from the page itself.
std::vector<std::string> overlay_page_sources() {
    namespace fs = std::filesystem;
    // ZX_WEB_DIR is a macro the build must define as the folder that holds overlay.html.
    const fs::path page = fs::path(ZX_WEB_DIR) / "overlay.html";
    std::vector<std::string> texts{zx::test::read_file(page)};
    const std::regex script(R"re(<script[^>]*\bsrc\s*=\s*["']([^"']+)["'])re");
    // Matches the forms that load a module: import "./a.js", import { x } from "./a.js", export {
    // x } from "../b.js" and import("./c.js"). Group 1 is the path, and only paths that begin with
    // ./ or ../ are followed. The excluded quotes, brackets and semicolon keep a match from
    // running on into a later statement.
    const std::regex import(R"re(\b(?:import|export)\s*(?:[^"'();]*?\bfrom\s*)?\(?\s*["'](\.{1,2}/[^"']+)["'])re");
    std::vector<fs::path> pending;
    for (std::sregex_iterator it(texts[0].begin(), texts[0].end(), script), end; it != end; ++it)
        pending.push_back(page.parent_path() / (*it)[1].str());
    std::set<fs::path> seen;
    while (!pending.empty()) {
        // Resolving ".." gives a module one name however it was reached. The seen set relies on
        // this to read it once and to end the walk when modules import each other.
        const fs::path file = fs::weakly_canonical(pending.back());
        pending.pop_back();
        if (!seen.insert(file).second) continue;
        texts.push_back(zx::test::read_file(file));
        // The reference stays valid because nothing is appended to texts until the next round; the
        // regex iterators below point into this string.
        const std::string& text = texts.back();
        for (std::sregex_iterator it(text.begin(), text.end(), import), end; it != end; ++it)
            pending.push_back(file.parent_path() / (*it)[1].str());
    }
    return texts;
}

}  // namespace

// The overlay's allowance is the commands its own page names: a command added to the list that
// the page never calls (the saved logins, the sources) fails here, and so does a call the page
// makes that the list refuses.
TEST(Capabilities, OverlayCommandsAreThoseItsPageCalls) {
    const auto sources = overlay_page_sources();
    // The page itself is one text, so at least four modules must have been found. With fewer, the
    // comparisons below would say little, hence the stop.
    ASSERT_GT(sources.size(), 4u) << "the overlay page's modules were not found";
    // Takes any quoted lower-case name with at least one underscore, so a command passed through a
    // variable or a table is found too. "player_get_state" matches, "ping" does not: an overlay
    // command without an underscore would be reported as never called.
    const std::regex name_literal(R"re(["']([a-z][a-z0-9]*(?:_[a-z0-9]+)+)["'])re");
    // Only a literal first argument of these three functions counts as a call. The wider pattern
    // above would also pick up quoted names that are no commands, so it cannot serve for the
    // refusal check.
    const std::regex direct_call(R"re(\b(?:shellInvoke|invoke|fire)\(\s*["']([a-z0-9_]+)["'])re");
    std::set<std::string> named, called;
    for (const auto& text : sources) {
        for (std::sregex_iterator it(text.begin(), text.end(), name_literal), end; it != end; ++it)
            named.insert((*it)[1].str());
        for (std::sregex_iterator it(text.begin(), text.end(), direct_call), end; it != end; ++it)
            called.insert((*it)[1].str());
    }
    // An empty set would let the last loop pass without checking anything; two calls the page is
    // known to make prove that the pattern still reads it.
    EXPECT_TRUE(called.contains("player_get_state") && called.contains("storage_set")) << "no call was read";
    for (std::string_view command : overlay_commands())
        EXPECT_TRUE(named.contains(std::string(command))) << command << " is allowed but the overlay never calls it";
    for (const auto& command : called)
        EXPECT_TRUE(capability_allows("player-overlay", command)) << command << " is called by the overlay but refused";
}
