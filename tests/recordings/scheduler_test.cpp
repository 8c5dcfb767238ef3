// Scheduled recordings as the pages and the background task drive them: the scheduler's passes on
// a manual clock with ffmpeg's stand-in (tests/fakes/fake_ffmpeg.cpp), and the six commands
// through the dispatcher.

#include "recordings/scheduler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <boost/asio/this_coro.hpp>

#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "ffmpeg/ffmpeg_manifest.h"
#include "recordings/index/recordings_index.h"
#include "recordings/recordings_commands.h"
#include "recordings/schedule_commands.h"
#include "support/app_fixture.h"
#include "util/child_process.h"

namespace zx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls on the test's own thread, every 10 ms, against the real steady clock: the fixture's manual
// clock stands still unless a test moves it, so it could not end the wait. The condition is tried
// before the deadline is looked at, so one that already holds costs no sleep. False means that 30
// real seconds went by, and callers wrap the call in an assertion for that reason.
bool wait_for(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The account parts of this path serve as markers: the sealing test searches the saved file for
// them, and the tests of the same channel change either the account or the stream number to make
// an entry that must not count as a duplicate.
const std::string kUrl = "http://127.0.0.1:9/live/alice/s3cret-pw/1.ts";

// A copy of one emitted event, kept in the order of arrival, so that a test can look at the
// payload after the emitter has gone on.
struct Event {
    std::string name;
    json payload;
};

// Joins the pieces that the tests drive: a manual clock, the job runner and the scheduler with its
// table, all on one runtime. Jobs and table both report into `events`. Tests reach the scheduler
// directly through `tick` and `put`, or as the pages do, through `invoke`, which finds both
// objects by the pointers set in `app`.
struct ScheduleFixture : test::AppFixture {
    ScheduleFixture() : test::AppFixture({register_schedule_commands, register_recordings_commands}) {
        // Under UTC a daily series advances by exactly 86400 s, which is how the tests compute the
        // ids and starts of later occurrences. In a zone with summer time those sums would be
        // wrong on two days of the year.
        setenv("TZ", "UTC", 1);
        tzset();
        // The wall clock of now, so that the files' times and the entries' windows compare.
        const auto real_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        // Rounded down to a whole second, for example 1800000000789 ms to 1800000000000 ms, so
        // that the clock and `now` name the same instant. Advancing by 30 s then lands exactly on
        // an end set to `now + 30`, which the boundary tests need.
        clock = std::make_shared<ManualClock>(static_cast<uint64_t>(real_ms / 1000 * 1000));
        runtime->set_clock(clock);
        now = real_ms / 1000;
        RecordingJobs::Options options;
        options.data_dir = app.paths.data_dir;
        // The hook runs before the event is stored and outside `events_lock`, in the middle of
        // whatever the jobs are doing. A test can thus change the table between the start of a job
        // and the scheduler's next step.
        options.emit = [this](const std::string& name, const json& payload) {
            if (name == "dvr-parallel-changed" && on_job_change) on_job_change();
            record(name, payload);
        };
        jobs = std::make_unique<RecordingJobs>(*runtime, std::move(options));
        // `app` holds a plain pointer; the fixture keeps ownership. The same goes for the
        // scheduler below, and the commands reach both through these pointers.
        app.recording_jobs = jobs.get();
        ScheduledTable::Options table;
        table.data_dir = app.paths.data_dir;
        table.credentials = &credentials;
        // The table reads the same manual clock as the runtime, in seconds, so one `advance` moves
        // both what is due and when the background task wakes.
        table.now_secs = [this] { return static_cast<int64_t>(clock->now_unix_ms() / 1000); };
        table.emit = [this](const std::string& name, const json& payload) { record(name, payload); };
        scheduler = std::make_unique<RecordingScheduler>(*runtime, *jobs, std::move(table),
                                                         RecordingScheduler::Options{app.paths.data_dir});
        app.recording_scheduler = scheduler.get();
    }

    // The tasks go before the scheduler and the jobs they use.
    ~ScheduleFixture() { runtime->stop_and_join(); }

    // Events can come from the runtime's threads while the test's thread reads the list, so every
    // access takes the lock.
    void record(const std::string& name, const json& payload) {
        std::lock_guard lock(events_lock);
        events.push_back({name, payload});
    }
    // Returns a copy made under the lock, which the caller can walk while new events arrive.
    std::vector<std::string> event_names() {
        std::lock_guard lock(events_lock);
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.name);
        return out;
    }
    // Takes no lock of its own: `event_names` does, and the mutex is not recursive, so holding it
    // here would block.
    size_t count_events(const std::string& name) {
        size_t n = 0;
        for (const auto& e : event_names()) n += e == name;
        return n;
    }
    // Every job id that "dvr-parallel-changed" ever listed.
    std::set<std::string> jobs_seen() {
        // Collects ids over all the events, not just the last, so a job that was started and
        // stopped again still shows. A set is used because a running job is listed anew at each
        // change.
        std::lock_guard lock(events_lock);
        std::set<std::string> ids;
        for (const auto& e : events)
            if (e.name == "dvr-parallel-changed")
                for (const auto& j : e.payload) ids.insert(j["id"].get<std::string>());
        return ids;
    }
    void clear_events() {
        std::lock_guard lock(events_lock);
        events.clear();
    }

    void install_fake(const std::string& conf) {
        fs::create_directories(fake_dir);
        fs::create_symlink(ZX_FAKE_FFMPEG, fake_dir / "ffmpeg");
        test::write_file(fake_dir / "fake-ffmpeg.conf", conf);
        ASSERT_TRUE(ffmpeg_manifest_write(app.paths.data_dir, {"test", (fake_dir / "ffmpeg").string()}));
    }
    // The "-t" value of every stand-in started so far, once `count` of them run.
    std::vector<std::string> fake_durations(size_t count) {
        std::vector<std::string> out;
        EXPECT_TRUE(wait_for([&] {
            out.clear();
            if (!fs::exists(fake_dir)) return count == 0;
            for (const auto& e : fs::directory_iterator(fake_dir)) {
                const std::string name = e.path().filename().string();
                // Names with ".tmp" are passed over, so that a file still being written is not
                // read with half of its arguments.
                if (name.rfind("fake-ffmpeg.args.", 0) != 0 || name.find(".tmp") != std::string::npos) continue;
                std::ifstream in(e.path());
                std::vector<std::string> args;
                for (std::string line; std::getline(in, line);) args.push_back(line);
                // A missing "-t", or one with nothing after it, gives "?", which fails the
                // caller's comparison and shows why, where reading past the end would be
                // undefined.
                const auto t = std::find(args.begin(), args.end(), "-t");
                out.push_back(t != args.end() && t + 1 != args.end() ? *(t + 1) : "?");
            }
            return out.size() >= count;
        }));
        // The values are sorted as text, not as numbers, because the order in which processes
        // start is not fixed. "14400" thus comes before "60", and "600" before "61"; expected
        // lists must be written in that order.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Runs `task` on the runtime and waits for it.
    void run(Task<void> task) {
        // Turns a coroutine into a blocking call for the test's thread. An exception from the task
        // is dropped by the completion handler, so it shows just through the state that the test
        // checks afterwards.
        std::promise<void> done;
        auto finished = done.get_future();
        boost::asio::co_spawn(runtime->executor(), std::move(task), [&done](std::exception_ptr) { done.set_value(); });
        finished.get();
    }
    // Returns once the pass is over, so its effects on the table can be read without waiting. What
    // its jobs do afterwards, such as ending, still needs `wait_for`.
    void tick() { run(scheduler->tick()); }
    void load() { scheduler->table().load(); }

    // The status keeps its default, which is `Scheduled`, and there is no recurrence, job or
    // parent; tests set what they need on the result. All entries share a channel and address, so
    // two of them with overlapping windows count as duplicates when added by command.
    ScheduledRecording entry(const std::string& id, int64_t start, int64_t end) {
        ScheduledRecording e;
        e.id = id;
        e.stream_id = 7;
        e.channel_name = "TF1";
        e.program_title = "Journal";
        e.url = kUrl;
        e.start_secs = start;
        e.end_secs = end;
        return e;
    }
    // Goes straight to the table: the checks of the add command, its refusal of duplicates and its
    // events are all bypassed. That is how several overlapping entries of one channel can stand
    // side by side in a test.
    void put(const ScheduledRecording& e) { scheduler->table().put(e); }
    ScheduledRecording get(const std::string& id) {
        // A missing entry is reported as a failure and then replaced by an empty one, so the test
        // goes on to its other checks and does not read an empty optional.
        auto e = scheduler->table().find(id);
        EXPECT_TRUE(e) << id;
        return e.value_or(ScheduledRecording{});
    }
    std::string add_args(const json& e) { return json{{"entry", e}}.dump(); }
    // The entry in the form that the pages send, left as JSON so that a test can break or drop
    // single fields before `add_args` wraps it.
    json entry_args(const std::string& id, int64_t start, int64_t end) {
        return scheduled_recording_json(entry(id, start, end));
    }
    // A file that does not exist reads as an empty string.
    std::string file_text() {
        std::ifstream in(app.paths.data_dir / kScheduledFileName);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool jobs_idle() { return jobs->snapshot().empty(); }
    // The entries the close policy sees as recording now.
    size_t recording_now() {
        // Goes through `scheduled_recordings`, the view that the close policy uses, and not
        // through `get`, so the tests also check that this view follows the status.
        size_t n = 0;
        for (const auto& p : scheduler->table().scheduled_recordings()) n += p.status == "recording";
        return n;
    }
    // Waits until every running job's file holds something.
    bool wait_recorded() {
        // Used before the clock is moved to the end of a window: the entry is judged by its file,
        // and an end that came before the first bytes would read as a recording of nothing.
        return wait_for([&] {
            for (const auto& j : jobs->snapshot()) {
                std::error_code ec;
                if (fs::file_size(app.paths.data_dir / "Recordings" / j.file_name, ec) == 0) return false;
            }
            return true;
        });
    }

    // The second at which the fixture was built. It does not follow `clock->advance`, so windows
    // computed from it stay put while time passes.
    int64_t now = 0;
    fs::path fake_dir = dir / "ff";
    // Called on the thread that emits, so a test sets it before it starts the pass.
    std::function<void()> on_job_change;
    std::mutex events_lock;
    std::vector<Event> events;
    // Declared before the scheduler, which holds a reference to it: members are destroyed in
    // reverse order, so the scheduler goes first.
    std::unique_ptr<RecordingJobs> jobs;
    std::unique_ptr<RecordingScheduler> scheduler;
};

TEST(Scheduler, StartsWhatIsDueForTheRestOfItsWindow) {
    ScheduleFixture f;
    f.install_fake("rate=100000\n");
    f.load();
    const int64_t now = f.now;
    // The requested duration is what remains of the window, held between 60 s and 14400 s: 600
    // stays 600, 30 is raised to 60, 60 and 61 stay as they are, and 18000 is cut to 14400. The
    // entries at 60 and 61 pin the lower bound from both sides. "later" opens one second ahead and
    // must wait.
    f.put(f.entry("at-start", now, now + 600));
    f.put(f.entry("left-30", now - 570, now + 30));
    f.put(f.entry("left-60", now - 10, now + 60));
    f.put(f.entry("left-61", now - 10, now + 61));
    f.put(f.entry("five-hours", now, now + 18000));
    f.put(f.entry("later", now + 1, now + 600));
    f.tick();
    EXPECT_EQ(f.fake_durations(5), (std::vector<std::string>{"14400", "60", "60", "600", "61"}));
    for (const char* id : {"at-start", "left-30", "left-60", "left-61", "five-hours"}) {
        const auto e = f.get(id);
        EXPECT_EQ(e.status, ScheduledStatus::Recording) << id;
        ASSERT_TRUE(e.active_job_id) << id;
        // A job's id begins with "p" and the second of its start. Just the beginning is compared,
        // because five jobs start in that same second and each needs an id of its own.
        EXPECT_TRUE(e.active_job_id->starts_with("p" + std::to_string(now))) << id;
    }
    EXPECT_EQ(f.get("later").status, ScheduledStatus::Scheduled);
    // Five entries changed, yet the pages get one event: a pass gathers its changes and announces
    // them together.
    EXPECT_EQ(f.count_events("dvr-scheduled-changed"), 1u);
    EXPECT_NE(f.file_text().find("\"recording\""), std::string::npos);

    // A pass with nothing due writes nothing and announces nothing.
    fs::remove(f.app.paths.data_dir / kScheduledFileName);
    // With the file removed above, any save would bring it back, so its absence after the pass
    // proves that nothing was written.
    f.clear_events();
    f.tick();
    EXPECT_FALSE(fs::exists(f.app.paths.data_dir / kScheduledFileName));
    EXPECT_TRUE(f.event_names().empty());

    ASSERT_TRUE(f.wait_recorded());
    // 30 seconds on, the entry with 30 seconds left has ended: its job (asked for 60) is stopped.
    f.clock->advance(30s);
    f.tick();
    // The end of a window is exclusive: at `now + 30` the entry that ends there is over, while the
    // one that ends at `now + 60` still records. The stop at the planned end leaves no error.
    EXPECT_EQ(f.get("left-30").status, ScheduledStatus::Completed);
    EXPECT_FALSE(f.get("left-30").error);
    EXPECT_EQ(f.get("left-60").status, ScheduledStatus::Recording);
    ASSERT_TRUE(wait_for([&] { return f.jobs->snapshot().size() == 5; }));  // 4 left and "later"
    for (const auto& j : f.jobs->snapshot()) f.run(f.jobs->stop_job(j.id, true));
}

TEST(Scheduler, EndOfWindowBoundaries) {
    ScheduleFixture f;
    f.install_fake("rate=100000\n");
    f.load();
    const int64_t now = f.now;
    // Its end is now: not started, and with the program running it can never record.
    f.put(f.entry("ends-now", now - 60, now));
    f.tick();
    EXPECT_EQ(f.fake_durations(0).size(), 0u);
    EXPECT_EQ(f.get("ends-now").status, ScheduledStatus::Failed);
    EXPECT_EQ(f.get("ends-now").error.value_or(""),
              "Enregistrement manqué : le programme n'était pas lancé pendant la plage prévue");
}

TEST(Scheduler, TwoPassesAtOnceStartOneJob) {
    ScheduleFixture f;
    f.install_fake("rate=100000\n");
    f.load();
    f.put(f.entry("once", f.now, f.now + 600));
    // Both passes are launched before either is waited for. The fixture's `tick` would finish the
    // first before the second began, and the two could not meet on the same entry.
    std::promise<void> a, b;
    boost::asio::co_spawn(f.runtime->executor(), f.scheduler->tick(), [&a](std::exception_ptr) { a.set_value(); });
    boost::asio::co_spawn(f.runtime->executor(), f.scheduler->tick(), [&b](std::exception_ptr) { b.set_value(); });
    a.get_future().get();
    b.get_future().get();
    EXPECT_EQ(f.jobs->snapshot().size(), 1u);
    // The snapshot shows the jobs at one moment; this check also rules out a second job that was
    // begun and then stopped again.
    EXPECT_EQ(f.jobs_seen().size(), 1u);
    for (const auto& j : f.jobs->snapshot()) f.run(f.jobs->stop_job(j.id, true));
}

TEST(Scheduler, TheTaskWakesForTheNextStartAndEnd) {
    ScheduleFixture f;
    f.install_fake("rate=100000\n");
    f.load();
    // A window that opens 5 s from now and lasts 15 s: both its start and its end come well before
    // the 30 s period of the background task.
    f.put(f.entry("soon", f.now + 5, f.now + 20));
    // From here the scheduler's own task makes the passes and the test calls no `tick`.
    f.scheduler->start();
    // One sleeper means that the task has finished its pass and waits on the manual clock. Moving
    // the clock earlier could let the task compute its sleep from the new time, and the test would
    // no longer show what woke it.
    ASSERT_TRUE(wait_for([&] { return f.clock->sleepers() == 1; }));
    EXPECT_EQ(f.get("soon").status, ScheduledStatus::Scheduled);
    f.clock->advance(5s);
    ASSERT_TRUE(wait_for([&] { return f.get("soon").status == ScheduledStatus::Recording; }));
    ASSERT_TRUE(f.wait_recorded());
    // The same wait is needed again: after the start, the task must have gone back to sleep, now
    // until the end. The next step of 15 s brings the clock to `now + 20`, where the window
    // closes.
    ASSERT_TRUE(wait_for([&] { return f.clock->sleepers() == 1; }));
    f.clock->advance(15s);
    ASSERT_TRUE(wait_for([&] { return f.get("soon").status == ScheduledStatus::Completed; }));
    ASSERT_TRUE(wait_for([&] { return f.jobs_idle(); }));
}

TEST(Scheduler, FailedStartEndsTheSeries) {
    ScheduleFixture f;  // no ffmpeg installed
    f.load();
    auto e = f.entry("root", f.now, f.now + 600);
    // The entry repeats daily so that the last check means something: without a recurrence there
    // would be no next occurrence to miss.
    e.recurrence = Recurrence{Recurrence::Kind::Daily, {}};
    f.put(e);
    f.tick();
    EXPECT_EQ(f.get("root").status, ScheduledStatus::Failed);
    EXPECT_EQ(f.get("root").error.value_or(""), "ffmpeg requis : ffmpeg non installé");
    // The cause the pages word in the user's language, kept through the file's form.
    EXPECT_EQ(f.get("root").fail_cause, FailCause::FfmpegMissing);
    const json stored = scheduled_recording_json(f.get("root"));
    EXPECT_EQ(stored["failCause"], "ffmpeg-missing");
    // The whole entry must survive the trip through JSON, with its cause and recurrence, since
    // this is the form in which it is kept between runs.
    EXPECT_EQ(scheduled_recording_from_json(stored).value(), f.get("root"));
    // One entry, the failed one: a start that fails makes no next occurrence. A window that was
    // missed does, as the test of missed windows shows.
    EXPECT_EQ(f.scheduler->table().snapshot().size(), 1u);
}

TEST(Scheduler, CompletionMakesTheNextOccurrenceOfTheSeries) {
    ScheduleFixture f;
    f.install_fake("rate=100000\n");
    f.load();
    const int64_t t = f.now;
    auto e = f.entry("root", t, t + 600);
    e.recurrence = Recurrence{Recurrence::Kind::Daily, {}};
    f.put(e);
    f.tick();
    ASSERT_EQ(f.get("root").status, ScheduledStatus::Recording);
    // Bytes must be in the file before the window closes, or the entry would end as failed and not
    // as completed.
    ASSERT_TRUE(f.wait_recorded());
    f.clock->advance(600s);
    f.tick();
    EXPECT_EQ(f.get("root").status, ScheduledStatus::Completed);
    EXPECT_FALSE(f.get("root").error);
    // An occurrence is named after the root of its series and its own start, so its id can be
    // computed beforehand: "root-" and t + 86400. The length of the window, 600 s, is carried
    // over, and the job of the finished occurrence is not.
    const std::string next_id = "root-" + std::to_string(t + 86400);
    const auto next = f.get(next_id);
    EXPECT_EQ(next.status, ScheduledStatus::Scheduled);
    EXPECT_EQ(next.start_secs, t + 86400);
    EXPECT_EQ(next.end_secs, t + 86400 + 600);
    EXPECT_EQ(next.parent_id.value_or(""), "root");
    EXPECT_EQ(next.url, kUrl);
    EXPECT_FALSE(next.active_job_id);
    // The job's end is its own (not the user's): the watcher announces it.
    ASSERT_TRUE(wait_for([&] { return f.count_events("dvr-parallel-finalized-spontaneous") == 1; }));

    // The next occurrence of that one keeps the same root.
    f.clock->advance(86400s - 600s);
    // The clock now stands at t + 86400, the start of the second occurrence: 600 s went by in the
    // first window and 86400 - 600 since.
    f.tick();
    ASSERT_TRUE(f.wait_recorded());
    f.clock->advance(600s);
    f.tick();
    EXPECT_EQ(f.get(next_id).status, ScheduledStatus::Completed) << f.get(next_id).error.value_or("");
    // The third occurrence is named after "root" and has it as its parent, not the second
    // occurrence. Ids therefore do not grow with each day, and the whole series can be found by
    // one parent.
    EXPECT_EQ(f.get("root-" + std::to_string(t + 2 * 86400)).parent_id.value_or(""), "root");
}

TEST(Scheduler, TheFileTellsHowTheWindowEnded) {
    struct Case {
        std::string name, conf;
        int64_t length;
        ScheduledStatus status;
        std::string error;  // start of the error, "" for none
    };
    const Case cases[] = {
        {"ffmpeg died early", "rate=100000\nrun_ms=300\nexit_code=1\n", 600, ScheduledStatus::Completed,
         "Enregistrement interrompu à "},
        {"stream sent nothing", "rate=0\n", 600, ScheduledStatus::Failed, "Échec : rien n'a été enregistré"},
    };
    for (const auto& c : cases) {
        ScheduleFixture f;
        f.install_fake(c.conf);
        f.load();
        auto daily = f.entry("e", f.now, f.now + c.length);
        daily.recurrence = Recurrence{Recurrence::Kind::Daily, {}};
        f.put(daily);
        f.tick();
        ASSERT_EQ(f.get("e").status, ScheduledStatus::Recording) << c.name;
        if (c.conf.find("run_ms") != std::string::npos) {
            ASSERT_TRUE(wait_for([&] { return f.jobs_idle(); })) << c.name;
        }
        f.clock->advance(std::chrono::seconds(c.length));
        f.tick();
        const auto e = f.get("e");
        EXPECT_EQ(e.status, c.status) << c.name;
        EXPECT_TRUE(e.error.value_or("").starts_with(c.error)) << c.name << ": " << e.error.value_or("(none)");
        // Whatever the file said, the series goes on from this occurrence's start.
        const auto next = f.scheduler->table().find("e-" + std::to_string(e.start_secs + 86400));
        ASSERT_TRUE(next) << c.name;
        EXPECT_EQ(next->status, ScheduledStatus::Scheduled) << c.name;
        // The next round builds a new fixture, so this one's process must be gone before its
        // directory is.
        ASSERT_TRUE(wait_for([&] { return f.jobs_idle(); })) << c.name;
    }
}

TEST(Scheduler, AfterARestartTheFileOfTheWindowIsJudgedAndIndexed) {
    // A job that is no longer running, as after a restart or once ffmpeg ended by itself: the
    // last write of its file tells how the window ended.
    struct Case {
        std::string name;
        int64_t window;
        int64_t last_write_before_end;
        std::string error;  // "" for none
    };
    const std::string early = " : le flux ou ffmpeg s'est arrêté avant la fin prévue";
    const std::string limit = " : un enregistrement dure au plus 4 heures";
    // What counts is the last write against both the planned end and the four-hour limit. With a
    // window of 14520 s and a last write 120 s before its end, the job ran 14400 s: on time. With
    // 18000 s and 3600 s it also ran 14400 s, but an hour is missing: cut by the limit. With 18000
    // s and 14400 s it ran one hour: interrupted.
    const Case cases[] = {
        {"ffmpeg recorded to the end", 7200, 5, ""},
        {"ffmpeg stopped early", 7200, 3600, early},
        // The pages' longest manual entry: 240 minutes and their two-minute margin. The job's
        // four hours end two minutes before the window: on time.
        {"a 240-minute entry that ran its four hours", 14400 + 120, 120, ""},
        {"a five-hour window cut by the four-hour limit", 18000, 3600, limit},
        {"a five-hour window whose stream stopped after an hour", 18000, 14400, early},
    };
    for (const auto& c : cases) {
        ScheduleFixture f;
        f.load();
        // The job of an earlier run: no job of this process holds its id; its file is there.
        const int64_t job_start = f.now - c.window;
        auto e = f.entry("e", job_start, f.now);
        // The entry is put in the table as a run that ended would have left it: recording, with a
        // job id that the job runner of this fixture does not know.
        e.status = ScheduledStatus::Recording;
        e.active_job_id = "p" + std::to_string(job_start);
        f.put(e);
        // The file is found by its name, the channel and the start second that also stands in the
        // job's id. A name built otherwise would leave the entry with no file, and it would be
        // judged as having recorded nothing.
        const fs::path file = f.app.paths.data_dir / "Recordings" / ("TF1_" + std::to_string(job_start) + ".ts");
        test::write_file(file, std::string(18800, 'G'));
        // The file's time comes from the real clock, and the fixture's clock was set from it too,
        // so the two can be compared. A fixed date for the fixture would break this.
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(c.last_write_before_end));
        f.tick();
        EXPECT_EQ(f.get("e").status, ScheduledStatus::Completed) << c.name;
        const std::string error = f.get("e").error.value_or("");
        // The note the pages word in the user's language: how, and the file's last write.
        const auto note = f.get("e").end_note;
        // The text and the note go together: both are absent when the recording reached its end,
        // and both are present otherwise.
        if (c.error.empty()) {
            EXPECT_FALSE(f.get("e").error) << c.name << ": " << error;
            EXPECT_FALSE(note) << c.name;
        } else {
            EXPECT_TRUE(error.starts_with("Enregistrement interrompu à ")) << c.name << ": " << error;
            EXPECT_TRUE(error.ends_with(c.error)) << c.name << ": " << error;
            ASSERT_TRUE(note) << c.name;
            EXPECT_EQ(note->kind, c.error == limit ? EndNote::Kind::CutByLimit : EndNote::Kind::Interrupted) << c.name;
            // The note holds the last write in Unix seconds, while the file system gives it on its
            // own clock, so it is converted before the comparison. It is read back from the file,
            // which may store it more coarsely than it was set.
            EXPECT_EQ(note->at, static_cast<int64_t>(std::chrono::system_clock::to_time_t(
                                    std::chrono::file_clock::to_sys(fs::last_write_time(file)))))
                << c.name;
        }
        // No job of this run wrote the file, so no watcher will index it; the pass that judges the
        // entry has to do so, with the job's id and the file's size.
        const auto index = recordings_index_load(f.app.paths.data_dir).sessions;
        ASSERT_EQ(index.size(), 1u) << c.name;
        EXPECT_EQ(index[0].id, "p" + std::to_string(job_start));
        EXPECT_EQ(index[0].size_bytes, 18800u);
    }
}

// A job ends before its window for many reasons; its entry stops counting as recording then, not
// at the window's end (the clock stays where it is in every case), and a series goes on.
TEST(Scheduler, AJobEndedBeforeItsWindowEndsItsEntryAtOnce) {
    struct Case {
        std::string name, conf;
        bool user_stop;  // the Stop of the running recordings, through its command
        ScheduledStatus status;
        std::string error_start;  // "" for none
        std::string error_end;
    };
    // The outcome depends on who ended the job and whether the file holds anything. A user's stop
    // gives completed with bytes and cancelled without; a failure of ffmpeg gives completed with
    // bytes and failed without. The 1500 ms leave time to read the running process before it
    // exits.
    const Case cases[] = {
        {"stopped by the user", "rate=100000\n", true, ScheduledStatus::Completed, "Enregistrement arrêté à ",
         " par l'utilisateur"},
        {"stopped by the user before the stream sent anything", "rate=0\n", true, ScheduledStatus::Cancelled, "", ""},
        {"ffmpeg failed after a while", "rate=100000\nrun_ms=1500\nexit_code=1\n", false, ScheduledStatus::Completed,
         "Enregistrement interrompu à ", " : le flux ou ffmpeg s'est arrêté avant la fin prévue"},
        {"ffmpeg failed before writing anything", "rate=0\nrun_ms=1500\nexit_code=1\n", false, ScheduledStatus::Failed,
         "Échec : rien n'a été enregistré", ""},
    };
    for (const auto& c : cases) {
        ScheduleFixture f;
        f.install_fake(c.conf);
        f.load();
        auto daily = f.entry("e", f.now, f.now + 3600);
        daily.recurrence = Recurrence{Recurrence::Kind::Daily, {}};
        f.put(daily);
        f.tick();
        ASSERT_EQ(f.get("e").status, ScheduledStatus::Recording) << c.name;
        ASSERT_EQ(f.recording_now(), 1u) << c.name;
        const std::string job = f.get("e").active_job_id.value_or("");
        // The entry names its ffmpeg, for a cancel after a restart of the program.
        const auto started = f.get("e").job_process;
        ASSERT_TRUE(started) << c.name;
        // The last argument of ffmpeg is its output file, which ties the stored process to this
        // very recording. The file's name reuses the job's id without its leading "p".
        EXPECT_EQ(process_arguments(started->pid).back(),
                  (f.app.paths.data_dir / "Recordings" / ("TF1_" + job.substr(1) + ".ts")).string())
            << c.name;
        if (c.user_stop) {
            // With a rate of 0 the file stays empty, so this wait would run into its deadline;
            // that case is meant to stop before any data.
            if (c.conf != "rate=0\n") {
                ASSERT_TRUE(f.wait_recorded()) << c.name;
            }
            // Once the Stop has answered, the entry no longer records.
            ASSERT_TRUE(f.invoke("recording_parallel_stop", json{{"id", job}}.dump()).ok) << c.name;
        } else {
            // No pass is made here and the clock does not move, so the change must come from the
            // end of the job itself.
            ASSERT_TRUE(wait_for([&] { return f.get("e").status != ScheduledStatus::Recording; })) << c.name;
        }
        const auto e = f.get("e");
        EXPECT_EQ(e.status, c.status) << c.name;
        const std::string error = e.error.value_or("");
        // This line carries the case without an error: the two checks below compare with an empty
        // text there, which any string begins and ends with.
        EXPECT_EQ(e.error.has_value(), !c.error_start.empty()) << c.name << ": " << error;
        EXPECT_TRUE(error.starts_with(c.error_start)) << c.name << ": " << error;
        EXPECT_TRUE(error.ends_with(c.error_end)) << c.name << ": " << error;
        if (c.error_start.starts_with("Enregistrement arrêté")) {
            ASSERT_TRUE(e.end_note) << c.name;
            EXPECT_EQ(e.end_note->kind, EndNote::Kind::StoppedByUser) << c.name;
        }
        // The job is over: a later cancel has no process of it to look for.
        EXPECT_FALSE(e.job_process) << c.name;
        EXPECT_EQ(f.recording_now(), 0u) << c.name;
        // The next day's occurrence waits, written in the same change as the status that the wait
        // above saw, and the pages heard of the change.
        const auto next = f.scheduler->table().find("e-" + std::to_string(f.now + 86400));
        ASSERT_TRUE(next) << c.name;
        EXPECT_EQ(next->status, ScheduledStatus::Scheduled) << c.name;
        // The start of the recording sent an event of the same name, so the name alone proves
        // nothing. The wait looks for one that lists this entry with its final status, and the
        // lock is held while the list is walked.
        ASSERT_TRUE(wait_for([&] {
            std::lock_guard lock(f.events_lock);
            for (const auto& ev : f.events)
                if (ev.name == "dvr-scheduled-changed")
                    for (const auto& item : ev.payload)
                        if (item["id"] == "e" && item["status"] == scheduled_status_name(c.status)) return true;
            return false;
        })) << c.name;
        // A job of this run is indexed by its own watcher, once.
        const auto index = recordings_index_load(f.app.paths.data_dir).sessions;
        // At most one, not exactly one: the watcher may not have indexed the file yet, and a
        // recording of nothing has no session to list.
        EXPECT_LE(index.size(), 1u) << c.name;
        ASSERT_TRUE(wait_for([&] { return f.jobs_idle(); })) << c.name;
    }
}

// After a restart no job of this run records an entry left "recording": ffmpeg of the earlier run
// may still write its file (it outlives the program). Once the file no longer grows, the entry is
// judged by it, before its window ends.
TEST(Scheduler, AfterARestartAnEntryWhoseFileNoLongerGrowsIsJudgedAtOnce) {
    struct Case {
        std::string name;
        std::optional<int64_t> last_write_ago;  // nothing: no file
        ScheduledStatus status;
        std::string error_start;
        size_t indexed;
    };
    // The window is half over in all cases, so its end cannot explain the verdict. A last write
    // 600 s ago means that the writer is gone, no file means that nothing was recorded, and a
    // write just now means that ffmpeg may still be at work, so the entry is left as it is.
    const Case cases[] = {
        {"ffmpeg stopped ten minutes ago", 600, ScheduledStatus::Completed, "Enregistrement interrompu à ", 1},
        {"nothing was recorded", std::nullopt, ScheduledStatus::Failed, "Échec : rien n'a été enregistré", 0},
        {"ffmpeg of the earlier run still writes", 0, ScheduledStatus::Recording, "", 0},
    };
    for (const auto& c : cases) {
        ScheduleFixture f;
        const int64_t job_start = f.now - 1800;
        auto e = f.entry("e", job_start, f.now + 1800);
        e.status = ScheduledStatus::Recording;
        e.active_job_id = "p" + std::to_string(job_start);
        // The entry is written to the file and then loaded, where other tests use `put`, so that
        // the load itself takes part: it must keep an entry that says "recording".
        json items = json::object();
        items["e"] = scheduled_recording_json(e);
        test::write_file(f.app.paths.data_dir / kScheduledFileName, json{{"version", 1}, {"items", items}}.dump(2));
        const fs::path file = f.app.paths.data_dir / "Recordings" / ("TF1_" + std::to_string(job_start) + ".ts");
        if (c.last_write_ago) {
            test::write_file(file, std::string(18800, 'G'));
            fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(*c.last_write_ago));
        }
        f.load();
        f.tick();
        EXPECT_EQ(f.get("e").status, c.status) << c.name;
        EXPECT_TRUE(f.get("e").error.value_or("").starts_with(c.error_start)) << c.name;
        EXPECT_EQ(f.get("e").fail_cause,
                  c.status == ScheduledStatus::Failed ? std::optional(FailCause::NothingRecorded) : std::nullopt)
            << c.name;
        // A file that may still grow is not indexed yet, as its size would soon be out of date.
        EXPECT_EQ(recordings_index_load(f.app.paths.data_dir).sessions.size(), c.indexed) << c.name;
        EXPECT_EQ(f.recording_now(), c.status == ScheduledStatus::Recording ? 1u : 0u) << c.name;
        // The other cases are settled. For this one the file's time is set back 120 s below,
        // enough silence for the next pass to take its writer as stopped.
        if (c.status != ScheduledStatus::Recording) continue;
        // Its writer has stopped since: the next pass judges it.
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(120));
        f.tick();
        EXPECT_EQ(f.get("e").status, ScheduledStatus::Completed) << c.name;
        EXPECT_EQ(recordings_index_load(f.app.paths.data_dir).sessions.size(), 1u) << c.name;
    }
}

