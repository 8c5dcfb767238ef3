// The real program installs ffmpeg from an archive served on loopback (made from Debian's
// ffmpeg), named to the test program by its address and digest, and then reports it installed.
// Built without an archive, as `make run` builds it, it records with the system's ffmpeg, which
// its dialog registers with one click.

#include <gtest/gtest.h>

#include "e2e/e2e_app.h"
#include "e2e/provider_login.h"
#include "fakes/fake_provider.h"
#include "fakes/ffmpeg_archive.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

using namespace zx::e2e;
using zx::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Nearly all the work happens in one page script, which gives back the answer, the status and the
// phases together, so the checks below look at a single run. The last checks leave the page: the
// server's request count, the file's place on disk and a run of the installed program.
TEST(FfmpegE2e, DownloadThroughThePageInstallsARunnableFfmpeg) {
    zx::test::TempDir dir;
    std::string error;
    auto archive = zx::test::make_debian_ffmpeg_archive(dir / "ffmpeg.zip", &error);
    ASSERT_TRUE(archive) << error;
    // Declared before the app, so it is destroyed after it: the program is stopped before the
    // server it downloads from goes away.
    zx::test::TestServer server;
    const std::string url = zx::test::serve_ffmpeg_archive(server, *archive);

    AppOptions options;
    // The digest comes from the archive made a moment ago, so no fixed value has to follow the
    // ffmpeg installed on the machine.
    options.env = {{"ZX_TEST_FFMPEG_URL", url}, {"ZX_TEST_FFMPEG_SHA256", archive->sha256}};
    auto app = E2eApp::start(options);
    ASSERT_TRUE(app) << app.error();
    auto& a = **app;

    // The starting point: without it, an ffmpeg already reported as installed would let the later
    // checks pass with nothing downloaded.
    auto before = a.eval("return await window.__ZEPHYRIX__.invoke('ffmpeg_status')");
    ASSERT_TRUE(before) << before.error();
    EXPECT_FALSE((*before)["installed"].get<bool>());

    // As the installation dialog does: listen to the progress, then start the download.
    auto run = a.eval(R"(
        const phases = [];
        await window.__ZEPHYRIX__.listen('ffmpeg-download-progress', (e) => phases.push(e.payload.phase));
        const answer = await window.__ZEPHYRIX__.invoke('ffmpeg_download');
        const status = await window.__ZEPHYRIX__.invoke('ffmpeg_status');
        // The last event may reach the page just after the answer.
        for (let i = 0; i < 400 && phases[phases.length - 1] !== 'done'; i++)
            await new Promise((resolve) => setTimeout(resolve, 25));
        return { answer, status, phases };
    )");
    ASSERT_TRUE(run) << run.error() << "\n" << a.log();
    const auto& status = (*run)["status"];
    EXPECT_TRUE(status["installed"].get<bool>()) << run->dump();
    EXPECT_FALSE(status["downloadInProgress"].get<bool>());
    EXPECT_EQ((*run)["answer"]["exePath"], status["exePath"]);
    EXPECT_TRUE((*run)["answer"]["installed"].get<bool>());
    const auto& phases = (*run)["phases"];
    // Must stop the test here, since front() and back() need at least one element.
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.front(), "download");
    // The script gave the last event 400 turns of 25 ms, about 10 seconds, and returns whatever it
    // has then; a missing "done" therefore shows up here and not as an error of the script.
    EXPECT_EQ(phases.back(), "done") << phases.dump();
    EXPECT_EQ(server.request_count(), 1u);

    const fs::path exe = status["exePath"].get<std::string>();
    // The first parent_path() takes off the file name, the other three a folder each:
    // bin/x/y/z/ffmpeg gives bin/x/y/z, bin/x/y, bin/x, then bin. A change in the depth of the
    // install folders must change this count.
    EXPECT_EQ(exe.parent_path().parent_path().parent_path().parent_path(), a.data_dir() / "bin");
    // Run by the test process through the shell, so the file itself must be executable and work;
    // the quotes keep a path with spaces in one piece.
    EXPECT_EQ(std::system(("'" + exe.string() + "' -hide_banner -version >/dev/null 2>&1").c_str()), 0);
    // quit() gives an empty optional when the program does not end in time, which differs from 0
    // and fails as well.
    EXPECT_EQ(a.quit(0), 0);
}

