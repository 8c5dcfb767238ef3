// The main window beside the tray: the close policy, the way back from the tray, the user's
// maximize, a later launch and the quit paths, against an in-memory shell and desktop.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ctime>

#include "main/close_policy.h"
#include "main/main_fixture.h"
#include "main/main_window.h"
#include "main/setup.h"
#include "shell/null_shell.h"
#include "support/fake_desktop.h"
#include "util/atomic_write.h"
#include "util/time.h"

using AppFixture = zx::test::MainFixture;
using zx::test::FakeDesktop;

namespace {

// The recording schedule as the recording subsystem gives it: status and end of each entry.
class FakeSchedule : public zx::PendingWork {
public:
    // Returns a copy of the list as it stands at the call, so a test can change the schedule
    // between two closes.
    std::vector<zx::PendingRecording> scheduled_recordings() override { return entries; }
    // Filled directly by the tests. The values of an entry are status, end and then start, as in
    // {"scheduled", now + 7200, now + 3600}; the start can be left out where only the end counts.
    std::vector<zx::PendingRecording> entries;
};

// One application with its window, tray, schedule and question state in memory. The application
// keeps pointers to the members beside it, so a Desk must stay where it was built and not be
// copied. Most tests make a new one for each case, which keeps settings and recorded calls from
// leaking into the next.
struct Desk {
    AppFixture f;
    zx::NullShell shell;
    FakeDesktop desktop;
    FakeSchedule schedule;
    zx::CloseQuestion close_question;
    Desk() {
        f.app.shell = &shell;
        f.app.desktop = &desktop;
        f.app.pending_work = &schedule;
        f.app.close_question = &close_question;
        // Stands for the page's translations. The texts keep {time} and {next} for the program to
        // fill in, and a key not listed here gives nothing, which lets the setup test see the
        // built-in labels.
        f.app.page_text = [](std::string_view key) -> std::optional<std::string> {
            if (key == "app_close.title") return "Quit Zephyrix?";
            if (key == "app_close.reminder") return "A reminder is due at {time}. Quit anyway?";
            if (key == "app_close.no_tray_hint") return "No notification area.";
            if (key == "app_close.cancel") return "Cancel";
            if (key == "app_close.minimize") return "Minimise";
            if (key == "app_close.quit") return "Quit anyway";
            if (key == "app_close.keep_running") return "Keep running";
            if (key == "app_close.choice_hint") return "Your choice is kept.";
            if (key == "app_close.recording_scheduled") return "A recording is scheduled at {time}. Quit anyway?";
            if (key == "app_close.recording_running") return "Recording until {time}.";
            if (key == "app_close.recording_running_then_recording") return "Recording until {time}, next at {next}.";
            if (key == "app_close.running_goes_on") return "It goes on.";
            return std::nullopt;
        };
        (void)shell.create_window({.label = "main", .url = "index.html"});
        // Sets the flag without building a tray, so no menu and no callbacks exist. The setup
        // tests clear it first to see the tray really built.
        desktop.has_tray_icon = true;
    }
    // Looked up at each use, because some tests erase windows or add others.
    zx::NullShell::Window& main() { return shell.windows.at("main"); }
};

}  // namespace

TEST(ClosePolicy, TableOfBehavioursAndPendingWork) {
    using zx::CloseAction;
    // The time is passed in and fixed, so the edges can be tested to the second: the future
    // reminder is 100 seconds ahead, the past one 1000 behind.
    const int64_t now = 1'800'000'000;
    struct Case {
        const char* name;
        // Nothing means the setting was never written, which is not the same as "exit".
        std::optional<std::string> behavior;
        std::vector<zx::PendingRecording> schedule;
        std::string reminders;
        // Whether the desktop has a place to show the tray icon; without it a hidden window has no
        // way back.
        bool host;
        CloseAction action;
    };
    const std::string future_reminder = R"([{"start":1800000100}])";
    const std::string past_reminder = R"([{"start":1799999000}])";
    // The setting is compared exactly, so a capital or an underscore makes it count as never
    // chosen. A recording is pending while its status is scheduled or recording and its end is
    // later than now: an end at now + 1 keeps the window, an end at now does not. Reminders count
    // only as a JSON array with whole-number starts, and anything else is read as no reminder. A
    // chosen "exit" closes whatever is pending.
    const Case cases[] = {
        {"absent key", std::nullopt, {}, "", true, CloseAction::Close},
        {"exit", "exit", {{"scheduled", now + 10}}, future_reminder, true, CloseAction::Close},
        {"tray-always", "tray-always", {}, "", true, CloseAction::Hide},
        {"capitalised", "Tray-always", {}, "", true, CloseAction::Close},
        {"underscore", "tray_if_pending", {}, "", true, CloseAction::Close},
        {"if-pending, nothing", "tray-if-pending", {}, "", true, CloseAction::Close},
        {"if-pending, scheduled ends later", "tray-if-pending", {{"scheduled", now + 10}}, "", true, CloseAction::Hide},
        {"if-pending, recording ends later", "tray-if-pending", {{"recording", now + 1}}, "", true, CloseAction::Hide},
        {"if-pending, recording just ended", "tray-if-pending", {{"recording", now}}, "", true, CloseAction::Close},
        {"if-pending, completed ends later",
         "tray-if-pending",
         {{"completed", now + 10}},
         "",
         true,
         CloseAction::Close},
        {"if-pending, cancelled and failed",
         "tray-if-pending",
         {{"cancelled", now + 9}, {"failed", now + 9}},
         "",
         true,
         CloseAction::Close},
        {"if-pending, future reminder", "tray-if-pending", {}, future_reminder, true, CloseAction::Hide},
        {"if-pending, past reminder", "tray-if-pending", {}, past_reminder, true, CloseAction::Close},
        {"if-pending, reminders as an object",
         "tray-if-pending",
         {},
         R"({"start":1900000000})",
         true,
         CloseAction::Close},
        {"if-pending, reminder start as text",
         "tray-if-pending",
         {},
         R"([{"start":"1900000000"}])",
         true,
         CloseAction::Close},
        {"if-pending, reminder start with a fraction",
         "tray-if-pending",
         {},
         R"([{"start":1800000100.5}])",
         true,
         CloseAction::Close},
        // Without a tray host the hidden window could not come back: with nothing to lose it
        // closes; with a task pending the user is asked rather than the task dropped unsaid.
        {"tray-always, no host", "tray-always", {}, "", false, CloseAction::Close},
        {"tray-always with work, no host", "tray-always", {{"scheduled", now + 10}}, "", false, CloseAction::Ask},
        {"if-pending with work, no host",
         "tray-if-pending",
         {{"scheduled", now + 10}},
         future_reminder,
         false,
         CloseAction::Ask},
        {"if-pending with a reminder, no host", "tray-if-pending", {}, future_reminder, false, CloseAction::Ask},
        {"if-pending, finished work, no host",
         "tray-if-pending",
         {{"completed", now + 10}},
         past_reminder,
         false,
         CloseAction::Close},
        {"exit with work, no host", "exit", {{"scheduled", now + 10}}, "", false, CloseAction::Close},
        // Never chosen: quit, unless a recording would be stopped or lost; then the user chooses.
        {"absent key, recording to come", std::nullopt, {{"scheduled", now + 10}}, "", true, CloseAction::Choose},
        {"absent key, recording under way", std::nullopt, {{"recording", now + 1}}, "", false, CloseAction::Choose},
        {"absent key, recording over", std::nullopt, {{"completed", now + 10}}, "", true, CloseAction::Close},
        {"absent key, a reminder only", std::nullopt, {}, future_reminder, true, CloseAction::Close},
        {"a text no choice writes", "tray_if_pending", {{"scheduled", now + 10}}, "", true, CloseAction::Choose},
    };
    for (const auto& c : cases) {
        Desk d;
        if (c.behavior) (void)d.f.settings->set("background.close-behavior", *c.behavior);
        d.schedule.entries = c.schedule;
        if (!c.reminders.empty()) (void)d.f.settings->set("reminders.entries", c.reminders);
        d.desktop.host = c.host;
        // Only the decision is tested here; the tests below check what the event and the command
        // do with it.
        EXPECT_EQ(zx::main_window_close_action(d.f.app, now), c.action) << c.name;
    }
}

