// A channel started from a card that holds a stored copy of its record (Home's two channel rails, the
// Favourites view, the History view) plays as if it had been started from the Live page in its own
// category: the real main page, the real views and player page, the provider behind a fake shell,
// and the Live page left open on another category.
import { test, beforeEach, afterEach, mock } from "node:test";
import assert from "node:assert/strict";
import { resetPage, answers, store, byId, json } from "../home/home-fixture.js";
import { NOW, CATEGORIES, PROVIDER, catalogueAnswers, shownAfter } from "./live-catalogue-fixture.js";

const { state } = await import("../../../web/lib/app-state.js");
const { appCtx } = await import("../../../web/lib/app-context.js");
const player = await import("../../../web/player/player-controller.js");
const { hasCatchupSupport } = await import("../../../web/player/live-controller.js");
const live = await import("../../../web/live/live-view-controller.js");
const favorites = await import("../../../web/favorites/favorites-controller.js");
const favoritesView = await import("../../../web/favorites/favorites-view.js");
const historyView = await import("../../../web/history/history-view.js");
const home = await import("../../../web/home/home-view.js");
const resume = await import("../../../web/watched/resume-controller.js");

// Stored when the channel was played or marked: the history's full copy, and a favourite saved
// before the provider gave the channel its archive and guide id.
const STORED_FULL = structuredClone(PROVIDER[20][1]);
const STORED_OLD = { stream_id: 2, name: "FR | France 2", stream_icon: "x", category_id: "20" };
// Left 25 minutes into a programme that has ended: History resumes it in catch-up.
const PROGRAMME = { start: NOW - 7200, stop: NOW - 3600, title: "Journal" };
const LEFT = { program: PROGRAMME, positionInProgram: 1500, watchedTs: NOW - 5700 };

beforeEach(async () => {
  mock.timers.enable({ apis: ["Date"], now: NOW * 1000 });
  resetPage({
    "history.entries": json([
      { kind: "live", id: 2, title: "FR | France 2", lastPlayed: NOW * 1000, replay: { stream: STORED_FULL } },
    ]),
    "favorites.entries": json([{ kind: "live", id: 2, title: "FR | France 2", coverUrl: "", data: STORED_OLD }]),
  });
  state.credentials = { server: "http://127.0.0.1:9", username: "u", password: "p" };
  state.categories = CATEGORIES;
  state.activeTimeshift = null;
  state.lastLiveEpg = null;
  state.xmltvEpgByChannel = new Map();
  state.hiddenStreams = new Map();
  state.search.live = "";
  Object.assign(appCtx, {
    playStream: player.playStream,
    playLiveChannel: player.playLiveChannel,
    hasCatchupSupport,
  });
  await favorites.hydrateFavorites();
  Object.assign(answers, {
    ...catalogueAnswers(),
    xtream_get_vod_streams: [],
    xtream_get_series: [],
  });
});

afterEach(async () => {
  // A catch-up start watches for the programme's end; the test's page ends here.
  resume.stopCatchupChainWatcher();
  await live.renderStreams([]);
  mock.timers.reset();
});

const click = (card) => card.dispatchEvent(new window.MouseEvent("click", { bubbles: true }));

// Started on the desktop's Live page: the channel's category open, a click on its card.
async function fromLivePage(context = null) {
  await live.selectCategory("20");
  const card = byId("channel-grid").querySelector('.channel-card[data-stream-id="2"]');
  return shownAfter(() => (context ? player.playStream(state.streams[1], "live", context) : click(card)));
}

const CARDS = [
  {
    name: "Home › favourite channels",
    card: async () => {
      await home.renderHomeView();
      return byId("home-live-fav-rail").querySelector(".channel-card");
    },
  },
  {
    name: "Home › recently watched channels",
    card: async () => {
      await home.renderHomeView();
      return byId("home-live-rail").querySelector(".history-card");
    },
  },
  {
    name: "the Favourites view",
    card: async () => {
      await favoritesView.renderFavoritesView();
      return byId("favorites-grid").querySelector(".library-card");
    },
  },
  {
    name: "the History view",
    card: async () => {
      await historyView.renderHistoryView();
      return byId("history-grid").querySelector(".history-card");
    },
  },
];

test("a channel started from Home, Favourites or History shows its own category, programme and neighbours", async () => {
  for (const c of CARDS) {
    const desktop = await fromLivePage();
    await live.selectCategory("10");
    const card = await c.card();
    assert.ok(card, `${c.name}: the card`);
    const shown = await shownAfter(() => click(card));
    assert.deepEqual(shown, desktop, c.name);
    assert.equal(shown.overlay.category, "FR | Sport", c.name);
    assert.deepEqual([shown.overlay.epgNowTitle, shown.overlay.epgNextTitle], ["Direct 2", "Ensuite 2"], c.name);
    assert.deepEqual([shown.overlay.channelIndex, shown.overlay.channelTotal], [2, 3], c.name);
    assert.equal(shown.overlay.hasCatchup, true, c.name);

    // The next channel is the category's next one, not the Live page's.
    const next = await shownAfter(() => player.zapLive(1));
    assert.equal(next.overlay.epgNowTitle, "Direct 33", `${c.name}: zapping`);
  }
});

test("a channel the History left in a programme resumes it in catch-up within its own category", async () => {
  const entries = [
    {
      kind: "live",
      id: 2,
      title: "FR | France 2",
      lastPlayed: NOW * 1000,
      replay: { stream: STORED_FULL, liveResume: LEFT },
    },
  ];
  const desktop = await fromLivePage(historyView.liveResumeContext(entries[0], NOW));
  assert.equal(desktop.overlay.timeshiftStart, PROGRAMME.start + 1500);

  await live.selectCategory("10");
  store.set("history.entries", json(entries));
  await historyView.renderHistoryView();
  const shown = await shownAfter(() => click(byId("history-grid").querySelector(".history-card")));
  assert.deepEqual(shown, desktop);
  assert.doesNotMatch(shown.url, /\/live\//, "the archive plays");
});