// The program ended while a scheduled recording ran, and its ffmpeg records on. Cancelling the
// entry after a restart stops that ffmpeg, and only it: a pid given since to another process, or a
// process that is not that recording's ffmpeg, is left alone. What the recording holds is listed.
TEST(ScheduleCommands, ACancelAfterARestartStopsTheFfmpegLeftRecording) {
    struct Case {
        std::string name;
        bool other_start;   // the pid now names a process started at another time
        bool other_output;  // the process writes another file
        bool stopped;
    };
    // The entry and the process must agree on both the start time and the output file. Each of the
    // last two cases breaks one of these while the other still matches, so neither check can stand
    // in for the other.
    const Case cases[] = {
        {"ffmpeg of the earlier run", false, false, true},
        {"a pid given to another process since", true, false, false},
        {"a process that writes another file", false, true, false},
    };
    for (const auto& c : cases) {
        ScheduleFixture f;
        f.install_fake("rate=100000\n");
        const int64_t job_start = f.now - 60;
        const fs::path file = f.app.paths.data_dir / "Recordings" / ("TF1_" + std::to_string(job_start) + ".ts");
        fs::create_directories(file.parent_path());
        const fs::path output = c.other_output ? f.dir / "other.ts" : file;
        // The process is started by the test and not by the job runner, with the arguments that a
        // real recording gets, so to this run it looks like one that an earlier run left behind.
        auto leftover =
            ChildProcess::spawn(f.fake_dir / "ffmpeg", recording_ffmpeg_arguments(kUrl, 600, output.string()));
        ASSERT_TRUE(leftover) << c.name;
        std::shared_ptr<ChildProcess> process = *leftover;
        // Ended whatever the case's outcome, a failed assertion included.
        const std::shared_ptr<void> end_it(nullptr, [process](void*) { process->signal(SIGKILL); });
        const auto identity = process->identity();
        ASSERT_TRUE(identity) << c.name;
        // The cancel must find something to list, so the test waits for the first bytes. A file
        // that does not exist yet sets `ec` and counts as not ready.
        ASSERT_TRUE(wait_for([&] {
            std::error_code ec;
            const auto size = fs::file_size(output, ec);
            return !ec && size > 0;
        })) << c.name;

        auto e = f.entry("e", job_start, f.now + 600);
        e.status = ScheduledStatus::Recording;
        e.active_job_id = "p" + std::to_string(job_start);
        e.job_process = identity;
        // One tick more is enough to stand for a reused pid: the number is the same, but the
        // process behind it was started at another moment.
        if (c.other_start) e.job_process->start_ticks += 1;
        json items = json::object();
        items["e"] = scheduled_recording_json(e);
        test::write_file(f.app.paths.data_dir / kScheduledFileName, json{{"version", 1}, {"items", items}}.dump(2));
        f.load();
        // The process identity must come back unchanged from the file, or the cancel below would
        // refuse to stop it for the wrong reason.
        ASSERT_EQ(f.get("e").job_process, e.job_process) << c.name;

        ASSERT_TRUE(f.invoke("recording_schedule_cancel", R"({"id":"e"})").ok) << c.name;
        EXPECT_EQ(f.get("e").status, ScheduledStatus::Cancelled) << c.name;
        // Ended once the cancel has answered (a zombie until this test collects it), or running.
        EXPECT_EQ(process_identity(identity->pid).has_value(), !c.stopped) << c.name;
        const auto index = recordings_index_load(f.app.paths.data_dir).sessions;
        // The listing does not depend on the process. With a reused pid the recording's file
        // exists and is indexed though nothing is stopped; with another output no file was made
        // under the entry's name, so there is nothing to index.
        ASSERT_EQ(index.size(), c.other_output ? 0u : 1u) << c.name;
        if (c.stopped) {
            EXPECT_EQ(index[0].id, "p" + std::to_string(job_start));
            // The size is compared just where the writer has been stopped; in the other case the
            // file can grow between the two readings.
            EXPECT_EQ(index[0].size_bytes, fs::file_size(file)) << c.name;
        }
        // The signal is sent in all cases, also where the cancel has ended the process: it has not
        // been collected yet, so its pid still belongs to it.
        process->signal(SIGKILL);
        // The process is handed over as a parameter, which the coroutine keeps a copy of while it
        // is suspended. The wait for the exit comes before `collect`, which then takes the exit
        // status so that no zombie remains.
        f.run([](std::shared_ptr<ChildProcess> p) -> Task<void> {
            co_await p->exited(co_await boost::asio::this_coro::executor);
        }(process));
        process->collect();
    }
}

