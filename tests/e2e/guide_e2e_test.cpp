// The Guide in the real program against the fake provider, whose guide is made around the
// present: the rail lists the provider's categories, the grid shows the programme on now under
// the now line, the dates bar follows a jump of a day, a past programme of a catch-up channel
// plays through the provider's catch-up address in the mini-player pinned into the Guide's
// header, which goes to the full player and back without restarting the stream and stops when
// the user leaves the Guide, and a reminder reaches the desktop's notification service (a fake
// on the program's session bus) and the tray's tooltip.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

#include "desktop/fake_notification_server.h"
#include "e2e/e2e_app.h"
#include "e2e/tray_tooltip.h"
#include "e2e/x11_windows.h"
#include "fakes/fake_provider.h"

using namespace zx::e2e;
using zx::json;

namespace {

std::string submit_login(const zx::test::FakeProvider& provider) {
    return "const set = (id, v) => { document.getElementById(id).value = v; };"
           "set('xt-server', " +
           json(provider.server()).dump() + "); set('xt-username', " + json(provider.username()).dump() +
           "); set('xt-password', " + json(provider.password()).dump() +
           "); document.getElementById('xtream-form').requestSubmit(); return true";
}

void shoot(E2eApp& app, const std::string& name) {
    auto shot = app.screenshot(name);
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

TEST(GuideE2e, GridDatesCatchUpAndReminder) {
    // One-minute programmes: the next one starts within a minute, so a reminder fires soon.
    zx::test::FakeProvider provider(
        {.size = {.live_channels = 60, .guide_hours_before = 4, .guide_hours_after = 2, .programme_minutes = 1}});
    ASSERT_TRUE(provider.prepare_media());
    std::unique_ptr<zx::test::FakeNotificationServer> notifications;
    std::string bus;
    AppOptions options;
    // The catch-up start is written in the computer's time zone and read in the panel's (UTC).
    options.env = {{"ZX_TEST_MPV_OPTIONS", "vo=x11,ao=null"}, {"TZ", "UTC"}};
    options.before_launch = [&](const std::string& address) {
        bus = address;
        notifications = std::make_unique<zx::test::FakeNotificationServer>(address);
    };
    auto started = E2eApp::start(options);
    ASSERT_TRUE(started) << started.error();
    auto& app = **started;
    // Full screen is a request to a window manager.
    auto wm = WindowManager::start(app);
    ASSERT_TRUE(wm) << wm.error();

    ASSERT_TRUE(
        app.wait_for("!document.getElementById('view-welcome').hidden && "
                     "!document.getElementById('zephyrix-preboot')",
                     "main", 20s));
    ASSERT_TRUE(app.eval(submit_login(provider)));
    ASSERT_TRUE(app.wait_for("!document.getElementById('app-nav').hidden", "main", 20s)) << app.log();
    // The first-start preferences dialog comes up once the login is in; it is skipped.
    ASSERT_TRUE(app.wait_for("!document.getElementById('wizard-modal').hidden", "main", 20s));
    ASSERT_TRUE(app.eval("document.getElementById('btn-wizard-skip').click(); return true"));
    ASSERT_TRUE(app.wait_for("document.getElementById('wizard-modal').hidden"));
    ASSERT_TRUE(app.eval("document.querySelector('.nav-btn[data-route=guide]').click(); return true"));
    // Programmes of the guide (not the placeholders shown before it is loaded) are on screen.
    ASSERT_TRUE(app.eval("window.__noInfo = (await import('/lib/i18n.js')).t('epg.no_info'); return true"));
    ASSERT_TRUE(
        app.wait_for("[...document.querySelectorAll('#guide-container .guide-block.live')].some((b) => "
                     "!b.guideProgram.channelId.startsWith('__') && b.guideProgram.title !== window.__noInfo)",
                     "main", 60s))
        << app.log();
    shoot(app, "guide-grid");
    // TF1's guide id ('tf1.fr') differs in letter case from its guide channel's ('TF1.fr'): its row
    // shows that channel's programmes, as its Live card and the phone's guide do.
    EXPECT_TRUE(
        app.wait_for("[...document.querySelectorAll('#guide-container .guide-block')].some((b) => "
                     "b.guideProgram.channelId === 'tf1.fr' && b.guideProgram.title !== window.__noInfo)",
                     "main", 20s))
        << app.log();

    // The rail lists the provider's live categories on screen, the one shown marked.
    auto rail = app.eval(R"JS(
const cats = await window.__ZEPHYRIX__.invoke('xtream_get_live_categories', {
  creds: await window.__ZEPHYRIX__.invoke('xtream_creds_load') });
const items = [...document.querySelectorAll('#guide-category-list [data-category-id]')];
return { categories: cats.length, shown: items.filter((li) => li.getBoundingClientRect().height > 0).length,
  active: items.filter((li) => li.classList.contains('active')).length,
  favourites: document.querySelector('#view-guide .rail-pseudo-item').getBoundingClientRect().height > 0 };
)JS");
    ASSERT_TRUE(rail) << rail.error();
    EXPECT_GT((*rail)["categories"].get<int>(), 0) << rail->dump();
    EXPECT_EQ((*rail)["shown"], (*rail)["categories"]) << rail->dump();
    EXPECT_EQ((*rail)["active"], 1) << rail->dump();
    EXPECT_EQ((*rail)["favourites"], true) << rail->dump();

    // The programme on now: under the now line, at its place on the axis, titled as the
    // provider's own short guide of that channel says.
    constexpr const char* kNowCheck = R"JS(
const line = document.querySelector('.guide-now-line').getBoundingClientRect();
const block = [...document.querySelectorAll('.guide-block.live')].find((b) =>
  !b.guideProgram.channelId.startsWith('__') && b.guideProgram.title !== window.__noInfo);
const row = block.closest('.guide-row');
const cell = row.querySelector('.guide-channel-cell').getBoundingClientRect();
const rect = block.getBoundingClientRect();
const idx = Number(row.dataset.index);
const channelName = row.querySelector('.guide-channel-name').textContent;
const p = block.guideProgram;
// The grid's own origin, read off its dates bar (6 px a minute): the grid and this script may
// read the clock either side of a minute's turn, so the origin is checked against the minute
// now and the one before.
const day = document.querySelector('.guide-day');
const gridStart = Number(day.dataset.day) - parseFloat(day.style.left) / 6 * 60;
const minuteStart = Math.floor(Date.now() / 60000) * 60 - 168 * 3600;
return { title: p.title, start: p.start, stop: p.stop, channelName, lineX: line.left, left: rect.left, right: rect.right,
  originLag: Math.round(minuteStart - gridStart),
  cellRight: cell.right, expectedLeft: (p.start - gridStart) / 60 * 6, blockLeft: parseFloat(block.style.left),
  scroll: document.querySelector('.guide-scroll').scrollLeft, width: rect.width };
)JS";
    auto stream_of = [&](const std::string& name) -> std::string {
        auto r = app.eval("const n = " + json(name).dump() +
                          "; const s = (await window.__ZEPHYRIX__.invoke('xtream_get_live_streams', "
                          "{creds: await window.__ZEPHYRIX__.invoke('xtream_creds_load'), categoryId: '1'}))"
                          ".find((x) => x.name === n); return String(s.stream_id)");
        return r ? r->get<std::string>() : "";
    };
    // The programmes here last a minute and the grid moves on once a minute: when the minute
    // turns between reading the grid and asking the provider, both are read again once the
    // grid has moved on.
    // The grid moves on as the clock's minute turns; read the moment it has not yet (a busy page
    // runs its timer late), the now line stands for the minute before the programme on air.
    constexpr const char* kOnTheClocksMinute = R"JS(
const day = document.querySelector('.guide-day');
return Number(day.dataset.day) - parseFloat(day.style.left) / 6 * 60 === Math.floor(Date.now() / 60000) * 60 - 168 * 3600;
)JS";
    json live, now_epg;
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto now_check = app.eval(kNowCheck);
        ASSERT_TRUE(now_check) << now_check.error();
        live = *now_check;
        if (live["originLag"] != 0) {
            ASSERT_TRUE(app.wait_for(std::string("(() => {") + kOnTheClocksMinute + "})()", "main", 90s));
            continue;
        }
        std::string id = stream_of(live["channelName"].get<std::string>());
        auto short_epg = app.eval(
            "const r = await window.__ZEPHYRIX__.invoke('xtream_get_short_epg', {creds: await "
            "window.__ZEPHYRIX__.invoke('xtream_creds_load'), streamId: " +
            id +
            ", limit: 1}); const e = r.epg_listings[0]; return {title: new TextDecoder().decode(Uint8Array.from("
            "atob(e.title), (c) => c.charCodeAt(0))), start: Number(e.start_timestamp)}");
        ASSERT_TRUE(short_epg) << short_epg.error();
        now_epg = *short_epg;
        if (now_epg["start"].get<int64_t>() < live["stop"].get<int64_t>()) break;
        ASSERT_TRUE(
            app.wait_for("[...document.querySelectorAll('.guide-block.live')].some((b) => "
                         "!b.guideProgram.channelId.startsWith('__') && b.guideProgram.start >= " +
                             std::to_string(now_epg["start"].get<int64_t>()) + ")",
                         "main", 90s));
    }
    EXPECT_LE(live["left"].get<double>(), live["lineX"].get<double>()) << live.dump();
    EXPECT_GE(live["right"].get<double>(), live["lineX"].get<double>()) << live.dump();
    EXPECT_EQ(live["originLag"], 0) << live.dump();
    EXPECT_NEAR(live["blockLeft"].get<double>(), live["expectedLeft"].get<double>(), 0.5) << live.dump();
    EXPECT_NEAR(live["width"].get<double>(), 12, 0.5) << live.dump();
    EXPECT_EQ(now_epg["title"], live["title"]);
    EXPECT_EQ(now_epg["start"], live["start"]);

    // The dates bar: "Yesterday" brings yesterday's midnight to the left edge, and its day
    // cell to the left of the programme area; "Tomorrow" moves two days on. The axis ends a
    // day after now, so in the first hours after midnight tomorrow's midnight cannot reach the
    // left edge: the grid then stops at the axis' end, where today's evening shows.
    constexpr const char* kDayAtLeft = R"JS(
