// The overlay page: its formats and pure rules, then the real overlay.html with its modules
// against a fake shell: which command or event each control sends, the auto-hide, the volume,
// the seek counter and the error banner.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { installDom, installShell, installFetch, settle, WEB_DIR } from "../helpers.js";

installDom();
globalThis.requestAnimationFrame = (fn) => setTimeout(fn, 0);
globalThis.cancelAnimationFrame = (id) => clearTimeout(id);

const overlay = await import("../../../web/overlay/overlay.js");
const extras = await import("../../../web/overlay/overlay-extras.js");
const burst = await import("../../../web/overlay/overlay-seek-burst.js");
const banner = await import("../../../web/overlay/overlay-error-banner.js");

test("durations, clock times and the mini-player's border", () => {
  const durations = [
    [0, "0:00"],
    [5.9, "0:05"],
    [65, "1:05"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [3725, "1:02:05"],
    [-1, "0:00"],
    [NaN, "0:00"],
    [null, "0:00"],
    ["abc", "0:00"],
  ];
  for (const [input, want] of durations) assert.equal(overlay.formatDuration(input), want, String(input));
  const at = new Date(2026, 0, 2, 7, 5).getTime() / 1000;
  assert.equal(overlay.formatHourMinute(at), "07:05");
  assert.equal(overlay.formatHourMinute(0), "");
  assert.equal(overlay.formatHourMinute(null), "");

  const edges = [
    [3, 3, "top-left"],
    [200, 2, "top"],
    [477, 0, "top-right"],
    [0, 100, "left"],
    [472, 100, "right"],
    [471, 100, null],
    [240, 135, null],
    [1, 269, "bottom-left"],
    [240, 262, "bottom"],
    [479, 269, "bottom-right"],
  ];
  for (const [x, y, want] of edges) assert.equal(overlay.pipHitEdge(480, 270, x, y), want, `${x},${y}`);
});

test("track languages, channel labels and the volume display", async () => {
  const { loadI18n } = await import("../../../web/lib/i18n.js");
  installShell({ storage_get: () => "fr" });
  installFetch();
  await loadI18n();
  const names = [
    ["fre", "Français"],
    ["FRA", "Français"],
    ["eng", "Anglais"],
    ["ger", "Allemand"],
    ["deu", "Allemand"],
    ["chi", "Chinois"],
    ["nld", "Néerlandais"],
    ["hin", "Hindi"],
    ["sv", "Suédois"],
    ["xx", "XX"],
    ["qaa", "QAA"],
    ["", ""],
  ];
  for (const [code, want] of names) assert.equal(extras.languageName(code, "fr-FR"), want, code);
  assert.equal(extras.languageName("eng", "de-DE"), "Englisch");

  const channels = [
    [1, "Mono"],
    [2, "Stéréo"],
    [6, "5.1"],
    [8, "7.1"],
    [4, "4ch"],
    [0, ""],
    [null, ""],
  ];
  for (const [n, want] of channels) assert.equal(extras.channelLabel(n), want, String(n));

  const volumes = [
    [100, false, { slider: 100, label: "100%", level: "high", fill: `${(100 / 130) * 100}%` }],
    [39.6, false, { slider: 40, label: "40%", level: "high", fill: `${(40 / 130) * 100}%` }],
    [39, false, { slider: 39, label: "39%", level: "low", fill: `${(39 / 130) * 100}%` }],
    [0, false, { slider: 0, label: "0%", level: "off", fill: "0%" }],
    [80, true, { slider: 0, label: "Muet", level: "off", fill: "0%" }],
    [130, false, { slider: 130, label: "130%", level: "high", fill: "100%" }],
  ];
  for (const [v, muted, want] of volumes) assert.deepEqual(extras.volumeDisplay(v, muted), want, `${v} ${muted}`);
});

test("seek counter amounts and banner buttons", () => {
  const amounts = [
    [30, '+30"'],
    [40, '+40"'],
    [-70, "-1'10\""],
    [600, "+10'00\""],
  ];
  for (const [total, want] of amounts) assert.equal(burst.formatBurst(total), want);
  assert.deepEqual(banner.bannerButtons(["disable_vpn_hint", "retry", "bogus", "check_network"]), [
    "retry",
    "check_network",
  ]);
  assert.deepEqual(banner.bannerButtons(["retry", "diagnose", "check_credentials", "refresh_catalog"]), [
    "retry",
    "diagnose",
    "check_credentials",
  ]);
  assert.deepEqual(banner.bannerButtons(null), []);
});

test("the seek counter shows from 30 s, on the side of the direction, and resets", (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  installDom();
  const right = document.createElement("div");
  const left = document.createElement("div");
  right.hidden = left.hidden = true;
  const counter = burst.initSeekBurst({ rightEl: right, leftEl: left });
  counter.note(10);
  counter.note(10);
  assert.ok(right.hidden && left.hidden);
  counter.note(10);
  assert.equal(right.hidden, false);
  assert.equal(right.textContent, '+30"');
  counter.note(-10); // a change of direction starts over
  t.mock.timers.tick(300);
  assert.ok(right.hidden && left.hidden);
  counter.note(-10);
  counter.note(-10);
  assert.equal(left.hidden, false);
  assert.equal(left.textContent, '-30"');
  t.mock.timers.tick(1000); // 1 s idle: the total resets and the counter fades out
  t.mock.timers.tick(300);
  assert.ok(right.hidden && left.hidden);
  counter.note(-10);
  counter.note(-10);
  assert.ok(right.hidden && left.hidden);
});

// The real page with its modules, as the overlay window loads it.
let pageRun = 0;
async function loadPage(t, { metadata, state = {}, handlers = {}, lastFailure = null, clock = false } = {}) {
  installDom(readFileSync(path.join(WEB_DIR, "overlay.html"), "utf8"));
  globalThis.requestAnimationFrame = (fn) => setTimeout(fn, 0);
  const stored = new Map();
  const shell = installShell({
    storage_get: ({ key }) => (key === "ui.lang" ? "fr" : null),
    storage_set: ({ key, value }) => {
      stored.set(key, value);
      return null;
    },
    player_get_metadata: () => metadata,
    player_get_state: () => ({ active: true, paused: false, position: 12, duration: 0, fullscreen: false, ...state }),
    player_get_volume: () => 100,
    player_get_tracks: () => ({ audio: [], subtitle: [], subtitleEnabled: false }),
    player_rec_status: () => null,
    player_get_last_failure: () => lastFailure,
    player_overlay_cursor_visible: () => null,
    player_set_chrome_visible: () => null,
    toggle_pause: () => null,
    player_seek_relative: () => null,
    player_restart: () => null,
    player_set_volume: () => null,
    player_set_fullscreen: () => null,
    player_toggle_pip: () => true,
    player_rec_start: ({ channelName }) => ({ id: "r1", channelName, startedAt: Math.floor(Date.now() / 1000) }),
    ...handlers,
  });
  installFetch();
  // `clock`: the page's Date follows the mocked timers too.
  t.mock.timers.enable({ apis: clock ? ["setTimeout", "setInterval", "Date"] : ["setTimeout", "setInterval"] });
  pageRun += 1;
  const mod = await import(`../../../web/overlay/overlay.js?page=${pageRun}`);
  await settle(40);
  // What the page tells as it starts (that it listens for the countdown), apart from what its
  // controls send.
  const startedWith = shell.emitted.splice(0);
  const click = (id) => document.getElementById(id).dispatchEvent(new window.MouseEvent("click", { bubbles: true }));
  const key = (k) => document.dispatchEvent(new window.KeyboardEvent("keydown", { key: k, bubbles: true }));
  const sent = (cmd) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  const emittedNames = () => shell.emitted.map((e) => e.name);
  // An event from the back end or the main window reaching this page.
  const deliver = (name, payload) => {
    for (const fn of shell.listeners.get(name) ?? []) fn({ event: name, payload });
  };
  return {
    mod,
    shell,
    startedWith,
    deliver,
    stored,
    click,
    key,
    sent,
    emittedNames,
    el: (id) => document.getElementById(id),
  };
}

const liveAtEdge = {
  kind: "live",
  title: "Démo 3",
  category: "Info",
  epgNowTitle: "Journal",
  epgNowStart: 1_700_000_000,
  epgNowStop: 1_700_003_600,
  epgNextTitle: "Météo",
  hasPrev: true,
  hasNext: false,
  hasCatchup: true,
};

test("a live channel at the live edge", async (t) => {
  const page = await loadPage(t, { metadata: liveAtEdge });
  assert.equal(page.el("ov-title").textContent, "Démo 3");
  assert.equal(page.el("ov-category").textContent, "Info");
  assert.equal(page.el("ov-epg-now").textContent.startsWith("Journal · "), true);
  assert.equal(page.el("ov-epg-next").textContent, "Suivant — Météo");
  assert.equal(page.el("ov-btn-fwd10").disabled, true);
  assert.equal(page.el("ov-btn-prog-next").disabled, true);
  assert.equal(page.el("ov-btn-back10").disabled, false);
  assert.equal(page.el("ov-btn-ch-up").disabled, true); // no next channel
  assert.equal(page.el("ov-btn-ch-down").disabled, false);
  assert.equal(page.el("ov-btn-rec").hidden, false);
  assert.equal(page.el("ov-btn-prog-prev").title, "Programme précédent");
  // Without catch-up: no way back in time.
  page.shell.handlers.player_get_metadata = () => ({ ...liveAtEdge, hasCatchup: false });
  page.deliver("overlay-refresh");
  await settle();
  for (const id of ["ov-btn-back10", "ov-btn-prog-prev", "ov-btn-restart"])
    assert.equal(page.el(id).disabled, true, id);
  t.mock.timers.tick(500);
  await settle();
  assert.equal(page.el("ov-seek").disabled, true);
  page.shell.handlers.player_get_metadata = () => liveAtEdge;
  page.deliver("overlay-refresh");
  await settle();

  // −10 s at the live edge asks the main window for catch-up 10 s back.
  page.click("ov-btn-back10");
  const seek = page.shell.emitted.find((e) => e.name === "overlay-live-seek");
  assert.equal(seek.payload.stop, 1_700_003_600);
  assert.ok(Math.abs(seek.payload.target - (Math.floor(Date.now() / 1000) - 10)) <= 1);
  assert.deepEqual(page.sent("player_seek_relative"), []);
  page.click("ov-btn-fwd10"); // disabled: nothing
  page.key("PageUp"); // previous channel
  page.key("PageDown"); // next channel: disabled
  page.click("ov-btn-restart");
  await settle();
  assert.deepEqual(page.emittedNames(), ["overlay-live-seek", "overlay-live-prev", "overlay-live-seek"]);
  assert.equal(page.shell.emitted[2].payload.target, 1_700_000_000);

  // REC with a blank title records "Chaîne"; a second press stops it.
  const meta = { ...liveAtEdge, title: "  " };
  page.shell.handlers.player_get_metadata = () => meta;
  page.shell.handlers.player_rec_stop = () => null;
  page.deliver("overlay-refresh");
  await settle();
  page.click("ov-btn-rec");
  await settle();
  assert.deepEqual(page.sent("player_rec_start"), [{ channelName: "Chaîne", streamId: null }]);
  assert.equal(page.el("ov-btn-rec").classList.contains("is-recording"), true);
  assert.equal(page.el("ov-btn-rec").title, "Arrêter l'enregistrement");
  page.click("ov-btn-rec");
  await settle();
  assert.equal(page.sent("player_rec_stop").length, 1);
  assert.equal(page.el("ov-btn-rec").classList.contains("is-recording"), false);
});

// A catch-up resume: the overlay knows the programme it replays before the engine's first state has
// drawn the bar. The bar as the page loads (0 to 100) describes no playback: a click on it asks for no
// moment, never one of 1970. A bar drawn for a film (before the description came) and released once
// the description says live acts on nothing either; the bar drawn for the programme acts as a time.
test("the seek bar acts only on the playback it was drawn for", async (t) => {
  const catchup = { ...liveAtEdge, timeshiftStart: 1_700_000_600 };
  let answer = null;
  const page = await loadPage(t, {
    metadata: catchup,
    handlers: {
      player_get_state: () =>
        new Promise((resolve) => {
          answer = resolve;
        }),
    },
  });
  const seek = page.el("ov-seek");
  const release = (value) => {
    seek.dispatchEvent(new window.Event("pointerdown"));
    seek.value = String(value);
    seek.dispatchEvent(new window.Event("input"));
    seek.dispatchEvent(new window.Event("change"));
  };
  const asked = () => [
    ...page.shell.emitted.filter((e) => e.name === "overlay-live-seek").map((e) => e.payload.target),
    ...page.sent("player_seek_absolute").map((a) => a.position),
  ];
  t.mock.timers.tick(500);
  await settle();
  assert.ok(answer, "the engine's state is asked");
  release(50);
  await settle();
  assert.deepEqual(asked(), [], "the bar as the page loaded");

  // The engine's state draws the programme's bar: a release there is a moment of the programme.
  answer({ active: true, paused: false, position: 60, duration: 0 });
  await settle();
  assert.equal(seek.min, "1700000000");
  release(1_700_001_800);
  await settle();
  assert.deepEqual(asked(), [1_700_001_800]);

  // The film's bar of what played before the description came: its release acts on nothing.
  page.shell.handlers.player_get_metadata = () => null;
  page.deliver("overlay-refresh");
  await settle();
  assert.equal(seek.max, "100");
  seek.dispatchEvent(new window.Event("pointerdown"));
  page.shell.handlers.player_get_metadata = () => catchup;
  page.deliver("overlay-refresh");
  await settle();
  seek.value = "40";
  seek.dispatchEvent(new window.Event("change"));
  await settle();
  assert.deepEqual(asked(), [1_700_001_800], "a film's bar under a catch-up");
  assert.equal(seek.min, "1700000000", "drawn again for the programme");
});

test("a film: its controls and the engine commands they send", async (t) => {
  const page = await loadPage(t, { metadata: { kind: "movie", title: "   " }, state: { duration: 0 } });
  for (const id of ["ov-btn-ch-up", "ov-btn-ch-down", "ov-btn-rec", "ov-btn-prog-prev", "ov-live-badge"])
    assert.equal(page.el(id).hidden, true, id);
  for (const id of ["ov-btn-back10", "ov-btn-fwd10", "ov-btn-restart"]) assert.equal(page.el(id).disabled, false, id);

  t.mock.timers.tick(500);
  await settle();
  assert.equal(page.el("ov-time-total").textContent, "--:--");
  assert.equal(page.el("ov-time-current").textContent, "0:12");

  page.click("ov-btn-play");
  page.key(" ");
  page.click("ov-btn-fwd10");
  page.key("ArrowLeft");
  page.click("ov-btn-restart");
  page.key("f");
  await settle();
  assert.equal(page.sent("toggle_pause").length, 2);
  assert.deepEqual(page.sent("player_seek_relative"), [{ delta: 10 }, { delta: -10 }]);
  assert.equal(page.sent("player_restart").length, 1);
  assert.deepEqual(page.sent("player_set_fullscreen"), [{ enable: true }]);
  assert.equal(page.el("ov-btn-fullscreen").title, "Quitter le plein écran (F)");

  // Mini-player on, then fullscreen from it goes through the mini-player command.
  page.key("p");
  await settle();
  assert.equal(page.el("ov-btn-pip").classList.contains("is-pip"), true);
  page.click("ov-btn-fullscreen");
  await settle();
  assert.deepEqual(page.sent("player_toggle_pip"), [{}, { targetFullscreen: true }]);
  assert.equal(page.el("ov-btn-pip").classList.contains("is-pip"), false);

  // Esc leaves fullscreen first; then it closes: the content goes at once and the main window is
  // asked to close the player.
  page.key("Escape");
  await settle();
  assert.deepEqual(page.sent("player_set_fullscreen").at(-1), { enable: false });
  assert.equal(page.el("ov-content").style.display, "");
  page.key("Escape");
  await settle();
  assert.equal(page.el("ov-content").style.display, "none");
  assert.deepEqual(
    page.shell.emitted.map((e) => e.name),
    ["overlay-close-player"],
  );
});

test("the player's keys pressed in the video window act as the page's own", async (t) => {
  const page = await loadPage(t, { metadata: liveAtEdge });
  const cases = [
    [" ", () => assert.equal(page.sent("toggle_pause").length, 1)],
    ["k", () => assert.equal(page.sent("toggle_pause").length, 2)],
    ["PageUp", () => assert.deepEqual(page.emittedNames(), ["overlay-live-prev"])],
    ["ArrowLeft", () => assert.deepEqual(page.emittedNames().at(-1), "overlay-live-prog-prev")],
    ["f", () => assert.deepEqual(page.sent("player_set_fullscreen"), [{ enable: true }])],
    ["Escape", () => assert.deepEqual(page.sent("player_set_fullscreen").at(-1), { enable: false })],
    ["Escape", () => assert.equal(page.emittedNames().at(-1), "overlay-close-player")],
  ];
  for (const [key, check] of cases) {
    page.deliver("player-key", { key });
    await settle();
    check();
  }
});

test("the programme's times follow the 12-hour choice, made before the overlay opened or while it is open", async (t) => {
  // 15:00 and 16:00 on the zone's own clock, whatever the zone of the machine.
  const start = new Date(2026, 11, 17, 15, 0).getTime() / 1000;
  const metadata = { ...liveAtEdge, epgNowStart: start, epgNowStop: start + 3600, epgNextStart: start + 3600 };
  const twelveHour = ["Journal · 03:00 PM", "Suivant · 04:00 PM — Météo"];
  const shownOn = (page) => [page.el("ov-epg-now").textContent, page.el("ov-epg-next").textContent];

  const page = await loadPage(t, { metadata });
  assert.deepEqual(shownOn(page), ["Journal · 15:00", "Suivant · 16:00 — Météo"]);
  page.deliver("ui-clock-12h-changed", true);
  await settle();
  assert.deepEqual(shownOn(page), twelveHour);
  page.deliver("ui-clock-12h-changed", false);
  t.mock.timers.reset();

  // Chosen earlier: the stored choice is read after the programme was first drawn.
  const opened = await loadPage(t, {
    metadata,
    handlers: { storage_get: ({ key }) => ({ "ui.lang": "fr", "ui.clock_12h": "true" })[key] ?? null },
  });
  assert.deepEqual(shownOn(opened), twelveHour);
});

test("the page's own change of fullscreen holds until the window manager shows it", async (t) => {
  // The window manager applies a request when the test says; the engine's state tells what it shows.
  let shown = false;
  let asked = null;
  let answerLate = null;
  const page = await loadPage(t, {
    metadata: liveAtEdge,
    clock: true,
    handlers: {
      player_set_fullscreen: ({ enable }) => {
        asked = enable;
        return null;
      },
    },
  });
  const engineState = () => ({ active: true, paused: false, position: 12, duration: 0, fullscreen: shown });
  const poll = async () => {
    t.mock.timers.tick(overlay.POLL_MS);
    await settle();
  };
  const key = async (k) => {
    page.deliver("player-key", { key: k });
    await settle();
  };
  page.shell.handlers.player_get_state = engineState;

  await key("f");
  shown = asked;
  await poll();
  // A state read before Esc and answered after it, then one read before the window manager has
  // left fullscreen: neither puts the page back in fullscreen.
  page.shell.handlers.player_get_state = () => {
    const made = engineState();
    return new Promise((resolve) => {
      answerLate = () => resolve(made);
    });
  };
  await poll();
  await key("Escape");
  answerLate();
  await settle();
  page.shell.handlers.player_get_state = engineState;
  await poll();
  await key("f");
  assert.deepEqual(page.sent("player_set_fullscreen"), [{ enable: true }, { enable: false }, { enable: true }]);

  // Left by the window manager itself: the page takes it, so F asks for fullscreen again ...
  shown = asked;
  await poll();
  shown = false;
  await poll();
  await key("f");
  assert.deepEqual(page.sent("player_set_fullscreen").at(-1), { enable: true });
  // ... which the window manager refuses: after a while the page takes what the window shows, and
  // Esc closes the player.
  for (let waited = 0; waited <= 3000; waited += overlay.POLL_MS) await poll();
  await key("Escape");
  assert.equal(page.sent("player_set_fullscreen").length, 4);
  assert.deepEqual(page.emittedNames(), ["overlay-close-player"]);
});

// A loaded machine answers the state polls late and side by side: a state read before the page's
// own change of fullscreen, or one answered after a newer one, never undoes it, so that Esc once
// fullscreen shows leaves fullscreen instead of closing the player.
test("a late state answer never undoes fullscreen", async (t) => {
  const cases = [
    {
      name: "read before the window shows it, answered after a read once it has",
      run: async ({ key, poll, answers, show }) => {
        await key("f");
        await poll();
        show();
        await poll();
        answers[1]();
        await settle();
        answers[0]();
      },
    },
    {
      name: "read before F, answered past the wait for the window manager",
      run: async ({ key, poll, answers, show }) => {
        await poll();
        await key("f");
        show();
        for (let waited = 0; waited <= 3000; waited += overlay.POLL_MS) await poll();
        answers[0]();
      },
    },
  ];
  for (const { name, run } of cases) {
    await t.test(name, async (t) => {
      let shown = false;
      const answers = [];
      const page = await loadPage(t, { metadata: liveAtEdge, clock: true });
      page.shell.handlers.player_get_state = () => {
        const made = { active: true, paused: false, position: 12, duration: 0, fullscreen: shown };
        return new Promise((resolve) => answers.push(() => resolve(made)));
      };
      const key = async (k) => {
        page.deliver("player-key", { key: k });
        await settle();
      };
      const poll = async () => {
        t.mock.timers.tick(overlay.POLL_MS);
        await settle();
      };
      await run({ key, poll, answers, show: () => (shown = true) });
      await settle();
      await key("Escape");
      assert.deepEqual(page.sent("player_set_fullscreen"), [{ enable: true }, { enable: false }]);
      assert.deepEqual(page.emittedNames(), []);
    });
  }
});

test("the page tells the back end where it draws: the bars while they show, the popups", async (t) => {
  const page = await loadPage(t, {
    metadata: { kind: "movie", title: "Film" },
    handlers: { player_overlay_shape: () => null },
  });
  // jsdom lays nothing out: each element gets a box from its class.
  const boxes = { "ov-top": [0, 0, 960, 90], "ov-bottom": [0, 430, 960, 110], "ov-popup": [700, 300, 200, 120] };
  const proto = window.HTMLElement.prototype;
  const original = proto.getBoundingClientRect;
  t.after(() => (proto.getBoundingClientRect = original));
  proto.getBoundingClientRect = function () {
    const [x, y, w, h] = boxes[[...this.classList].find((c) => boxes[c])] ?? [0, 0, 0, 0];
    return { left: x, top: y, right: x + w, bottom: y + h, width: w, height: h };
  };
  const lastShape = async () => {
    t.mock.timers.tick(20);
    await settle();
    return page.sent("player_overlay_shape").at(-1)?.rects;
  };
  page.deliver("overlay-refresh");
  assert.deepEqual(await lastShape(), [boxes["ov-top"], boxes["ov-bottom"]]);
  for (let ms = 0; ms < 4200; ms += 100) {
    t.mock.timers.tick(100); // the controls hide: nothing is drawn
    await settle();
  }
  assert.equal(page.el("ov-content").classList.contains("hidden"), true);
  assert.deepEqual(await lastShape(), []);
  // Cut to nothing, the window no longer sees the pointer: the back end tells of its moves.
  page.deliver("player-pointer-moved");
  assert.equal(page.el("ov-content").classList.contains("hidden"), false);
  for (let ms = 0; ms < 4200; ms += 100) {
    t.mock.timers.tick(100);
    await settle();
  }
  // An open popup draws while the bars are hidden.
  page.el("ov-popup-audio").hidden = false;
  const { drawnRects } = await import("../../../web/overlay/overlay-shape.js");
  assert.deepEqual(drawnRects(document), [boxes["ov-popup"]]);
});

test("controls hide after 4 s, never while paused", async (t) => {
  const page = await loadPage(t, { metadata: { kind: "movie", title: "Film" } });
  assert.equal(page.el("ov-content").classList.contains("hidden"), false);
  t.mock.timers.tick(3900);
  await settle();
  assert.equal(page.el("ov-content").classList.contains("hidden"), false);
  t.mock.timers.tick(200);
  await settle();
  assert.equal(page.el("ov-content").classList.contains("hidden"), true);
  assert.equal(page.sent("player_overlay_cursor_visible").at(-1).visible, false);
  assert.equal(page.sent("player_set_chrome_visible").at(-1).visible, false);
  // Only changes are sent.
  assert.equal(page.sent("player_set_chrome_visible").length, 1);

  document.dispatchEvent(new window.MouseEvent("mousemove", { bubbles: true }));
  assert.equal(page.el("ov-content").classList.contains("hidden"), false);
  t.mock.timers.tick(20);
  await settle();
  // The back end may run them in any order: each command of the window's shape, cursor and title
  // bar carries a number above every one sent before it, so that a late older one is dropped.
  const numbered = page.shell.calls.filter((c) =>
    ["player_overlay_shape", "player_overlay_cursor_visible", "player_set_chrome_visible"].includes(c.cmd),
  );
  assert.equal(new Set(numbered.map((c) => c.cmd)).size, 3);
  assert.equal(numbered.at(-1).args.visible, true);
  numbered.forEach((c, i) => assert.ok(i === 0 || c.args.seq > numbered[i - 1].args.seq, JSON.stringify(c)));
});

// The main page sends the countdown of an episode started in its last seconds again once the
// page tells that it listens for it.
test("the page tells that it listens for the next episode's countdown, and shows one sent then", async (t) => {
  const page = await loadPage(t, { metadata: { kind: "series", title: "Série" } });
  assert.deepEqual(
    page.startedWith.map((e) => e.name),
    ["overlay-next-episode-ready"],
  );
  page.deliver("overlay-show-next-episode", { name: "Épisode 3", countdown: 12 });
  assert.equal(page.el("ov-next-ep").hidden, false);
  assert.deepEqual(
    [page.el("ov-next-ep-name").textContent, page.el("ov-next-ep-timer").textContent],
    ["Épisode 3", "12"],
  );
});

// The short guide's "Next" line comes a moment after a channel's controls show: its place is kept
// from the start, so that the row of controls above it does not move under an early click.
test("a live channel's next-programme line keeps its place until it comes", async (t) => {
  let metadata = { ...liveAtEdge, epgNextTitle: null };
  const page = await loadPage(t, { handlers: { player_get_metadata: () => metadata } });
  const line = page.el("ov-epg-next");
  const placed = () => [line.hidden, line.classList.contains("is-empty"), line.textContent];
  assert.deepEqual(placed(), [false, true, ""], "in the layout, unseen");
  metadata = liveAtEdge;
  page.deliver("overlay-refresh");
  await settle();
  assert.deepEqual(placed(), [false, false, "Suivant — Météo"]);
  metadata = { kind: "movie", title: "Film" };
  page.deliver("overlay-refresh");
  await settle();
  assert.equal(line.hidden, true, "a film has no such line");
  // An empty line is one line high.
  const rules = readFileSync(path.join(WEB_DIR, "overlay/overlay.css"), "utf8").match(/\.ov-epg-next \{[^}]*\}/g);
  assert.ok(
    rules.some((rule) => /min-height: 1\.35em/.test(rule)),
    rules.join("\n"),
  );
});

