#pragma once
// The recording scheduler (`App::recording_scheduler`): owns the table of scheduled recordings
// and turns its entries into background recording jobs at their time.
//
// A pass, one at a time (an asynchronous gate orders the background task's passes and those
// the add command runs): entries "scheduled" whose window holds now start a job, for the rest
// of the window (at least 60 seconds) and become "recording", or "failed" with the start's
// message; entries "recording" whose end has come have their job stopped and are judged by their
// file; entries "scheduled" whose window passed unseen (the program was not running) become
// "failed". A pass writes an entry back only while it is still as the pass copied it: an entry
// cancelled during a start has the job just started stopped as the user's stop. Each change is
// saved; the pass sends "dvr-scheduled-changed" once when it changed anything.
//
// At an entry's end its file tells what happened (after a restart the job table is gone, while
// ffmpeg may have recorded on): no file or an empty one gives "failed"; a file of a job no longer
// running whose last write lies more than a minute before the job's own end (the window's end, or
// four hours after its start, whichever comes first) gives "completed" with an `error` that says
// when the recording stopped, and so does one that the four-hour limit cut more than the pages'
// two-minute margin short of the window's end; an `error` stays empty for a job that ran its
// course. Such a file that no index entry holds yet is
// added to the recordings index. A recurring entry then gets its next occurrence (local wall
// clock, `recurrence.h`) whose end lies ahead, whatever the outcome; never after a failed start.
//
// The background task sleeps on the runtime's clock until the next start or end is due, at most
// the period (30 s); an add brings the wake forward.
//
// An entry is "recording" only while its job runs. A job ends before the window for many reasons
// (the user's Stop, ffmpeg failing, the stream lost, the four-hour limit): the jobs tell the
// scheduler of each end (`job_ended`), and a pass judges the entry at once, as at its end. A job
// the user stopped gives "completed" with an `error` that says when, or "cancelled" when nothing
// was recorded. After a restart no job of this process holds the id of an entry left
// "recording": ffmpeg of the earlier run may still write its file (it outlives the program), so
// the entry stays "recording" while its file was written within the last minute, and is judged
// by its file once it no longer is. When that ffmpeg still runs (found by the identity the entry
// keeps of it), the first pass takes it over as a job of this run (`RecordingJobs::adopt`): the
// running jobs list it beside the entry, and it ends, is stopped and indexed as the jobs this
// process started. A cancel of an entry whose ffmpeg was not taken over ends that ffmpeg all the
// same, and indexes its file (`stop_cancelled`).

#include <atomic>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "recordings/recording_jobs.h"
#include "recordings/scheduled_recordings.h"
#include "util/runtime.h"

namespace zx {

// The occurrence after `from` (id "<root>-<start>", `parentId` the root, same length and rule,
// "scheduled"), skipping those whose end is not after `now`; none when the rule gives none.
std::optional<ScheduledRecording> scheduled_next_occurrence(const ScheduledRecording& from, int64_t now);

class RecordingScheduler {
public:
    struct Options {
        std::filesystem::path data_dir;
        std::chrono::milliseconds period{30000};
    };
    // Listens to the ends of `jobs` until it is destroyed.
    RecordingScheduler(Runtime& runtime, RecordingJobs& jobs, ScheduledTable::Options table, Options options);
    ~RecordingScheduler();
    RecordingScheduler(const RecordingScheduler&) = delete;
    RecordingScheduler& operator=(const RecordingScheduler&) = delete;

    ScheduledTable& table() { return m_table; }

    // Reads the table on the blocking pool (the credential store may be slow), then sends
    // "dvr-scheduled-changed"; every pass and every change waits for it.
    void start_load();
    Task<void> ensure_loaded();
    // The first pass, then the wakes of the background task.
    void start();
    // One pass.
    Task<void> tick();
    // The job `id` has ended (ffmpeg exited) and whether the user stopped it: a pass judges the
    // entry that it recorded. Completes once that pass is over.
    Task<void> job_ended(std::string id, bool by_user);
    // Stops, as the user's stop, what records for a cancelled entry (`entry` as it was before its
    // cancel): its job of this run, or the ffmpeg that an earlier run of the program left
    // recording, whose file is then added to the recordings index. Completes once it has ended.
    Task<void> stop_cancelled(ScheduledRecording entry);
    // Computes the next wake again, after a change that may bring it forward.
    void rearm();
    // Saves on the blocking pool.
    Task<Result<void>> save();

private:
    using Gate = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    Task<void> pass();
    Task<void> wake_after(uint64_t generation, std::chrono::milliseconds delay);
    std::chrono::milliseconds next_wake() const;

    Runtime& m_runtime;
    RecordingJobs& m_jobs;
    ScheduledTable m_table;
    Options m_options;
    Gate m_gate;  // holds one token while a pass runs
    std::atomic<uint64_t> m_generation{0};
    // The jobs this process started for entries still "recording"; read and changed only by
    // passes, which never overlap.
    std::set<std::string> m_started;
    // The jobs of an earlier run whose ffmpeg a pass looked for, once each; passes only.
    std::set<std::string> m_adopt_tried;
    std::mutex m_ended_lock;  // guards m_ended
    // The jobs that ended since the last pass took them, each with whether the user stopped it.
    std::map<std::string, bool> m_ended;
};

}  // namespace zx
