// Background recording jobs as the pages drive them, through the dispatcher, with ffmpeg's
// stand-in (tests/fakes/fake_ffmpeg.cpp) installed by writing the manifest.

#include "recordings/recording_jobs.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "ffmpeg/ffmpeg_manifest.h"
#include "recordings/index/recordings_index.h"
#include "recordings/recordings_commands.h"
#include "support/app_fixture.h"
#include "support/fake_desktop.h"

namespace zx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls `done` until it holds or a generous bound passes.
bool wait_for(const std::function<bool()>& done) {
    // Real time, not the fixture's clock: the tests count on that one standing still except where
    // they advance it, so a deadline on it would never pass. The condition is tested before the
    // deadline, so one that already holds returns at once.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// One call of the jobs' emit callback, kept as it was made so that tests can compare both the
// order and the exact payload.
struct Event {
    std::string name;
    json payload;
};

// The commands reach the jobs through the raw pointer in `app`, while the fixture owns them. Every
// event goes into one list, which the helpers below read by polling, because a job ends on its own
// time and not within a call.
struct JobsFixture : test::AppFixture {
    JobsFixture() : test::AppFixture({register_recordings_commands}) {
        RecordingJobs::Options options;
        options.data_dir = app.paths.data_dir;
        options.emit = [this](const std::string& name, const json& payload) {
            // Events can arrive while the test's thread is reading the list in `wait_event`, so
            // both sides take the lock.
            std::lock_guard lock(events_lock);
            events.push_back({name, payload});
        };
        jobs = std::make_unique<RecordingJobs>(*runtime, std::move(options));
        app.recording_jobs = jobs.get();
    }

    // The stand-in as the installed ffmpeg, doing what `conf` says.
    void install_fake(const std::string& conf) {
        // Each fixture has its own folder, so the settings and argument files of one test do not
        // mix with another's. Call this once per fixture: `create_symlink` throws when the link
        // already exists.
        fs::create_directories(fake_dir);
        fs::create_symlink(ZX_FAKE_FFMPEG, fake_dir / "ffmpeg");
        test::write_file(fake_dir / "fake-ffmpeg.conf", conf);
        ASSERT_TRUE(ffmpeg_manifest_write(app.paths.data_dir, {"test", (fake_dir / "ffmpeg").string()}));
    }

    // The argument lists of the stand-ins started so far, once `count` of them run.
    std::vector<std::vector<std::string>> fake_arguments(size_t count) {
        std::vector<fs::path> files;
        EXPECT_TRUE(wait_for([&] {
            // Each poll lists the folder afresh, so the names found by the previous poll must go
            // first or they would be counted twice.
            files.clear();
            for (const auto& e : fs::directory_iterator(fake_dir)) {
                const std::string name = e.path().filename().string();
                if (name.rfind("fake-ffmpeg.args.", 0) == 0 && name.find(".tmp") == std::string::npos)
                    files.push_back(e.path());
            }
            return files.size() >= count;
        }));
        std::vector<std::vector<std::string>> out;
        // The folder is read in no particular order, so with several processes an index into the
        // result does not tell which started first. The test that reads `[0]` does so while a
        // single one has been started.
        for (const auto& f : files) {
            std::ifstream in(f);
            std::vector<std::string> args;
            // One argument per line: an argument holding a line break would come back as two.
            for (std::string line; std::getline(in, line);) args.push_back(line);
            out.push_back(args);
        }
        return out;
    }

    // A copy, so that callers can loop over it without holding the lock while jobs go on adding
    // events.
    std::vector<Event> events_now() {
        std::lock_guard lock(events_lock);
        return events;
    }
    // Waits until an event of `name` with `payload` has been sent.
    bool wait_event(const std::string& name, const json& payload) {
        // Searches everything sent so far, so an event that came before the call counts too. Tests
        // therefore wait for a payload that no earlier event had, such as the empty list after the
        // last job has gone.
        return wait_for([&] {
            for (const auto& e : events_now())
                if (e.name == name && e.payload == payload) return true;
            return false;
        });
    }
    std::vector<std::string> event_names() {
        std::vector<std::string> out;
        for (const auto& e : events_now()) out.push_back(e.name);
        return out;
    }

    fs::path recordings() const { return app.paths.data_dir / "Recordings"; }

    fs::path fake_dir = dir / "ff";
    std::mutex events_lock;
    std::vector<Event> events;
    // Declared last so that it is destroyed first: its emit callback uses `events_lock` and
    // `events`, which must outlive it.
    std::unique_ptr<RecordingJobs> jobs;
};

const std::string kUrl = "http://127.0.0.1:9/live/demo/demo/1.ts";

TEST(RecordingJobs, PlannedDuration) {
    // The duration is held between 60 and 14400 seconds, and a missing one counts as the longest:
    // 30 and -5 become 60, 61 stays, 20000 becomes 14400.
    const std::pair<std::optional<int64_t>, int64_t> cases[] = {
        {30, 60}, {60, 60}, {61, 61}, {14400, 14400}, {20000, 14400}, {0, 60}, {-5, 60}, {std::nullopt, 14400},
    };
    for (const auto& [given, planned] : cases)
        EXPECT_EQ(recording_planned_duration(given), planned) << given.value_or(-1);
}

TEST(RecordingJobs, StartRefusalsCreateNothing) {
    JobsFixture f;
    // The cases also fix the order of the checks. The first lacks both name and URL and is refused
    // for the name; a blank URL is missing, but one with a leading space is refused for its form.
    // The last two pass the URL check, whatever the case of the scheme, and stop at ffmpeg, which
    // is not installed yet.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"url":"","channelName":"   "})", "Nom de chaîne manquant"},
        {R"({"url":" \t","channelName":"TF1"})", "URL manquante"},
        {R"({"url":"file:///etc/passwd","channelName":"TF1"})", "URL non enregistrable"},
        {R"({"url":"concat:a.ts|b.ts","channelName":"TF1"})", "URL non enregistrable"},
        {R"({"url":"pipe:0","channelName":"TF1"})", "URL non enregistrable"},
        {R"({"url":"lavfi:testsrc","channelName":"TF1"})", "URL non enregistrable"},
        {R"({"url":" http://127.0.0.1/a.ts","channelName":"TF1"})", "URL non enregistrable"},
        {R"({"url":"http://127.0.0.1/a.ts","channelName":"TF1"})", "ffmpeg requis : ffmpeg non installé"},
        {R"({"url":"HTTPS://127.0.0.1/a.ts","channelName":"TF1","durationSecs":null})",
         "ffmpeg requis : ffmpeg non installé"},
    };
    for (const auto& [args, error] : cases) {
        auto answer = f.invoke("recording_parallel_start", args);
        ASSERT_FALSE(answer.ok) << args;
        // Compared as a prefix: the message may go on after the expected words.
        EXPECT_EQ(answer.error.substr(0, error.size()), error) << args;
    }
    EXPECT_FALSE(fs::exists(f.recordings()));

    // A manifest whose path names no file, or names the stand-in only from the present working
    // folder (a relative path would run whatever that folder holds).
    f.install_fake("rate=100000\n");
    const fs::path stand_in = f.fake_dir / "ffmpeg";
    for (const fs::path& exe : {f.dir / "nowhere" / "ffmpeg", fs::relative(stand_in, fs::current_path())}) {
        ASSERT_TRUE(fs::exists(stand_in));
        ASSERT_TRUE(ffmpeg_manifest_write(f.app.paths.data_dir, {"test", exe.string()}));
        auto missing = f.invoke("recording_parallel_start", R"({"url":"http://127.0.0.1/a.ts","channelName":"TF1"})");
        EXPECT_EQ(missing.error, "ffmpeg requis : ffmpeg installé mais binaire introuvable") << exe;
        EXPECT_FALSE(fs::exists(f.recordings())) << exe;
        EXPECT_TRUE(f.events_now().empty()) << exe;
    }

    EXPECT_EQ(f.invoke("recording_parallel_list_active").value, json::array());
    // An id that no job has is not an error: the answer is ok with null.
    auto unknown = f.invoke("recording_parallel_stop", R"({"id":"p1"})");
    ASSERT_TRUE(unknown.ok);
    EXPECT_EQ(unknown.value, nullptr);
}

TEST(RecordingJobs, StartListAndUserStop) {
    JobsFixture f;
    f.install_fake("rate=100000\n");
    auto first =
        f.invoke("recording_parallel_start", R"({"url":")" + kUrl + R"(","channelName":"  TF1 ","durationSecs":61})");
    ASSERT_TRUE(first.ok) << first.error;
    // Comparing the dumped text fixes the order of the keys as well. The channel name is returned
    // with its spaces, while the file name is built from the trimmed one.
    EXPECT_EQ(first.value.dump(), R"({"id":"p1700000000","channelName":"  TF1 ","startedAt":1700000000,)"
                                  R"("plannedDurationSecs":61,"fileName":"TF1_1700000000.ts"})");
    EXPECT_EQ(f.event_names(), std::vector<std::string>{"dvr-parallel-changed"});
    // The event carries the whole list of active jobs, not only the one that changed.
    EXPECT_EQ(f.events_now()[0].payload, json::array({first.value}));

    const fs::path output = f.recordings() / "TF1_1700000000.ts";
    // The order matters to ffmpeg, which applies options to the next file named: the user agent
    // must come before `-i`, the duration and the copy settings after it. `-y` lets it write over
    // an existing file instead of asking, and `-nostdin` keeps it from reading the terminal.
    const std::vector<std::string> expected = {
        "-hide_banner", "-loglevel",   "warning",
        "-y",           "-user_agent", "TiviMate/4.7.0 (Linux; Android 11; TV Box Build/RTM1.1)",
        "-i",           kUrl,          "-t",
        "61",           "-c",          "copy",
        "-map",         "0",           "-f",
        "mpegts",       "-nostdin",    output.string()};
    EXPECT_EQ(f.fake_arguments(1)[0], expected);

    // A second start in the same second: its own id and file.
    auto second = f.invoke("recording_parallel_start", R"({"url":")" + kUrl + R"(","channelName":"TF1"})");
    ASSERT_TRUE(second.ok) << second.error;
    // The clock has not moved, so the id and the file name both take the suffix `-2`.
    EXPECT_EQ(second.value["id"], "p1700000000-2");
    EXPECT_EQ(second.value["fileName"], "TF1_1700000000-2.ts");
    EXPECT_EQ(second.value["plannedDurationSecs"], 14400);
    EXPECT_EQ(f.invoke("recording_parallel_list_active").value.size(), 2u);

    struct stat st {};
    ASSERT_EQ(::stat(output.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Stopping before any byte is written could leave nothing to index, since a recording without
    // data is not kept (see EndingAlone).
    ASSERT_TRUE(wait_for([&] { return fs::file_size(output) > 0; }));

    // These seven seconds become the indexed duration: it is the time elapsed on the clock, not
    // the 61 seconds planned.
    f.clock->advance(7s);
    auto stopped = f.invoke("recording_parallel_stop", R"({"id":"p1700000000"})");
    ASSERT_TRUE(stopped.ok) << stopped.error;
    // Seeing only the second job left is the signal to read the index, so the entry must be stored
    // before this event is sent.
    ASSERT_TRUE(f.wait_event("dvr-parallel-changed", json::array({second.value})));
    const auto index = recordings_index_load(f.app.paths.data_dir).sessions;
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].id, "p1700000000");
    EXPECT_EQ(index[0].channel_name, "  TF1 ");
    EXPECT_FALSE(index[0].stream_id);
    EXPECT_EQ(index[0].duration_secs, 7.0);
    EXPECT_EQ(index[0].size_bytes, fs::file_size(output));
    // The spontaneous event is for jobs that end by themselves; a stop by the user must not send
    // it.
    for (const auto& name : f.event_names()) EXPECT_NE(name, "dvr-parallel-finalized-spontaneous");

    ASSERT_TRUE(f.invoke("recording_parallel_stop", R"({"id":"p1700000000-2"})").ok);
    ASSERT_TRUE(f.wait_event("dvr-parallel-changed", json::array()));
    EXPECT_EQ(f.invoke("recording_parallel_list_active").value, json::array());
}

TEST(RecordingJobs, EndingAlone) {
    struct Case {
        std::string name, conf;
        bool kept;
    };
    // `run_ms` makes the process exit without a stop. With `rate=0` it leaves an empty file, which
    // must be removed and not indexed.
    const Case cases[] = {
        {"planned end", "rate=100000\nrun_ms=1500\n", true},
        {"nothing written", "rate=0\nrun_ms=1500\nexit_code=1\n", false},
    };
    for (const auto& c : cases) {
        JobsFixture f;
        f.install_fake(c.conf);
        auto job = f.invoke("recording_parallel_start", R"({"url":")" + kUrl + R"(","channelName":"M6"})");
        ASSERT_TRUE(job.ok) << job.error;
        // The clock must move while the process still runs, for which its 1.5 real seconds leave
        // time; the reported duration is then exactly 3.
        f.clock->advance(3s);
        ASSERT_TRUE(f.wait_event("dvr-parallel-changed", json::array())) << c.name;
        const auto events = f.events_now();
        // The end is announced before the list changes, and also when nothing was kept, with a
        // size of 0.
        ASSERT_EQ(f.event_names(),
                  (std::vector<std::string>{"dvr-parallel-changed", "dvr-parallel-finalized-spontaneous",
                                            "dvr-parallel-changed"}))
            << c.name;
        const fs::path output = f.recordings() / "M6_1700000000.ts";
        const auto index = recordings_index_load(f.app.paths.data_dir).sessions;
        EXPECT_EQ(fs::exists(output), c.kept) << c.name;
        EXPECT_EQ(index.size(), c.kept ? 1u : 0u) << c.name;
        const uint64_t size = c.kept ? fs::file_size(output) : 0;
        if (c.kept) {
            EXPECT_GT(size, 0u);
        }
        // The duration is a whole number here, whereas the index and `recordings_list` give it as
        // a decimal (`60.0`).
        EXPECT_EQ(events[1].payload.dump(), R"({"id":"p1700000000","channelName":"M6","durationSecs":3,"sizeBytes":)" +
                                                std::to_string(size) + "}")
            << c.name;
    }
}

TEST(RecordingJobs, AFinishedRecordingIsListedWhateverStandsInTheIndexsPlace) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string kind;
    };
    // Neither is a regular file. Opening a FIFO for reading normally blocks until a writer comes,
    // so an index loader that opened it without checking its kind would hang.
    const Case cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directories(p); }, "folder"},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "special"},
    };
    for (const auto& c : cases) {
        JobsFixture f;
        const fs::path index = f.app.paths.data_dir / "recordings.json";
        fs::create_directories(f.app.paths.data_dir);
        c.make(index);
        f.install_fake("rate=100000\nrun_ms=1500\n");
        auto job = f.invoke("recording_parallel_start", R"({"url":")" + kUrl + R"(","channelName":"M6"})");
        ASSERT_TRUE(job.ok) << job.error;
        f.clock->advance(3s);
        // The job must leave the active list even though its entry could not be stored.
        ASSERT_TRUE(f.wait_event("dvr-parallel-changed", json::array())) << c.name;
        const fs::path output = f.recordings() / "M6_1700000000.ts";
        ASSERT_GT(fs::file_size(output), 0u) << c.name;

        // The Settings dashboard is told why the index cannot be used.
        const json problem = f.invoke("recordings_index_problem").value;
        EXPECT_EQ(problem["file"], "recordings.json") << c.name;
        EXPECT_EQ(problem["kind"], c.kind) << c.name;
        EXPECT_EQ(problem["problem"], "recordings.json illisible (ce n'est pas un fichier ordinaire)") << c.name;

        // A minute later the recording is listed, from the folder.
        fs::last_write_time(output, fs::file_time_type::clock::now() - 2min);
        // The file was dated two minutes back because one written a moment ago may still be
        // growing and is not taken from the folder.
        const json list = f.invoke("recordings_list").value;
        ASSERT_EQ(list.size(), 1u) << c.name << ": " << list.dump();
        EXPECT_EQ(list[0]["fileName"], "M6_1700000000.ts") << c.name;
        // Taken from the number in the file name; the file's own date is in real time and would
        // give another value.
        EXPECT_EQ(list[0]["startedAt"], 1700000000) << c.name;
        const std::string id = list[0]["id"].get<std::string>();
        EXPECT_EQ(f.invoke("recordings_get_path", json{{"id", id}}.dump()).value, output.string()) << c.name;
        // Listing and finding the path work from the folder alone, but a deletion has to change
        // the index, so it is refused with the reason.
        EXPECT_EQ(f.invoke("recordings_delete", json{{"id", id}}.dump()).error,
                  "Index des enregistrements inutilisable : recordings.json illisible (ce n'est pas un fichier "
                  "ordinaire)")
            << c.name;

        // Once it is gone, the index is written with it.
        fs::remove_all(index);
        EXPECT_EQ(f.invoke("recordings_index_problem").value, nullptr) << c.name;
        // This call both answers and stores what it found, so the list must be the same as before,
        // ids included.
        EXPECT_EQ(f.invoke("recordings_list").value, list) << c.name;
        const auto stored = recordings_index_load(f.app.paths.data_dir).sessions;
        ASSERT_EQ(stored.size(), 1u) << c.name;
        EXPECT_EQ(stored[0].file_name, "M6_1700000000.ts") << c.name;
    }
}

