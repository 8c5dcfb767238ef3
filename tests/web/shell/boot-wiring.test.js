// The main page's wiring after its boot, on the real markup of index.html and its two fragments:
// what each control, timer and registry function of the boot reaches.
import { test } from "node:test";
import assert from "node:assert/strict";
import { bootMainPage, spies, settle, waitFor } from "../helpers.js";

const byId = (id) => document.getElementById(id);
const navButton = (route) => document.querySelector(`.nav-btn[data-route="${route}"]`);
const commandsOf = (shell, cmd) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

function statusOf(id) {
  const el = byId(id);
  return [el.textContent, el.className];
}

test("the Guide, imported when first opened, opens with its rail, keeps its state, and leaving it stops its mini-player", async (t) => {
  const page = await bootMainPage(t, { stored: { "ui.lang": "fr" } });
  const { state } = await page.module("lib/app-state.js");
  const { guideState } = await page.module("guide/guide-state.js");
  state.categories = [
    { category_id: "7", category_name: "Sport" },
    { category_id: "8", category_name: "Cinéma" },
  ];
  const stops = () => spies.callsOf("guide/guide-view-controller.js", "teardownMiniPlayer").length;
  const railItem = (id) => byId("guide-category-list").querySelector(`[data-category-id="${id}"]`);
  const go = async (route) => {
    navButton(route).click();
    await settle();
  };
  await go("live");
  await go("home");
  assert.equal(guideState.instance, null, "nothing of the Guide is built before it is opened");
  assert.equal(stops(), 0, "the Guide was not shown");

  await go("guide");
  assert.equal(byId("view-guide").hidden, false);
  await waitFor(() => guideState.instance && railItem("7"), "the Guide draws its grid and rail");
  const grid = guideState.instance;
  railItem("8").click();
  await waitFor(() => guideState.currentCatId === "8", "the chosen category");
  await go("guide");
  assert.equal(stops(), 0);

  await go("vod");
  await waitFor(() => stops() === 1, "leaving the Guide stops its mini-player");
  assert.equal(byId("view-vod").hidden, false);

  await go("guide");
  await waitFor(() => railItem("8")?.classList.contains("active"), "the chosen category still marked");
  assert.equal(guideState.instance, grid, "the grid is not built a second time");
  assert.equal(guideState.currentCatId, "8");
  assert.equal(stops(), 1);
});

test("the close-player button closes the player and says whether it worked", async (t) => {
  const { shell } = await bootMainPage(t, { stored: { "ui.lang": "fr" } });
  const cases = [
    { answer: () => null, status: ["Lecteur fermé.", "form-status success"] },
    {
      answer: () => {
        throw "mpv absent";
      },
      status: ["Erreur à la fermeture", "form-status error"],
    },
  ];
  for (const c of cases) {
    shell.handlers.close_player = c.answer;
    const before = commandsOf(shell, "close_player").length;
    byId("btn-close-player").click();
    await settle();
    assert.equal(commandsOf(shell, "close_player").length, before + 1);
    assert.deepEqual(statusOf("interface-status"), c.status);
  }
});

test("restoring the hidden channels of a category asks first and empties only that category's set", async (t) => {
  const page = await bootMainPage(t, { stored: { "ui.lang": "fr" } });
  const { state } = await page.module("lib/app-state.js");
  const asked = [];
  let confirmed = false;
  window.confirm = (message) => {
    asked.push(message);
    return confirmed;
  };
  state.currentCategoryId = 7;
  state.hiddenStreams = new Map([
    ["7", new Set([1, 2, 3])],
    ["8", new Set([4])],
  ]);
  const reset = () => byId("streams-hidden-reset").click();

  reset();
  await settle();
  assert.equal(asked.length, 1);
  assert.deepEqual(commandsOf(page.shell, "categories_reset_hidden_streams"), []);
  assert.equal(state.hiddenStreams.get("7").size, 3);

  // A refused reset keeps the local set.
  confirmed = true;
  page.shell.handlers.categories_reset_hidden_streams = () => {
    throw "disque plein";
  };
  reset();
  await settle();
  assert.equal(state.hiddenStreams.get("7").size, 3);

  page.shell.handlers.categories_reset_hidden_streams = () => null;
  const version = state.hiddenStreamsVer;
  reset();
  await settle();
  assert.deepEqual(commandsOf(page.shell, "categories_reset_hidden_streams").at(-1), { categoryId: "7" });
  assert.equal(state.hiddenStreams.has("7"), false);
  assert.equal(state.hiddenStreams.get("8").size, 1);
  assert.equal(state.hiddenStreamsVer, version + 1);

  // Nothing hidden any more: nothing to ask.
  reset();
  await settle();
  assert.equal(asked.length, 3);
});

