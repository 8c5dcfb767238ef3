// A channel the phone starts plays on the desktop as if it had been started from the Live page in its
// own category: the real bridge and the real player page, the provider behind a fake shell, and the
// Live page left open on another category.
import { test, beforeEach, afterEach, mock } from "node:test";
import assert from "node:assert/strict";
import { installDom, installShell, installFetch, storeHandlers, settle, waitFor } from "../helpers.js";
import { NOW, CATEGORIES, PROVIDER, catalogueAnswers, seen, shownAfter } from "../player/live-catalogue-fixture.js";

installDom(`<!DOCTYPE html><body>
  <aside id="category-rail"><ul id="category-list"></ul></aside>
  <input id="live-search"><span id="live-search-count"></span>
  <div id="streams-hidden-bar" hidden><span id="streams-hidden-label"></span></div>
  <div id="channel-grid"></div></body>`);
const shell = installShell(storeHandlers({ "ui.lang": "fr" }).handlers);
installFetch();
await (await import("../../../web/lib/i18n.js")).loadI18n();
const { state } = await import("../../../web/lib/app-state.js");
const { appCtx } = await import("../../../web/lib/app-context.js");
const player = await import("../../../web/player/player-controller.js");
const { initRemoteBridge } = await import("../../../web/remote/remote-bridge.js");
const live = await import("../../../web/live/live-view-controller.js");
initRemoteBridge();

beforeEach(() => {
  mock.timers.enable({ apis: ["Date"], now: NOW * 1000 });
  state.credentials = { server: "http://127.0.0.1:9", username: "u", password: "p" };
  state.categories = CATEGORIES;
  state.activeTimeshift = null;
  state.lastLiveEpg = null;
  state.xmltvEpgByChannel = new Map();
  appCtx.playStream = player.playStream;
  appCtx.playLiveChannel = player.playLiveChannel;
  Object.assign(shell.handlers, catalogueAnswers());
});

afterEach(() => mock.timers.reset());

// The Live page with a category open, as the user left it.
function liveViewOn(categoryId) {
  state.streams = structuredClone(PROVIDER[categoryId]);
  for (const s of state.streams) s._displayName = s.name;
  state.currentLiveIndex = -1;
  state.currentCategoryName = CATEGORIES.find((c) => c.category_id === categoryId).category_name;
}

const PHONE_CASES = [
  {
    name: "Direct › a category › a channel (the catalogue's record)",
    event: "remote-play-live",
    payload: () => ({ stream: structuredClone(PROVIDER[20][1]), categoryId: "20" }),
  },
  {
    name: "the phone's guide (a short copy of the record)",
    event: "remote-play-live",
    payload: () => ({ stream: { stream_id: 2, name: "FR | France 2", stream_icon: "x" }, categoryId: "20" }),
  },
  {
    name: "a channel listed in the category browsed and named by another as its own",
    event: "remote-play-live",
    payload: () => ({ stream: { ...structuredClone(PROVIDER[20][1]), category_id: "10" }, categoryId: "20" }),
  },
  {
    name: "a catch-up programme from the phone's guide",
    event: "remote-play-catchup",
    payload: () => ({
      stream: { stream_id: 2, name: "FR | France 2", stream_icon: "x", tv_archive: 1 },
      programStart: NOW - 7200,
      programStop: NOW - 3600,
      programTitle: "",
      categoryId: "20",
    }),
    context: { liveResume: { target: NOW - 7200, stopTs: NOW - 3600 } },
  },
];