TEST(RecordingJobs, IgnoredTerminationIsKilledAfterTheGrace) {
    JobsFixture f;
    f.install_fake("rate=100000\nignore_term=1\n");
    auto job = f.invoke("recording_parallel_start", R"({"url":")" + kUrl + R"(","channelName":"Arte"})");
    ASSERT_TRUE(job.ok) << job.error;
    f.fake_arguments(1);  // its signals are set up
    // The stop does not return until the process is gone, so it runs on another thread while this
    // one moves the clock.
    auto stop =
        std::async(std::launch::async, [&] { return f.invoke("recording_parallel_stop", R"({"id":"p1700000000"})"); });
    // The stop waits out the grace on the clock: until then the process lives on.
    ASSERT_TRUE(wait_for([&] { return f.clock->sleepers() >= 1; }));
    // Real time passing must not end the grace, only the clock; meanwhile the job is still listed
    // and other commands are answered.
    EXPECT_EQ(stop.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(f.invoke("recording_parallel_list_active").value.size(), 1u);
    f.clock->advance(5s);
    ASSERT_EQ(stop.wait_for(30s), std::future_status::ready);
    ASSERT_TRUE(stop.get().ok);
    ASSERT_TRUE(f.wait_event("dvr-parallel-changed", json::array()));
    // Killing the process is still the user's stop, so it is not reported as a spontaneous end.
    for (const auto& name : f.event_names()) EXPECT_NE(name, "dvr-parallel-finalized-spontaneous");
}

TEST(RecordingsCommands, IndexThroughTheDispatcher) {
    JobsFixture f;
    test::FakeDesktop desktop;
    f.app.desktop = &desktop;
    RecordingSession s;
    s.id = "p1";
    s.channel_name = "TF1";
    s.started_at = 5;
    s.duration_secs = 60;
    s.file_name = "TF1_5.ts";
    // Deliberately not the size of the file written below: the list must answer with the 5 bytes
    // on disk.
    s.size_bytes = 1;
    // Adding an entry does not need its file, but listing drops entries whose file is missing, so
    // the file is written before the first list.
    ASSERT_TRUE(recordings_append_session(f.app.paths.data_dir, s));
    fs::create_directories(f.recordings());
    test::write_file(f.recordings() / "TF1_5.ts", "12345");

    EXPECT_EQ(f.invoke("recordings_list").value.dump(),
              R"([{"id":"p1","streamId":null,"channelName":"TF1","startedAt":5,"durationSecs":60.0,)"
              R"("fileName":"TF1_5.ts","sizeBytes":5}])");
    EXPECT_EQ(f.invoke("recordings_get_path", R"({"id":"p1"})").value, (f.recordings() / "TF1_5.ts").string());
    // The quota is 50 × 1024³ bytes.
    EXPECT_EQ(f.invoke("recordings_disk_usage").value.dump(), R"({"totalBytes":5,"count":1,"quotaBytes":53687091200})");
    ASSERT_TRUE(f.invoke_pumping("recordings_open_folder").ok);
    EXPECT_EQ(desktop.opened, std::vector<std::string>{"folder:" + f.recordings().string()});
    desktop.fail_open = true;
    EXPECT_EQ(f.invoke_pumping("recordings_open_folder").error, "Ouverture dossier : pas de gestionnaire");
    // Deletion removes the file and the entry together, so the same id is unknown afterwards.
    EXPECT_EQ(f.invoke("recordings_delete", R"({"id":"p1"})").value, nullptr);
    EXPECT_FALSE(fs::exists(f.recordings() / "TF1_5.ts"));
    EXPECT_EQ(f.invoke("recordings_get_path", R"({"id":"p1"})").error, "Enregistrement introuvable");
}

}  // namespace
}  // namespace zx
