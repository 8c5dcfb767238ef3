// A scheduled recording in the real program: an entry for the coming minute records the fake
// provider's live stream with Debian's ffmpeg on its own, goes on while the program is started
// again in the middle of its window, completes, and its file, listed with the recordings, was
// recorded from the window's start to its end. One the user stops from the running recordings
// ends there and then: it no longer holds the program when its window is closed, nor after a
// restart.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "e2e/e2e_app.h"
#include "e2e/provider_login.h"
#include "e2e/x11_windows.h"
#include "fakes/fake_provider.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace zx::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

int run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A single recording of the provider's first channel, scheduled for [start, end).
zx::json scheduled_entry(const std::string& id, const zx::test::FakeProvider& provider, int64_t start, int64_t end) {
    return {{"id", id},
            {"streamId", 1},
            {"channelName", "Démo 1"},
            {"programTitle", "Journal"},
            {"url", provider.server() + "/live/demo/demo/1.ts"},
            {"startSecs", start},
            {"endSecs", end},
            {"status", "scheduled"},
            {"activeJobId", nullptr},
            {"error", nullptr},
            {"recurrence", nullptr},
            {"parentId", nullptr}};
}

std::string status_of(E2eApp& a, const std::string& id) {
    auto list = a.eval("return await window.__ZEPHYRIX__.invoke('recording_schedule_list')");
    if (!list) return "error: " + list.error();
    for (const auto& e : *list)
        if (e["id"] == id)
            return e["status"].get<std::string>() + (e["error"].is_string() ? " " + e["error"].get<std::string>() : "");
    return "absent";
}

// Whether any process still holds the file open: ffmpeg goes on after the program that started
// it quits, so "completed" can be seen before the last write of a process that overran.
bool held_open(const fs::path& path) {
    std::error_code ec;
    const fs::path file = fs::weakly_canonical(path, ec);
    for (const auto& proc : fs::directory_iterator("/proc", ec)) {
        std::error_code fd_ec;
        for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fd_ec)) {
            std::error_code link_ec;
            if (fs::read_symlink(fd.path(), link_ec) == file) return true;
        }
    }
    return false;
}

bool wait_status(E2eApp& a, const std::string& id, const std::string& status, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + patience(bound);
    while (std::chrono::steady_clock::now() < deadline) {
        if (status_of(a, id).starts_with(status)) return true;
        std::this_thread::sleep_for(250ms);
    }
    return false;
}

