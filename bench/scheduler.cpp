// The recording scheduler on the real clock: 50 scheduled recordings whose starts are spread over
// three minutes (20-second windows), recorded by ffmpeg's stand-in, with the background task alone
// starting and ending them. Prints, from each entry's `startSecs` to its job's registration and
// from its `endSecs` to the moment it is completed (its job stopped):
//   start_late_ms_p50=  start_late_ms_p99=  end_late_ms_p99=
//   build/bench/scheduler [entries] [spread_secs]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "ffmpeg/ffmpeg_manifest.h"
#include "recordings/scheduler.h"
#include "support/app_fixture.h"

namespace {

// Uses the system clock, not the steady one, because the results are compared with `start_secs`
// and `end_secs`, which are seconds since the epoch. A clock adjustment during the run would
// therefore shift the figures.
int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Rounds to the nearest index in a sorted copy: for 50 values, 0.5 gives index 25 and 0.99 gives
// 49, the slowest. An empty list gives -1, so the figures can still be printed when nothing was
// measured.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
    // Must be at least 1, since the deadline is taken from the last planned entry.
    const int entries = argc > 1 ? std::atoi(argv[1]) : 50;
    const int spread = argc > 2 ? std::atoi(argv[2]) : 180;
    zx::test::AppFixture fx;
    // The entries are planned on real time, so the scheduler must read the real clock too.
    fx.runtime->set_clock(std::make_shared<zx::SystemClock>());
    namespace fs = std::filesystem;
    const fs::path fake = fx.dir / "ff";
    fs::create_directories(fake);
    fs::create_symlink(ZX_FAKE_FFMPEG, fake / "ffmpeg");
    zx::test::write_file(fake / "fake-ffmpeg.conf", "rate=18800\n");
    // The manifest names the link made above and lies in the data folder that the jobs are given,
    // so it is written before they are created.
    if (!zx::ffmpeg_manifest_write(fx.app.paths.data_dir, {"bench", (fake / "ffmpeg").string()})) return 1;

    // Guards both maps, which the two emit callbacks fill and the code below reads. All three are
    // declared before the jobs and the scheduler, so they outlive the callbacks that refer to
    // them.
    std::mutex lock;
    std::map<std::string, int64_t> job_seen;  // job id -> first listed (ms)
    std::map<std::string, int64_t> ended;     // entry id -> first seen completed (ms)
    zx::RecordingJobs::Options jobs_options;
    jobs_options.data_dir = fx.app.paths.data_dir;
    jobs_options.emit = [&](const std::string& name, const zx::json& payload) {
        if (name != "dvr-parallel-changed") return;
        // The time is taken before the lock, so waiting for the lock does not count as lateness.
        const int64_t at = wall_ms();
        std::lock_guard l(lock);
        // emplace leaves an existing key alone, so a job listed again keeps the time it was first
        // seen.
        for (const auto& job : payload) job_seen.emplace(job["id"].get<std::string>(), at);
    };
    zx::RecordingJobs jobs(*fx.runtime, std::move(jobs_options));
    zx::ScheduledTable::Options table;
    table.data_dir = fx.app.paths.data_dir;
    table.credentials = &fx.credentials;
    // The division drops the fraction, so this never reaches a start second early: 99,999 ms is
    // still 99.
    table.now_secs = [&fx] { return static_cast<int64_t>(fx.runtime->clock().now_unix_ms() / 1000); };
    table.emit = [&](const std::string& name, const zx::json& payload) {
        if (name != "dvr-scheduled-changed") return;
        const int64_t at = wall_ms();
        std::lock_guard l(lock);
        for (const auto& e : payload)
            if (e["status"] == "completed") ended.emplace(e["id"].get<std::string>(), at);
    };
    zx::RecordingScheduler scheduler(*fx.runtime, jobs, std::move(table),
                                     zx::RecordingScheduler::Options{fx.app.paths.data_dir});

    // Dropping the fraction makes the first start between two and three seconds away, which leaves
    // time to add the entries.
    const int64_t first = wall_ms() / 1000 + 3;
    std::vector<zx::ScheduledRecording> planned;
    for (int i = 0; i < entries; ++i) {
        zx::ScheduledRecording e;
        e.id = fmt::format("bench-{}", i);
        e.channel_name = fmt::format("Bench {}", i);
        e.url = "http://127.0.0.1:9/live/u/p/1.ts";
        // Multiplying before dividing keeps the spread even: with the defaults entry 1 starts 3
        // seconds after the first and entry 49 starts 176 after, where dividing first would give
        // 147.
        e.start_secs = first + static_cast<int64_t>(i) * spread / entries;
        e.end_secs = e.start_secs + 20;
        planned.push_back(e);
    }
    scheduler.table().load();
    scheduler.start();
    // The entries arrive as the pages' adds would, each followed by its pass and a new wake.
    for (const auto& e : planned) {
        scheduler.table().put(e);
        // Called after the put, so that the new wake takes the entry into account.
        scheduler.rearm();
    }
    // Forty seconds past the last end, in milliseconds. An entry that never completes holds the
    // loop until then.
    const int64_t deadline = (planned.back().end_secs + 40) * 1000;
    while (wall_ms() < deadline) {
        {
            // Held only for the comparison and released before the sleep, so the callbacks can
            // record in between.
            std::lock_guard l(lock);
            if (ended.size() == planned.size()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::vector<double> start_late, end_late;
    std::unique_lock l(lock);
    for (const auto& e : planned) {
        const auto now = scheduler.table().find(e.id);
        // The entry's job id links it to the time its job was first listed. A start at second 100
        // with the job seen at 100,250 ms counts as 250 ms late; an entry without such a job adds
        // no figure.
        if (now && now->active_job_id && job_seen.count(*now->active_job_id))
            start_late.push_back(static_cast<double>(job_seen[*now->active_job_id] - e.start_secs * 1000));
        if (ended.count(e.id)) end_late.push_back(static_cast<double>(ended[e.id] - e.end_secs * 1000));
    }
    fx.runtime->stop_and_join();
    // Entries that did not complete are named on stderr, apart from the figures on stdout.
    for (const auto& e : scheduler.table().snapshot())
        if (e.status != zx::ScheduledStatus::Completed)
            fmt::print(stderr, "{}: {} {}\n", e.id, zx::scheduled_status_name(e.status), e.error.value_or(""));
    fmt::print("entries={} started={} completed={}\n", planned.size(), start_late.size(), end_late.size());
    fmt::print("start_late_ms_p50={:.0f}\nstart_late_ms_p99={:.0f}\nend_late_ms_p99={:.0f}\n",
               percentile(start_late, 0.5), percentile(start_late, 0.99), percentile(end_late, 0.99));
    // Succeeds only when each entry gave both a start and an end figure, so percentiles over a
    // partial set come with exit code 1.
    return start_late.size() == planned.size() && end_late.size() == planned.size() ? 0 : 1;
}