test("the controls show only once they act: a click as soon as they show closes the player", async (t) => {
  // Before the page's code has run, its markup draws no control a user could click in vain.
  installDom(readFileSync(path.join(WEB_DIR, "overlay.html"), "utf8"));
  assert.equal(document.getElementById("ov-content").classList.contains("hidden"), true);
  const page = await loadPage(t, { metadata: { kind: "movie", title: "Film" } });
  assert.equal(page.el("ov-content").classList.contains("hidden"), false);
  page.click("ov-btn-close");
  assert.deepEqual(page.emittedNames(), ["overlay-close-player"]);
});

test("nothing hides while the engine is paused", async (t) => {
  const paused = await loadPage(t, { metadata: { kind: "movie", title: "Film" }, state: { paused: true } });
  for (let i = 0; i < 20; i += 1) {
    t.mock.timers.tick(500);
    await settle(5);
  }
  assert.equal(paused.el("ov-content").classList.contains("hidden"), false);
});

test("muting keeps the stored volume, unmuting stores the restored one", async (t) => {
  const page = await loadPage(t, { metadata: { kind: "movie", title: "Film" } });
  const slider = page.el("ov-volume");
  slider.value = "70";
  slider.dispatchEvent(new window.Event("input", { bubbles: true }));
  slider.value = "60";
  slider.dispatchEvent(new window.Event("input", { bubbles: true }));
  t.mock.timers.tick(399);
  assert.equal(page.stored.has("mpv.volume"), false);
  t.mock.timers.tick(1);
  await settle();
  assert.equal(page.stored.get("mpv.volume"), "60");

  page.click("ov-btn-mute");
  await settle();
  assert.equal(page.el("ov-volume-value").textContent, "Muet");
  assert.equal(page.stored.get("mpv.volume"), "60");
  page.stored.delete("mpv.volume");
  page.click("ov-btn-mute");
  await settle();
  assert.equal(page.el("ov-volume-value").textContent, "60%");
  assert.deepEqual(
    page.sent("player_set_volume").map((a) => a.volume),
    [70, 60, 0, 60],
  );
  assert.equal(page.stored.get("mpv.volume"), "60");
});