TEST(ScheduledRecordingE2e, RecordsItsWindowOnItsOwnAcrossARestart) {
    zx::test::FakeProvider provider;
    ASSERT_TRUE(provider.prepare_media());
    auto started = E2eApp::start();
    ASSERT_TRUE(started) << started.error();
    E2eApp& a = **started;
    zx::test::write_file(a.data_dir() / "bin" / "ffmpeg-current.json",
                         R"({"version":"debian","exePath":"/usr/bin/ffmpeg"})");

    // A window of 65 seconds that starts in five.
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const int64_t start = now + 5, end = start + 65;
    const zx::json entry = scheduled_entry("e2e", provider, start, end);
    auto added =
        a.eval("return await window.__ZEPHYRIX__.invoke('recording_schedule_add', {entry: " + entry.dump() + "})");
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(status_of(a, "e2e"), "scheduled");
    ASSERT_TRUE(wait_status(a, "e2e", "recording", 60s)) << status_of(a, "e2e") << "\n" << a.log();

    // Restarted in the middle of the window: ffmpeg goes on, the entry is ended by the new run.
    std::this_thread::sleep_for(10s);
    ASSERT_EQ(a.quit(0), 0);
    auto again = a.start_again();
    ASSERT_TRUE(again) << again.error();
    // The table is read in the background at start: "recording" once it is there.
    EXPECT_TRUE(wait_status(a, "e2e", "recording", 20s)) << status_of(a, "e2e");
    ASSERT_TRUE(wait_status(a, "e2e", "completed", 150s)) << status_of(a, "e2e") << "\n" << a.log();
    EXPECT_EQ(status_of(a, "e2e"), "completed");

    auto listed = a.eval("return await window.__ZEPHYRIX__.invoke('recordings_list')");
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u) << listed->dump();
    const fs::path file = a.data_dir() / "Recordings" / (*listed)[0]["fileName"].get<std::string>();

    // Whatever wrote the file has ended before its last write is judged.
    ASSERT_TRUE(wait_until([&] { return !held_open(file); }, 120s)) << file;

    // The program's own decisions, not the machine's speed: the recording began when the window
    // opened and was stopped when it closed (a busy machine delivers fewer frames in between).
    const zx::json& session = (*listed)[0];
    const int64_t began = session["startedAt"].get<int64_t>();
    EXPECT_GE(began, start - 1) << session.dump();
    EXPECT_LE(began, start + 15) << session.dump();
    // ffmpeg's -t counts stream time, and the provider's opening burst puts the stream that many
    // seconds ahead of the clock: the file ends up to the burst before the window does.
    const int burst = zx::test::FakeProviderOptions{}.live_burst_secs;
    const double ended = static_cast<double>(began) + session["durationSecs"].get<double>();
    EXPECT_GE(ended, end - 3 - burst) << session.dump();
    // The file was written until the end of the window and no further: ffmpeg ends by itself as
    // its time runs out, later than the window only by the time it took to start and receive
    // its first picture on a busy machine.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_GE(st.st_mtime, end - 3 - burst) << file;
    EXPECT_LE(st.st_mtime, end + 20) << file;
    // It holds the window's stream: as many seconds of it, less the burst that came at once and
    // what a busy machine's provider delivered late, and pictures all along.
    zx::test::TempDir dir;
    const fs::path probe = dir / "probe.txt";
    auto probed = [&](const std::vector<std::string>& what) -> double {
        std::vector<std::string> args = {"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0"};
        args.insert(args.end(), what.begin(), what.end());
        args.insert(args.end(), {"-of", "default=noprint_wrappers=1:nokey=1", "-o", probe.string(), file.string()});
        if (run(args) != 0) return -1;
        return std::stod(zx::test::read_file(probe));
    };
    const double seconds = probed({"-show_entries", "format=duration"});
    const double pictures = probed({"-count_packets", "-show_entries", "stream=nb_read_packets"});
    EXPECT_GE(seconds, (end - began - burst) * 0.75) << file;
    EXPECT_GE(pictures, seconds * 5) << file << " holds " << seconds << " s";
    EXPECT_EQ(a.quit(0), 0);
}

// Clicks the first shown button within `scope` whose text is the translation of `key`.
std::string click_text(const std::string& scope, const std::string& key) {
    return "const { t } = await import('/lib/i18n.js'); const want = t(" + zx::json(key).dump() +
           ");"
           "const b = [...document.querySelectorAll(" +
           zx::json(scope).dump() +
           ")].find((el) => el.textContent.trim() === want && el.getBoundingClientRect().height > 0);"
           "if (!b) throw new Error('no button ' + want); b.click(); return true;";
}

