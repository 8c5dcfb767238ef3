#pragma once
// Background recording jobs: one ffmpeg process per job records a live stream to an MPEG-TS file
// of the recordings folder, while the user watches something else. Jobs are started by the
// recording commands and by the recording scheduler, and stopped by the stop command, the
// scheduler at a scheduled end, or the cancels of scheduled recordings. One watcher task per
// job waits for ffmpeg to exit, adds the file to the recordings index and tells both windows:
//   "dvr-parallel-changed"                 every registered job (array of `ActiveJob`), after a
//                                          start and at the end of every job's finalisation;
//   "dvr-parallel-finalized-spontaneous"   {id, channelName, durationSecs, sizeBytes}, when a job
//                                          ended without a user's stop, just before the changed
//                                          event of the same finalisation.
// ffmpeg is found only through its manifest (ffmpeg/ffmpeg_manifest.h). Running processes are
// not ended when the program exits: they finish their files. The recording scheduler takes those
// of its entries over at the next start (`adopt`); the others' files stay without an entry.
//
// Whoever keeps a job's id (the recording scheduler) learns of every end, whatever its cause,
// through the listener, called once the job's finalisation is over.
//
// Locks: the registry, the set of user-stopped ids and the listener each behind one short-held
// mutex, never two at once, never across a wait or a call of the listener.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/child_process.h"
#include "util/json.h"
#include "util/result.h"
#include "util/runtime.h"

namespace zx {

struct ActiveJob {
    std::string id;            // "p" and the start second ("-2", "-3", ... for later starts of that second)
    std::string channel_name;  // as received, not trimmed
    int64_t started_at = 0;
    int64_t planned_duration_secs = 0;
    std::string file_name;
    // The ffmpeg process, to find it again after this program has ended (not in the JSON form).
    std::optional<ProcessIdentity> process;
};

// {id, channelName, startedAt, plannedDurationSecs, fileName}
json active_job_json(const ActiveJob& job);

// The duration given to ffmpeg: 60 to 14400 seconds; 14400 when none is given.
int64_t recording_planned_duration(std::optional<int64_t> duration_secs);

// Only http and https addresses are recorded: ffmpeg would also read local files and its other
// protocols (file:, concat:, pipe:, subfile:, ...).
Result<void> recording_check_url(std::string_view url);

// ffmpeg's arguments after the program: the stream copied as it comes into MPEG-TS for
// `duration_secs`, with the provider user agent, over an existing output.
std::vector<std::string> recording_ffmpeg_arguments(const std::string& url, int64_t duration_secs,
                                                    const std::string& output);

class RecordingJobs {
public:
    using Emit = std::function<void(const std::string& event, const json& payload)>;
    struct Options {
        std::filesystem::path data_dir;
        Emit emit;  // to every window; may be empty
        // From SIGTERM (ffmpeg closes its file cleanly) to SIGKILL, on the runtime's clock.
        std::chrono::milliseconds stop_grace{5000};
    };

    RecordingJobs(Runtime& runtime, Options options);
    ~RecordingJobs();
    RecordingJobs(const RecordingJobs&) = delete;
    RecordingJobs& operator=(const RecordingJobs&) = delete;

    // Starts a job and answers it once ffmpeg runs, is registered and watched. Errors, checked
    // in this order, nothing created or registered on any of them: "Nom de chaîne manquant",
    // "URL manquante", the address check, "ffmpeg requis : ffmpeg non installé", "ffmpeg requis :
    // ffmpeg installé mais binaire introuvable", the recordings folder's messages, "Chemin de
    // sortie non UTF-8", "Spawn ffmpeg : {}".
    Task<Result<ActiveJob>> spawn(std::string url, std::string channel_name, std::optional<int64_t> duration_secs);

    // Ends the job's ffmpeg (SIGTERM, SIGKILL after the grace) and completes once it has exited.
    // `by_user` marks a user's stop: its end is then not reported as spontaneous. An unknown or
    // finished id does nothing.
    Task<void> stop_job(std::string id, bool by_user);

    // Ends, as `stop_job` does, an ffmpeg that no job of this run holds: one started by an earlier
    // run of the program, which ended while it recorded (ffmpeg outlives it). Only the process
    // that `process` names is signalled, and only while it still is ffmpeg writing `output`: a pid
    // given since to another process is left alone. Completes once it has exited; true when there
    // was such a process.
    Task<bool> stop_leftover(ProcessIdentity process, std::filesystem::path output);

    // Takes over, as a job of this run, the ffmpeg that an earlier run started for `job` and that
    // records on (`job.process` names it; only while it still is ffmpeg writing `job.file_name`
    // of the recordings folder): it is listed with the running jobs, can be stopped, and its end
    // is watched, indexed and told as any job's. True when the job runs (taken now or before).
    Task<bool> adopt(ActiveJob job);

    // Called with the id of every job that has ended (ffmpeg exited: the user's stop, the job's
    // own end, a failure) and whether the user stopped it, after its file was indexed and
    // "dvr-parallel-changed" sent. Replaces the former listener; an empty one removes it.
    using Finished = std::function<void(const std::string& id, bool by_user)>;
    void set_on_finished(Finished listener);

    // Every registered job, in no particular order.
    std::vector<ActiveJob> snapshot() const;
    // "dvr-parallel-changed" with the snapshot.
    void emit_changed() const;

private:
    struct Job;
    struct State;
    static Task<void> watch(std::shared_ptr<State> state, std::shared_ptr<Job> job);
    // SIGTERM, SIGKILL after the grace; completes once the process has exited.
    static Task<void> end_process(std::shared_ptr<State> state, std::shared_ptr<ChildProcess> process);
    std::shared_ptr<State> m_state;
};

}  // namespace zx
