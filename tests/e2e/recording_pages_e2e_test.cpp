// The recording pages in the real program against the fake provider: a channel recorded in the
// background from its menu (the ffmpeg dialog first, while ffmpeg is missing: refused once, then
// downloaded with its progress from an archive of Debian's ffmpeg served on loopback), the header pill, the DVR
// section's running job with its clock, its stop without an end notice, the recording played in the video window and
// deleted with its file; a guide programme scheduled from its menu with its badge and the tray's
// count; a daily entry made by hand and cancelled for one day only; and the notice of a stream
// that the provider refuses. Screenshots of each dialog and of the section are kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "desktop/fake_notification_server.h"
#include "e2e/e2e_app.h"
#include "e2e/provider_login.h"
#include "e2e/tray_tooltip.h"
#include "e2e/x11_windows.h"
#include "fakes/fake_provider.h"
#include "fakes/ffmpeg_archive.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

using namespace zx::e2e;
using zx::json;
namespace fs = std::filesystem;

namespace {

void shoot(E2eApp& app, const std::string& name) {
    auto shot = app.screen_capture(name);
    EXPECT_TRUE(shot) << name << ": " << shot.error();
}

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + patience(limit); std::chrono::steady_clock::now() < end;) {
        if (pred()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return pred();
}

// Clicks the first button of the page whose text is `text` (a key of the tables) within `scope`.
std::string click_text(const std::string& scope, const std::string& key) {
    return "const { t } = await import('/lib/i18n.js'); const want = t(" + json(key).dump() +
           ");"
           "for (let i = 0; i < 100; i++) {"
           "  const b = [...document.querySelectorAll(" +
           json(scope).dump() +
           ")].find((el) => el.textContent.trim() === want && el.getBoundingClientRect().height > 0);"
           "  if (b) { b.click(); return true; }"
           "  await new Promise((r) => setTimeout(r, 50));"
           "}"
           "throw new Error('no button ' + want);";
}

// How far the dialog's texts and fields lie from its card's left edge, in pixels (the least of its
// shown leaves): a body without its padding draws them against the border.
double body_inset(E2eApp& app, const std::string& modal_id) {
    auto r = app.eval("const m = document.getElementById(" + json(modal_id).dump() +
                      ");"
                      "const card = m.querySelector('.modal-card').getBoundingClientRect();"
                      "const leaves = [...m.querySelectorAll('.modal-body *')].filter((e) =>"
                      "  e.childElementCount === 0 && e.getBoundingClientRect().width > 0);"
                      "return Math.min(...leaves.map((e) => e.getBoundingClientRect().left - card.left));");
    EXPECT_TRUE(r) << r.error();
    return r && r->is_number() ? r->get<double>() : -1;
}

std::vector<fs::path> recording_files(const fs::path& data) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data / "Recordings", ec))
        if (e.path().extension() == ".ts") out.push_back(e.path());
    return out;
}