// Settings › Recordings › Running › the scheduled channel › Stop, half an hour before the window's
// end: the scheduled list no longer shows it recording, and closing the window (which asks before
// dropping a recording under way when no tray can keep the program) quits without a question, then
// and after a restart.
TEST(ScheduledRecordingE2e, AStoppedRecordingNoLongerHoldsTheProgram) {
    zx::test::FakeProvider provider;
    ASSERT_TRUE(provider.prepare_media());
    auto started = E2eApp::start();
    ASSERT_TRUE(started) << started.error();
    E2eApp& a = **started;
    auto wm = WindowManager::start(a);
    ASSERT_TRUE(wm) << wm.error();
    ASSERT_EQ(sign_in_to_provider(a, provider.server(), provider.username(), provider.password()), "") << a.log();
    ASSERT_TRUE(a.close_sign_in_dialog()) << a.log();
    zx::test::write_file(a.data_dir() / "bin" / "ffmpeg-current.json",
                         R"({"version":"debian","exePath":"/usr/bin/ffmpeg"})");
    ASSERT_TRUE(
        a.eval("await window.__ZEPHYRIX__.invoke('app_set_close_behavior', {mode: 'tray-if-pending'});"
               "return true"));

    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const zx::json entry = scheduled_entry("e2e-stop", provider, now - 5, now + 1800);
    auto added =
        a.eval("return await window.__ZEPHYRIX__.invoke('recording_schedule_add', {entry: " + entry.dump() + "})");
    ASSERT_TRUE(added) << added.error();
    ASSERT_TRUE(wait_status(a, "e2e-stop", "recording", 60s)) << status_of(a, "e2e-stop") << "\n" << a.log();
    auto pending = a.eval("return await window.__ZEPHYRIX__.invoke('app_has_pending_tasks')");
    ASSERT_TRUE(pending) << pending.error();
    EXPECT_EQ(*pending, zx::json(true));

    // The header's pill opens Settings › Recordings, where the job runs; some seconds of it.
    ASSERT_TRUE(a.wait_for("!document.getElementById('dvr-status-pill').hidden", "main", 30s));
    ASSERT_TRUE(a.eval("document.getElementById('dvr-status-pill').click(); return true"));
    ASSERT_TRUE(a.wait_for("document.querySelectorAll('#recordings-active-list .recording-card').length === 1"));
    ASSERT_TRUE(
        a.wait_for("[...document.querySelectorAll('#recordings-scheduled-list .recording-status-pill')]"
                   ".some((p) => p.classList.contains('status-recording'))"));
    ASSERT_TRUE(wait_until(
        [&] {
            std::error_code ec;
            for (const auto& f : fs::directory_iterator(a.data_dir() / "Recordings", ec))
                if (fs::file_size(f.path(), ec) > 100000) return true;
            return false;
        },
        30s));
    ASSERT_TRUE(a.eval(click_text("#recordings-active-list button", "view.settings.recordings.stop")));
    ASSERT_TRUE(a.wait_for("document.querySelectorAll('#recordings-list .recording-card').length === 1", "main", 20s))
        << a.log();
    // The entry ended with the Stop: the scheduled list, which shows what waits or records, is
    // empty.
    ASSERT_TRUE(a.wait_for("document.querySelectorAll('#recordings-scheduled-list .recording-card').length === 0"))
        << status_of(a, "e2e-stop");
    EXPECT_TRUE(status_of(a, "e2e-stop").starts_with("completed")) << status_of(a, "e2e-stop");
    ASSERT_TRUE(a.eval("document.getElementById('recordings-scheduled-list').scrollIntoView(); return true"));
    EXPECT_TRUE(a.screen_capture("scheduled-list-after-stop"));
    pending = a.eval("return await window.__ZEPHYRIX__.invoke('app_has_pending_tasks')");
    ASSERT_TRUE(pending) << pending.error();
    EXPECT_EQ(*pending, zx::json(false));

    // The header's ✕ quits at once: no question about a recording.
    (void)a.eval("setTimeout(() => document.getElementById('btn-app-quit').click(), 0); return true");
    EXPECT_EQ(a.wait_exit(20s), 0) << a.log();
    EXPECT_TRUE(a.screen_capture("closed-after-stop"));

    // Started again, the entry is still done, and the window manager's close quits as well.
    auto again = a.start_again();
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(wait_status(a, "e2e-stop", "completed", 20s)) << status_of(a, "e2e-stop");
    ASSERT_TRUE(a.control({{"op", "close"}, {"window", "main"}}));
    EXPECT_EQ(a.wait_exit(20s), 0) << a.log();
}

}  // namespace