// The program ended while a scheduled recording ran, and its ffmpeg records on. After the restart
// the running recordings list it beside its entry, "recording": the Stop there ends it and its
// file is indexed, once. A pid given since to another process, or a process that writes another
// file, is neither listed nor signalled.
TEST(Scheduler, AfterARestartTheFfmpegLeftRecordingIsAmongTheRunningJobs) {
    struct Case {
        std::string name;
        bool other_start;   // the pid now names a process started at another time
        bool other_output;  // the process writes another file
        bool taken;
    };
    // As for the cancel, one case matches in both start time and output, and the other two each
    // break one of them.
    const Case cases[] = {
        {"ffmpeg of the earlier run", false, false, true},
        {"a pid given to another process since", true, false, false},
        {"a process that writes another file", false, true, false},
    };
    for (const auto& c : cases) {
        ScheduleFixture f;
        f.install_fake("rate=100000\n");
        const int64_t job_start = f.now - 60;
        const std::string job_id = "p" + std::to_string(job_start);
        const fs::path file = f.app.paths.data_dir / "Recordings" / ("TF1_" + std::to_string(job_start) + ".ts");
        fs::create_directories(file.parent_path());
        const fs::path output = c.other_output ? f.dir / "other.ts" : file;
        auto leftover =
            ChildProcess::spawn(f.fake_dir / "ffmpeg", recording_ffmpeg_arguments(kUrl, 600, output.string()));
        ASSERT_TRUE(leftover) << c.name;
        std::shared_ptr<ChildProcess> process = *leftover;
        // Ended and collected whatever the case's outcome, a failed assertion included.
        const std::shared_ptr<void> end_it(nullptr, [&f, process](void*) {
            // This cleanup uses the fixture's runtime, so the guard must be declared after `f`: it
            // is then destroyed first, while the runtime still runs.
            process->signal(SIGKILL);
            f.run([](std::shared_ptr<ChildProcess> p) -> Task<void> {
                co_await p->exited(co_await boost::asio::this_coro::executor);
            }(process));
            process->collect();
        });
        const auto identity = process->identity();
        ASSERT_TRUE(identity) << c.name;
        ASSERT_TRUE(wait_for([&] {
            std::error_code ec;
            const auto size = fs::file_size(output, ec);
            return !ec && size > 0;
        })) << c.name;

        auto e = f.entry("e", job_start, f.now + 600);
        e.status = ScheduledStatus::Recording;
        e.active_job_id = job_id;
        e.job_process = identity;
        // The changed start time keeps the process from being taken over, but its file is fresh
        // all the same, so the entry stays "recording" without a job in the list.
        if (c.other_start) e.job_process->start_ticks += 1;
        json items = json::object();
        items["e"] = scheduled_recording_json(e);
        test::write_file(f.app.paths.data_dir / kScheduledFileName, json{{"version", 1}, {"items", items}}.dump(2));
        f.load();
        // No job was started in this run: the pass itself takes the process over from the stored
        // entry, and the checks below compare what the pages now see.
        f.tick();

        const auto active = f.invoke("recording_parallel_list_active");
        ASSERT_TRUE(active.ok) << c.name;
        json want = json::array();
        if (c.taken)
            want.push_back({{"id", job_id},
                            {"channelName", "TF1"},
                            {"startedAt", job_start},
                            {"plannedDurationSecs", 660},
                            {"fileName", file.filename().string()}});
        EXPECT_EQ(active.value, want) << c.name;
        // The takeover is also announced by an event; a process that was refused must not appear
        // there, even for a moment.
        EXPECT_EQ(f.jobs_seen().contains(job_id), c.taken) << c.name;
        // The entry is judged by its own file: none where the process writes another.
        EXPECT_EQ(f.get("e").status, c.other_output ? ScheduledStatus::Failed : ScheduledStatus::Recording) << c.name;
        // The pass signals nobody: a process that was taken goes on recording, and one that was
        // refused is left to run.
        EXPECT_TRUE(process_identity(identity->pid).has_value()) << c.name;
        if (!c.taken) continue;

        // The Stop of the running recordings ends it as a job of this run.
        ASSERT_TRUE(f.invoke("recording_parallel_stop", json{{"id", job_id}}.dump()).ok) << c.name;
        // Checked without waiting, since the process must be gone once the command has answered.
        // The entry is waited for in the next step, as its change may come later.
        EXPECT_FALSE(process_identity(identity->pid).has_value()) << c.name;
        ASSERT_TRUE(wait_for([&] { return f.get("e").status != ScheduledStatus::Recording; })) << c.name;
        EXPECT_EQ(f.get("e").status, ScheduledStatus::Completed) << c.name;
        EXPECT_TRUE(f.get("e").error.value_or("").ends_with(" par l'utilisateur")) << c.name;
        EXPECT_TRUE(f.jobs_idle()) << c.name;
        const auto index = recordings_index_load(f.app.paths.data_dir).sessions;
        // Both the end of the job and the verdict on the entry could index the file; one session
        // with the old job id shows that they do not both add it.
        ASSERT_EQ(index.size(), 1u) << c.name;
        EXPECT_EQ(index[0].id, job_id);
        EXPECT_EQ(index[0].size_bytes, fs::file_size(file)) << c.name;
    }
}