TEST(ClosePolicy, TheQuestionNamesTheTaskAQuitWouldDropFirst) {
    const int64_t now = 1'800'000'000;
    struct Case {
        const char* name;
        std::vector<zx::PendingRecording> schedule;
        std::string reminders;
        std::string want;
    };
    // In the first filled case the start at now + 3600 wins over now + 7200, and the completed
    // entry is skipped although it began earliest. A reminder at now + 1800 then comes before that
    // recording, and has its start as its end. A recording under way comes first even with a
    // reminder 100 seconds ahead, which moves to "next". A start equal to now already counts as
    // running.
    const Case cases[] = {
        {"nothing", {}, "", "null"},
        {"the earliest recording to come",
         {{"scheduled", now + 9000, now + 7200},
          {"scheduled", now + 5000, now + 3600},
          {"completed", now + 900, now + 60}},
         "",
         R"({"kind":"recording","running":false,"startSecs":1800003600,"endSecs":1800005000})"},
        {"a reminder before it",
         {{"scheduled", now + 5000, now + 3600}},
         R"([{"start":1800001800},{"start":1799999000}])",
         R"({"kind":"reminder","running":false,"startSecs":1800001800,"endSecs":1800001800})"},
        {"a recording under way before all",
         {{"scheduled", now + 5000, now + 3600}, {"recording", now + 600, now - 60}},
         R"([{"start":1800000100}])",
         R"({"kind":"recording","running":true,"startSecs":1799999940,"endSecs":1800000600,)"
         R"("next":{"kind":"reminder","startSecs":1800000100}})"},
        {"under way, then a recording to come",
         {{"scheduled", now + 5000, now + 3600}, {"recording", now + 600, now - 60}},
         "",
         R"({"kind":"recording","running":true,"startSecs":1799999940,"endSecs":1800000600,)"
         R"("next":{"kind":"recording","startSecs":1800003600}})"},
        {"due but not yet picked up counts as under way",
         {{"scheduled", now + 600, now}},
         "",
         R"({"kind":"recording","running":true,"startSecs":1800000000,"endSecs":1800000600})"},
    };
    for (const auto& c : cases) {
        Desk d;
        d.schedule.entries = c.schedule;
        if (!c.reminders.empty()) (void)d.f.settings->set("reminders.entries", c.reminders);
        // Compared as dumped text, so the order of the keys is part of the expectation, and "null"
        // stands for no task.
        EXPECT_EQ(zx::next_pending_task(d.f.app, now).dump(), c.want) << c.name;
    }
}

TEST(ClosePolicy, RefusedCloseHidesTheWindowAndOnlyTheMainOne) {
    Desk d;
    (void)d.f.settings->set("background.close-behavior", "tray-always");
    // True means the close was dealt with and the shell must not destroy the window.
    EXPECT_TRUE(zx::main_window_on_event(d.f.app, "main", zx::WindowEvent::CloseRequested));
    EXPECT_FALSE(d.main().visible);
    // Other windows and other events are the shell's.
    (void)d.shell.create_window({.label = "player-overlay", .url = "overlay.html"});
    EXPECT_FALSE(zx::main_window_on_event(d.f.app, "player-overlay", zx::WindowEvent::CloseRequested));
    EXPECT_FALSE(zx::main_window_on_event(d.f.app, "main", zx::WindowEvent::Focused));
    (void)d.f.settings->set("background.close-behavior", "exit");
    // Shown again by hand, since the first close hid it; otherwise the last check could not tell a
    // hidden window from an untouched one.
    d.main().visible = true;
    // False hands the close back to the shell, which carries it out; the handler itself leaves the
    // window as it is.
    EXPECT_FALSE(zx::main_window_on_event(d.f.app, "main", zx::WindowEvent::CloseRequested));
    EXPECT_TRUE(d.main().visible);
}