test("the recording indicator counts the running recordings, hides at zero and opens the recordings", async (t) => {
  await bootMainPage(t, { stored: { "ui.lang": "fr" } });
  // The DVR section subscribes too: every subscriber hears each change, as the cache tells them.
  const subscribers = spies.callsOf("recordings/dvr-controller.js", "onJobsChanged").map(([fn]) => fn);
  const onJobs = (jobs) => subscribers.forEach((fn) => fn(jobs));
  const pill = byId("dvr-status-pill");
  assert.equal(pill.hidden, true);
  onJobs([{ id: "a" }, { id: "b" }]);
  assert.equal(pill.hidden, false);
  assert.equal(byId("dvr-status-count").textContent, "2");
  onJobs([]);
  assert.equal(pill.hidden, true);

  pill.click();
  await settle();
  assert.equal(byId("view-settings").hidden, false);
  assert.equal(document.querySelector('.settings-section[data-section="recordings"]').hidden, false);
});

test("the header clock follows the interface language and the 12-hour choice", async (t) => {
  // Monday 14 December 2026, 15:04 local time.
  const now = new Date(2026, 11, 14, 15, 4).getTime();
  const cases = [
    { stored: { "ui.lang": "en" }, time: "15:04", date: "Mon 14/12" },
    { stored: { "ui.lang": "en", "ui.clock_12h": "true" }, time: "03:04 pm", date: "Mon 14/12" },
    { stored: { "ui.lang": "de" }, time: "15:04", date: "Mo., 14.12." },
    { stored: { "ui.lang": "ru" }, time: "15:04", date: "пн, 14.12" },
  ];
  for (const c of cases) {
    await bootMainPage(t, { stored: c.stored, now, timers: ["setTimeout", "setInterval", "Date"] });
    const label = JSON.stringify(c.stored);
    assert.equal(byId("app-clock-time").textContent, c.time, label);
    assert.equal(byId("app-clock-date").textContent, c.date, label);
    t.mock.timers.reset();
  }
});

test("the header clock stops while the window is hidden and is right again once it shows", async (t) => {
  const now = new Date(2026, 11, 14, 15, 4).getTime();
  await bootMainPage(t, { stored: { "ui.lang": "fr" }, now, timers: ["setTimeout", "setInterval", "Date"] });
  const time = () => byId("app-clock-time").textContent;
  const setHidden = (hidden) => {
    Object.defineProperty(document, "hidden", { value: hidden, configurable: true });
    document.dispatchEvent(new window.Event("visibilitychange"));
  };
  t.after(() => delete document.hidden);
  t.mock.timers.tick(60_000);
  assert.equal(time(), "15:05");
  setHidden(true);
  t.mock.timers.tick(10 * 60_000);
  assert.equal(time(), "15:05", "no tick while hidden");
  setHidden(false);
  assert.equal(time(), "15:15", "drawn at once when shown");
  t.mock.timers.tick(60_000);
  assert.equal(time(), "15:16", "and ticking again");
});

test("a failed background load of Films lets the router try again; a running one is not doubled", async (t) => {
  let failFilms = true;
  const page = await bootMainPage(t, {
    stored: { "ui.lang": "fr" },
    answers: {
      "films/vod-series-controller.js#loadVodCategories": () =>
        failFilms ? Promise.reject(new Error("HTTP 502")) : new Promise(() => {}),
      "films/vod-series-controller.js#loadSeriesCategories": () => Promise.resolve(),
    },
  });
  const { state } = await page.module("lib/app-state.js");
  const { prefetchVodAndSeries } = await page.module("shell/app-shell.js");
  const filmLoads = () => spies.callsOf("films/vod-series-controller.js", "loadVodCategories").length;
  state.credentials = { server: "http://127.0.0.1:9", username: "u", password: "p" };

  prefetchVodAndSeries();
  assert.equal(state.vod.loaded && state.series.loaded, true, "set before the loads start");
  await settle();
  assert.equal(state.vod.loaded, false);
  assert.equal(state.series.loaded, true);
  assert.equal(filmLoads(), 1);

  failFilms = false;
  navButton("vod").click();
  await settle();
  assert.equal(filmLoads(), 2);
  assert.equal(state.vod.loaded, true);
  navButton("vod").click();
  await settle();
  assert.equal(filmLoads(), 2, "the load in progress is not started again");
});

