#include "recordings/scheduler.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <set>

#include "recordings/index/recordings_index.h"
#include "recordings/recurrence.h"

namespace zx {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kMaxJobSecs = 14400;
// A file whose last write lies further before the end stopped early.
constexpr int64_t kEarlyStopSecs = 60;
// The pages end a window this long after the programme's own end (a programme that runs late);
// a recording cut by the four-hour limit within that margin still holds the whole programme.
constexpr int64_t kPagesEndMarginSecs = 120;
// A recurring series is followed this many occurrences ahead at most when catching up.
constexpr int kMaxCatchUp = 20000;
// The shortest wait of the background task: a due entry that a pass left alone never spins it.
constexpr std::chrono::milliseconds kMinWake{200};

// The start second and number of a job id "p<secs>" or "p<secs>-<n>".
std::optional<std::pair<int64_t, unsigned>> job_id_parts(std::string_view id) {
    if (!id.starts_with('p')) return std::nullopt;
    id.remove_prefix(1);
    int64_t secs = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), secs);
    if (ec != std::errc()) return std::nullopt;
    unsigned n = 1;
    std::string_view rest(end, id.data() + id.size() - end);
    if (!rest.empty()) {
        if (rest[0] != '-') return std::nullopt;
        auto [end2, ec2] = std::from_chars(rest.data() + 1, rest.data() + rest.size(), n);
        if (ec2 != std::errc() || end2 != rest.data() + rest.size() || n < 2) return std::nullopt;
    }
    return std::pair{secs, n};
}

std::string local_clock_text(int64_t secs) {
    const time_t t = static_cast<time_t>(secs);
    struct tm local {};
    localtime_r(&t, &local);
    char text[16];
    strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

struct EndVerdict {
    ScheduledStatus status = ScheduledStatus::Completed;
    std::optional<std::string> error;
    std::optional<FailCause> fail_cause;
    std::optional<EndNote> end_note;
    // The file to add to the index (a job of an earlier run of the program).
    std::optional<RecordingSession> orphan;
};

// Where the job of an entry stands when the entry is judged.
enum class JobState {
    Running,        // a job of this process still records
    Ended,          // a job of this process ended by itself (its watcher indexed the file)
    Ending,         // a job of this process ended, and its watcher has not told how yet
    StoppedByUser,  // a job of this process that the user stopped (its watcher indexed the file)
    Gone,           // no job of this process: one of an earlier run, whose file nobody indexed
};

fs::path entry_file(const fs::path& data_dir, const ScheduledRecording& e) {
    const auto parts = e.active_job_id ? job_id_parts(*e.active_job_id) : std::nullopt;
    if (!parts) return {};
    return data_dir / "Recordings" / recordings_session_file_name(e.channel_name, parts->first, parts->second);
}

// Whether the entry's file was written at `now` or less than a minute before: ffmpeg of an
// earlier run records into it still. Blocks (file system).
bool file_still_written(const fs::path& data_dir, const ScheduledRecording& e, int64_t now) {
    const fs::path path = entry_file(data_dir, e);
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    return st.st_mtim.tv_sec >= now - kEarlyStopSecs;
}

// What an entry's file says once its window or its job has ended. Blocks (file system).
EndVerdict judge_end(const fs::path& data_dir, const ScheduledRecording& e, JobState job) {
    EndVerdict v;
    const auto parts = e.active_job_id ? job_id_parts(*e.active_job_id) : std::nullopt;
    if (!parts) {
        v.status = ScheduledStatus::Failed;
        v.error = "Échec : aucun enregistrement n'a été lancé pour cette plage";
        v.fail_cause = FailCause::NothingStarted;
        return v;
    }
    const std::string name = recordings_session_file_name(e.channel_name, parts->first, parts->second);
    struct stat st {};
    const fs::path path = data_dir / "Recordings" / name;
    if (::stat(path.c_str(), &st) != 0 || st.st_size == 0) {
        // Stopped by the user before the stream sent anything: nothing failed, nothing was kept.
        if (job == JobState::StoppedByUser) {
            v.status = ScheduledStatus::Cancelled;
            return v;
        }
        v.status = ScheduledStatus::Failed;
        v.error = "Échec : rien n'a été enregistré (le flux n'a envoyé aucune donnée)";
        v.fail_cause = FailCause::NothingRecorded;
        return v;
    }
    if (job == JobState::Running) return v;
    const int64_t last_write = st.st_mtim.tv_sec;
    if (job == JobState::StoppedByUser) {
        v.error = "Enregistrement arrêté à " + local_clock_text(last_write) + " par l'utilisateur";
        v.end_note = EndNote{EndNote::Kind::StoppedByUser, last_write};
        return v;
    }
    // The job was asked to record to the window's end but runs four hours at most: it ended on
    // time when it wrote up to the earlier of the two.
    const int64_t job_end = std::min(e.end_secs, parts->first + kMaxJobSecs);
    const bool stopped_early = last_write < job_end - kEarlyStopSecs;
    const bool cut_by_limit = !stopped_early && last_write < e.end_secs - kPagesEndMarginSecs - kEarlyStopSecs;
    if (stopped_early || cut_by_limit) {
        std::string text = "Enregistrement interrompu à " + local_clock_text(last_write);
        if (cut_by_limit)
            text += " : un enregistrement dure au plus 4 heures";
        else
            text += " : le flux ou ffmpeg s'est arrêté avant la fin prévue";
        v.error = std::move(text);
        v.end_note = EndNote{cut_by_limit ? EndNote::Kind::CutByLimit : EndNote::Kind::Interrupted, last_write};
    }
    if (job != JobState::Gone) return v;
    RecordingSession s;
    s.id = *e.active_job_id;
    s.channel_name = e.channel_name;
    s.started_at = parts->first;
    s.duration_secs = static_cast<double>(std::max<int64_t>(std::min(last_write, e.end_secs) - parts->first, 0));
    s.file_name = name;
    s.size_bytes = static_cast<uint64_t>(st.st_size);
    v.orphan = std::move(s);
    return v;
}

}  // namespace