test("the error banner: from an event, from before the page, its actions", async (t) => {
  const failure = {
    kind: "http_4xx",
    httpStatus: 403,
    sanitizedExcerpt: "[ffmpeg] HTTP error 403",
    suggestedActions: ["change_user_agent", "disable_vpn_hint", "check_credentials", "retry", "diagnose"],
  };
  const page = await loadPage(t, {
    metadata: { kind: "live", title: "Démo" },
    lastFailure: { ...failure, kind: "no_data", httpStatus: null },
    handlers: { player_retry_last: () => null, player_compat_set_user_agent: () => null },
  });
  let shown = document.querySelector(".ov-error-banner");
  assert.ok(shown, "the failure before the page is shown");
  assert.equal(shown.querySelector(".ov-error-title").textContent, "Aucune donnée reçue");

  page.deliver("mpv-playback-failure", failure);
  await settle();
  const banners = document.querySelectorAll(".ov-error-banner");
  assert.equal(banners.length, 1);
  shown = banners[0];
  assert.equal(shown.getAttribute("role"), "alertdialog");
  assert.equal(shown.querySelector(".ov-error-title").textContent, "Flux refusé par le serveur (403)");
  assert.equal(shown.querySelector(".ov-error-msg").textContent.length > 0, true);
  assert.deepEqual(
    [...shown.querySelectorAll(".ov-error-actions button")].map((b) => b.textContent),
    ["Changer le User-Agent", "Vérifier les identifiants", "Réessayer"],
  );
  assert.equal(shown.querySelector("pre").textContent, "[ffmpeg] HTTP error 403");
  assert.ok(document.documentElement.classList.contains("error-banner-active"));
  // Open, the controls do not hide, whatever the activity.
  document.dispatchEvent(new window.MouseEvent("mousemove", { bubbles: true }));
  t.mock.timers.tick(10_000);
  await settle();
  assert.equal(page.el("ov-content").classList.contains("hidden"), false);

  // A user agent is chosen: saved, banner closed, the stream started again.
  shown.querySelector(".ov-error-actions button").click();
  const presets = [...shown.querySelectorAll(".ov-error-actions button")].map((b) => b.textContent);
  assert.equal(presets.length, 5);
  shown.querySelectorAll(".ov-error-actions button")[1].click(); // vlc
  await settle();
  assert.deepEqual(page.sent("player_compat_set_user_agent"), [{ preset: "vlc" }]);
  assert.equal(page.sent("player_retry_last").length, 1);
  assert.equal(document.querySelector(".ov-error-banner"), null);

  // A stream lost after it played is told as lost, not as a start that failed.
  page.deliver("mpv-playback-failure", { kind: "unknown", afterStart: true, suggestedActions: ["retry", "diagnose"] });
  await settle();
  assert.deepEqual(
    [".ov-error-title", ".ov-error-msg"].map((s) => document.querySelector(`.ov-error-banner ${s}`).textContent),
    [
      "Flux interrompu",
      "Le flux s'est arrêté en cours de lecture : le serveur l'a coupé ou la connexion a été perdue. Réessayez ou lancez un diagnostic.",
    ],
  );

  // An action for the main window goes as an event.
  page.deliver("mpv-playback-failure", failure);
  await settle();
  document.querySelectorAll(".ov-error-actions button")[1].click();
  await settle();
  assert.deepEqual(page.shell.emitted.find((e) => e.name === "player-error-action").payload, {
    action: "check_credentials",
  });
});