test("the category document fills each kind's overrides and the shared category state", async (t) => {
  const doc = {
    movie: { 1: { hidden: true } },
    series: { 2: { name: "Séries FR" } },
    live: { 3: { icon: "sport" } },
    liveRenameRules: { 3: [{ affix: "FR:", type: "prefix" }] },
    hiddenStreams: { 5: ["10", 11], 6: "not a list" },
    order: { live: [3, 4], movie: "not a list", series: [2] },
    liveStreamOrder: { 5: ["11", "10"], 6: null },
    clean: { autoMovies: 1, autoSeries: 0, extraParen: ["VIP"] },
  };
  const page = await bootMainPage(t, { stored: { "ui.lang": "fr" }, extraHandlers: { categories_get_all: () => doc } });
  const { state } = await page.module("lib/app-state.js");
  assert.deepEqual(state.overrides, { movie: doc.movie, series: doc.series, live: doc.live });
  assert.deepEqual(state.liveRenameRules, doc.liveRenameRules);
  assert.deepEqual(
    state.hiddenStreams,
    new Map([
      ["5", new Set([10, 11])],
      ["6", new Set()],
    ]),
  );
  assert.deepEqual(state.categoryOrder, { live: ["3", "4"], movie: [], series: ["2"] });
  assert.deepEqual(
    state.liveStreamOrder,
    new Map([
      ["5", [11, 10]],
      ["6", []],
    ]),
  );
  assert.deepEqual(state.clean, {
    autoMovies: true,
    autoSeries: false,
    autoEpisodes: false,
    extraParen: ["VIP"],
    extraBare: [],
  });
});

test("the Home section's recent-category selects list the categories loaded since the boot", async (t) => {
  const page = await bootMainPage(t, { stored: { "ui.lang": "fr" } });
  const { state } = await page.module("lib/app-state.js");
  const options = (id) => [...byId(id).options].map((o) => [o.value, o.textContent]);
  const auto = ["", "Auto (détection par nom)"];
  assert.deepEqual(options("settings-home-recent-movie"), [auto]);

  state.vod.categories = [{ category_id: "10", category_name: "Action" }];
  state.series.categories = [{ category_id: 20, category_name: "" }];
  document.querySelector('.settings-nav-item[data-section="home"]').click();
  await settle();
  assert.deepEqual(options("settings-home-recent-movie"), [auto, ["10", "Action"]]);
  assert.deepEqual(options("settings-home-recent-series"), [auto, ["20", "#20"]]);
});

test("forgetting the stored credentials reports the outcome and leaves the session as it is", async (t) => {
  const page = await bootMainPage(t, { stored: { "ui.lang": "fr" } });
  const { state } = await page.module("lib/app-state.js");
  const creds = { server: "http://127.0.0.1:9", username: "u", password: "p" };
  state.credentials = creds;
  const visible = () => [...document.querySelectorAll(".view:not([hidden])")].map((v) => v.id);
  const shown = visible();
  const cases = [
    { answer: () => null, status: ["Identifiants effacés du stockage.", "form-status success"] },
    {
      answer: () => {
        throw "Secret Service indisponible";
      },
      status: ["Erreur : Secret Service indisponible", "form-status error"],
    },
  ];
  for (const c of cases) {
    page.shell.handlers.xtream_creds_clear = c.answer;
    byId("btn-forget-creds").click();
    await settle();
    assert.deepEqual(statusOf("sources-status"), c.status);
    assert.equal(state.credentials, creds);
    assert.deepEqual(visible(), shown);
  }
  assert.equal(commandsOf(page.shell, "xtream_creds_clear").length, 2);
});