TEST(ClosePolicy, ThePagesCloseButtonFollowsThePolicyLikeTheWindowManagersClose) {
    enum class Outcome { Quits, Hidden, Asked };
    struct Case {
        const char* behavior;
        bool pending_reminder;
        bool host;
        Outcome outcome;
    };
    const Case cases[] = {
        {"exit", true, true, Outcome::Quits},
        {"tray-always", false, true, Outcome::Hidden},
        {"tray-if-pending", true, true, Outcome::Hidden},
        {"tray-if-pending", false, true, Outcome::Quits},
        {"tray-always", false, false, Outcome::Quits},
        {"tray-if-pending", true, false, Outcome::Asked},
    };
    for (const auto& c : cases) {
        // Each case runs twice, through the page's command and through the window manager's event,
        // and both must reach the same outcome.
        for (const bool by_page : {true, false}) {
            Desk d;
            d.desktop.host = c.host;
            (void)d.f.settings->set("background.close-behavior", c.behavior);
            // The doubled braces are fmt's way to write single ones, so the text comes out as
            // [{"start":N}]. The start is an hour after the real clock because these entry points
            // read the time themselves.
            if (c.pending_reminder) {
                (void)d.f.settings->set("reminders.entries",
                                        fmt::format(R"([{{"start":{}}}])", zx::now_unix_secs() + 3600));
            }
            const std::string name = fmt::format("{} reminder={} host={} {}", c.behavior, c.pending_reminder, c.host,
                                                 by_page ? "header's close" : "window manager's close");
            bool kept_open = false;
            if (by_page) {
                ASSERT_TRUE(d.f.invoke("app_close_main_window").ok) << name;
            } else {
                kept_open = zx::main_window_on_event(d.f.app, "main", zx::WindowEvent::CloseRequested);
            }
            const bool quits = c.outcome == Outcome::Quits;
            // The two ways quit differently: the command has to end the program itself, with code
            // 0, while the event only lets the shell go on with the close.
            if (by_page) {
                EXPECT_EQ(d.shell.quit_code, quits ? std::optional<int>(0) : std::nullopt) << name;
            } else {
                EXPECT_EQ(kept_open, !quits) << name;
            }
            // A quit leaves the window visible here, as does a question; only the tray outcome
            // hides it.
            EXPECT_EQ(d.main().visible, c.outcome != Outcome::Hidden) << name;
            // Asked: the main page alone gets the question, with the task it is about.
            std::vector<std::string> asked;
            for (const auto& e : d.shell.emitted)
                if (e.event == "app-close-confirm") asked.push_back(e.target + " " + e.payload.value("kind", ""));
            // Each entry joins the target window and the kind of task, so a question sent to
            // another window, or sent twice, would fail.
            EXPECT_EQ(asked, c.outcome == Outcome::Asked ? std::vector<std::string>{"main reminder"}
                                                         : std::vector<std::string>{})
                << name;
        }
    }
}

// A user who never chose what a close does, closing with a recording to come: asked, about the
// recording (not an earlier reminder), whether to keep the program running; the answer is the
// close setting from then on, written before a quit.
TEST(ClosePolicy, AnUnchosenCloseThatWouldLoseARecordingAsksAndRemembersTheAnswer) {
    enum class Outcome { Hidden, Minimised, Quits };
    struct Case {
        bool keep;
        bool host;
        Outcome outcome;
    };
    // Keeping the program running hides the window when the tray can bring it back and minimises
    // it when there is no tray host. The setting stored is the same in both cases.
    const Case cases[] = {
        {true, true, Outcome::Hidden}, {true, false, Outcome::Minimised}, {false, true, Outcome::Quits}};
    for (const auto& c : cases) {
        for (const bool by_page : {true, false}) {
            SCOPED_TRACE(fmt::format("keep={} host={} {}", c.keep, c.host, by_page ? "header's close" : "wm close"));
            Desk d;
            d.desktop.host = c.host;
            // The payload repeats the starts and ends of the schedule and not the current time, so
            // a second passing during the test does not upset the comparison.
            const int64_t now = static_cast<int64_t>(zx::now_unix_secs());
            d.schedule.entries = {{"scheduled", now + 7200, now + 3600}};
            (void)d.f.settings->set("reminders.entries", fmt::format(R"([{{"start":{}}}])", now + 600));
            if (by_page) {
                ASSERT_TRUE(d.f.invoke("app_close_main_window").ok);
            } else {
                EXPECT_TRUE(zx::main_window_on_event(d.f.app, "main", zx::WindowEvent::CloseRequested));
            }
            EXPECT_FALSE(d.shell.quit_code.has_value()) << "the close waits for the answer";
            // One event in all: nothing else is sent to the page while the answer is awaited.
            ASSERT_EQ(d.shell.emitted.size(), 1u);
            EXPECT_EQ(d.shell.emitted[0].event, "app-close-confirm");
            // "choose" tells the page that this answer will be kept, and "tray" whether keeping
            // the program running can use the notification area.
            EXPECT_EQ(d.shell.emitted[0].payload, (zx::json{{"kind", "recording"},
                                                            {"running", false},
                                                            {"startSecs", now + 3600},
                                                            {"endSecs", now + 7200},
                                                            {"choose", true},
                                                            {"tray", c.host}}));
            // The answer arrives as a command of its own, after the close has returned; until then
            // nothing is stored and the window stays.
            ASSERT_TRUE(d.f.invoke("app_close_choose", zx::json{{"keepRunning", c.keep}}.dump()).ok);
            EXPECT_EQ(d.f.settings->get("background.close-behavior"), c.keep ? "tray-if-pending" : "exit");
            EXPECT_EQ(d.shell.quit_code, c.outcome == Outcome::Quits ? std::optional<int>(0) : std::nullopt);
            EXPECT_EQ(d.main().visible, c.outcome != Outcome::Hidden);
            EXPECT_EQ(d.main().minimized, c.outcome == Outcome::Minimised);
            if (c.outcome == Outcome::Quits) {
                // The file is read, not the store, because the store would hold the value even if
                // the quit had come before the write.
                auto written = zx::json::parse(zx::test::read_file(d.f.app.paths.data_dir / "settings.json"));
                EXPECT_EQ(written.value("background.close-behavior", ""), "exit") << "saved before the quit";
                continue;
            }
            // The next close follows the choice without a question where the tray can keep it.
            d.main().visible = true;
            d.main().minimized = false;
            d.shell.emitted.clear();
            // True both with and without a tray host, for different reasons: with one the window
            // is hidden in silence, without one the stored choice cannot be carried out unseen, so
            // the question is put again and one event goes out.
            EXPECT_TRUE(zx::main_window_on_event(d.f.app, "main", zx::WindowEvent::CloseRequested));
            EXPECT_EQ(d.main().visible, !c.host);
            EXPECT_EQ(d.shell.emitted.size(), c.host ? 0u : 1u);
        }
    }
    // The user's own "exit" quits as it always did.
    Desk d;
    (void)d.f.settings->set("background.close-behavior", "exit");
    // A recording in progress is the strongest case for asking, yet an explicit "exit" goes
    // through without an event.
    d.schedule.entries = {{"recording", static_cast<int64_t>(zx::now_unix_secs()) + 600}};
    EXPECT_FALSE(zx::main_window_on_event(d.f.app, "main", zx::WindowEvent::CloseRequested));
    EXPECT_TRUE(d.shell.emitted.empty());
}

