/*
 * Registers the commands that switch the video window between its normal, mini-player and pinned
 * modes. Each handler turns its arguments, if it takes any, into one Player call and the outcome
 * into JSON.
 */
#include "player/pip.h"
#include "player/player.h"
#include "player/player_commands.h"

namespace zx {

namespace {

Result<ScreenRect> rect_arg(const Args& args) {
    ScreenRect r;
    r.x = ZX_TRY(args.required<int32_t>("x"));
    r.y = ZX_TRY(args.required<int32_t>("y"));
    r.w = ZX_TRY(args.required<int32_t>("w"));
    r.h = ZX_TRY(args.required<int32_t>("h"));
    return r;
}

}  // namespace

void register_pip_commands(CommandTable& table) {
    add_player_task(table, "player_toggle_pip", [](Player& p, const Args& args) -> Result<json> {
        // Counts only when the toggle leaves the mini-player: true ends in fullscreen, false at
        // the window's normal rectangle.
        const bool target_fullscreen = ZX_TRY(args.optional<bool>("targetFullscreen")).value_or(false);
        return json(ZX_TRY(p.toggle_pip(target_fullscreen)));
    });
    add_player_task(table, "player_pin_to_rect", [](Player& p, const Args& args) -> Result<json> {
        // May wait about two seconds, 100 tries 20 ms apart, for the window to exist.
        return command_done(p.pin_to_rect(ZX_TRY(rect_arg(args))));
    });
    add_player_task(table, "player_update_pin_rect", [](Player& p, const Args& args) -> Result<json> {
        // Outside the pinned mode nothing moves and the answer is still null.
        p.update_pin_rect(ZX_TRY(rect_arg(args)));
        return json(nullptr);
    });
    add_player_task(table, "player_unpin", [](Player& p, const Args&) -> Result<json> {
        p.unpin();
        return json(nullptr);
    });
    add_player_task(table, "player_pinned_show", [](Player& p, const Args&) -> Result<json> {
        p.pinned_show(true);
        return json(nullptr);
    });
    add_player_task(table, "player_pinned_hide", [](Player& p, const Args&) -> Result<json> {
        // The pinned mode stays on while hidden, so a later show still works.
        p.pinned_show(false);
        return json(nullptr);
    });
}

}  // namespace zx
