/*
 * Runs each background recording as an ffmpeg child process and turns its output file into an
 * index entry once the process has exited. `spawn` and `adopt` both put a `Job` in the registry
 * and then launch a `watch` task for it; `stop_job` only signals and waits, leaving deregistration
 * and indexing to `watch`. The shared state sits in `State`, which the coroutines hold by
 * `shared_ptr`, so a running watcher does not need the `RecordingJobs` object. Disk work and
 * process creation go through `run_blocking`.
 */
#include "recordings/recording_jobs.h"

#include <signal.h>

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <cctype>

#include "core/names.h"
#include "ffmpeg/ffmpeg_manifest.h"
#include "recordings/index/recordings_index.h"
#include "util/child_process.h"
#include "util/utf8.h"

namespace zx {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kMinDurationSecs = 60;
constexpr int64_t kMaxDurationSecs = 14400;

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

}  // namespace

json active_job_json(const ActiveJob& job) {
    json j = json::object();
    j["id"] = job.id;
    j["channelName"] = job.channel_name;
    j["startedAt"] = job.started_at;
    j["plannedDurationSecs"] = job.planned_duration_secs;
    j["fileName"] = job.file_name;
    return j;
}

// Out-of-range requests are adjusted, not refused: 30 gives 60, 20000 gives 14400, and no value
// gives 14400.
int64_t recording_planned_duration(std::optional<int64_t> duration_secs) {
    if (!duration_secs) return kMaxDurationSecs;
    return std::clamp(*duration_secs, kMinDurationSecs, kMaxDurationSecs);
}

// Tests the text exactly as received: an address with a leading space is refused here even though
// `spawn` trims it for its emptiness test.
Result<void> recording_check_url(std::string_view url) {
    if (starts_with_ascii_nocase(url, "http://") || starts_with_ascii_nocase(url, "https://")) return {};
    return make_error("URL non enregistrable : seules les adresses http et https peuvent être enregistrées");
}

// `output` must stay the last argument, because `attach_leftover` recognises a recording's ffmpeg
// by it. `-y` is needed because `recordings_reserve` has already created the file, empty.
std::vector<std::string> recording_ffmpeg_arguments(const std::string& url, int64_t duration_secs,
                                                    const std::string& output) {
    return {"-hide_banner", "-loglevel",
            "warning",      "-y",
            "-user_agent",  std::string(kProviderUserAgent),
            "-i",           url,
            "-t",           std::to_string(duration_secs),
            "-c",           "copy",
            "-map",         "0",
            "-f",           "mpegts",
            "-nostdin",     output};
}

// `info` is not changed once the job is registered, which is why `watch` reads it without the
// lock.
struct RecordingJobs::Job {
    ActiveJob info;
    std::shared_ptr<ChildProcess> process;
};

struct RecordingJobs::State {
    State(Runtime& r, Options o) : runtime(r), options(std::move(o)) {}
    Runtime& runtime;
    Options options;
    mutable std::mutex jobs_lock;  // guards jobs
    std::map<std::string, std::shared_ptr<Job>> jobs;
    std::mutex stopped_lock;  // guards user_stopped
    std::set<std::string> user_stopped;
    std::mutex listener_lock;  // guards on_finished
    RecordingJobs::Finished on_finished;

    int64_t now_secs() const { return static_cast<int64_t>(runtime.clock().now_unix_ms() / 1000); }

    // Copies the entries under the lock, so callers can work on the result without holding it.
    std::vector<ActiveJob> snapshot() const {
        std::lock_guard lock(jobs_lock);
        std::vector<ActiveJob> out;
        for (const auto& [id, job] : jobs) out.push_back(job->info);
        return out;
    }
    void emit(const std::string& event, const json& payload) const {
        if (options.emit) options.emit(event, payload);
    }
    // Must not be called with `jobs_lock` held: `snapshot` takes that mutex, which is not
    // recursive.
    void emit_changed() const {
        json list = json::array();
        for (const auto& job : snapshot()) list.push_back(active_job_json(job));
        emit("dvr-parallel-changed", list);
    }
};

RecordingJobs::RecordingJobs(Runtime& runtime, Options options)
    : m_state(std::make_shared<State>(runtime, std::move(options))) {}

RecordingJobs::~RecordingJobs() = default;

std::vector<ActiveJob> RecordingJobs::snapshot() const { return m_state->snapshot(); }

void RecordingJobs::emit_changed() const { m_state->emit_changed(); }

// `watch` calls a copy of the listener, so a call already under way can still reach the former one
// after this returns.
void RecordingJobs::set_on_finished(Finished listener) {
    std::lock_guard lock(m_state->listener_lock);
    m_state->on_finished = std::move(listener);
}