test("a backup export saves the file, counts what it holds and says where it went", async (t) => {
  let backup;
  const saved = "/home/u/Téléchargements/zephyrix-backup-2026-05-17.json";
  const page = await bootMainPage(t, {
    stored: { "ui.lang": "fr" },
    answers: {
      "settings/backup-controller.js#buildBackupJson": async () => backup,
      "settings/backup-controller.js#triggerDownload": async () => saved,
    },
  });
  const { state } = await page.module("lib/app-state.js");
  const cases = [
    {
      backup: {
        favorites: [1, 2, 3],
        watchHistory: [1],
        categories: [1, 2],
        desktop: { categoriesData: { liveLists: [1, 2, 3, 4] } },
      },
      status: `Backup exporté : 3 favoris · 1 historiques · 2 catégories · 4 listes. Fichier enregistré : ${saved}`,
    },
    {
      backup: { favorites: [1] },
      status: `Backup exporté : 1 favoris · 0 historiques · 0 catégories · 0 listes. Fichier enregistré : ${saved}`,
    },
  ];
  for (const c of cases) {
    backup = c.backup;
    byId("btn-backup-export").click();
    await settle();
    assert.deepEqual(statusOf("backup-status"), [c.status, "form-status success"]);
    assert.equal(
      spies.callsOf("settings/backup-controller.js", "triggerDownload").at(-1)[0],
      JSON.stringify(c.backup, null, 2),
    );
  }
  const [[sources]] = spies.callsOf("settings/backup-controller.js", "buildBackupJson");
  assert.equal(sources.vod, state.vod);
  assert.equal(sources.series, state.series);
  assert.equal(sources.categories, state.categories);

  spies.answer("settings/backup-controller.js", "triggerDownload", async () => {
    throw new Error("Écriture tmp : No space left on device");
  });
  byId("btn-backup-export").click();
  await settle();
  assert.deepEqual(statusOf("backup-status"), [
    "Erreur export : Écriture tmp : No space left on device",
    "form-status error",
  ]);

  spies.answer("settings/backup-controller.js", "buildBackupJson", async () => {
    throw new Error("quota");
  });
  byId("btn-backup-export").click();
  await settle();
  assert.deepEqual(statusOf("backup-status"), ["Erreur export : quota", "form-status error"]);
});

const SAVED_LOGIN = {
  xtream_creds_load: () => ({ server: "http://127.0.0.1:9", username: "u", password: "p" }),
  xtream_connect: () => ({ user_info: { auth: 1 } }),
};

test("the account check waits 1.5 s and the remote reconciliation 12 s after the boot", async (t) => {
  const cases = [
    { auth: () => ({ logged_in: false }), opens: 1 },
    { auth: () => ({ logged_in: true }), opens: 0 },
    { auth: () => ({}), opens: 0 },
    {
      auth: () => {
        throw "réseau";
      },
      opens: 0,
    },
  ];
  for (const c of cases) {
    const page = await bootMainPage(t, {
      stored: { "ui.lang": "fr", "wizard.completed": "1" },
      extraHandlers: { ...SAVED_LOGIN, auth_get_state: c.auth },
    });
    const { state } = await page.module("lib/app-state.js");
    const checks = () => commandsOf(page.shell, "auth_get_state").length;
    const favourites = () => spies.callsOf("favorites/favorites-controller.js", "applyRemoteFavorites");
    const positions = () => spies.callsOf("watched/resume-controller.js", "applyRemoteMediaStates");
    assert.equal(byId("view-home").hidden, false, "the saved login let the user in");

    t.mock.timers.tick(1499);
    await settle();
    assert.equal(checks(), 0);
    t.mock.timers.tick(1);
    await settle();
    assert.equal(checks(), 1);
    assert.deepEqual(spies.callsOf("account/login.js", "openLoginModal"), Array(c.opens).fill([{ forced: false }]));

    t.mock.timers.tick(12000 - 1500 - 1);
    await settle();
    assert.equal(favourites().length + positions().length, 0);
    t.mock.timers.tick(1);
    await settle();
    assert.deepEqual(favourites(), [[state]]);
    assert.equal(positions().length, 1);
    t.mock.timers.reset();
  }
});

test("a reload after a change of language comes back to Settings › Interface and offers no sign-in again", async (t) => {
  const offered = { logged_in: false };
  const first = await bootMainPage(t, {
    stored: { "ui.lang": "fr", "wizard.completed": "1", "ui.settings.section": "interface" },
    extraHandlers: { ...SAVED_LOGIN, auth_get_state: () => offered },
  });
  t.mock.timers.tick(1500);
  await settle();
  assert.equal(spies.callsOf("account/login.js", "openLoginModal").length, 1, "offered at the first start");
  // The language chosen in Settings › Interface: the page is reloaded in the same session.
  byId("view-settings").hidden = false;
  const lang = byId("settings-lang");
  lang.value = "en";
  lang.dispatchEvent(new window.Event("change"));
  await settle();
  assert.equal(first.store.get("ui.lang"), "en");
  const session = {};
  for (let i = 0; i < sessionStorage.length; i += 1) {
    const key = sessionStorage.key(i);
    session[key] = sessionStorage.getItem(key);
  }
  t.mock.timers.reset();

  const page = await bootMainPage(t, {
    stored: { "ui.lang": "en", "wizard.completed": "1", "ui.settings.section": "interface" },
    extraHandlers: { ...SAVED_LOGIN, auth_get_state: () => offered },
    session,
  });
  assert.equal(byId("view-settings").hidden, false, "back in Settings");
  assert.equal(byId("view-home").hidden, true);
  assert.equal(document.querySelector('.settings-section[data-section="interface"]').hidden, false);
  t.mock.timers.tick(60_000);
  await settle();
  assert.deepEqual(spies.callsOf("account/login.js", "openLoginModal"), [], "not offered again");
  assert.equal(commandsOf(page.shell, "auth_get_state").length, 0);
  assert.equal(sessionStorage.getItem("zephyrix-return-to-settings"), null, "once");
  t.mock.timers.reset();
});