std::optional<ScheduledRecording> scheduled_next_occurrence(const ScheduledRecording& from, int64_t now) {
    if (!from.recurrence) return std::nullopt;
    const int64_t length = from.end_secs - from.start_secs;
    std::optional<int64_t> start = recurrence_next_start(*from.recurrence, from.start_secs);
    for (int i = 0; start && *start + length <= now; ++i) {
        if (i == kMaxCatchUp) return std::nullopt;
        start = recurrence_next_start(*from.recurrence, *start);
    }
    if (!start) return std::nullopt;
    ScheduledRecording next;
    const std::string root = from.series_root();
    next.id = root + "-" + std::to_string(*start);
    next.stream_id = from.stream_id;
    next.channel_name = from.channel_name;
    next.program_title = from.program_title;
    next.url = from.url;
    next.url_sealed = from.url_sealed;
    next.start_secs = *start;
    next.end_secs = *start + length;
    next.status = ScheduledStatus::Scheduled;
    next.recurrence = from.recurrence;
    next.parent_id = root;
    return next;
}

RecordingScheduler::RecordingScheduler(Runtime& runtime, RecordingJobs& jobs, ScheduledTable::Options table,
                                       Options options)
    : m_runtime(runtime),
      m_jobs(jobs),
      m_table(std::move(table)),
      m_options(std::move(options)),
      m_gate(runtime.executor(), 1) {
    m_jobs.set_on_finished([this](const std::string& id, bool by_user) { m_runtime.spawn(job_ended(id, by_user)); });
}

RecordingScheduler::~RecordingScheduler() { m_jobs.set_on_finished({}); }

Task<void> RecordingScheduler::job_ended(std::string id, bool by_user) {
    {
        std::lock_guard lock(m_ended_lock);
        m_ended[id] = by_user;
    }
    co_await tick();
}

void RecordingScheduler::start_load() {
    auto load = [](RecordingScheduler* self) -> Task<void> {
        co_await self->ensure_loaded();
        // A page that asked for the list before the file was read learns the entries now.
        self->m_table.emit_changed();
    };
    m_runtime.spawn(load(this));
}

Task<void> RecordingScheduler::ensure_loaded() {
    if (m_table.loaded()) co_return;
    ScheduledTable* table = &m_table;
    auto job = [table] { table->load(); };
    co_await m_runtime.run_blocking(std::move(job));
}

void RecordingScheduler::start() {
    auto first = [](RecordingScheduler* self) -> Task<void> {
        co_await self->tick();
        self->rearm();
    };
    m_runtime.spawn(first(this));
}

Task<Result<void>> RecordingScheduler::save() {
    ScheduledTable* table = &m_table;
    auto job = [table] { return table->save(); };
    co_return co_await m_runtime.run_blocking(std::move(job));
}

Task<void> RecordingScheduler::tick() {
    co_await m_gate.async_send(boost::system::error_code{}, boost::asio::use_awaitable);
    co_await pass();
    m_gate.try_receive([](boost::system::error_code) {});
}