Task<Result<ActiveJob>> RecordingJobs::spawn(std::string url, std::string channel_name,
                                             std::optional<int64_t> duration_secs) {
    // Trimming serves only the emptiness test; the name and address go on as received.
    if (utf8_trim_white_space(channel_name).empty()) co_return make_error("Nom de chaîne manquant");
    if (utf8_trim_white_space(url).empty()) co_return make_error("URL manquante");
    if (auto checked = recording_check_url(url); !checked) co_return checked.take_error();

    std::shared_ptr<State> state = m_state;
    // The disk work (manifest, index lock, output file) and the process creation block.
    auto start = [state, url, channel_name, duration_secs]() -> Result<std::shared_ptr<Job>> {
        const fs::path& data_dir = state->options.data_dir;
        const auto manifest = ffmpeg_manifest_read(data_dir);
        if (!manifest) return make_error("ffmpeg requis : ffmpeg non installé");
        const fs::path exe = manifest->exe_path;
        std::error_code ec;
        if (!exe.is_absolute() || !fs::exists(exe, ec))
            return make_error("ffmpeg requis : ffmpeg installé mais binaire introuvable");

        const int64_t started_at = state->now_secs();
        // A running job has no index entry until it ends, so its id has to be looked up in the
        // registry too.
        auto registered = [&state](const std::string& id) {
            std::lock_guard lock(state->jobs_lock);
            return state->jobs.count(id) > 0;
        };
        const RecordingSlot slot = ZX_TRY(recordings_reserve(data_dir, "p", channel_name, started_at, registered));
        // The reservation has already created the file, so each failure from here on must remove
        // it or an empty file would stay in the folder.
        auto drop_slot = [&] { fs::remove(slot.path, ec); };
        if (utf8_first_invalid(slot.path.string())) {
            drop_slot();
            return make_error("Chemin de sortie non UTF-8");
        }
        const int64_t planned = recording_planned_duration(duration_secs);
        auto process = ChildProcess::spawn(exe, recording_ffmpeg_arguments(url, planned, slot.path.string()));
        if (!process) {
            drop_slot();
            return make_error("Spawn ffmpeg : " + process.error());
        }
        auto job = std::make_shared<Job>(
            Job{{slot.id, channel_name, started_at, planned, slot.file_name, (*process)->identity()}, *process});
        // Registered before the watcher is launched: a watcher that finished first would erase
        // nothing, and the ended job would then stay listed.
        std::lock_guard lock(state->jobs_lock);
        state->jobs[job->info.id] = job;
        return job;
    };
    auto job = co_await state->runtime.run_blocking(std::move(start));
    if (!job) co_return job.take_error();
    // Runs as a task of its own, so the answer does not wait for the recording to end.
    state->runtime.spawn(watch(state, *job));
    state->emit_changed();
    co_return (*job)->info;
}

// The copied `shared_ptr` keeps the process handle alive when `watch` erases the job meanwhile.
// Completion means that ffmpeg has exited; the indexing done by `watch` may still be going on.
Task<void> RecordingJobs::stop_job(std::string id, bool by_user) {
    std::shared_ptr<State> state = m_state;
    std::shared_ptr<Job> job;
    {
        std::lock_guard lock(state->jobs_lock);
        const auto it = state->jobs.find(id);
        if (it == state->jobs.end()) co_return;
        job = it->second;
    }
    if (by_user) {
        // Marked before the signal: the watcher reads the mark only after the exit.
        std::lock_guard lock(state->stopped_lock);
        state->user_stopped.insert(id);
    }
    // `watch` has already seen the exit, so there is nothing left to signal or wait for.
    if (job->process->collected()) co_return;
    co_await end_process(state, job->process);
}

Task<void> RecordingJobs::end_process(std::shared_ptr<State> state, std::shared_ptr<ChildProcess> process) {
    process->signal(SIGTERM);
    // ffmpeg that does not end within the grace is killed.
    auto kill_late = [](std::shared_ptr<State> state, std::shared_ptr<ChildProcess> process) -> Task<void> {
        co_await state->runtime.clock().sleep(state->options.stop_grace);
        process->signal(SIGKILL);
    };
    // State and process are passed as parameters, which the coroutine frame keeps. Captures would
    // live in the lambda object, which is gone when ffmpeg exits early and this function ends
    // before the grace does. With the default grace, SIGKILL follows SIGTERM after 5 seconds.
    state->runtime.spawn(kill_late(state, process));
    const auto executor = co_await boost::asio::this_coro::executor;
    co_await process->exited(executor);
}