TEST(Scheduler, MissedWindowsFailAndSeriesGoOn) {
    ScheduleFixture f;
    f.load();
    const int64_t now = f.now;
    f.put(f.entry("once", now - 7 * 86400, now - 7 * 86400 + 3600));
    // The window ran from 600 s before to 300 s after this time of day, ten days ago. Yesterday's
    // would have ended at now - 86400 + 300, which is past; today's ends at now + 300, which is
    // ahead, so the series resumes with the start now - 600.
    auto daily = f.entry("series", now - 10 * 86400 - 600, now - 10 * 86400 + 300);
    daily.recurrence = Recurrence{Recurrence::Kind::Daily, {}};
    f.put(daily);
    f.tick();
    EXPECT_EQ(f.get("once").status, ScheduledStatus::Failed);
    EXPECT_TRUE(f.get("once").error.value_or("").starts_with("Enregistrement manqué"));
    EXPECT_EQ(f.get("once").fail_cause, FailCause::Missed);
    EXPECT_EQ(f.get("series").status, ScheduledStatus::Failed);
    // The next occurrence whose end lies ahead: today's, ten days on.
    const auto next = f.get("series-" + std::to_string(now - 600));
    // Its window is already open, yet it is still waiting: the pass that makes an occurrence does
    // not start it as well.
    EXPECT_EQ(next.status, ScheduledStatus::Scheduled);
    EXPECT_EQ(next.parent_id.value_or(""), "series");
    // The two missed entries and today's occurrence. The days in between leave no entries behind,
    // however long the program was off.
    EXPECT_EQ(f.scheduler->table().snapshot().size(), 3u);
}