test("a channel started from the phone shows its own category, programme and neighbours, as on the desktop", async () => {
  for (const c of PHONE_CASES) {
    // Started on the desktop: the Live page on the channel's category, a click on its card.
    liveViewOn("20");
    const desktop = await shownAfter(() => player.playStream(state.streams[1], "live", c.context ?? null));

    liveViewOn("10");
    const phone = await shownAfter(() => globalThis.__ZEPHYRIX__.emit(c.event, c.payload()));
    assert.deepEqual(phone, desktop, c.name);
    assert.equal(phone.overlay.category, "FR | Sport", c.name);
    if (c.context) assert.equal(phone.overlay.timeshiftStart, NOW - 7200, c.name);
    else assert.deepEqual([phone.overlay.epgNowTitle, phone.overlay.epgNextTitle], ["Direct 2", "Ensuite 2"], c.name);
    assert.deepEqual([phone.overlay.channelIndex, phone.overlay.channelTotal], [2, 3], c.name);
    assert.equal(phone.overlay.hasCatchup, true, c.name);
    if (c.context) assert.doesNotMatch(phone.url, /\/live\//, `${c.name}: the archive plays`);
  }
});

test("without the provider's list the phone's record still plays, its History card named by its category", async (t) => {
  shell.handlers.xtream_get_live_streams = () => Promise.reject("Délai dépassé");
  const warn = mock.method(console, "warn", () => {});
  appCtx.pushHistoryForPlayback = (await import("../../../web/history/history-view.js")).pushHistoryForPlayback;
  t.after(() => (appCtx.pushHistoryForPlayback = null));
  // Another login of the same server: the page holds none of its lists.
  state.credentials = { ...state.credentials, server: "http://127.0.0.1:10" };
  liveViewOn("10");
  await globalThis.__ZEPHYRIX__.emit("remote-play-live", {
    stream: { stream_id: 2, name: "FR | France 2" },
    categoryId: "20",
  });
  await waitFor(() => seen.plays.length === 1, "the play");
  assert.match(seen.plays[0], /\/live\/u\/p\/2\.ts$/);
  assert.ok(warn.mock.calls.some((call) => call.arguments[0] === "[player] xtream_get_live_streams failed"));
  const entries = () => shell.handlers.storage_get({ key: "history.entries" });
  await waitFor(entries, "the history entry");
  assert.equal(JSON.parse(entries())[0].subtitle, "FR | Sport");
});

test("a card of the Live page clicked after a channel started from the phone plays within its own category", async () => {
  state.search.live = "";
  await live.selectCategory("10");
  await shownAfter(() =>
    globalThis.__ZEPHYRIX__.emit("remote-play-live", {
      stream: { stream_id: 2, name: "FR | France 2" },
      categoryId: "20",
    }),
  );
  const card = document.querySelector('#channel-grid .channel-card[data-stream-id="1"]');
  const desktop = await shownAfter(() => card.dispatchEvent(new window.MouseEvent("click", { bubbles: true })));
  assert.equal(desktop.overlay.category, "FR | Généraliste");
  assert.deepEqual([desktop.overlay.channelIndex, desktop.overlay.channelTotal], [1, 2]);
  assert.equal(desktop.overlay.epgNowTitle, "Direct 1");
  await live.renderStreams([]);
});

test("the Live grid drawn again after a channel started from the phone still lists its own category", async () => {
  state.search.live = "";
  await live.selectCategory("10");
  const ids = () => [...document.querySelectorAll("#channel-grid .channel-card")].map((c) => c.dataset.streamId);
  const own = ids();
  await shownAfter(() =>
    globalThis.__ZEPHYRIX__.emit("remote-play-live", {
      stream: { stream_id: 2, name: "FR | France 2" },
      categoryId: "20",
    }),
  );
  try {
    assert.notDeepEqual(
      state.streams.map((s) => String(s.stream_id)),
      own,
      "the phone's channel made its own list the zapped one",
    );
    // What a search typed in the Live page, or a hidden channel shown, does.
    live.refreshLiveGrid();
    await settle();
    assert.deepEqual(ids(), own);
  } finally {
    await live.renderStreams([]);
  }
});

test("a channel the phone starts plays before its category's list answers", async () => {
  let release;
  shell.handlers.xtream_get_live_streams = ({ categoryId }) =>
    new Promise((resolve) => (release = () => resolve(structuredClone(PROVIDER[categoryId]))));
  // Another login: the page holds none of its lists.
  state.credentials = { ...state.credentials, server: "http://127.0.0.1:11" };
  liveViewOn("10");
  seen.plays = [];
  seen.overlays = [];
  await globalThis.__ZEPHYRIX__.emit("remote-play-live", {
    stream: { stream_id: 2, name: "FR | France 2" },
    categoryId: "20",
  });
  await waitFor(() => seen.plays.length === 1, "the play");
  assert.ok(release, "the list is still on its way");
  release();
  await waitFor(() => seen.overlays.at(-1)?.channelTotal === 3, "the neighbours, once the list came");
  const shown = seen.overlays.at(-1);
  assert.deepEqual([shown.category, shown.channelIndex, shown.channelTotal], ["FR | Sport", 2, 3]);
});