// The same question asked by the program's own dialog when the page does not take it.
TEST(ClosePolicy, TheNativeDialogAsksTheUnchosenCloseToo) {
    // The numbers are positions in the dialog's list of buttons: 0 cancels, 1 keeps running and 2
    // quits.
    for (const size_t button : {size_t{1}, size_t{2}}) {
        SCOPED_TRACE(button);
        Desk d;
        const int64_t start = static_cast<int64_t>(zx::now_unix_secs()) + 3600;
        d.schedule.entries = {{"scheduled", start + 1800, start}};
        EXPECT_TRUE(zx::main_window_on_event(d.f.app, "main", zx::WindowEvent::CloseRequested));
        // Runs the pending timers at once in place of the wait. The page has not said that it took
        // the question, so the program's own dialog opens.
        d.shell.run_timers();
        ASSERT_EQ(d.shell.questions.size(), 1u);
        const auto& q = d.shell.questions[0];
        // The hour goes through the program's own function, with the test's current time as the
        // reference. A start one hour ahead may fall on the next day, and the text then carries a
        // date, so a fixed string would fail late in the evening.
        EXPECT_EQ(q.question.text, "A recording is scheduled at " +
                                       zx::close_question_time(start, start - 3600, false) + ". Quit anyway?");
        EXPECT_EQ(q.question.detail, "Your choice is kept.");
        // For a close not yet chosen the middle button offers to keep running; once a choice is
        // stored it offers to minimise, as a later test expects.
        EXPECT_EQ(q.question.buttons, (std::vector<std::string>{"Cancel", "Keep running", "Quit anyway"}));
        // Calls the dialog's callback as if the user had pressed that button.
        q.answered(button);
        EXPECT_EQ(d.f.settings->get("background.close-behavior"), button == 1 ? "tray-if-pending" : "exit");
        // Quitting does not hide the window first; only keeping the program running does, as this
        // desk has a tray.
        EXPECT_EQ(d.main().visible, button != 1);
        EXPECT_EQ(d.shell.quit_code, button == 2 ? std::optional<int>(0) : std::nullopt);
    }
}