TEST(Scheduler, ACancelDuringTheStartWins) {
    ScheduleFixture f;
    f.install_fake("rate=100000\n");
    f.load();
    f.put(f.entry("e", f.now, f.now + 600));
    // The user's cancel lands while the job starts (its first "dvr-parallel-changed").
    bool once = false;
    f.on_job_change = [&] {
        if (once) return;
        // Set before the update, so that the later event for the end of the job does not write the
        // status a second time.
        once = true;
        // This changes just the table and stops no job. The start in progress has to notice, when
        // it comes to store its job id, that the entry was cancelled, and has to stop the job
        // itself.
        f.scheduler->table().update([](auto& items) { items["e"].status = ScheduledStatus::Cancelled; });
    };
    f.tick();
    EXPECT_EQ(f.get("e").status, ScheduledStatus::Cancelled);
    EXPECT_FALSE(f.get("e").active_job_id);
    EXPECT_TRUE(wait_for([&] { return f.jobs_idle(); }));
    // One event for the start and at least one for the end. After the second has come, the check
    // for a spontaneous end below is not made too early.
    ASSERT_TRUE(wait_for([&] { return f.count_events("dvr-parallel-changed") >= 2; }));
    EXPECT_EQ(f.count_events("dvr-parallel-finalized-spontaneous"), 0u);
}