TEST(FfmpegE2e, ABuildWithoutArchiveRecordsWithTheSystemsFfmpeg) {
    zx::test::FakeProvider provider({.size = {.live_channels = 4}});
    ASSERT_TRUE(provider.prepare_media());
    AppOptions options;
    // No archive address: the build pins nothing, as `make run` builds it.
    options.env = {{"ZX_TEST_FFMPEG_URL", ""}, {"ZX_TEST_MPV_OPTIONS", "vo=null,ao=null"}};
    auto started = E2eApp::start(options);
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;
    // An empty text means success; otherwise the comparison prints what came back.
    ASSERT_EQ(sign_in_to_provider(app, provider.server(), provider.username(), provider.password()), "") << app.log();

    // Live › a channel's menu › Record in the background › Start: ffmpeg is asked for first.
    ASSERT_TRUE(app.eval("document.querySelector('.nav-btn[data-route=live]').click(); return true"));
    // The next script takes the first card without a null check, so one has to be drawn already.
    ASSERT_TRUE(app.wait_for("document.querySelectorAll('#channel-grid .channel-card').length > 0", "main", 30s));
    // The entry is found by its translated text, whatever language the page runs in. The menu gets
    // 100 turns of 50 ms, about 5 seconds, before the script throws, which eval() turns into the
    // error shown below.
    auto menu = app.eval(R"JS(
const { t } = await import('/lib/i18n.js');
const card = document.querySelector('#channel-grid .channel-card');
const r = card.getBoundingClientRect();
card.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 4, clientY: r.top + 4 }));
for (let i = 0; i < 100; i++) {
  const b = [...document.querySelectorAll('.live-list-menu button')].find((el) => el.textContent.trim() === t('live_menu.dvr_record'));
  if (b) { b.click(); return true; }
  await new Promise((r) => setTimeout(r, 50));
}
throw new Error('no record entry');
)JS");
    ASSERT_TRUE(menu) << menu.error();
    ASSERT_TRUE(app.wait_for("!document.getElementById('dvr-start-modal').hidden", "main", 20s)) << app.log();
    // A scripted click() works on a hidden button too, so the wait makes sure that a user could
    // press it.
    ASSERT_TRUE(app.wait_for("!document.getElementById('btn-dvr-start').hidden"));
    ASSERT_TRUE(app.eval("document.getElementById('btn-dvr-start').click(); return true"));
    ASSERT_TRUE(app.wait_for("!document.getElementById('ffmpeg-modal').hidden", "main", 20s)) << app.log();

    // The dialog offers the system's ffmpeg, by its path; nothing to download.
    auto dialog = app.eval(R"JS(
const visible = (id) => { const el = document.getElementById(id); return !el.hidden && el.getBoundingClientRect().height > 0; };
const b = document.getElementById('btn-ffmpeg-use-system').getBoundingClientRect();
return {
  title: document.getElementById('ffmpeg-modal-title').innerText.trim(),
  intro: document.getElementById('ffmpeg-system-intro').innerText,
  useSystem: visible('btn-ffmpeg-use-system'),
  download: visible('btn-ffmpeg-download'),
  onTop: document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2)?.id ?? null,
};
)JS");
    ASSERT_TRUE(dialog) << dialog.error();
    EXPECT_TRUE((*dialog)["useSystem"].get<bool>()) << dialog->dump();
    EXPECT_FALSE((*dialog)["download"].get<bool>()) << dialog->dump();
    // The topmost element at the button's centre: this catches another box lying over the button,
    // which its size and hidden flag would not reveal.
    EXPECT_EQ((*dialog)["onTop"], "btn-ffmpeg-use-system");
    EXPECT_NE((*dialog)["intro"].get<std::string>().find("/usr/bin/ffmpeg"), std::string::npos) << dialog->dump();
    auto shot = app.screen_capture("ffmpeg-system-dialog");
    EXPECT_TRUE(shot) << shot.error();

    // One click: checked, registered, said, and the recording starts.
    ASSERT_TRUE(app.eval("document.getElementById('btn-ffmpeg-use-system').click(); return true"));
    ASSERT_TRUE(app.wait_for("document.getElementById('ffmpeg-modal').hidden", "main", 20s)) << app.log();
    auto toast = app.eval("return document.querySelector('.app-toast-title')?.textContent ?? null");
    ASSERT_TRUE(toast) << toast.error();
    // The script gives null when there is no toast, and get<std::string>() would throw on that.
    ASSERT_TRUE(toast->is_string()) << app.log();
    EXPECT_NE(toast->get<std::string>().find("/usr/bin/ffmpeg"), std::string::npos) << toast->dump();
    shot = app.screen_capture("ffmpeg-system-registered");
    EXPECT_TRUE(shot) << shot.error();
    auto status = app.eval("return await window.__ZEPHYRIX__.invoke('ffmpeg_status')");
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE((*status)["installed"].get<bool>()) << status->dump();
    // The system's own file is registered where it is, not a copy under the data folder as after a
    // download.
    EXPECT_EQ((*status)["exePath"], "/usr/bin/ffmpeg");
    EXPECT_FALSE((*status)["downloadAvailable"].get<bool>());

    // The recording that asked for ffmpeg goes on by itself.
    ASSERT_TRUE(app.wait_for("document.getElementById('dvr-start-modal').hidden", "main", 20s)) << app.log();
    json jobs;
    ASSERT_TRUE(wait_until(
        [&] {
            // A failed call counts as "not yet" and is tried again until the time runs out. The
            // list is copied to `jobs` only once it has an entry, so jobs[0] exists below.
            auto listed = app.eval("return await window.__ZEPHYRIX__.invoke('recording_parallel_list_active')");
            if (!listed || !listed->is_array() || listed->empty()) return false;
            jobs = *listed;
            return true;
        },
        30s))
        << app.log();
    // dump() writes the id as a JavaScript literal: a text id gets its quotes, a number stays
    // bare.
    auto stopped =
        app.eval("await window.__ZEPHYRIX__.invoke('recording_parallel_stop', { id: " + json(jobs[0]["id"]).dump() +
                 " }); return true");
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(app.quit(0), 0);
}
