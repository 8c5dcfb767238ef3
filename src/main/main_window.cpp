#include "main/main_window.h"

#include <cstdlib>

#include "core/desktop.h"
#include "core/names.h"
#include "main/close_policy.h"
#include "player/video_window.h"
#include "shell/shell.h"
#include "storage/settings_store.h"
#include "util/time.h"

namespace zx {

CloseAction main_window_close_action(App& app, uint64_t now_secs) {
    if (!app.settings) return CloseAction::Close;
    const CloseBehavior behavior = read_close_behavior(*app.settings);
    if (behavior == CloseBehavior::Exit) return CloseAction::Close;
    if (!app.desktop || !app.desktop->tray_shown())
        return app_has_pending_work(app, now_secs) ? CloseAction::Ask : CloseAction::Close;
    if (behavior == CloseBehavior::TrayIfPending && !app_has_pending_work(app, now_secs)) return CloseAction::Close;
    return CloseAction::Hide;
}

void main_window_ask_before_close(App& app, uint64_t now_secs) {
    if (app.shell) app.shell->emit_to(std::string(kMainWindow), "app-close-confirm", next_pending_task(app, now_secs));
}

bool main_window_on_event(App& app, const std::string& label, WindowEvent event) {
    if (label == kVideoWindowLabel && app.shell) return video_window_on_event(*app.shell, event);
    if (label != kMainWindow || !app.shell) return false;
    if (event == WindowEvent::StateChanged) {
        if (app.shell->take_user_maximize(label)) main_window_on_user_maximize(app);
        return false;
    }
    if (event != WindowEvent::CloseRequested) return false;
    const uint64_t now = now_unix_secs();
    switch (main_window_close_action(app, now)) {
    case CloseAction::Close:
        return false;
    case CloseAction::Hide:
        (void)app.shell->hide(label);
        return true;
    case CloseAction::Ask:
        main_window_ask_before_close(app, now);
        return true;
    }
    return false;
}

bool video_window_on_event(Shell& shell, WindowEvent event) {
    if (event != WindowEvent::CloseRequested) return false;
    // The video window is not closed by its own close button: the main window's page closes the
    // player, which also hides this window.
    const std::string overlay(kOverlayWindow);
    if (shell.has_window(overlay)) (void)shell.hide(overlay);
    (void)shell.emit("overlay-close-player", nullptr);
    return true;
}

void main_window_show(App& app) {
    if (!app.shell || !app.shell->has_window(kMainWindow)) return;
    (void)app.shell->show(kMainWindow);
    (void)app.shell->restore(kMainWindow);
    (void)app.shell->focus(kMainWindow);
}

void main_window_on_user_maximize(App& app) {
    Shell* shell = app.shell;
    if (!shell || !shell->has_window(kMainWindow)) return;
    auto fullscreen = shell->is_fullscreen(kMainWindow);
    (void)shell->unmaximize(kMainWindow);
    (void)shell->set_fullscreen(kMainWindow, !(fullscreen.ok() && *fullscreen));
}

void app_on_second_launch(App& app, const std::vector<std::string>& argv) {
    if (app.shell) app.shell->deep_links().handle_args(argv);
    main_window_show(app);
}

void app_exit(App& app, int code) {
    if (app.settings) app.settings->flush();
    if (app.shell) {
        app.shell->quit(code);
        return;
    }
    std::exit(code);
}

}  // namespace zx