TEST(ScheduleCommands, AddChecksTheEntry) {
    struct Case {
        std::string name;
        std::function<void(json&)> change;
        std::string error;  // "" when accepted
    };
    // Two bytes in UTF-8. The limits count bytes and not letters: 100 of these make 200 and are
    // accepted, 101 make 202 and are refused.
    const std::string two_bytes = "é";
    auto repeat = [](const std::string& s, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    // The prefix is 17 characters long, so the padding brings the address to exactly 2048 bytes,
    // the longest that is accepted.
    const std::string url_2048 = "http://127.0.0.1/" + std::string(2048 - 17, 'a');
    const Case cases[] = {
        {"id of 128 bytes", [&](json& e) { e["id"] = std::string(128, 'i'); }, ""},
        {"id of 129 bytes", [&](json& e) { e["id"] = std::string(129, 'i'); }, "id invalide"},
        {"empty id", [&](json& e) { e["id"] = ""; }, "id invalide"},
        {"name of 200 bytes", [&](json& e) { e["channelName"] = std::string(200, 'c'); }, ""},
        {"name of 201 bytes", [&](json& e) { e["channelName"] = std::string(201, 'c'); }, "channel_name invalide"},
        {"100 two-byte letters", [&](json& e) { e["channelName"] = repeat(two_bytes, 100); }, ""},
        {"101 two-byte letters", [&](json& e) { e["channelName"] = repeat(two_bytes, 101); }, "channel_name invalide"},
        {"empty name", [&](json& e) { e["channelName"] = ""; }, "channel_name invalide"},
        {"title of 300 bytes", [&](json& e) { e["programTitle"] = std::string(300, 't'); }, ""},
        {"title of 301 bytes", [&](json& e) { e["programTitle"] = std::string(301, 't'); }, "program_title trop long"},
        {"url of 2048 bytes", [&](json& e) { e["url"] = url_2048; }, ""},
        {"url of 2049 bytes", [&](json& e) { e["url"] = url_2048 + "a"; }, "url invalide"},
        {"empty url", [&](json& e) { e["url"] = ""; }, "url invalide"},
        {"file url", [&](json& e) { e["url"] = "file:///etc/passwd"; }, "URL non enregistrable"},
        {"end equals start", [&](json& e) { e["endSecs"] = e["startSecs"]; }, "end_secs <= start_secs"},
        {"weekly []",
         [&](json& e) {
             // An explicit empty array, so that the days are present but empty; this is refused
             // here, while the same rule is simply dropped when it is found in the file.
             e["recurrence"] = {{"kind", "weekly"}, {"days", json::array()}};
         },
         "recurrence weekly : aucun jour sélectionné"},
        {"weekly [0]",
         [&](json& e) {
             e["recurrence"] = {{"kind", "weekly"}, {"days", {0}}};
         },
         "recurrence weekly : jour ISO hors plage (1-7)"},
        {"weekly [7, 7]",
         [&](json& e) {
             e["recurrence"] = {{"kind", "weekly"}, {"days", {7, 7}}};
         },
         ""},
        {"no url", [&](json& e) { e.erase("url"); },
         "invalid args `entry` for command `recording_schedule_add`: missing field `url`"},
        {"unknown status", [&](json& e) { e["status"] = "paused"; },
         "invalid args `entry` for command `recording_schedule_add`: unknown variant `paused`"},
        {"fractional start", [&](json& e) { e["startSecs"] = 1.5; },
         "invalid args `entry` for command `recording_schedule_add`: expected an integer"},
    };
    for (const auto& c : cases) {
        ScheduleFixture f;
        // The window lies an hour ahead, so an accepted entry is stored and not started, and no
        // event of a job mixes with the two expected below.
        json e = f.entry_args("e", f.now + 3600, f.now + 7200);
        c.change(e);
        auto answer = f.invoke("recording_schedule_add", f.add_args(e));
        if (c.error.empty()) {
            ASSERT_TRUE(answer.ok) << c.name << ": " << answer.error;
            EXPECT_EQ(answer.value, nullptr);
            EXPECT_EQ(f.scheduler->table().snapshot().size(), 1u) << c.name;
            EXPECT_EQ(f.event_names(), (std::vector<std::string>{"dvr-scheduled-added", "dvr-scheduled-changed"}))
                << c.name;
        } else {
            EXPECT_FALSE(answer.ok) << c.name;
            // Just the beginning is compared, since a message about a malformed argument may go on
            // with details from the parser.
            EXPECT_TRUE(answer.error.starts_with(c.error)) << c.name << ": " << answer.error;
            EXPECT_TRUE(f.scheduler->table().snapshot().empty()) << c.name;
            // A refusal comes before any save, so not even an empty table is written.
            EXPECT_FALSE(fs::exists(f.app.paths.data_dir / kScheduledFileName)) << c.name;
        }
    }
}

TEST(ScheduleCommands, AddStartsAWindowThatHasBegunBeforeAnswering) {
    ScheduleFixture f;
    f.install_fake("rate=100000\n");
    // The table is not loaded by the test: the commands see to that themselves. The window opened
    // 10 s ago, so this entry is due as soon as it is added.
    auto answer = f.invoke("recording_schedule_add", f.add_args(f.entry_args("now", f.now - 10, f.now + 600)));
    ASSERT_TRUE(answer.ok) << answer.error;
    // Read without waiting: the command makes the start part of its answer, so the pages can show
    // the entry as recording at once.
    EXPECT_EQ(f.get("now").status, ScheduledStatus::Recording);
    const json list = f.invoke("recording_schedule_list").value;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["status"], "recording");
    EXPECT_EQ(list[0]["url"], kUrl);

    // Cancelling it stops its job as the user's stop, after the save and the event.
    ASSERT_TRUE(f.invoke("recording_schedule_cancel", R"({"id":"now"})").ok);
    EXPECT_EQ(f.get("now").status, ScheduledStatus::Cancelled);
    EXPECT_TRUE(wait_for([&] { return f.jobs_idle(); }));
    ASSERT_TRUE(wait_for([&] { return f.count_events("dvr-parallel-changed") >= 2; }));
    EXPECT_EQ(f.count_events("dvr-parallel-finalized-spontaneous"), 0u);
    EXPECT_EQ(f.invoke("recording_schedule_cancel", R"({"id":"nobody"})").error, "Entrée introuvable");
    EXPECT_EQ(f.invoke("recording_schedule_cancel_series", R"({"id":"nobody"})").error, "Entrée introuvable");
}

TEST(ScheduleCommands, OccurrencesSeriesAndPurge) {
    ScheduleFixture f;
    f.install_fake("rate=100000\n");
    const int64_t t = f.now + 3600;
    // The first occurrence is added as already completed, and the command keeps the status it is
    // given. It stands for the finished part of a series, which no cancel may touch.
    json first = f.entry_args("w", t, t + 600);
    first["recurrence"] = {{"kind", "daily"}};
    first["status"] = "completed";
    ASSERT_TRUE(f.invoke("recording_schedule_add", f.add_args(first)).ok);
    const std::string second_id = "w-" + std::to_string(t + 86400);
    json second = f.entry_args("w-" + std::to_string(t + 86400), t + 86400, t + 86400 + 600);
    second["recurrence"] = {{"kind", "daily"}};
    second["parentId"] = "w";
    ASSERT_TRUE(f.invoke("recording_schedule_add", f.add_args(second)).ok);

    // Occurrence two cancelled: occurrence three is made at once, one day later.
    ASSERT_TRUE(f.invoke("recording_schedule_cancel_occurrence", json{{"id", second_id}}.dump()).ok);
    const std::string third_id = "w-" + std::to_string(t + 2 * 86400);
    EXPECT_EQ(f.get(second_id).status, ScheduledStatus::Cancelled);
    EXPECT_EQ(f.get(third_id).status, ScheduledStatus::Scheduled);
    EXPECT_EQ(f.get(third_id).parent_id.value_or(""), "w");

    // Two more occurrences of the series: one recording now, one whose start failed.
    const std::string recording_id = "w-" + std::to_string(f.now - 10);
    // This one's window is open, so adding it starts a real job. It must outlast the cancel of the
    // series from which it takes its parent.
    json recording = f.entry_args(recording_id, f.now - 10, f.now + 600);
    recording["recurrence"] = {{"kind", "daily"}};
    recording["parentId"] = "w";
    ASSERT_TRUE(f.invoke("recording_schedule_add", f.add_args(recording)).ok);
    ASSERT_EQ(f.get(recording_id).status, ScheduledStatus::Recording);
    // A window that ended long ago, but given as failed already, so it is neither started nor
    // counted as missed.
    json failed = f.entry_args("w-1", 1, 2);
    failed["parentId"] = "w";
    failed["status"] = "failed";
    ASSERT_TRUE(f.invoke("recording_schedule_add", f.add_args(failed)).ok);

    // The series from occurrence two: three is cancelled too; the completed first, the failed one
    // and the one recording are left alone, and its recording goes on.
    ASSERT_TRUE(f.invoke("recording_schedule_cancel_series", json{{"id", second_id}}.dump()).ok);
    EXPECT_EQ(f.get(third_id).status, ScheduledStatus::Cancelled);
    // The recurrence is taken away along with the cancel, so that no cancelled occurrence can give
    // rise to a new one. The completed first entry keeps its own, as it is left untouched.
    EXPECT_FALSE(f.get(third_id).recurrence);
    EXPECT_FALSE(f.get(second_id).recurrence);
    EXPECT_EQ(f.get("w").status, ScheduledStatus::Completed);
    EXPECT_TRUE(f.get("w").recurrence);
    EXPECT_EQ(f.get("w-1").status, ScheduledStatus::Failed);
    EXPECT_EQ(f.get(recording_id).status, ScheduledStatus::Recording);
    EXPECT_EQ(f.jobs->snapshot().size(), 1u);

    // This window overlaps that of the cancelled occurrences' root on the same channel, and is
    // accepted because that entry is completed; a finished entry does not hold its place.
    json active = f.entry_args("a", t, t + 60);
    ASSERT_TRUE(f.invoke("recording_schedule_add", f.add_args(active)).ok);
    f.clear_events();
    // The four are the completed first entry, the two cancelled occurrences and the failed one.
    // The recording and the waiting "a" are the two that remain.
    EXPECT_EQ(f.invoke("recording_schedule_purge_finished").value, 4);
    EXPECT_EQ(f.event_names(), std::vector<std::string>{"dvr-scheduled-changed"});
    f.clear_events();
    // With nothing left to remove, the purge answers 0 and stays silent, so the pages are not made
    // to reload for nothing.
    EXPECT_EQ(f.invoke("recording_schedule_purge_finished").value, 0);
    EXPECT_TRUE(f.event_names().empty());
    EXPECT_EQ(f.scheduler->table().snapshot().size(), 2u);
    for (const auto& j : f.jobs->snapshot()) f.run(f.jobs->stop_job(j.id, true));
}