Task<void> RecordingScheduler::pass() {
    co_await ensure_loaded();
    const int64_t now = m_table.now_secs();
    // The jobs that ended since the last pass; one that ends during this pass is told to the next.
    std::map<std::string, bool> ended;
    {
        std::lock_guard lock(m_ended_lock);
        ended.swap(m_ended);
    }
    std::set<std::string> live;
    for (const auto& j : m_jobs.snapshot()) live.insert(j.id);
    // An entry left "recording" by an earlier run whose ffmpeg records on: its job becomes one of
    // this run, so that the running recordings show what the entry says.
    for (const auto& e : m_table.snapshot()) {
        if (e.status != ScheduledStatus::Recording || !e.active_job_id || !e.job_process) continue;
        const std::string& id = *e.active_job_id;
        if (live.contains(id) || m_started.contains(id) || ended.contains(id) || !m_adopt_tried.insert(id).second)
            continue;
        const auto parts = job_id_parts(id);
        if (!parts || e.end_secs <= now) continue;
        ActiveJob job;
        job.id = id;
        job.channel_name = e.channel_name;
        job.started_at = parts->first;
        // What the start gave ffmpeg: the rest of the window from the job's start.
        job.planned_duration_secs = recording_planned_duration(std::max<int64_t>(e.end_secs - parts->first, 60));
        job.file_name = recordings_session_file_name(e.channel_name, parts->first, parts->second);
        job.process = e.job_process;
        auto adopt = m_jobs.adopt(std::move(job));
        if (!co_await std::move(adopt)) continue;
        live.insert(id);
        m_started.insert(id);
    }
    const auto job_state = [&](const ScheduledRecording& e) {
        if (!e.active_job_id) return JobState::Gone;
        // Told first: a stop command tells once ffmpeg has exited, maybe before the job's watcher
        // has taken it off the list.
        const auto it = ended.find(*e.active_job_id);
        if (it != ended.end()) return it->second ? JobState::StoppedByUser : JobState::Ended;
        if (live.contains(*e.active_job_id)) return JobState::Running;
        // Ended, and its watcher is about to tell how (whether by the user's stop).
        if (m_started.contains(*e.active_job_id)) return JobState::Ending;
        return JobState::Gone;
    };
    std::vector<ScheduledRecording> starts, missed, unsure;
    std::vector<std::pair<ScheduledRecording, JobState>> ends;
    for (auto& e : m_table.snapshot()) {
        if (e.status == ScheduledStatus::Scheduled && e.start_secs <= now && now < e.end_secs) {
            starts.push_back(std::move(e));
        } else if (e.status == ScheduledStatus::Recording) {
            const JobState job = job_state(e);
            // Before its end, an entry whose job ended is judged now; one without a job of this
            // process once its file no longer grows.
            if (e.end_secs <= now || job == JobState::Ended || job == JobState::StoppedByUser)
                ends.emplace_back(std::move(e), job == JobState::Ending ? JobState::Ended : job);
            else if (job == JobState::Gone)
                unsure.push_back(std::move(e));
        } else if (e.status == ScheduledStatus::Scheduled && e.end_secs <= now) {
            missed.push_back(std::move(e));
        }
    }
    if (!unsure.empty()) {
        const fs::path data_dir = m_options.data_dir;
        auto check = [data_dir, unsure = std::move(unsure), now] {
            std::vector<ScheduledRecording> stopped;
            for (const auto& e : unsure)
                if (!file_still_written(data_dir, e, now)) stopped.push_back(e);
            return stopped;
        };
        for (auto& e : co_await m_runtime.run_blocking(std::move(check)))
            ends.emplace_back(std::move(e), JobState::Gone);
    }
    bool changed = false;
    for (const auto& copy : starts) {
        const int64_t left = copy.end_secs - now;
        auto spawn = m_jobs.spawn(copy.url, copy.channel_name, left >= 61 ? left : 60);
        Result<ActiveJob> job = co_await std::move(spawn);
        ScheduledRecording updated = copy;
        if (job) {
            updated.status = ScheduledStatus::Recording;
            updated.active_job_id = job->id;
            updated.job_process = job->process;
        } else {
            updated.status = ScheduledStatus::Failed;
            updated.error = job.error();
            updated.fail_cause =
                job.error().starts_with("ffmpeg requis") ? FailCause::FfmpegMissing : FailCause::StartFailed;
        }
        if (m_table.replace_if_unchanged(copy, updated)) {
            if (job) m_started.insert(job->id);
            changed = true;
            (void)co_await save();
        } else if (job) {
            // Cancelled (or replaced) while the job started: the user's stop.
            auto stop = m_jobs.stop_job(job->id, true);
            co_await std::move(stop);
        }
    }

    for (const auto& end : ends) {
        // Named copies, not structured bindings: the lambda below captures them, which clang 14
        // (the sanitizer build's compiler) refuses for bindings.
        const ScheduledRecording& copy = end.first;
        const JobState job = end.second;
        const fs::path data_dir = m_options.data_dir;
        auto judge = [data_dir, copy, job] {
            EndVerdict v = judge_end(data_dir, copy, job);
            if (v.orphan) (void)recordings_append_session(data_dir, *v.orphan);
            return v;
        };
        EndVerdict verdict = co_await m_runtime.run_blocking(std::move(judge));
        if (job == JobState::Running) {
            auto stop = m_jobs.stop_job(*copy.active_job_id, false);
            co_await std::move(stop);
        }
        if (copy.active_job_id) m_started.erase(*copy.active_job_id);
        ScheduledRecording updated = copy;
        updated.status = verdict.status;
        if (verdict.error) updated.error = verdict.error;
        if (verdict.fail_cause) updated.fail_cause = verdict.fail_cause;
        if (verdict.end_note) updated.end_note = verdict.end_note;
        updated.job_process.reset();
        if (!m_table.replace_if_unchanged(copy, updated, scheduled_next_occurrence(copy, now))) continue;
        changed = true;
        (void)co_await save();
    }

    for (const auto& copy : missed) {
        ScheduledRecording updated = copy;
        updated.status = ScheduledStatus::Failed;
        updated.error = "Enregistrement manqué : le programme n'était pas lancé pendant la plage prévue";
        updated.fail_cause = FailCause::Missed;
        if (!m_table.replace_if_unchanged(copy, updated, scheduled_next_occurrence(copy, now))) continue;
        changed = true;
        (void)co_await save();
    }

    if (changed) m_table.emit_changed();
}

