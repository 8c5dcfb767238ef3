/*
 * Registers the commands through which a page drives the overlay and the video window's title bar.
 * Each one reads its arguments from `Args`, calls `PlayerChrome`, `Player` or the video window,
 * and answers with JSON, null where there is nothing to report. Arguments are read before the call
 * that uses them, so a bad one ends the command with nothing changed.
 */
#include "player/overlay.h"
#include "player/player.h"
#include "player/player_commands.h"
#include "player/video_window.h"

namespace zx {

void register_overlay_commands(CommandTable& table) {
    add_player_task(table, "player_show_overlay", [](Player& p, const Args& args) -> Result<json> {
        return command_done(p.chrome().show_overlay(ZX_TRY(args.required<PlayerMetadata>("metadata"))));
    });
    add_player_task(table, "player_hide_overlay", [](Player& p, const Args&) -> Result<json> {
        p.chrome().hide_overlay();
        return json(nullptr);
    });
    add_player_task(table, "player_get_metadata", [](Player& p, const Args&) -> Result<json> {
        auto m = p.chrome().metadata();
        // With no record stored, as after `player_hide_overlay`, the page gets null rather than an
        // error.
        return m ? player_metadata_json(*m) : json(nullptr);
    });
    add_player_task(table, "player_update_adjacency", [](Player& p, const Args& args) -> Result<json> {
        const bool has_prev = ZX_TRY(args.required<bool>("hasPrev"));
        const bool has_next = ZX_TRY(args.required<bool>("hasNext"));
        p.chrome().update_adjacency(has_prev, has_next);
        return json(nullptr);
    });
    // The overlay page numbers these (`seq`), so that they apply in the order it sent them.
    add_player_task(table, "player_overlay_cursor_visible", [](Player& p, const Args& args) -> Result<json> {
        const bool visible = ZX_TRY(args.required<bool>("visible"));
        // `seq` may be left out; the change then applies whatever number came before and does not
        // move the record of the last one.
        return command_done(p.chrome().set_cursor_visible(visible, ZX_TRY(args.optional<uint64_t>("seq"))));
    });
    add_player_task(table, "player_overlay_shape", [](Player& p, const Args& args) -> Result<json> {
        const json rects = ZX_TRY(args.required<json>("rects"));
        return command_done(p.chrome().set_shape(rects, ZX_TRY(args.optional<uint64_t>("seq"))));
    });
    add_player_task(table, "player_set_chrome_visible", [](Player& p, const Args& args) -> Result<json> {
        const bool visible = ZX_TRY(args.required<bool>("visible"));
        // Goes through the player because the chrome's own method also needs the video window.
        p.set_chrome_visible(visible, ZX_TRY(args.optional<uint64_t>("seq")));
        return json(nullptr);
    });

    // The video window's title bar.
    add_player_task(table, "player_start_drag",
                    [](Player& p, const Args&) { return command_done(p.video_window().begin_move()); });
    add_player_task(table, "player_start_resize", [](Player& p, const Args& args) -> Result<json> {
        // Names must match exactly, case included: "top-left" is accepted, "Top-Left" is not. An
        // unknown name is refused before the window is asked to do anything.
        auto edge = window_edge_from_name(ZX_TRY(args.required<std::string>("edge")));
        if (!edge) return make_error("Bord invalide");
        return command_done(p.video_window().begin_resize(*edge));
    });
    add_player_task(table, "player_minimize_window",
                    [](Player& p, const Args&) { return command_done(p.video_window().minimize()); });
    add_player_task(table, "player_toggle_maximize_window",
                    [](Player& p, const Args&) { return command_done(p.video_window().toggle_maximize()); });
    add_player_task(table, "player_activate", [](Player& p, const Args&) -> Result<json> {
        p.video_window().bring_to_front();
        return json(nullptr);
    });
}

}  // namespace zx