const view = document.querySelector('.guide-dates-band .guide-band-viewport').getBoundingClientRect();
const day = [...document.querySelectorAll('.guide-day')].find((d) => {
  const r = d.getBoundingClientRect(); return r.left <= view.left + 2 && r.right > view.left + 2; });
const midnight = (offset) => { const d = new Date(); d.setHours(0, 0, 0, 0); d.setDate(d.getDate() + offset);
  return String(d.getTime() / 1000); };
const scroller = document.querySelector('.guide-scroll');
const maxScroll = scroller.scrollWidth - scroller.clientWidth;
const tomorrowCell = document.querySelector(`.guide-day[data-day="${midnight(1)}"]`);
return { day: day?.dataset.day ?? null, label: day?.textContent ?? '', yesterday: midnight(-1), tomorrow: midnight(1),
  today: midnight(0), scroll: scroller.scrollLeft, maxScroll,
  tomorrowPastEnd: !tomorrowCell || parseFloat(tomorrowCell.style.left) > maxScroll + 1 };
)JS";
    ASSERT_TRUE(app.eval("document.querySelector('.guide-qn-yesterday').click(); return true"));
    auto yesterday = app.eval(kDayAtLeft);
    ASSERT_TRUE(yesterday) << yesterday.error();
    EXPECT_EQ((*yesterday)["day"], (*yesterday)["yesterday"]) << yesterday->dump();
    EXPECT_FALSE((*yesterday)["label"].get<std::string>().empty());
    shoot(app, "guide-yesterday");
    ASSERT_TRUE(app.eval("document.querySelector('.guide-qn-tomorrow').click(); return true"));
    auto tomorrow = app.eval(kDayAtLeft);
    ASSERT_TRUE(tomorrow) << tomorrow.error();
    if ((*tomorrow)["tomorrowPastEnd"].get<bool>()) {
        EXPECT_EQ((*tomorrow)["day"], (*tomorrow)["today"]) << tomorrow->dump();
        EXPECT_NEAR((*tomorrow)["scroll"].get<double>(), (*tomorrow)["maxScroll"].get<double>(), 1) << tomorrow->dump();
    } else {
        EXPECT_EQ((*tomorrow)["day"], (*tomorrow)["tomorrow"]) << tomorrow->dump();
    }
    EXPECT_NE((*tomorrow)["label"], (*yesterday)["label"]);

    // A past programme of a catch-up channel plays through the panel's catch-up address.
    ASSERT_TRUE(app.eval("document.querySelector('.guide-qn-now').click(); return true"));
    auto past = app.eval(R"JS(
const now = Date.now() / 1000;
const rows = [...document.querySelectorAll('.guide-row')].filter((r) => r.querySelector('.has-catchup'));
for (const row of rows) {
  const block = [...row.querySelectorAll('.guide-block.past')].reverse().find((b) =>
    !b.guideProgram.channelId.startsWith('__') && b.guideProgram.stop < now - 120 &&
    b.guideProgram.title !== window.__noInfo);
  if (!block) continue;
  block.click();
  return { name: row.querySelector('.guide-channel-name').textContent, start: block.guideProgram.start,
    stop: block.guideProgram.stop, now: Math.floor(now) };
}
return null;
)JS");
    ASSERT_TRUE(past) << past.error();
    ASSERT_FALSE(past->is_null()) << "no past programme of a catch-up channel on screen";
    const std::string catchup_stream = stream_of((*past)["name"].get<std::string>());
    const int64_t start = (*past)["start"].get<int64_t>();
    const int64_t clicked_at = (*past)["now"].get<int64_t>();
    ASSERT_TRUE(app.wait_for("(await window.__ZEPHYRIX__.invoke('player_get_state')).position > 0.5", "main", 30s))
        << app.log();
    std::optional<zx::test::TestRequest> catchup;
    for (const auto& r : provider.requests())
        if (r.path == "/streaming/timeshift.php") catchup = r;
    ASSERT_TRUE(catchup.has_value());
    EXPECT_EQ(catchup->param("stream"), catchup_stream);
    std::time_t start_t = start;
    std::tm tm{};
    gmtime_r(&start_t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d:%H-%M", &tm);
    EXPECT_EQ(catchup->param("start"), text);
    // From the programme's start through the present and four hours beyond.
    const int64_t duration = std::stoll(catchup->param("duration"));
    const int64_t expected = (clicked_at - start + 59) / 60 + 240;
    EXPECT_TRUE(duration == expected || duration == expected + 1) << duration << " vs " << expected;
    EXPECT_TRUE(app.wait_for("document.querySelector('.gnp-deferred') !== null"));
    shoot(app, "guide-catchup");

    // It plays in the Guide's mini-player: the video window lies exactly over the header's slot.
    const std::string video_title = kVideoWindowTitle;
    const std::string overlay_title = kOverlayWindowTitle;
    EXPECT_EQ(shown_over_element(app, video_title, ".guide-miniplayer-slot"), "");
    EXPECT_TRUE(app.wait_for("!document.querySelector('.guide-promote-btn').hidden"));
    EXPECT_TRUE(app.screen_capture("guide-mini-player"));
    auto stream_requests = [&] {
        int n = 0;
        for (const auto& r : provider.requests())
            if (r.path == "/streaming/timeshift.php" || r.path.starts_with("/live/")) ++n;
        return n;
    };
    const int requests_before = stream_requests();
    auto fullscreen_is = [&](bool on) {
        return app.wait_for(std::string("(await window.__ZEPHYRIX__.invoke('player_get_state')).fullscreen === ") +
                                (on ? "true" : "false"),
                            "main", 20s);
    };

    // Promoted: the same playback becomes the full player, full screen, with its overlay naming
    // the channel.
    ASSERT_TRUE(app.eval("document.querySelector('.guide-promote-btn').click(); return true"));
    EXPECT_TRUE(fullscreen_is(true));
    EXPECT_TRUE(app.wait_for("document.getElementById('ov-title')?.textContent === " + json((*past)["name"]).dump(),
                             "player-overlay", 20s))
        << app.log();
    // The window manager maps the overlay a moment after its page has drawn the title.
    const bool overlay_shown = wait_until([&] { return geometry_of(app.display(), overlay_title).viewable; }, 10s);
    EXPECT_TRUE(overlay_shown) << app.log();
    EXPECT_TRUE(app.screen_capture("guide-promoted"));

    // The overlay's mini-player button from there: the picture goes to the floating mini-player,
    // and the Guide beside it goes on telling the channel playing.
    ASSERT_TRUE(app.eval("document.getElementById('ov-btn-pip').click(); return true", "player-overlay"));
    EXPECT_TRUE(app.wait_for("document.getElementById('ov-btn-pip').classList.contains('is-pip')", "player-overlay"));
    EXPECT_TRUE(
        app.wait_for("!document.querySelector('.guide-now-playing').hidden && "
                     "document.querySelector('.gnp-channel')?.textContent === " +
                     json((*past)["name"]).dump()))
        << app.log();
    Geometry mini;
    const bool floating = wait_until(
        [&] {
            mini = geometry_of(app.display(), video_title);
            return mini.viewable && mini.width == 480 && geometry_of(app.display(), overlay_title).viewable;
        },
        10s);
    EXPECT_TRUE(floating) << describe(mini);
    EXPECT_TRUE(app.screen_capture("guide-floating-mini-player"));
    // Its full-screen button takes it back to the full player.
    ASSERT_TRUE(app.eval("document.getElementById('ov-btn-fullscreen').click(); return true", "player-overlay"));
    EXPECT_TRUE(fullscreen_is(true));

    // The overlay's close while the Guide is on screen takes the video back into the slot.
    ASSERT_TRUE(app.eval("await window.__ZEPHYRIX__.emit('overlay-close-player'); return true"));
    EXPECT_EQ(shown_over_element(app, video_title, ".guide-miniplayer-slot"), "");
    EXPECT_TRUE(fullscreen_is(false));
    EXPECT_FALSE(geometry_of(app.display(), overlay_title).viewable);
    EXPECT_EQ(stream_requests(), requests_before) << "the stream was started again";

    // Leaving the Guide stops the mini-player.
    ASSERT_TRUE(app.eval("document.querySelector('.nav-btn[data-route=home]').click(); return true"));
    const bool closed = wait_until([&] { return !geometry_of(app.display(), video_title).viewable; }, 10s);
    EXPECT_TRUE(closed);
    ASSERT_TRUE(app.eval("document.querySelector('.nav-btn[data-route=guide]').click(); return true"));
    ASSERT_TRUE(app.wait_for("document.querySelectorAll('#guide-container .guide-block.future').length > 0"));

    // A reminder for the next programme: set from the programme's menu, confirmed by a
    // notification, counted in the tray tooltip, then fired once at its start.
    auto set = app.eval(R"JS(
const now = Date.now() / 1000;
const block = [...document.querySelectorAll('.guide-block.future')].find((b) =>
  !b.guideProgram.channelId.startsWith('__') && b.guideProgram.title !== window.__noInfo &&
  b.guideProgram.start - now > 8 && b.guideProgram.start - now < 70);
const r = block.getBoundingClientRect();
block.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: r.left + 2, clientY: r.top + 2 }));
// The menu's module loads on the first right click.
for (let i = 0; i < 100 && !document.querySelector('.live-list-menu'); i++) await new Promise((r) => setTimeout(r, 50));
const item = document.querySelector('.live-list-menu .live-list-menu__action');
const label = item.textContent;
item.click();
return { label, start: block.guideProgram.start, title: block.guideProgram.title,
  channel: block.closest('.guide-row').querySelector('.guide-channel-name').textContent };
)JS");
    ASSERT_TRUE(set) << set.error();
    // The texts in the page's language.
    auto texts = app.eval(R"JS(
const { t } = await import('/lib/i18n.js');
return { set: t('live_menu.reminder_set'), added: t('reminder.notif.added_title'), starting: t('reminder.notif.starting_now'),
  one: t('tray.tooltip.with_tasks', { items: t('tray.tooltip.reminders_one') }), idle: t('tray.tooltip.idle') };
)JS");
    ASSERT_TRUE(texts) << texts.error();
    auto say = [&](const char* key) { return (*texts)[key].get<std::string>(); };
    EXPECT_EQ((*set)["label"], say("set"));
    ASSERT_TRUE(eventually([&] { return !notifications->notices().empty(); }, 10s)) << app.log();
    EXPECT_EQ(notifications->notices()[0].first, say("added"));
    // The notices' bodies are markup: the provider's names and titles arrive escaped.
    auto markup = [](const std::string& text) {
        gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
        std::string out = escaped;
        g_free(escaped);
        return out;
    };
    EXPECT_TRUE(notifications->notices()[0].second.starts_with(
        markup((*set)["channel"].get<std::string>() + " · " + (*set)["title"].get<std::string>() + "\n")))
        << notifications->notices()[0].second;
    EXPECT_TRUE(eventually([&] { return tray_tooltip(bus) == say("one"); }, 5s)) << tray_tooltip(bus);
    EXPECT_TRUE(app.wait_for("document.querySelector('.guide-reminder-bell') !== null"));
    shoot(app, "guide-reminder-set");

    ASSERT_TRUE(eventually([&] { return notifications->notices().size() >= 2; }, 90s)) << app.log();
    auto fired = notifications->notices();
    EXPECT_EQ(fired[1].first, "Zephyrix");
    EXPECT_EQ(fired[1].second, markup((*set)["channel"].get<std::string>() + " · " +
                                      (*set)["title"].get<std::string>() + " " + say("starting")));
    EXPECT_TRUE(eventually([&] { return tray_tooltip(bus) == say("idle"); }, 5s)) << tray_tooltip(bus);
    auto stored = app.eval("return await window.__ZEPHYRIX__.invoke('storage_get', {key: 'reminders.entries'})");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, json("[]"));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(notifications->notices().size(), 2u) << "a reminder fires once";
    EXPECT_EQ(app.quit(0), 0);
}

}  // namespace