Task<void> RecordingScheduler::stop_cancelled(ScheduledRecording entry) {
    if (!entry.active_job_id) co_return;
    const std::string id = *entry.active_job_id;
    bool ours = false;
    for (const auto& j : m_jobs.snapshot()) ours = ours || j.id == id;
    if (ours || entry.status != ScheduledStatus::Recording) {
        auto stop = m_jobs.stop_job(id, true);
        co_await std::move(stop);
        co_return;
    }
    // No job of this run: the program ended while ffmpeg recorded, and ffmpeg records on.
    const fs::path file = entry_file(m_options.data_dir, entry);
    if (entry.job_process && !file.empty()) {
        auto stop = m_jobs.stop_leftover(*entry.job_process, file);
        (void)co_await std::move(stop);
    }
    // No watcher of this run indexes its file: what it holds is listed with the recordings.
    const fs::path data_dir = m_options.data_dir;
    auto index = [data_dir, entry] {
        const EndVerdict v = judge_end(data_dir, entry, JobState::Gone);
        if (v.orphan) (void)recordings_append_session(data_dir, *v.orphan);
    };
    co_await m_runtime.run_blocking(std::move(index));
}

std::chrono::milliseconds RecordingScheduler::next_wake() const {
    const int64_t now_ms = static_cast<int64_t>(m_runtime.clock().now_unix_ms());
    int64_t wake_ms = now_ms + m_options.period.count();
    for (const auto& e : m_table.snapshot()) {
        std::optional<int64_t> due;
        if (e.status == ScheduledStatus::Scheduled) due = e.start_secs * 1000 > now_ms ? e.start_secs : e.end_secs;
        if (e.status == ScheduledStatus::Recording) due = e.end_secs;
        if (due && *due <= std::numeric_limits<int64_t>::max() / 1000) wake_ms = std::min(wake_ms, *due * 1000);
    }
    return std::max(std::chrono::milliseconds(wake_ms - now_ms), kMinWake);
}

void RecordingScheduler::rearm() {
    const uint64_t generation = ++m_generation;
    m_runtime.spawn(wake_after(generation, next_wake()));
}

Task<void> RecordingScheduler::wake_after(uint64_t generation, std::chrono::milliseconds delay) {
    co_await m_runtime.clock().sleep(delay);
    // A later arming took over.
    if (m_generation.load() != generation) co_return;
    co_await tick();
    if (m_generation.load() == generation) rearm();
}

}  // namespace zx
