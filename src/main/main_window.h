#pragma once
// The main window's life beside the tray: the close policy ("background.close-behavior"), the
// routine that brings the window back, the user's maximize that toggles fullscreen, a later
// launch of the program, and the quit paths.
//
// Main thread only, like every window operation of the shell.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/app.h"

namespace zx {

enum class WindowEvent;

class Shell;

// What a close request of the main window does. "exit" (and any unknown text) closes;
// "tray-always" hides; "tray-if-pending" hides while work is pending, else closes. Without a tray
// host that shows our icon the window cannot hide (nothing could bring it back): where it would
// hide for pending work the user is asked instead (Ask), so that a scheduled recording or a
// reminder is never dropped without a word; with nothing pending it closes.
// The setting absent (the user never chose; the first-run wizard leaves it so) reads as "exit",
// but a close that would stop a recording under way or lose one to come asks first whether to
// keep the program running (Choose), and the answer becomes the setting; the user's own "exit"
// quits without a word.
enum class CloseAction { Close, Hide, Ask, Choose };
CloseAction main_window_close_action(App& app, uint64_t now_secs);

// How long the main page has to take the close question before the program asks it itself.
inline constexpr std::chrono::seconds kClosePageAnswerWait{4};

// The close question while it waits for an answer. A page whose script has not yet listened
// (during its boot) or is hung never takes the event, and a close must never do nothing: the
// page has kClosePageAnswerWait to say it took the question, else a native dialog asks.
// Main thread only.
class CloseQuestion {
public:
    uint64_t serial = 0;       // the question asked last
    bool page_waited = false;  // asked of the page, which has not taken it yet
    bool native_open = false;  // the native dialog is on screen
    bool choose = false;       // the question asked last is the Choose one
};

// Asks whether to quit with work pending, the main window shown first (it may be minimised or
// hidden): the event "app-close-confirm" carrying
// `next_pending_task` to the main page, which answers with `app_quit`, or keeps the program; a
// page that does not take it in time is replaced by a native dialog (`app.close_question`).
// `choose`: the Choose question, about recordings only, its payload marked {"choose": true,
// "tray": whether a tray host shows our icon}; the page answers with `app_close_choose`.
void main_window_ask_before_close(App& app, uint64_t now_secs, bool choose = false);
// The answer to the Choose question, remembered as the close setting: keep running stores
// "tray-if-pending" and hides the window in the tray (minimises it where no tray host shows our
// icon); quit stores "exit" and quits.
void main_window_close_choice(App& app, bool keep_running);
// The page took the question (`app_close_question_taken`): no native dialog follows. Gives
// false when the page comes too late, the native dialog having asked it already (a page busy
// for longer than the wait): the page then asks nothing, so that one close asks one question.
bool main_window_close_question_taken(App& app);
// The hour of `secs` as the close question names it: the time alone on the day of `now_secs`,
// the date with it on another day (local time); 12-hour when `twelve_hour`.
std::string close_question_time(int64_t secs, int64_t now_secs, bool twelve_hour);

// The shell's window-event hook: gives true to keep the window open.
bool main_window_on_event(App& app, const std::string& label, WindowEvent event);

// The video window's close button: the overlay is hidden and the pages are told
// ("overlay-close-player"); the window stays. Gives true (the close is refused).
bool video_window_on_event(Shell& shell, WindowEvent event);

// Shows the main window, brings it out of the minimized state and focuses it; each step's
// failure is ignored. Nothing happens when the window is gone.
void main_window_show(App& app);

// The user maximized the main window (its button, a double click on its title bar): the
// window goes back to its size and fullscreen is toggled instead.
void main_window_on_user_maximize(App& app);

// A later launch of the program, handed over by the single-instance socket: its link (if any)
// goes to the deep-link facility, then the main window comes back, shown even when it was
// hidden in the tray (with no tray host that is the user's only way back to it).
void app_on_second_launch(App& app, const std::vector<std::string>& argv);

// Every quit path (the tray's "Quitter", `app_quit`): writes the pending settings now, then
// ends the loop with `code`.
void app_exit(App& app, int code);

}  // namespace zx