// A programme asked for twice (a double tap on the phone, the phone and the desktop's menu) is one
// entry and one job: the second request is refused while the first one's entry waits or records
// the same channel over part of its window.
TEST(ScheduleCommands, TheSameChannelOverTheSameTimeIsScheduledOnce) {
    const std::string other_account = "http://127.0.0.1:9/live/bob/pw/1.ts";
    struct Case {
        std::string name;
        std::function<void(json&)> change;  // of a second entry equal to the first but for its id
        bool refused;
    };
    // Windows are half-open: sharing one second, from end - 1, is an overlap, while touching at
    // either edge is not. The channel is told by account and stream number, so another extension
    // of the same stream is still the same channel.
    const Case cases[] = {
        {"same programme", [](json&) {}, true},
        {"overlapping window",
         [](json& e) {
             // The start is derived from the old end before the end is moved. In the other order
             // the two windows would no longer overlap and the case would test something else.
             e["startSecs"] = e["endSecs"].get<int64_t>() - 1;
             e["endSecs"] = e["endSecs"].get<int64_t>() + 600;
         },
         true},
        {"window inside",
         [](json& e) {
             e["startSecs"] = e["startSecs"].get<int64_t>() + 60;
             e["endSecs"] = e["startSecs"].get<int64_t>() + 60;
         },
         true},
        {"other container", [](json& e) { e["url"] = "http://127.0.0.1:9/live/alice/s3cret-pw/1.m3u8"; }, true},
        {"starts when the first ends",
         [](json& e) {
             // The old end becomes the new start first, and then the end moves on by 600 s;
             // swapped, the window would be empty.
             e["startSecs"] = e["endSecs"];
             e["endSecs"] = e["endSecs"].get<int64_t>() + 600;
         },
         false},
        {"ends when the first starts",
         [](json& e) {
             e["endSecs"] = e["startSecs"];
             e["startSecs"] = e["startSecs"].get<int64_t>() - 600;
         },
         false},
        {"other channel",
         [](json& e) {
             e["streamId"] = 8;
             e["url"] = "http://127.0.0.1:9/live/alice/s3cret-pw/8.ts";
         },
         false},
        {"same stream id of another account", [&](json& e) { e["url"] = other_account; }, false},
        {"already finished", [](json& e) { e["status"] = "completed"; }, false},
        {"same id",
         [](json& e) {
             // An entry with an id that is already known replaces it, so it is not compared with
             // itself and the user can change a programme that waits.
             e["id"] = "first";
             e["programTitle"] = "Journal (suite)";
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScheduleFixture f;
        const json first = f.entry_args("first", f.now + 3600, f.now + 7200);
        ASSERT_TRUE(f.invoke("recording_schedule_add", f.add_args(first)).ok);
        f.clear_events();
        json second = first;
        second["id"] = "second";
        c.change(second);
        auto answer = f.invoke("recording_schedule_add", f.add_args(second));
        if (c.refused) {
            EXPECT_EQ(answer.error, kScheduledAlreadyScheduled);
            EXPECT_EQ(f.scheduler->table().snapshot().size(), 1u);
            // The first entry must come through a refusal unchanged, with no field taken from the
            // second request.
            EXPECT_EQ(f.get("first"), f.entry("first", f.now + 3600, f.now + 7200));
            EXPECT_TRUE(f.event_names().empty());
        } else {
            ASSERT_TRUE(answer.ok) << answer.error;
            // Looked up by the id in the request, because one case reuses "first". The stored
            // entry must equal what was sent, field by field.
            EXPECT_EQ(scheduled_recording_json(f.get(second["id"].get<std::string>())), second);
        }
    }

    // An entry that was cancelled, or whose window has passed and failed, leaves its place free.
    ScheduleFixture f;
    ASSERT_TRUE(f.invoke("recording_schedule_add", f.add_args(f.entry_args("gone", f.now + 3600, f.now + 7200))).ok);
    ASSERT_TRUE(f.invoke("recording_schedule_cancel", R"({"id":"gone"})").ok);
    EXPECT_TRUE(f.invoke("recording_schedule_add", f.add_args(f.entry_args("again", f.now + 3600, f.now + 7200))).ok);
    EXPECT_EQ(f.invoke("recording_schedule_add", f.add_args(f.entry_args("third", f.now + 3600, f.now + 7200))).error,
              kScheduledAlreadyScheduled);
}

// Two requests for the same programme at the same moment: one entry, one refusal.
TEST(ScheduleCommands, TwoAddsAtOnceMakeOneEntry) {
    ScheduleFixture f;
    for (int round = 0; round < 20; ++round) {
        // Each round lies 7200 s after the one before and its windows last 600 s, so a refusal can
        // come just from the other request of the same round.
        const int64_t start = f.now + 3600 + round * 7200;
        std::vector<std::future<test::Answer>> answers;
        for (const char* id : {"a", "b"}) {
            // The text is built on this thread and copied into the task, so the two threads share
            // nothing but the fixture.
            const std::string args = f.add_args(f.entry_args(id + std::to_string(round), start, start + 600));
            answers.push_back(
                std::async(std::launch::async, [&f, args] { return f.invoke("recording_schedule_add", args); }));
        }
        size_t ok = 0;
        for (auto& a : answers) {
            const auto answer = a.get();
            if (answer.ok)
                ++ok;
            else
                EXPECT_EQ(answer.error, kScheduledAlreadyScheduled);
        }
        // Which of the two wins is left open; what matters is that the check for duplicates and
        // the insertion are one step, so that both requests cannot find the place free.
        EXPECT_EQ(ok, 1u) << "round " << round;
    }
    EXPECT_EQ(f.scheduler->table().snapshot().size(), 20u);
}

TEST(ScheduleCommands, AFailedSaveChangesNothing) {
    ScheduleFixture f;
    // A table read from a file in the clear: no key yet, and the credential store refuses to
    // make one, so every save fails.
    ScheduledRecording kept = f.entry("kept", f.now + 3600, f.now + 7200);
    json items = json::object();
    items["kept"] = scheduled_recording_json(kept);
    test::write_file(f.app.paths.data_dir / kScheduledFileName, json{{"version", 1}, {"items", items}}.dump(2));
    // The exact text is kept, so that even a rewrite with the same content but another layout
    // would be noticed.
    const std::string before = f.file_text();
    f.credentials.fail_write("trousseau verrouillé");
    // The two adds cover a new entry and the replacement of a known one, and the cancels the
    // changes of status; each path has its own way to leave something behind after a failed save.
    const std::pair<std::string, std::string> commands[] = {
        {"recording_schedule_add", f.add_args(f.entry_args("new", f.now + 60, f.now + 120))},
        {"recording_schedule_add", f.add_args(f.entry_args("kept", f.now + 60, f.now + 120))},
        {"recording_schedule_cancel", R"({"id":"kept"})"},
        {"recording_schedule_cancel_occurrence", R"({"id":"kept"})"},
        {"recording_schedule_cancel_series", R"({"id":"kept"})"},
    };
    // All commands run on the same fixture, one after another, so each begins from the state that
    // the previous failure had to leave as it was.
    for (const auto& [command, args] : commands) {
        auto answer = f.invoke(command, args);
        EXPECT_EQ(answer.error, "Keyring : trousseau verrouillé") << command;
        const auto list = f.scheduler->table().snapshot();
        ASSERT_EQ(list.size(), 1u) << command;
        // Memory and file are both compared with the state before: a command that changed the
        // table first and then failed to save would have to undo it.
        EXPECT_EQ(list[0], kept) << command;
        EXPECT_EQ(f.file_text(), before) << command;
    }
    EXPECT_TRUE(f.event_names().empty());
}

struct FileCase {
    std::string name;
    std::optional<std::string> file;  // nothing: no file
    std::vector<std::string> ids;     // loaded, in order
    uint32_t version;
    bool rewritten_at_load;
};

// Builds the entry as text, so that it can hold what the writer of the program would not produce,
// such as an unknown status. The window is the 60 s before `end`. `extra` is put in after the
// status and must bring its own leading comma; it may repeat a key that is already there.
std::string file_entry(const std::string& id, const std::string& status, int64_t end, const std::string& extra = "") {
    return "\"" + id + R"(":{"id":")" + id + R"(","streamId":1,"channelName":"C","programTitle":"","url":")" + kUrl +
           R"(","startSecs":)" + std::to_string(end - 60) + R"(,"endSecs":)" + std::to_string(end) + R"(,"status":")" +
           status + "\"" + extra + "}";
}

TEST(ScheduledFile, LoadCases) {
    const int64_t now = 1'800'000'000;
    // Finished entries are kept for 604800 s, that is seven days, after the end of their window.
    // An end exactly at the cut-off stays and one a second older goes; waiting and recording
    // entries are not subject to it.
    const int64_t cutoff = now - 604800;
    const FileCase cases[] = {
        {"no file", std::nullopt, {}, 0, false},
        {"no version", R"({"items":{}})", {}, 1, false},
        {"no items", R"({"version":3})", {}, 3, false},
        {"not an object", "[1, 2]", {}, 0, false},
        {"finished at the cut-off stays, one second older goes",
         "{\"version\":2,\"items\":{" + file_entry("a", "completed", cutoff) + "," +
             file_entry("b", "cancelled", cutoff - 1) + "," + file_entry("c", "failed", cutoff - 1) + "}}",
         {"a"},
         2,
         true},
        {"an old scheduled or recording entry survives",
         "{\"items\":{" + file_entry("s", "scheduled", now - 365 * 86400) + "," +
             file_entry("r", "recording", now - 365 * 86400) + "}}",
         {"r", "s"},
         1,
         false},
        {"one bad entry is dropped, the others kept",
         "{\"items\":{" + file_entry("bad", "paused", now) + "," + file_entry("good", "scheduled", now) + "," +
             R"("nourl":{"id":"nourl","streamId":1,"channelName":"C","programTitle":"","startSecs":1,"endSecs":2,)"
             R"("status":"scheduled"}}})",
         {"good"},
         1,
         false},
        {"weekly without days fails, daily with days reads as daily",
         "{\"items\":{" + file_entry("w", "scheduled", now, R"(,"recurrence":{"kind":"weekly"})") + "," +
             file_entry("d", "scheduled", now, R"(,"recurrence":{"kind":"daily","days":[1]})") + "}}",
         {"d"},
         1,
         false},
        {"an exponent is not an integer",
         "{\"items\":{" + file_entry("x", "scheduled", now, R"(,"streamId":1e3)") + "}}",
         {},
         1,
         false},
    };
    for (const auto& c : cases) {
        ScheduleFixture f;
        // Moves the clock from the real time to the fixed `now`, so that the cut-off in the cases
        // does not depend on the day of the run.
        f.clock->advance(std::chrono::milliseconds(now * 1000 - static_cast<int64_t>(f.clock->now_unix_ms())));
        const fs::path path = f.app.paths.data_dir / kScheduledFileName;
        if (c.file) test::write_file(path, *c.file);
        f.load();
        std::vector<std::string> ids;
        // The order is that of the ids and not of the file: one case writes "s" before "r" and
        // expects "r" first.
        for (const auto& e : f.scheduler->table().snapshot()) ids.push_back(e.id);
        EXPECT_EQ(ids, c.ids) << c.name;
        EXPECT_EQ(f.scheduler->table().version(), c.version) << c.name;
        // Loading rewrites the file just when old entries were removed. Dropping unreadable ones
        // is no reason to write, so the original is still whole for the copy that the next save
        // makes.
        EXPECT_EQ(c.file && f.file_text() != *c.file, c.rewritten_at_load) << c.name;
        // The next save writes what is held; a file that did not read whole is kept aside first.
        ASSERT_TRUE(f.scheduler->table().save()) << c.name;
        const auto saved = parse_json(f.file_text());
        ASSERT_TRUE(saved) << c.name;
        // The version that was read is written back, also a higher one, so a save does not pass
        // the file off as another version.
        EXPECT_EQ((*saved)["version"], c.version) << c.name;
        EXPECT_EQ((*saved)["items"].size(), c.ids.size()) << c.name;
        bool aside = false;
        for (const auto& e : fs::directory_iterator(f.app.paths.data_dir))
            aside = aside || e.path().filename().string().starts_with("scheduled_recordings.json.corrupt-");
        // Whether a copy is expected is read from the case's name, by the words "bad", "fails" and
        // "exponent" or the full name "not an object". Renaming a case can therefore change what
        // it expects.
        const bool damaged = c.name.find("bad") != std::string::npos || c.name.find("fails") != std::string::npos ||
                             c.name.find("exponent") != std::string::npos || c.name == "not an object";
        EXPECT_EQ(aside, damaged) << c.name;
    }
}

// "items" keys an entry, and the entry carries its `id`: a file edited by hand, or written by
// another program, may give the two differently. The entry lives under its `id`, which every
// later lookup uses.
TEST(ScheduledFile, AnEntryFiledUnderAnotherKeyIsOneEntryEverywhere) {
    ScheduleFixture f;
    f.install_fake("rate=100000\n");
    const int64_t now = f.now;
    // The entry carries `id` while the caller files it under another key, which makes the mismatch
    // that this test needs.
    const auto body = [&](const std::string& id, int64_t start, int64_t end) {
        json e = scheduled_recording_json(f.entry(id, start, end));
        return e;
    };
    json items = json::object();
    items["filed-as"] = body("due", now - 10, now + 600);  // due now
    items["other-key"] = body("later", now + 3600, now + 7200);
    test::write_file(f.app.paths.data_dir / kScheduledFileName, json{{"version", 1}, {"items", items}}.dump(2));
    f.load();
    std::vector<std::string> ids;
    for (const auto& e : f.scheduler->table().snapshot()) ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"due", "later"}));

    // Repeats the count of the close policy, so an entry held under two keys would show here as
    // one too many.
    const auto pending = [&] {
        // As the close policy counts: "scheduled" or "recording" and ending later.
        size_t n = 0;
        for (const auto& p : f.scheduler->table().scheduled_recordings())
            n += (p.status == "scheduled" || p.status == "recording") && p.end_secs > now;
        return n;
    };
    EXPECT_EQ(pending(), 2u);

    // The due one records: its job is kept, not stopped as a cancelled entry's would be.
    f.tick();
    EXPECT_EQ(f.get("due").status, ScheduledStatus::Recording);
    // The job id must have been stored under the entry's `id`. Had the start looked under the
    // file's key, it would have found no entry and taken it for cancelled.
    ASSERT_TRUE(f.get("due").active_job_id);
    EXPECT_EQ(f.jobs->snapshot().size(), 1u);

    // Cancel finds both; the file names each under its id.
    for (const char* id : {"due", "later"}) {
        auto answer = f.invoke("recording_schedule_cancel", json{{"id", id}}.dump());
        EXPECT_TRUE(answer.ok) << id << ": " << answer.error;
        EXPECT_EQ(f.get(id).status, ScheduledStatus::Cancelled) << id;
    }
    EXPECT_EQ(pending(), 0u);
    EXPECT_TRUE(wait_for([&] { return f.jobs_idle(); }));
    const auto saved = parse_json(f.file_text());
    ASSERT_TRUE(saved);
    std::vector<std::string> keys;
    // The file is now keyed by `id` throughout, so the mismatch is gone after the first save and
    // the next load does not meet it again.
    for (const auto& [key, value] : (*saved)["items"].items()) {
        keys.push_back(key);
        EXPECT_EQ(value["id"], key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"due", "later"}));

    // The purge removes them.
    EXPECT_EQ(f.invoke("recording_schedule_purge_finished").value, 2);
    EXPECT_TRUE(f.scheduler->table().snapshot().empty());
}