namespace {

// The ffmpeg of an earlier run that `identity` names, while it still records into `output`.
// Blocks (/proc).
std::shared_ptr<ChildProcess> attach_leftover(const ProcessIdentity& identity, const fs::path& output) {
    auto process = ChildProcess::attach(identity);
    // The process holds the pid that was noted: it must still be the recording's ffmpeg (its
    // command line ends with the output file).
    if (!process) return nullptr;
    // The emptiness test comes first because `back()` on an empty vector is undefined. The
    // comparison is of exact text, so `output` must be spelled as it was when ffmpeg was started.
    const auto args = process_arguments(identity.pid);
    if (args.empty() || args.back() != output.string()) return nullptr;
    return process;
}

}  // namespace

Task<bool> RecordingJobs::stop_leftover(ProcessIdentity identity, fs::path output) {
    std::shared_ptr<State> state = m_state;
    auto find = [identity, output] { return attach_leftover(identity, output); };
    auto process = co_await state->runtime.run_blocking(std::move(find));
    if (!process) co_return false;
    co_await end_process(state, process);
    // No watcher runs for this process, so its end is collected here; its file is not added to the
    // index.
    process->collect();
    co_return true;
}

Task<bool> RecordingJobs::adopt(ActiveJob info) {
    std::shared_ptr<State> state = m_state;
    if (!info.process) co_return false;
    {
        std::lock_guard lock(state->jobs_lock);
        // A first look that spares the process search; the lock is released during the wait below,
        // so `emplace` has to check again.
        if (state->jobs.count(info.id) > 0) co_return true;
    }
    const fs::path output = state->options.data_dir / "Recordings" / info.file_name;
    auto find = [identity = *info.process, output] { return attach_leftover(identity, output); };
    auto process = co_await state->runtime.run_blocking(std::move(find));
    if (!process) co_return false;
    auto job = std::make_shared<Job>(Job{std::move(info), process});
    {
        std::lock_guard lock(state->jobs_lock);
        // Taken meanwhile: the process handle made here is let go, which leaves the process alone.
        if (!state->jobs.emplace(job->info.id, job).second) co_return true;
    }
    state->runtime.spawn(watch(state, job));
    state->emit_changed();
    co_return true;
}

// The order counts: the job leaves the registry, its file is indexed or removed, the events go
// out, and the listener is called last.
Task<void> RecordingJobs::watch(std::shared_ptr<State> state, std::shared_ptr<Job> job) {
    const auto executor = co_await boost::asio::this_coro::executor;
    if (!co_await job->process->exited(executor)) co_return;
    job->process->collect();
    {
        std::lock_guard lock(state->jobs_lock);
        state->jobs.erase(job->info.id);
    }
    bool by_user = false;
    {
        std::lock_guard lock(state->stopped_lock);
        // Reads and clears the mark in one step, so the set does not keep ids of ended jobs.
        by_user = state->user_stopped.erase(job->info.id) > 0;
    }
    const ActiveJob info = job->info;
    // Wall-clock time between start and exit, not the length of the media. A clock set back gives
    // 0: started at 1000, ended at 990, the difference of -10 is raised to 0.
    const int64_t duration = std::max<int64_t>(state->now_secs() - info.started_at, 0);
    // The file becomes an entry of the index, or goes when ffmpeg wrote nothing into it.
    auto finalise = [state, info, duration]() -> std::optional<uint64_t> {
        auto dir = recordings_dir(state->options.data_dir);
        if (!dir) return std::nullopt;
        const fs::path path = *dir / info.file_name;
        std::error_code ec;
        const uint64_t size = fs::file_size(path, ec);
        if (ec || size == 0) {
            fs::remove(path, ec);
            return uint64_t{0};
        }
        RecordingSession session;
        session.id = info.id;
        session.channel_name = info.channel_name;
        session.started_at = info.started_at;
        session.duration_secs = static_cast<double>(duration);
        session.file_name = info.file_name;
        session.size_bytes = size;
        (void)recordings_append_session(state->options.data_dir, session);
        return size;
    };
    const auto size = co_await state->runtime.run_blocking(std::move(finalise));
    // A size of 0 is still reported, so a job whose ffmpeg wrote nothing is announced too; only a
    // missing folder or a user's stop keeps the event back.
    if (size && !by_user) {
        json event = json::object();
        event["id"] = info.id;
        event["channelName"] = info.channel_name;
        event["durationSecs"] = duration;
        event["sizeBytes"] = *size;
        state->emit("dvr-parallel-finalized-spontaneous", event);
    }
    state->emit_changed();
    Finished listener;
    {
        std::lock_guard lock(state->listener_lock);
        listener = state->on_finished;
    }
    // Called on a copy with no lock held, so the listener may itself call `set_on_finished` or
    // `snapshot`.
    if (listener) listener(info.id, by_user);
}

}  // namespace zx
