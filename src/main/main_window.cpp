#include "main/main_window.h"

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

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
    if (behavior == CloseBehavior::Exit) {
        if (close_behavior_chosen(*app.settings) || !recordings_pending(app, now_secs)) return CloseAction::Close;
        return CloseAction::Choose;
    }
    if (!app.desktop || !app.desktop->tray_shown())
        return app_has_pending_work(app, now_secs) ? CloseAction::Ask : CloseAction::Close;
    if (behavior == CloseBehavior::TrayIfPending && !app_has_pending_work(app, now_secs)) return CloseAction::Close;
    return CloseAction::Hide;
}

namespace {

std::string page_text(App& app, std::string_view key) {
    if (app.page_text)
        if (auto text = app.page_text(key)) return *text;
    return std::string(key);
}

std::string fill_time(std::string text, std::string_view name, int64_t at, int64_t now, bool twelve_hour) {
    if (auto pos = text.find(name); pos != std::string::npos)
        text.replace(pos, name.size(), close_question_time(at, now, twelve_hour));
    return text;
}

// The question for the task a quit would drop, worded as the page words it (close-confirm.js).
std::string close_question_text(App& app, const json& task, uint64_t now_secs) {
    const std::string kind = task.value("kind", "");
    const bool running = task.value("running", false);
    const json next = task.contains("next") && task["next"].is_object() ? task["next"] : json::object();
    const std::string next_kind = next.value("kind", "");
    const char* key = kind == "reminder"         ? "app_close.reminder"
                      : !running                 ? "app_close.recording_scheduled"
                      : next_kind == "recording" ? "app_close.recording_running_then_recording"
                      : next_kind == "reminder"  ? "app_close.recording_running_then_reminder"
                                                 : "app_close.recording_running";
    const int64_t at = task.value(running ? "endSecs" : "startSecs", int64_t{0});
    const bool twelve_hour = app.settings && app.settings->get("ui.clock_12h").value_or("") == "true";
    const auto now = static_cast<int64_t>(now_secs);
    std::string text = fill_time(page_text(app, key), "{time}", at, now, twelve_hour);
    return fill_time(std::move(text), "{next}", next.value("startSecs", int64_t{0}), now, twelve_hour);
}

// What the answers do to the task: a recording under way goes on without the program; what is
// still to come is lost by a quit, and kept by the window left open (minimised); a first question
// also says that its answer is kept.
std::string close_hint_text(App& app, const json& task, bool choose) {
    const bool running = task.value("running", false);
    std::vector<std::string> parts;
    if (running) parts.push_back(page_text(app, "app_close.running_goes_on"));
    if (choose)
        parts.push_back(page_text(app, "app_close.choice_hint"));
    else if (!running || task.contains("next"))
        parts.push_back(page_text(app, "app_close.no_tray_hint"));
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : " ") + part;
    return text;
}

// The page did not take the question in time: the program asks with a dialog of its own. When
// the task ended meanwhile the user's close stands; when no dialog can be shown the window is
// minimised, which keeps the task running and tells the user that the close was heard.
void ask_natively(App& app, uint64_t serial) {
    CloseQuestion* question = app.close_question;
    if (!question || !app.shell || question->serial != serial || !question->page_waited) return;
    question->page_waited = false;
    const uint64_t now = now_unix_secs();
    const bool choose = question->choose;
    const json task = next_pending_task(app, now, !choose);
    if (task.is_null()) {
        app_exit(app, 0);
        return;
    }
    const bool tray = app.desktop && app.desktop->tray_shown();
    NativeQuestion ask;
    ask.title = page_text(app, "app_close.title");
    ask.text = close_question_text(app, task, now);
    ask.detail = close_hint_text(app, task, choose);
    ask.buttons = {page_text(app, "app_close.cancel"),
                   page_text(app, choose && tray ? "app_close.keep_running" : "app_close.minimize"),
                   page_text(app, "app_close.quit")};
    question->native_open = true;
    auto answered = [&app, choose](std::optional<size_t> button) {
        if (app.close_question) app.close_question->native_open = false;
        if (choose && (button == size_t{1} || button == size_t{2})) {
            main_window_close_choice(app, button == size_t{1});
            return;
        }
        if (button == size_t{1} && app.shell) (void)app.shell->minimize(std::string(kMainWindow));
        if (button == size_t{2}) app_exit(app, 0);
    };
    auto shown = app.shell->ask(std::string(kMainWindow), std::move(ask), std::move(answered));
    if (!shown) {
        question->native_open = false;
        std::cerr << "[app] question de fermeture : " << shown.error() << std::endl;
        (void)app.shell->minimize(std::string(kMainWindow));
    }
}

}  // namespace