// Nothing is drawn that nobody sees. The page's own style sheets (jsdom loads none itself) on the
// page of a live channel being recorded: its endless animations, the live dot's pulse and the
// recording dot's blink, run while the controls show over a picture that plays in sight, and stop
// while the controls are hidden, the playback is paused or the window is out of sight.
test("the endless animations stop while the controls are hidden, the playback paused or the window out of sight", async (t) => {
  let paused = false;
  const page = await loadPage(t, {
    metadata: liveAtEdge,
    handlers: {
      player_get_state: () => ({ active: true, paused, position: 12, duration: 0, fullscreen: false }),
      player_rec_status: () => ({ id: "r1", channelName: "Démo 3", startedAt: Math.floor(Date.now() / 1000) }),
    },
  });
  for (const link of document.querySelectorAll('link[rel="stylesheet"]')) {
    const style = document.createElement("style");
    style.textContent = readFileSync(path.join(WEB_DIR, link.getAttribute("href")), "utf8");
    document.head.append(style);
  }
  const endless = () =>
    [...document.querySelectorAll("#ov-root *")]
      .filter((el) => /\binfinite\b/.test(window.getComputedStyle(el).animation))
      .map((el) => el.className);
  const moving = ["ov-rec-dot", "ov-live-dot"];
  const poll = async () => {
    t.mock.timers.tick(500);
    await settle();
  };
  const hidden = () => page.el("ov-content").classList.contains("hidden");
  await poll();
  assert.deepEqual(endless(), moving, "controls shown over a playing picture");

  for (let ms = 0; ms < 4000; ms += 500) await poll();
  assert.equal(hidden(), true);
  assert.deepEqual(endless(), [], "controls hidden");
  document.dispatchEvent(new window.MouseEvent("mousemove", { bubbles: true }));
  assert.deepEqual(endless(), moving, "controls shown again");

  paused = true;
  await poll();
  assert.equal(hidden(), false);
  assert.deepEqual(endless(), [], "paused");
  paused = false;
  await poll();
  assert.deepEqual(endless(), moving, "playing again");

  const sight = (state) => {
    Object.defineProperty(document, "visibilityState", { value: state, configurable: true });
    document.dispatchEvent(new window.Event("visibilitychange"));
  };
  t.after(() => delete document.visibilityState);
  sight("hidden");
  assert.deepEqual(endless(), [], "window out of sight");
  sight("visible");
  assert.deepEqual(endless(), moving, "window in sight again");
});