TEST(RecordingPagesE2e, BackgroundRecordingScheduleAndPlayback) {
    zx::test::FakeProvider provider(
        {.size = {.live_channels = 12, .guide_hours_before = 2, .guide_hours_after = 3, .programme_minutes = 20}});
    ASSERT_TRUE(provider.prepare_media());
    std::unique_ptr<zx::test::FakeNotificationServer> notifications;
    std::string bus;
    // ffmpeg's archive, served in twenty pieces so that the download lasts long enough to be seen.
    zx::test::TempDir dir;
    std::string error;
    auto archive = zx::test::make_debian_ffmpeg_archive(dir / "ffmpeg.zip", &error);
    ASSERT_TRUE(archive) << error;
    zx::test::TestServer archive_server;
    zx::test::TestResponse zip;
    zip.body = zx::test::read_file(archive->path);
    zip.content_type = "application/zip";
    zip.chunk_size = zip.body.size() / 20 + 1;
    zip.chunk_delay = 150ms;
    archive_server.route("/ffmpeg.zip", zip);
    AppOptions options;
    options.env = {{"ZX_TEST_MPV_OPTIONS", "vo=x11,ao=null"},
                   {"ZX_TEST_FFMPEG_URL", archive_server.base_url() + "/ffmpeg.zip"},
                   {"ZX_TEST_FFMPEG_SHA256", archive->sha256}};
    options.before_launch = [&](const std::string& address) {
        bus = address;
        notifications = std::make_unique<zx::test::FakeNotificationServer>(address);
    };
    auto started = E2eApp::start(options);
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;
    auto wm = WindowManager::start(app);
    ASSERT_TRUE(wm) << wm.error();

    const std::string signed_in = sign_in_to_provider(app, provider.server(), provider.username(), provider.password());
    ASSERT_EQ(signed_in, "") << app.log();
    // The browser's confirmation boxes are answered yes; what they asked is kept.
    ASSERT_TRUE(
        app.eval("window.__asked = []; window.confirm = (q) => { window.__asked.push(q); return true; };"
                 "return true"));

    // ---- Background recording from the channel's menu ----
    ASSERT_TRUE(app.eval("document.querySelector('.nav-btn[data-route=live]').click(); return true"));
    ASSERT_TRUE(app.wait_for("document.querySelectorAll('#channel-grid .channel-card').length > 0", "main", 30s));
    ASSERT_TRUE(app.eval(R"JS(
const card = document.querySelector('#channel-grid .channel-card');
const r = card.getBoundingClientRect();
card.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 4, clientY: r.top + 4 }));
return true;
)JS"));
    auto opened = app.eval(click_text(".live-list-menu button", "live_menu.dvr_record"));
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(app.wait_for("!document.getElementById('dvr-start-modal').hidden", "main", 20s)) << app.log();
    ASSERT_TRUE(app.wait_for("!document.getElementById('btn-dvr-start').hidden"));
    shoot(app, "dvr-start-dialog");
    EXPECT_GE(body_inset(app, "dvr-start-modal"), 12);

    // ffmpeg is missing: its dialog comes first; leaving it keeps the start dialog with a reason.
    ASSERT_TRUE(app.eval("document.getElementById('btn-dvr-start').click(); return true"));
    ASSERT_TRUE(app.wait_for("!document.getElementById('ffmpeg-modal').hidden", "main", 20s)) << app.log();
    // Above the start dialog that asked for it: a click on its button reaches that button.
    auto on_top = app.eval(
        "const b = document.getElementById('btn-ffmpeg-download').getBoundingClientRect();"
        "return document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2)?.id ?? null");
    ASSERT_TRUE(on_top) << on_top.error();
    EXPECT_EQ(*on_top, json("btn-ffmpeg-download"));
    shoot(app, "ffmpeg-dialog");
    EXPECT_GE(body_inset(app, "ffmpeg-modal"), 12);
    ASSERT_TRUE(app.eval("document.getElementById('btn-ffmpeg-cancel').click(); return true"));
    ASSERT_TRUE(app.wait_for("document.getElementById('dvr-start-status').classList.contains('error')"));

    // Asked again, the dialog downloads ffmpeg: its bar and text follow the download, then it
    // closes by itself, ffmpeg is installed in the data folder and the recording starts.
    ASSERT_TRUE(app.eval("document.getElementById('btn-dvr-start').click(); return true"));
    ASSERT_TRUE(app.wait_for("!document.getElementById('ffmpeg-modal').hidden", "main", 20s)) << app.log();
    ASSERT_TRUE(app.eval(R"JS(
window.__ffmpegTexts = [];
const label = document.getElementById('ffmpeg-progress-text');
new MutationObserver(() => window.__ffmpegTexts.push(label.textContent))
  .observe(label, { childList: true, characterData: true, subtree: true });
document.getElementById('btn-ffmpeg-download').click();
return true;
)JS"));
    ASSERT_TRUE(
        app.wait_for("!document.getElementById('ffmpeg-progress-wrap').hidden && "
                     "/\\(([1-9]|[1-9]\\d)%\\)/.test(document.getElementById('ffmpeg-progress-text').textContent)",
                     "main", 20s))
        << app.log();
    shoot(app, "ffmpeg-dialog-downloading");
    ASSERT_TRUE(app.wait_for("document.getElementById('ffmpeg-modal').hidden", "main", 30s)) << app.log();
    // Every phase was shown: the download's share going up from 0 % (a step every 256 KiB), the
    // check, the unpacking.
    auto progress = app.eval(R"JS(
const { t } = await import('/lib/i18n.js');
const texts = window.__ffmpegTexts;
const shares = texts.map((x) => /\((\d+)%\)/.exec(x)?.[1]).filter(Boolean).map(Number);
return { texts, shares, verify: texts.includes(t('modal.ffmpeg.progress_verify')),
  extract: texts.includes(t('modal.ffmpeg.progress_extract')) };
)JS");
    ASSERT_TRUE(progress) << progress.error();
    const json shares = (*progress)["shares"];
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end())) << progress->dump();
    EXPECT_TRUE(shares.size() >= 2 && shares.front() == 0 && shares.back() > 0) << progress->dump();
    EXPECT_EQ((*progress)["verify"], true) << progress->dump();
    EXPECT_EQ((*progress)["extract"], true) << progress->dump();
    auto ffmpeg = app.eval("return await window.__ZEPHYRIX__.invoke('ffmpeg_status')");
    ASSERT_TRUE(ffmpeg) << ffmpeg.error();
    EXPECT_TRUE((*ffmpeg)["installed"].get<bool>()) << ffmpeg->dump();
    EXPECT_TRUE((*ffmpeg)["exePath"].get<std::string>().starts_with((app.data_dir() / "bin").string()))
        << ffmpeg->dump();
    EXPECT_EQ(archive_server.request_count(), 1u);
    ASSERT_TRUE(app.wait_for("document.getElementById('dvr-start-modal').hidden", "main", 20s))
        << app.eval("return document.getElementById('dvr-start-status').textContent")->dump() << app.log();
    ASSERT_TRUE(
        app.wait_for("!document.getElementById('dvr-status-pill').hidden && "
                     "document.getElementById('dvr-status-count').textContent === '1'",
                     "main", 10s));

    // The pill opens the DVR section, where the job's clock runs.
    ASSERT_TRUE(app.eval("document.getElementById('dvr-status-pill').click(); return true"));
    ASSERT_TRUE(app.wait_for("document.querySelectorAll('#recordings-active-list .recording-card').length === 1"));
    auto first = app.eval("return document.querySelector('#recordings-active-list .recording-card__meta').textContent");
    ASSERT_TRUE(first);
    ASSERT_TRUE(app.wait_for(
        "document.querySelector('#recordings-active-list .recording-card__meta').textContent !== " + first->dump(),
        "main", 10s));
    // Some seconds of the stream, so that the file holds frames.
    ASSERT_TRUE(
        app.wait_for("/^0m (0[6-9]|[1-5]\\d)s/.test(document.querySelector('#recordings-active-list "
                     ".recording-card__meta').textContent)",
                     "main", 30s));
    shoot(app, "dvr-section-running");

    // Stopped by the user: no end notice, and the recording is listed.
    ASSERT_TRUE(app.eval(click_text("#recordings-active-list button", "view.settings.recordings.stop")));
    ASSERT_TRUE(app.wait_for("document.querySelectorAll('#recordings-list .recording-card').length === 1", "main", 20s))
        << app.log();
    ASSERT_TRUE(app.wait_for("document.getElementById('dvr-status-pill').hidden"));
    ASSERT_EQ(recording_files(app.data_dir()).size(), 1u);
    shoot(app, "dvr-section-finished");

    // Played in the video window: its position moves on.
    ASSERT_TRUE(app.eval(click_text("#recordings-list button", "view.settings.recordings.play")));
    ASSERT_TRUE(app.wait_for("(await window.__ZEPHYRIX__.invoke('player_get_state')).position > 1.5", "main", 30s))
        << app.log();
    shoot(app, "dvr-recording-playing");
    ASSERT_TRUE(app.eval("await window.__ZEPHYRIX__.invoke('close_player'); return true"));

    // Deleted after the question: the card and the file go.
    ASSERT_TRUE(app.eval(click_text("#recordings-list button", "view.settings.recordings.delete")));
    ASSERT_TRUE(
        app.wait_for("document.querySelectorAll('#recordings-list .recording-card').length === 0", "main", 20s));
    EXPECT_TRUE(recording_files(app.data_dir()).empty());
    EXPECT_TRUE(notifications->notices().empty()) << notifications->notices()[0].first;

    // ---- A guide programme scheduled from its menu ----
    ASSERT_TRUE(app.eval("document.querySelector('.nav-btn[data-route=guide]').click(); return true"));
    ASSERT_TRUE(
        app.wait_for("[...document.querySelectorAll('#guide-container .guide-block.future')].some((b) => "
                     "!b.guideProgram.channelId.startsWith('__'))",
                     "main", 60s))
        << app.log();
    auto scheduled = app.eval(R"JS(
const block = [...document.querySelectorAll('#guide-container .guide-block.future')].find((b) =>
  !b.guideProgram.channelId.startsWith('__'));
window.__target = { start: block.guideProgram.start, stop: block.guideProgram.stop };
const r = block.getBoundingClientRect();
block.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: r.left + 2, clientY: r.top + 2 }));
return window.__target;
)JS");
    ASSERT_TRUE(scheduled) << scheduled.error();
    auto chosen = app.eval(click_text(".live-list-menu button", "live_menu.dvr_schedule_program"));
    ASSERT_TRUE(chosen) << chosen.error();
    ASSERT_TRUE(
        app.wait_for("document.querySelectorAll('#guide-container .guide-scheduled-badge').length === 1", "main", 20s))
        << app.log();
    auto entries = app.eval("return await window.__ZEPHYRIX__.invoke('recording_schedule_list')");
    ASSERT_TRUE(entries && entries->size() == 1u) << (entries ? entries->dump() : entries.error());
    EXPECT_EQ((*entries)[0]["startSecs"], (*scheduled)["start"]);
    EXPECT_EQ((*entries)[0]["endSecs"].get<int64_t>(), (*scheduled)["stop"].get<int64_t>() + 120);
    auto texts = app.eval(R"JS(
const { t } = await import('/lib/i18n.js');
return { one: t('tray.tooltip.with_tasks', { items: t('tray.tooltip.recordings_one') }),
  idle: t('tray.tooltip.idle'), added: t('dvr.notif.scheduled_added_title') };
)JS");
    ASSERT_TRUE(texts);
    EXPECT_TRUE(eventually([&] { return tray_tooltip(bus) == (*texts)["one"].get<std::string>(); }, 10s))
        << tray_tooltip(bus);
    EXPECT_TRUE(eventually([&] { return !notifications->notices().empty(); }, 10s));
    if (!notifications->notices().empty()) {
        EXPECT_EQ(notifications->notices()[0].first, (*texts)["added"]);
    }
    shoot(app, "guide-scheduled-badge");

    // Cancelled from its badge, through the question whose buttons say what each does.
    ASSERT_TRUE(app.eval("document.querySelector('#guide-container .guide-scheduled-badge').click(); return true"));
    ASSERT_TRUE(app.wait_for("document.querySelector('.choice-prompt-modal .choice-prompt-act')"));
    shoot(app, "dvr-cancel-question");
    ASSERT_TRUE(app.eval("document.querySelector('.choice-prompt-modal .choice-prompt-act').click(); return true"));
    ASSERT_TRUE(
        app.wait_for("document.querySelectorAll('#guide-container .guide-scheduled-badge').length === 0", "main", 20s));
    EXPECT_TRUE(eventually([&] { return tray_tooltip(bus) == (*texts)["idle"].get<std::string>(); }, 10s))
        << tray_tooltip(bus);

    // ---- A daily entry made by hand, cancelled for one day ----
    ASSERT_TRUE(app.eval("document.getElementById('btn-app-settings').click(); return true"));
    ASSERT_TRUE(
        app.eval("(await import('/settings/settings-nav.js')).selectSettingsSection('recordings'); "
                 "return true"));
    ASSERT_TRUE(app.wait_for("!document.querySelector('.settings-section[data-section=recordings]').hidden"));
    ASSERT_TRUE(app.eval("document.getElementById('btn-add-scheduled-toggle').click(); return true"));
    ASSERT_TRUE(app.wait_for("!document.getElementById('add-scheduled-modal').hidden"));
    ASSERT_TRUE(app.eval(R"JS(
const cat = document.getElementById('add-scheduled-cat');
cat.value = cat.options[1].value;
cat.dispatchEvent(new Event('change'));
const chan = document.getElementById('add-scheduled-channel');
for (let i = 0; i < 200 && chan.disabled; i++) await new Promise((r) => setTimeout(r, 50));
chan.value = chan.options[1].value;
const repeat = document.getElementById('add-scheduled-recurrence-toggle');
repeat.checked = true;
repeat.dispatchEvent(new Event('change'));
return true;
)JS"));
    shoot(app, "dvr-manual-dialog");
    ASSERT_TRUE(app.eval("document.getElementById('btn-add-scheduled-submit').click(); return true"));
    ASSERT_TRUE(app.wait_for("document.getElementById('add-scheduled-modal').hidden", "main", 20s))
        << app.eval("return document.getElementById('add-scheduled-status').textContent")->dump();
    ASSERT_TRUE(
        app.wait_for("[...document.querySelectorAll('#recordings-scheduled-list .recording-card')]"
                     ".some((c) => c.textContent.includes('🔁'))",
                     "main", 10s));
    ASSERT_TRUE(app.eval(click_text("#recordings-scheduled-list button", "view.settings.recordings.cancel")));
    ASSERT_TRUE(app.wait_for("!document.getElementById('cancel-recurring-modal').hidden"));
    shoot(app, "dvr-cancel-recurring-dialog");
    EXPECT_GE(body_inset(app, "cancel-recurring-modal"), 12);
    ASSERT_TRUE(app.eval("document.getElementById('btn-cancel-recurring-occurrence').click(); return true"));
    ASSERT_TRUE(app.wait_for("document.getElementById('cancel-recurring-modal').hidden"));
    auto after = app.eval(R"JS(
for (let i = 0; i < 100; i++) {
  const list = await window.__ZEPHYRIX__.invoke('recording_schedule_list');
  const manual = list.filter((e) => e.recurrence || e.parentId);
  const active = manual.filter((e) => e.status === 'scheduled');
  if (active.length === 1) {
    const gone = manual.find((e) => e.status === 'cancelled');
    return { step: active[0].startSecs - gone.startSecs, asked: window.__asked.length };
  }
  await new Promise((r) => setTimeout(r, 100));
}
throw new Error('no next occurrence');
)JS");
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ((*after)["step"], 86400);
    shoot(app, "dvr-section-scheduled");

    // ---- A stream that the provider refuses ends with the interrupted notice ----
    const size_t before = notifications->notices().size();
    ASSERT_TRUE(app.eval("await window.__ZEPHYRIX__.invoke('recording_parallel_start', { url: " +
                         json(provider.server() + "/live/demo/demo/999999.ts").dump() +
                         ", channelName: 'Refusée', durationSecs: 60 }); return true"));
    ASSERT_TRUE(eventually([&] { return notifications->notices().size() > before; }, 60s)) << app.log();
    auto interrupted =
        app.eval("return (await import('/lib/i18n.js')).t('dvr.notif.finalize_failed_title', { name: 'Refusée' })");
    ASSERT_TRUE(interrupted);
    EXPECT_EQ(notifications->notices().back().first, *interrupted);

    EXPECT_EQ(app.quit(0), 0);
}

}  // namespace