TEST(ScheduledFile, TwoEntriesClaimingOneIdKeepOneAndTheFileAside) {
    struct Case {
        std::string name;
        std::vector<std::string> keys;  // in the order they are read; each entry's title is its key
        std::string kept_key;
    };
    // Being filed under its own id outweighs the order: with "a" and then "e", the second is kept.
    // With "a" and "z" neither has that claim, so the first one read stays.
    const Case cases[] = {
        {"the one filed under the id wins", {"a", "e"}, "e"},
        {"neither filed under it: the first read stays", {"a", "z"}, "a"},
    };
    for (const auto& [name, keys, kept_key] : cases) {
        ScheduleFixture f;
        const auto body = [&](const std::string& title) {
            ScheduledRecording e = f.entry("e", f.now + 3600, f.now + 7200);
            // The title repeats the key, since all else in the two entries is equal; it tells
            // which of them was kept.
            e.program_title = title;
            return scheduled_recording_json(e);
        };
        json items = json::object();
        for (const auto& key : keys) items[key] = body(key);
        test::write_file(f.app.paths.data_dir / kScheduledFileName, json{{"items", items}}.dump(2));
        f.load();
        const auto list = f.scheduler->table().snapshot();
        ASSERT_EQ(list.size(), 1u) << name;
        EXPECT_EQ(list[0].id, "e") << name;
        EXPECT_EQ(list[0].program_title, kept_key) << name;
        // The copy is made at the save and not at the load: it is the save that would otherwise
        // destroy the entry that was dropped.
        ASSERT_TRUE(f.scheduler->table().save()) << name;
        bool aside = false;
        for (const auto& entry : fs::directory_iterator(f.app.paths.data_dir))
            aside = aside || entry.path().filename().string().starts_with("scheduled_recordings.json.corrupt-");
        EXPECT_TRUE(aside) << name;
    }
}

TEST(ScheduledFile, TheBackgroundLoadTellsThePages) {
    ScheduleFixture f;
    test::write_file(f.app.paths.data_dir / kScheduledFileName,
                     "{\"items\":{" + file_entry("e", "scheduled", f.now + 600) + "}}");
    // Unlike `load`, this returns before the file is read, so the test has to wait for the event.
    f.scheduler->start_load();
    ASSERT_TRUE(wait_for([&] {
        // The wait asks for the full entry with its readable address, not just for the event's
        // name: pages that listed nothing before the load must be able to fill their view from it.
        std::lock_guard lock(f.events_lock);
        for (const auto& e : f.events)
            if (e.name == "dvr-scheduled-changed" && e.payload.size() == 1 && e.payload[0]["url"] == kUrl) return true;
        return false;
    }));
    EXPECT_TRUE(f.scheduler->table().loaded());
}

TEST(ScheduledFile, AddressesAreSealedAndOpenAgain) {
    ScheduleFixture f;
    const int64_t now = f.now;
    // A file written in the clear, without the four optional keys.
    test::write_file(f.app.paths.data_dir / kScheduledFileName,
                     "{\"version\":1,\"items\":{" + file_entry("e", "scheduled", now + 600) + "}}");
    f.load();
    EXPECT_EQ(f.get("e").url, kUrl);
    // Reading does not seal; the address is replaced in the file by this save, which also makes
    // the key if there is none yet.
    ASSERT_TRUE(f.scheduler->table().save());
    const std::string text = f.file_text();
    EXPECT_EQ(text.find("s3cret-pw"), std::string::npos) << text;
    EXPECT_EQ(text.find("alice"), std::string::npos) << text;
    const json doc = *parse_json(text);
    const json& written = doc["items"]["e"];
    // The prefix marks a sealed address, so a reader can tell it from one in the clear and can
    // take a file that holds either.
    EXPECT_TRUE(written["url"].get<std::string>().starts_with("zxsealed1:"));
    for (const char* key : {"activeJobId", "error", "recurrence", "parentId"})
        EXPECT_TRUE(written.contains(key) && written[key].is_null()) << key;
    std::vector<std::string> keys;
    for (const auto& [k, v] : written.items()) keys.push_back(k);
    // The order of the keys is compared too. Those for the cause, the end note and the process are
    // missing from the list because they are written just when they are set, while the four
    // optional ones above are written as null.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "streamId", "channelName", "programTitle", "url", "startSecs",
                                              "endSecs", "status", "activeJobId", "error", "recurrence", "parentId"}));
    // The file may be read and written by its owner and by nobody else. All permission bits are
    // compared, so a wider mode fails the test.
    EXPECT_EQ(fs::status(f.app.paths.data_dir / kScheduledFileName).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // The same user reads it back.
    ScheduledTable::Options options;
    options.data_dir = f.app.paths.data_dir;
    // The same store gives the same key, which is what lets a second table open the addresses that
    // the first one sealed.
    options.credentials = &f.credentials;
    options.now_secs = [now] { return now; };
    ScheduledTable again(options);
    again.load();
    ASSERT_TRUE(again.find("e"));
    EXPECT_EQ(again.find("e")->url, kUrl);
    EXPECT_EQ(again.find("e")->status, ScheduledStatus::Scheduled);

    // Without the key (another account, a deleted key) the entry keeps its sealed text, fails,
    // and is never started.
    MemoryCredentialStore other;
    // An empty store in place of the first one: the file is the same, but its key cannot be found.
    options.credentials = &other;
    ScheduledTable stranger(options);
    stranger.load();
    const auto e = stranger.find("e");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status, ScheduledStatus::Failed);
    EXPECT_TRUE(e->error.value_or("").starts_with("Adresse du flux illisible")) << e->error.value_or("");
    EXPECT_EQ(e->fail_cause, FailCause::UrlUnreadable);
    // The sealed text takes the place of the address in memory, so nothing is lost by the failure
    // to open it.
    EXPECT_EQ(e->url, written["url"].get<std::string>());
    ASSERT_TRUE(stranger.save());
    // The sealed text must be written back as it was. Sealing it a second time, under a new key,
    // would leave the address out of reach even when the right key is there again.
    EXPECT_EQ((*parse_json(f.file_text()))["items"]["e"]["url"], written["url"]);
}

}  // namespace
}  // namespace zx