// The dialog words a running recording as the page does: it goes on without the program; only
// what is still to come is lost, which the no-tray warning says.
TEST(ClosePolicy, TheNativeDialogSaysARunningRecordingGoesOn) {
    struct Case {
        const char* name;
        bool with_next;
        bool choose;
        std::string text;
        std::string detail;
    };
    // {end} and {next} are this table's own marks, filled in below. With only a running recording
    // nothing is lost, so the missing tray is not mentioned; with one to come it is. On the first
    // question the note about the choice takes its place.
    const Case cases[] = {
        {"running only", false, false, "Recording until {end}.", "It goes on."},
        {"running, then one to come", true, false, "Recording until {end}, next at {next}.",
         "It goes on. No notification area."},
        {"first question, running only", false, true, "Recording until {end}.", "It goes on. Your choice is kept."},
        {"first question, then one to come", true, true, "Recording until {end}, next at {next}.",
         "It goes on. Your choice is kept."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        // With a tray host the stored "tray-if-pending" would hide the window, and no dialog would
        // come up.
        d.desktop.host = false;
        // Leaving the setting unwritten is what makes this the first question.
        if (!c.choose) (void)d.f.settings->set("background.close-behavior", "tray-if-pending");
        const int64_t now = static_cast<int64_t>(zx::now_unix_secs());
        d.schedule.entries = {{"recording", now + 1800, now - 600}};
        if (c.with_next) d.schedule.entries.push_back({"scheduled", now + 9000, now + 7200});
        EXPECT_TRUE(zx::main_window_on_event(d.f.app, "main", zx::WindowEvent::CloseRequested));
        d.shell.run_timers();
        ASSERT_EQ(d.shell.questions.size(), 1u);
        const auto& q = d.shell.questions[0];
        std::string text = c.text;
        // 5 and 6 are the lengths of the marks "{end}" and "{next}", so the mark is replaced
        // whole.
        text.replace(text.find("{end}"), 5, zx::close_question_time(now + 1800, now, false));
        if (c.with_next) text.replace(text.find("{next}"), 6, zx::close_question_time(now + 7200, now, false));
        EXPECT_EQ(q.question.text, text);
        EXPECT_EQ(q.question.detail, c.detail);
    }
}

// A close from the taskbar while the window is minimised (or hidden): the question is asked in
// the window, which is brought up with it, else nobody would see it.
TEST(ClosePolicy, TheQuestionOfAMinimisedWindowIsSeen) {
    for (const bool by_page : {true, false}) {
        // Minimised and hidden are separate states of the window, and the second round starts with
        // both.
        for (const bool hidden : {false, true}) {
            SCOPED_TRACE(fmt::format("{} hidden={}", by_page ? "header's close" : "taskbar's close", hidden));
            Desk d;
            // A pending reminder without a tray host is the case that asks; with a host the close
            // would hide the window.
            d.desktop.host = false;
            (void)d.f.settings->set("background.close-behavior", "tray-if-pending");
            (void)d.f.settings->set("reminders.entries",
                                    fmt::format(R"([{{"start":{}}}])", zx::now_unix_secs() + 3600));
            d.main().minimized = true;
            d.main().visible = !hidden;
            if (by_page) {
                ASSERT_TRUE(d.f.invoke("app_close_main_window").ok);
            } else {
                EXPECT_TRUE(zx::main_window_on_event(d.f.app, "main", zx::WindowEvent::CloseRequested));
            }
            ASSERT_EQ(d.shell.emitted.size(), 1u);
            EXPECT_EQ(d.shell.emitted[0].event, "app-close-confirm");
            // Each state is checked by itself, because a window can be shown yet still minimised,
            // or restored behind others.
            EXPECT_FALSE(d.main().minimized);
            EXPECT_TRUE(d.main().visible);
            EXPECT_TRUE(d.main().focused);
            EXPECT_FALSE(d.shell.quit_code.has_value());
        }
    }
}

TEST(ClosePolicy, MinimiseIsTheOtherAnswerToTheQuestion) {
    Desk d;
    // Works without a question pending, and neither stores a setting nor quits, so the pending
    // task goes on.
    ASSERT_TRUE(d.f.invoke("app_minimize_main_window").ok);
    EXPECT_TRUE(d.main().minimized);
    EXPECT_FALSE(d.shell.quit_code.has_value());
}

// A page that never takes the question (its script still loading, or hung) must not turn the
// close into nothing: after a few seconds the program asks with a dialog of its own.
TEST(ClosePolicy, AQuestionThePageDoesNotTakeIsAskedWithANativeDialog) {
    enum class Outcome { Quits, Minimised, Stays };
    struct Case {
        const char* name;
        bool page_takes;
        // Nothing when the user shuts the dialog without choosing, or when no dialog is shown.
        std::optional<size_t> button;  // the dialog's answer
        bool dialog_fails;
        Outcome outcome;
        // Has a default so that only the last row needs to give it.
        bool task_ends = false;  // the reminder is gone before the wait ends
    };
    // Only the button for quitting, or a task that has ended by itself, lets the program go.
    // Shutting the dialog counts as cancel. When no dialog can be shown the window is minimised,
    // so the user sees that the close had an effect and the reminder is still kept.
    const Case cases[] = {
        {"page takes it", true, std::nullopt, false, Outcome::Stays},
        {"quit anyway", false, 2, false, Outcome::Quits},
        {"minimise", false, 1, false, Outcome::Minimised},
        {"cancel", false, 0, false, Outcome::Stays},
        {"dialog closed", false, std::nullopt, false, Outcome::Stays},
        {"no dialog can show", false, std::nullopt, true, Outcome::Minimised},
        // Nothing is left to lose: the user's close stands, without a question.
        {"task ended while waiting", false, std::nullopt, false, Outcome::Quits, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        d.desktop.host = false;
        // When set, the shell fails to open the dialog with this reason.
        d.shell.ask_failure = c.dialog_fails ? std::optional<std::string>("pas d'affichage") : std::nullopt;
        (void)d.f.settings->set("background.close-behavior", "tray-if-pending");
        const int64_t start = static_cast<int64_t>(zx::now_unix_secs()) + 3600;
        (void)d.f.settings->set("reminders.entries", fmt::format(R"([{{"start":{}}}])", start));
        EXPECT_TRUE(zx::main_window_on_event(d.f.app, "main", zx::WindowEvent::CloseRequested));
        // Closed again before the wait ends: the first deadline stands.
        EXPECT_TRUE(zx::main_window_on_event(d.f.app, "main", zx::WindowEvent::CloseRequested));
        // Two closes have been made but one timer waits: a new one for each close would let an
        // impatient user push the dialog further away.
        ASSERT_EQ(d.shell.timers.size(), 1u);
        // A bound and not the exact delay, so the wait can be tuned without touching the test.
        EXPECT_LE(d.shell.timers[0].first, std::chrono::seconds(10));
        if (c.page_takes) {
            auto taken = d.f.invoke_pumping("app_close_question_taken");
            ASSERT_TRUE(taken.ok);
            // True tells the page that the question is still its to show. The timer stays in the
            // list and must find the question taken when it runs.
            EXPECT_EQ(taken.value, true) << "the page shows the question";
        }
        // Emptied between the close and the end of the wait, so the timer has to look at the
        // pending work again and not rely on what the close saw.
        if (c.task_ends) (void)d.f.settings->set("reminders.entries", "[]");
        d.shell.run_timers();
        if (c.page_takes || c.task_ends) {
            EXPECT_TRUE(d.shell.questions.empty());
        } else if (!c.dialog_fails) {
            // Asserted before the reference below is taken, as an empty list has no first element.
            ASSERT_EQ(d.shell.questions.size(), 1u);
            const auto& q = d.shell.questions[0];
            EXPECT_EQ(q.parent, "main");
            EXPECT_EQ(q.question.title, "Quit Zephyrix?");
            EXPECT_EQ(q.question.text,
                      "A reminder is due at " + zx::close_question_time(start, start - 3600, false) + ". Quit anyway?");
            EXPECT_EQ(q.question.detail, "No notification area.");
            EXPECT_EQ(q.question.buttons, (std::vector<std::string>{"Cancel", "Minimise", "Quit anyway"}));
            // A close while the dialog is up asks nothing more.
            const size_t emitted = d.shell.emitted.size();
            // The close is still held back, but no event is sent and no timer is started; the
            // timer that opened the dialog has already been used up.
            EXPECT_TRUE(zx::main_window_on_event(d.f.app, "main", zx::WindowEvent::CloseRequested));
            EXPECT_EQ(d.shell.emitted.size(), emitted);
            EXPECT_TRUE(d.shell.timers.empty());
            // Passes the optional as it is, so an empty one plays the dialog being shut.
            q.answered(c.button);
            // The page, free at last, takes the question the dialog has asked: it shows nothing.
            auto late = d.f.invoke_pumping("app_close_question_taken");
            ASSERT_TRUE(late.ok);
            EXPECT_EQ(late.value, false) << "one close, one question";
        }
        EXPECT_EQ(d.shell.quit_code, c.outcome == Outcome::Quits ? std::optional<int>(0) : std::nullopt);
        EXPECT_EQ(d.main().minimized, c.outcome == Outcome::Minimised);
        // Minimising is not hiding: without a tray host a hidden window would be lost, so it must
        // stay visible in every outcome.
        EXPECT_TRUE(d.main().visible);
        // Once answered, the next close asks again, the page first.
        if (c.outcome != Outcome::Quits) {
            // Also after a failed dialog and after the page took the question: the state is
            // cleared each time, else one unanswered close would silence the later ones.
            EXPECT_TRUE(zx::main_window_on_event(d.f.app, "main", zx::WindowEvent::CloseRequested));
            EXPECT_EQ(d.shell.timers.size(), 1u);
        }
    }
}

// The hour in the question: the time alone today, the date with it another day.
TEST(ClosePolicy, TheDialogNamesTheHourAsThePageDoes) {
    // Builds the instant in the machine's own time zone, because the dialog shows local hours; a
    // fixed number of seconds would give another hour elsewhere.
    auto local = [](int day, int hour) {
        std::tm tm{};
        // The C calendar counts years from 1900 and months from 0, so this is March 2030.
        tm.tm_year = 2030 - 1900;
        tm.tm_mon = 2;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        // A negative value lets the library work out whether summer time applies on that day.
        tm.tm_isdst = -1;
        return static_cast<int64_t>(std::mktime(&tm));
    };
    const int64_t now = local(15, 10);
    EXPECT_EQ(zx::close_question_time(local(15, 21), now, false), "21:00");
    // The last argument asks for the twelve-hour clock: 21:00 becomes "09:00 PM", with its leading
    // zero.
    EXPECT_EQ(zx::close_question_time(local(15, 21), now, true), "09:00 PM");
    const std::string other_day = zx::close_question_time(local(16, 21), now, false);
    // The wording of the date is left open; the text must hold the day's number and end with the
    // hour.
    EXPECT_TRUE(other_day.ends_with(" 21:00") && other_day.find("16") != std::string::npos) << other_day;
}

TEST(MainWindow, FocusCommandBringsTheMainWindowToTheFront) {
    Desk d;
    // The window is visible but minimised, so showing it would change nothing: it has to be
    // restored as well.
    d.main().minimized = true;
    ASSERT_TRUE(d.f.invoke("app_focus_main_window").ok);
    EXPECT_TRUE(d.main().visible);
    EXPECT_FALSE(d.main().minimized);
    EXPECT_TRUE(d.main().focused);
}

TEST(MainWindow, ShowBringsBackAHiddenMinimizedWindow) {
    Desk d;
    d.main().visible = false;
    d.main().minimized = true;
    // Three steps are needed for a window in this state: show it, restore it and give it the
    // focus. Leaving one out would fail one of the checks below.
    zx::main_window_show(d.f.app);
    EXPECT_TRUE(d.main().visible);
    EXPECT_FALSE(d.main().minimized);
    EXPECT_TRUE(d.main().focused);
    // Once the main window is gone there is nothing to show, and nothing fails.
    d.shell.windows.erase("main");
    zx::main_window_show(d.f.app);
}

TEST(MainWindow, UserMaximizeTogglesFullscreenButTheProgramsDoesNot) {
    Desk d;
    // The user maximizes (title-bar button or double click): fullscreen instead.
    d.main().maximized = true;
    // This flag is what tells the user's maximize from the program's; the maximized state alone
    // looks the same for both.
    d.main().user_maximized = true;
    zx::main_window_on_event(d.f.app, "main", zx::WindowEvent::StateChanged);
    // The maximize is undone as fullscreen begins, so that leaving fullscreen does not end in a
    // maximized window.
    EXPECT_FALSE(d.main().maximized);
    EXPECT_TRUE(d.main().fullscreen);
    // Again: fullscreen ends.
    d.main().maximized = true;
    // The window is still fullscreen here, and the same gesture now means the way out.
    d.main().user_maximized = true;
    zx::main_window_on_event(d.f.app, "main", zx::WindowEvent::StateChanged);
    EXPECT_FALSE(d.main().maximized);
    EXPECT_FALSE(d.main().fullscreen);
    // The program's own maximize (restored window bounds) stays a maximize.
    ASSERT_TRUE(d.shell.maximize("main").ok());
    // The same event as before, but the maximize came through the shell's own call, so it is left
    // alone. Turning it into fullscreen would change a window whose saved size is being restored.
    zx::main_window_on_event(d.f.app, "main", zx::WindowEvent::StateChanged);
    EXPECT_TRUE(d.main().maximized);
    EXPECT_FALSE(d.main().fullscreen);
}

TEST(MainWindow, SecondLaunchAnnouncesOnlyALinkAndAlwaysBringsTheWindowBack) {
    struct Case {
        std::vector<std::string> argv;
        std::vector<std::string> announced;
    };
    // A link is announced when it is the one argument after the program's name; followed by
    // "--minimized" it is not, and neither is an address of another scheme. The window comes back
    // in each case, even with "--minimized", which does not keep it away on a later launch.
    const Case cases[] = {
        {{"zephyrix-desktop", "zephyrix://auth/consume?refresh=abc"}, {"zephyrix://auth/consume?refresh=abc"}},
        {{"zephyrix-desktop", "--minimized"}, {}},
        {{"zephyrix-desktop", "zephyrix://auth/consume?refresh=abc", "--minimized"}, {}},
        {{"zephyrix-desktop", "https://example.invalid/"}, {}},
        {{"zephyrix-desktop"}, {}},
    };
    for (const auto& c : cases) {
        Desk d;
        std::vector<std::string> heard;
        // The listener must be in place before the launch is handled; it runs inside that call,
        // which is how it can check the order.
        d.shell.deep_links().listen([&](const std::string& url) {
            // The link is announced before the window comes back.
            EXPECT_FALSE(d.main().visible);
            heard.push_back(url);
        });
        d.main().visible = false;
        d.main().minimized = true;
        zx::app_on_second_launch(d.f.app, c.argv);
        // Comparing the whole list also catches a link announced twice.
        EXPECT_EQ(heard, c.announced) << c.argv.back();
        EXPECT_TRUE(d.main().visible);
        EXPECT_FALSE(d.main().minimized);
        EXPECT_TRUE(d.main().focused);
    }
}

TEST(MainWindow, QuitWritesPendingSettingsAndEndsWithCodeZero) {
    Desk d;
    ASSERT_TRUE(d.f.invoke("storage_set", R"({"key":"ui.theme","value":"dark"})").ok);
    // The file is read directly, because the store in memory has the new value whether or not it
    // was saved.
    auto settings_file = d.f.app.paths.data_dir / "settings.json";
    ASSERT_TRUE(d.f.invoke("app_quit").ok);
    // The quit is only recorded by the in-memory shell, so the test can go on and look at what was
    // written before it.
    EXPECT_EQ(d.shell.quit_code, 0);
    // Written at once, not 200 ms later.
    EXPECT_NE(zx::test::read_file(settings_file).find("\"ui.theme\": \"dark\""), std::string::npos);
}

TEST(Setup, TrayAndItsMenuDriveTheWindowAndTheQuit) {
    Desk d;
    // With the flag cleared, has_tray turns true only if setup builds the tray.
    d.desktop.has_tray_icon = false;
    zx::app_setup(d.f.app, {"zephyrix-desktop"});
    ASSERT_TRUE(d.desktop.has_tray());
    EXPECT_EQ(d.desktop.tray.tooltip, "Zephyrix Desktop");
    ASSERT_EQ(d.desktop.tray.menu.size(), 2u);
    EXPECT_EQ(d.desktop.tray.menu[0].id, "tray-show");
    // This desk's page texts have no tray keys, so the built-in French labels stay.
    EXPECT_EQ(d.desktop.tray.menu[0].label, "Afficher Zephyrix");
    EXPECT_EQ(d.desktop.tray.menu[1].id, "tray-quit");
    EXPECT_EQ(d.desktop.tray.menu[1].label, "Quitter");
    // Named in the interface language from the start, as the page would name them.
    {
        // A second desk with its own texts: the names are given when the tray is built, so it
        // takes another setup to see them. The ids do not depend on the language, and the handlers
        // go by them.
        Desk named;
        named.desktop.has_tray_icon = false;
        named.f.app.page_text = [](std::string_view key) -> std::optional<std::string> {
            if (key == "tray.menu.show") return "Show Zephyrix";
            if (key == "tray.menu.quit") return "Quit";
            return std::nullopt;
        };
        zx::app_setup(named.f.app, {"zephyrix-desktop"});
        ASSERT_EQ(named.desktop.tray.menu.size(), 2u);
        EXPECT_EQ(named.desktop.tray.menu[0].label, "Show Zephyrix");
        EXPECT_EQ(named.desktop.tray.menu[1].label, "Quit");
    }

    d.main().visible = false;
    // Setup left these callbacks with the desktop; calling them by hand plays the user's click and
    // menu choice.
    d.desktop.tray.on_click();
    EXPECT_TRUE(d.main().visible);
    d.main().visible = false;
    d.desktop.tray.on_menu("tray-show");
    EXPECT_TRUE(d.main().visible);
    // An id that is not in the menu is ignored, and above all must not end in a quit.
    d.desktop.tray.on_menu("something-else");
    EXPECT_FALSE(d.shell.quit_code.has_value());
    d.main().visible = false;
    d.desktop.tray.on_menu("tray-quit");
    // The menu quits at once with code 0 and asks nothing.
    EXPECT_EQ(d.shell.quit_code, 0);
}

TEST(Setup, StartsHiddenOnlyWithTheArgumentAndTheSetting) {
    struct Case {
        std::vector<std::string> argv;
        std::optional<std::string> setting;
        bool hidden;
    };
    // Both conditions are needed. The setting counts as on for "true" and "1", exact in case, so
    // "TRUE" is off; the argument must be the whole word, so "--minimized=1" does not count.
    const Case cases[] = {
        {{"zx", "--minimized"}, "true", true},        {{"zx", "--minimized"}, "1", true},
        {{"zx", "--minimized"}, "TRUE", false},       {{"zx", "--minimized"}, "0", false},
        {{"zx", "--minimized"}, std::nullopt, false}, {{"zx"}, "true", false},
        {{"zx", "--minimized=1"}, "true", false},
    };
    for (const auto& c : cases) {
        Desk d;
        d.desktop.has_tray_icon = false;
        // Setup reads the settings file itself.
        std::string text = c.setting ? "{\"background.start-hidden\": \"" + *c.setting + "\"}" : "{}";
        zx::test::write_file(d.f.app.paths.data_dir / "settings.json", text);
        zx::app_setup(d.f.app, c.argv);
        // The window starts visible, so hiding it is setup's doing, and the cases that expect it
        // shown prove that setup left it alone.
        EXPECT_EQ(!d.main().visible, c.hidden) << c.argv.back() << " " << c.setting.value_or("-");
    }
}

TEST(Setup, FailuresOfOneStepLeaveTheOthers) {
    Desk d;
    d.desktop.has_tray_icon = false;
    // Two steps fail in the same run, the tray and the link scheme, so neither failure may end the
    // setup.
    d.desktop.fail_tray = true;
    d.desktop.fail_scheme = true;
    zx::test::write_file(d.f.app.paths.data_dir / "settings.json", R"({"background.start-hidden": "1"})");
    // Standard error is where a failed step is told, since setup does not stop for it; it has to
    // be captured before setup runs.
    testing::internal::CaptureStderr();
    zx::app_setup(d.f.app, {"zx", "--minimized"});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[tray] setup : asset not found: default_window_icon\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[auth/deep_link] register_all failed (non-bloquant): lecture seule\n"), std::string::npos);
    // The steps after the tray still ran.
    EXPECT_FALSE(d.main().visible);
    // Both steps were tried, in this order and once each: the failed tray did not skip the
    // registration of the scheme, and nothing was retried.
    EXPECT_EQ(d.desktop.calls, (std::vector<std::string>{"build_tray", "register_link_scheme:zephyrix"}));
}

TEST(Setup, FirstStartWithNoFilesSaysNothing) {
    Desk d;
    d.desktop.has_tray_icon = false;
    testing::internal::CaptureStderr();
    zx::app_setup(d.f.app, {"zx"});
    // A missing settings file is normal on a first start and must not be reported like a failure.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(d.desktop.has_tray());
    EXPECT_TRUE(d.main().visible);
}

TEST(AppCommandsWindow, ToggleFullscreenLeavesMaximizedAndComesBackRestored) {
    Desk d;
    // Starts from a maximized window, which has to give that up before it becomes fullscreen.
    d.main().maximized = true;
    auto first = d.f.invoke_pumping("app_toggle_fullscreen");
    ASSERT_TRUE(first.ok) << first.error;
    // The answer is the new state, so the page does not need to ask for it: true on the way in,
    // false on the way out.
    EXPECT_EQ(first.value, true);
    EXPECT_TRUE(d.main().fullscreen);
    EXPECT_FALSE(d.main().maximized);
    auto second = d.f.invoke_pumping("app_toggle_fullscreen");
    EXPECT_EQ(second.value, false);
    EXPECT_FALSE(d.main().fullscreen);
    // The earlier maximize is not brought back; the window returns to its restored size.
    EXPECT_FALSE(d.main().maximized);
    // The calling window is the one toggled.
    (void)d.shell.create_window({.label = "player-overlay", .url = "overlay.html"});
    // The third argument is the window that makes the call, and it decides which one is toggled;
    // the main window must not move.
    EXPECT_EQ(d.f.invoke_pumping("app_toggle_fullscreen", "{}", "player-overlay").value, true);
    EXPECT_TRUE(d.shell.windows.at("player-overlay").fullscreen);
    EXPECT_FALSE(d.main().fullscreen);
    d.shell.windows.erase("player-overlay");
    // A call from a window that is gone is answered with an error that names it, and no other
    // window is toggled in its place.
    EXPECT_EQ(d.f.invoke_pumping("app_toggle_fullscreen", "{}", "player-overlay").error,
              "Fullscreen : Fenêtre introuvable : player-overlay");
}

// The whole notice in one answer, or part after part: the parts end at line ends, stay small and
// make up the whole notice.
TEST(AppCommandsWindow, LicenceNoticeIsTheEmbeddedOneWholeOrInParts) {
    AppFixture f;
    // Without "part" the answer is the whole notice as one string; with it the answer is an object
    // that holds the text, the part's number and the count.
    auto text = f.invoke("app_get_third_party_licenses").value.get<std::string>();
    EXPECT_EQ(text.rfind("Zephyrix Desktop", 0), 0u);
    EXPECT_GT(text.size(), 1000u);

    std::string joined;
    // The count is not known before the first answer, so the loop starts with one part and takes
    // the real number from each reply.
    int64_t parts = 1;
    for (int64_t part = 0; part < parts; ++part) {
        auto answer = f.invoke("app_get_third_party_licenses", zx::json{{"part", part}}.dump());
        ASSERT_TRUE(answer.ok) << answer.error;
        ASSERT_EQ(answer.value["part"], part);
        parts = answer.value["parts"].get<int64_t>();
        const auto piece = answer.value["text"].get<std::string>();
        EXPECT_LE(piece.size(), 128u * 1024u) << part;
        // The last part is left out, as the notice itself need not end with a line end.
        if (part + 1 < parts) EXPECT_EQ(piece.back(), '\n') << part;
        joined += piece;
    }
    // With a single part the joining and the line ends would have been tested on nothing.
    EXPECT_GT(parts, 1);
    EXPECT_EQ(joined, text);

    // A negative number, one far past the end and a number sent as text are each refused, not bent
    // to a valid part.
    for (const char* args : {R"({"part":-1})", R"({"part":100000})", R"({"part":"0"})"})
        EXPECT_FALSE(f.invoke("app_get_third_party_licenses", args).ok) << args;
    // Parts are numbered from 0, so the count is the first number past the end: with 3 parts, 0 to
    // 2 exist and 3 is refused.
    EXPECT_EQ(f.invoke("app_get_third_party_licenses", zx::json{{"part", parts}}.dump()).error,
              fmt::format("Partie {} de la notice des licences introuvable", parts));
}

// A backup restore that the end of the last run cut short is put back before the settings are read,
// and left in the store for the pages to tell.
TEST(Setup, ARestoreCutShortIsPutBackBeforeTheSettingsAreReadAndNotedForThePages) {
    Desk d;
    d.desktop.has_tray_icon = false;
    const auto dir = d.f.app.paths.data_dir;
    // The state a cut restore leaves: settings already taken from the backup, the user's own
    // settings kept beside them, and the restore's record still there, which is what tells setup
    // that it did not finish.
    zx::test::write_file(dir / "settings.json", R"({"favorites.entries": "[backup]"})");
    zx::test::write_file(dir / "settings.json.before-restore", R"({"favorites.entries": "[mine]"})");
    zx::test::write_file(dir / "backup-restore.json", R"({"version":1,"categories":"untouched"})");
    zx::app_setup(d.f.app, {"zx"});
    // Had the settings been read before the files were put back, the store would hold "[backup]"
    // and could write it over the user's own later.
    EXPECT_EQ(d.f.settings->get("favorites.entries"), "[mine]");
    auto note = d.f.settings->get("backup.restore_interrupted");
    ASSERT_TRUE(note.has_value());
    // An empty error means that putting the files back succeeded; the folder is given in display
    // form for the page to show.
    EXPECT_EQ(zx::json::parse(*note), (zx::json{{"putBack", true}, {"error", ""}, {"folder", zx::path_display(dir)}}));
    // The record must go once the files are back, or the next start would put the old settings
    // back again and lose what had changed since.
    EXPECT_FALSE(std::filesystem::exists(dir / "backup-restore.json"));
}