std::string close_question_time(int64_t secs, int64_t now_secs, bool twelve_hour) {
    const time_t at = static_cast<time_t>(secs);
    const time_t now = static_cast<time_t>(now_secs);
    std::tm at_tm{}, now_tm{};
    localtime_r(&at, &at_tm);
    localtime_r(&now, &now_tm);
    const bool same_day =
        at_tm.tm_year == now_tm.tm_year && at_tm.tm_mon == now_tm.tm_mon && at_tm.tm_mday == now_tm.tm_mday;
    std::string format = twelve_hour ? "%I:%M %p" : "%H:%M";
    if (!same_day) format = "%x " + format;
    char out[96];
    size_t n = std::strftime(out, sizeof out, format.c_str(), &at_tm);
    // A language without an AM/PM mark leaves the blank before it.
    while (n > 0 && out[n - 1] == ' ') --n;
    return std::string(out, n);
}

void main_window_ask_before_close(App& app, uint64_t now_secs, bool choose) {
    if (!app.shell) return;
    // A close from the taskbar reaches a minimised window: the question asked in it (the page's
    // or the dialog over it) would not be seen, and the program would go on without a word.
    main_window_show(app);
    CloseQuestion* question = app.close_question;
    // The dialog is on screen already: it is the answer to this close too.
    if (question && question->native_open) return;
    json task = next_pending_task(app, now_secs, !choose);
    if (choose && task.is_object()) {
        task["choose"] = true;
        task["tray"] = app.desktop && app.desktop->tray_shown();
    }
    app.shell->emit_to(std::string(kMainWindow), "app-close-confirm", task);
    if (question) question->choose = choose;
    // A question the page has not taken keeps its first deadline, however often the user closes.
    if (!question || question->page_waited) return;
    question->page_waited = true;
    const uint64_t serial = ++question->serial;
    app.shell->run_after(kClosePageAnswerWait, [&app, serial] { ask_natively(app, serial); });
}

void main_window_close_choice(App& app, bool keep_running) {
    if (app.settings) (void)app.settings->set(kCloseBehaviorKey, keep_running ? "tray-if-pending" : "exit");
    if (!keep_running) {
        app_exit(app, 0);  // writes the settings, the answer with them
        return;
    }
    if (!app.shell) return;
    if (app.desktop && app.desktop->tray_shown())
        (void)app.shell->hide(std::string(kMainWindow));
    else
        (void)app.shell->minimize(std::string(kMainWindow));
}

bool main_window_close_question_taken(App& app) {
    CloseQuestion* question = app.close_question;
    if (!question) return true;
    // The dialog asked it already (it is on screen, or was answered): one close, one question.
    if (!question->page_waited) return false;
    question->page_waited = false;
    return true;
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
    const CloseAction action = main_window_close_action(app, now);
    switch (action) {
    case CloseAction::Close:
        return false;
    case CloseAction::Hide:
        (void)app.shell->hide(label);
        return true;
    case CloseAction::Ask:
    case CloseAction::Choose:
        main_window_ask_before_close(app, now, action == CloseAction::Choose);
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
    if (app.settings) (void)app.settings->flush();  // a failure is logged by the store
    if (app.shell) {
        app.shell->quit(code);
        return;
    }
    std::exit(code);
}

}  // namespace zx