test("a first start offers the account after the provider's welcome form and the first-run wizard, never over them", async (t) => {
  const page = await bootMainPage(t, {
    stored: { "ui.lang": "fr" },
    extraHandlers: {
      xtream_creds_load: () => null,
      xtream_connect: () => ({ user_info: { auth: 1 } }),
      xtream_creds_save: () => null,
      auth_get_state: () => ({ logged_in: false }),
    },
  });
  const opened = () => spies.callsOf("account/login.js", "openLoginModal").length;
  assert.equal(byId("view-welcome").hidden, false);
  t.mock.timers.tick(60_000);
  await settle();
  assert.equal(opened(), 0, "nothing covers the welcome form");
  assert.equal(commandsOf(page.shell, "auth_get_state").length, 0);

  // The provider's login goes through; the wizard of the first entry shows.
  for (const [id, value] of [
    ["xt-server", "http://127.0.0.1:9"],
    ["xt-username", "u"],
    ["xt-password", "p"],
  ])
    byId(id).value = value;
  byId("xtream-form").requestSubmit();
  await settle(60);
  assert.equal(byId("view-home").hidden, false);
  assert.equal(byId("wizard-modal").hidden, false);
  t.mock.timers.tick(60_000);
  await settle();
  assert.equal(opened(), 0, "nothing covers the wizard");

  byId("btn-wizard-skip").click();
  await settle(20);
  assert.equal(byId("wizard-modal").hidden, true);
  assert.deepEqual(spies.callsOf("account/login.js", "openLoginModal"), [[{ forced: false }]]);
  t.mock.timers.reset();
});

test("after the boot, every late-bound slot between the subsystems holds a function", async (t) => {
  const page = await bootMainPage(t, { stored: { "ui.lang": "fr" } });
  const { appCtx } = await page.module("lib/app-context.js");
  const empty = Object.entries(appCtx)
    .filter(([, fn]) => typeof fn !== "function")
    .map(([name]) => name);
  assert.deepEqual(empty, []);
});

test("the 12-hour choice rewrites at once the header clock and the programme times the Live page shows", async (t) => {
  const b64 = (text) => Buffer.from(text, "utf8").toString("base64");
  // 15:00 to 16:00 on the zone's own clock, whatever the zone of the machine.
  const start = new Date(2026, 11, 17, 15, 0).getTime() / 1000;
  const page = await bootMainPage(t, {
    stored: { "ui.lang": "en", "onboarding.wizard_done": "1" },
    extraHandlers: {
      xtream_get_live_streams: () => [{ stream_id: 5, name: "Une", category_id: "3" }],
      xtream_get_short_epg: () => ({
        epg_listings: [{ title: b64("JT"), start_timestamp: String(start), stop_timestamp: String(start + 3600) }],
      }),
    },
  });
  const { state } = await page.module("lib/app-state.js");
  state.credentials = { server: "http://127.0.0.1:9", username: "u", password: "p" };
  state.categories = [{ category_id: "3", category_name: "Infos" }];
  const live = await page.module("live/live-view-controller.js");
  await live.selectCategory("3");
  const time = () => document.querySelector('#channel-grid [data-stream-id="5"] .channel-epg-time')?.textContent;
  await waitFor(() => time(), "the programme line");
  assert.equal(time(), "17/12 15:00 - 16:00");
  assert.doesNotMatch(byId("app-clock-time").textContent, /am|pm/i);

  const box = byId("toggle-clock-12h");
  box.checked = true;
  box.dispatchEvent(new window.Event("change"));
  await waitFor(() => time() === "17/12 03:00 pm - 04:00 pm", "the line in the 12-hour clock");
  assert.match(byId("app-clock-time").textContent, /am|pm/i);
});
