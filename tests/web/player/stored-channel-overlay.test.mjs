// A channel started from a card that holds a stored copy of its record (Home's two channel rails, the
// Favourites view, the History view) plays as if it had been started from the Live page in its own
// category: the real main page, the real views and player page, the provider behind a fake shell,
// and the Live page left open on another category.
import { test, beforeEach, afterEach, mock } from "node:test";
import assert from "node:assert/strict";
import { resetPage, answers, store, byId, json } from "../home/home-fixture.js";
import { NOW, CATEGORIES, PROVIDER, catalogueAnswers, seen, shownAfter } from "./live-catalogue-fixture.js";
import { settle, waitFor, readWebFile } from "../helpers.js";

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
  appCtx.pushHistoryForPlayback = null;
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

// Each provider login has lists of its own: a fresh one is a source whose lists the page holds none of.
let logins = 0;
function freshLogin() {
  logins += 1;
  state.credentials = { server: `http://127.0.0.1:9/${logins}`, username: "u", password: "p" };
}

// The provider's category lists, answered only when the test releases them.
function holdLists() {
  const held = [];
  answers.xtream_get_live_streams = ({ categoryId }) =>
    new Promise((resolve) => held.push({ categoryId, release: () => resolve(structuredClone(PROVIDER[categoryId])) }));
  return held;
}

const until = (condition, what) => waitFor(condition, what);

test("a channel from a stored record plays before its category's list answers, which then describes it", async () => {
  const provider = answers.xtream_get_live_streams;
  const stored = store.get("history.entries");
  const latestPlay = () => JSON.parse(store.get("history.entries"))[0];
  appCtx.pushHistoryForPlayback = historyView.pushHistoryForPlayback;
  for (const c of CARDS) {
    answers.xtream_get_live_streams = provider;
    await live.selectCategory("10");
    freshLogin();
    store.set("history.entries", stored);
    const card = await c.card();
    const held = holdLists();
    seen.plays = [];
    seen.overlays = [];
    click(card);
    await until(() => seen.plays.length === 1, `${c.name}: the play`);
    assert.match(seen.plays[0], /\/live\/u\/p\/2\.ts$/, c.name);
    // The play's history entry is written at the start: its card's category line is the channel's own.
    await until(() => "subtitle" in latestPlay(), `${c.name}: the entry`);
    assert.equal(latestPlay().subtitle, "FR | Sport", `${c.name}: the History card's category line`);
    assert.deepEqual(
      held.map((h) => h.categoryId),
      ["20"],
      `${c.name}: the list is still on its way`,
    );
    // Meanwhile the channel is shown in its own category, not within the Live page's list.
    await until(() => seen.overlays.length > 0, `${c.name}: the overlay`);
    assert.equal(seen.overlays.at(-1).category, "FR | Sport", c.name);

    held[0].release();
    await until(() => seen.overlays.at(-1)?.channelTotal === 3, `${c.name}: the neighbours, once the list came`);
    assert.equal(seen.overlays.at(-1).category, "FR | Sport", c.name);
    await settle();
    const shown = seen.overlays.at(-1);
    assert.deepEqual([shown.channelIndex, shown.channelTotal], [2, 3], c.name);
    assert.deepEqual([shown.epgNowTitle, shown.epgNextTitle], ["Direct 2", "Ensuite 2"], c.name);
    assert.equal(shown.hasCatchup, true, `${c.name}: the catalogue's record`);
    const next = await shownAfter(() => player.zapLive(1));
    assert.equal(next.overlay.epgNowTitle, "Direct 33", `${c.name}: zapping`);

    // The list is now held: the same channel started again asks nothing.
    const asked = held.length;
    answers.xtream_get_live_streams = provider;
    await live.selectCategory("10");
    const reasked = holdLists();
    const again = await shownAfter(() => click(card));
    assert.equal(again.overlay.category, "FR | Sport", `${c.name}: again`);
    assert.deepEqual([held.length, reasked.length], [asked, 0], `${c.name}: the held list is used`);
  }
});

// Two starts from stored records in a row, both lists held back: the user chose Sport+ (category
// "FR | Sport"), then TF1 (category "FR | Généraliste"). TF1 plays last and its list is the one
// zapped through, whichever list answers last.
test("the channel chosen last plays and is zapped within its own list, whichever list answers last", async () => {
  const sportPlus = structuredClone(PROVIDER[20][2]);
  const tf1 = structuredClone(PROVIDER[10][0]);
  for (const order of [
    ["20", "10"],
    ["10", "20"],
  ]) {
    freshLogin();
    const held = holdLists();
    seen.plays = [];
    seen.overlays = [];
    const first = player.playLiveChannel(sportPlus);
    await until(() => seen.plays.length === 1, `${order}: Sport+ plays`);
    const second = player.playLiveChannel(tf1);
    await until(() => seen.plays.length === 2 && held.length === 2, `${order}: both started`);
    for (const categoryId of order) held.find((h) => h.categoryId === categoryId).release();
    await Promise.all([first, second]);
    await until(() => seen.overlays.some((o) => o.epgNowTitle === "Direct 1"), `${order}: TF1's programme`);
    await settle();
    assert.deepEqual(
      seen.plays.map((url) => url.split("/").at(-1)),
      ["33.ts", "1.ts"],
      `${order}: the plays`,
    );
    assert.deepEqual(
      state.streams.map((s) => s.stream_id),
      [1, 2],
      `${order}: TF1's list is zapped through`,
    );
    const shown = seen.overlays.at(-1);
    assert.equal(shown.title, "FR | TF1", order.join());
    assert.equal(shown.category, "FR | Généraliste", order.join());
    assert.deepEqual([shown.channelIndex, shown.channelTotal], [1, 2], order.join());
  }
});

// A start held where the channel being left is saved (the player's state answers late) loses to a
// start made meanwhile: what plays is the later choice, in both orders of the answers.
test("a start whose first answer comes after a newer start plays nothing", async () => {
  await live.selectCategory("20");
  await shownAfter(() => player.playStream(state.streams[0], "live"));
  for (const order of [
    [1, 0],
    [0, 1],
  ]) {
    const asked = [];
    answers.player_get_state = () => new Promise((resolve) => asked.push(() => resolve({ active: false })));
    seen.plays = [];
    const first = player.playStream(state.streams[2], "live");
    await until(() => asked.length === 1, `${order}: the first start saves where the channel was left`);
    const second = player.playStream(state.streams[1], "live");
    await until(() => asked.length === 2, `${order}: both asked`);
    for (const i of order) asked[i]();
    await Promise.all([first, second]);
    await settle();
    assert.deepEqual(
      seen.plays.map((url) => url.split("/").at(-1)),
      ["2.ts"],
      `${order}: only the later start plays`,
    );
  }
});

// Watched live while the local guide does not know the channel (its programme comes from the provider's
// short guide only), closed, then resumed from History: it resumes in catch-up with the programme's title
// and the one that follows, as its live start showed them.
test("a channel left while only the provider's short guide knew its programme resumes with it and the next", async () => {
  await live.selectCategory("20");
  const started = await shownAfter(() => player.playStream(state.streams[1], "live"));
  assert.deepEqual([started.overlay.epgNowTitle, started.overlay.epgNextTitle], ["Direct 2", "Ensuite 2"]);

  // Closed 15 s later: where the channel was left goes into its history entry.
  mock.timers.setTime((NOW + 15) * 1000);
  answers.player_get_state = () => ({ active: true });
  await player.flushLiveResume();
  const [entry] = JSON.parse(store.get("history.entries"));
  assert.deepEqual(entry.replay.liveResume.program, { start: NOW - 600, stop: NOW + 600, title: "Direct 2" });

  // Resumed from History (the guide cache of the pages still empty): in catch-up, with both programmes.
  answers.player_get_state = () => ({ active: false });
  await live.selectCategory("10");
  await historyView.renderHistoryView();
  const shown = await shownAfter(() => click(byId("history-grid").querySelector(".history-card")));
  assert.equal(shown.overlay.timeshiftStart, NOW + 15);
  await waitFor(() => seen.overlays.at(-1)?.epgNextTitle, "the next programme");
  const last = seen.overlays.at(-1);
  assert.deepEqual(
    [last.epgNowTitle, last.epgNowStart, last.epgNowStop, last.epgNextTitle, last.epgNextStart],
    ["Direct 2", NOW - 600, NOW + 600, "Ensuite 2", NOW + 600],
  );
});

// A channel resumed in catch-up from History while its category's list is slow: the user steps to
// the programme before, seeks, or returns to live before the list comes. Each is a start of its own
// on the same channel, which the list, when it comes, still describes: its category, its place, its
// neighbours zapped through.
test("a catch-up step, a seek or a return to live before the list comes keeps the channel's list", async () => {
  const entry = {
    kind: "live",
    id: 2,
    title: "FR | France 2",
    lastPlayed: NOW * 1000,
    replay: { stream: STORED_FULL, liveResume: LEFT },
  };
  const STEPS = [
    { name: "the programme before", step: () => player.jumpProgramPrev(), catchup: true },
    { name: "a seek", step: () => player.seekToCatchup({ target: NOW - 3000, stop: NOW - 2000 }), catchup: true },
    { name: "back to live", step: () => player.returnToLive(), catchup: false },
    // Not a step: the same channel chosen anew on the Live page, within another category's list.
    {
      name: "the Live page",
      step: () => {
        state.streams = structuredClone(PROVIDER[10]);
        state.currentCategoryName = "FR | Généraliste";
        return player.playStream(state.streams[1], "live");
      },
      catchup: false,
      list: { category: "FR | Généraliste", place: [2, 2], ids: [1, 2] },
    },
  ];
  const provider = answers.xtream_get_live_streams;
  for (const c of STEPS) {
    answers.xtream_get_live_streams = provider;
    await live.selectCategory("10");
    freshLogin();
    store.set("history.entries", json([entry]));
    await historyView.renderHistoryView();
    const held = holdLists();
    seen.plays = [];
    click(byId("history-grid").querySelector(".history-card"));
    await until(() => seen.plays.length === 1 && held.length === 1, `${c.name}: the catch-up resume plays`);
    await until(() => seen.overlays.length > 0, `${c.name}: the overlay`);

    await c.step();
    await until(() => seen.plays.length === 2, `${c.name}: the step plays`);
    assert.equal(/\/live\//.test(seen.plays[1]), !c.catchup, `${c.name}: what the step plays`);
    const want = c.list ?? { category: "FR | Sport", place: [2, 3], ids: [31, 2, 33] };
    held[0].release();
    await until(() => seen.overlays.at(-1)?.category === want.category, `${c.name}: the channel's category`);
    await settle();
    const shown = seen.overlays.at(-1);
    assert.equal(shown.category, want.category, c.name);
    assert.deepEqual([shown.channelIndex, shown.channelTotal], want.place, c.name);
    assert.equal(typeof shown.timeshiftStart === "number", c.catchup, `${c.name}: catch-up or live`);
    assert.deepEqual(
      state.streams.map((s) => s.stream_id),
      want.ids,
      `${c.name}: the list zapped through`,
    );
    resume.stopCatchupChainWatcher();
  }
});

// Two logins on one server that differ only in their user name are two sources: each may list a
// category otherwise, so the list one of them was given is never taken for the other's.
test("two logins on one server that differ only in user name hold lists of their own", async () => {
  const channel = structuredClone(STORED_FULL);
  const asked = [];
  const provider = answers.xtream_get_live_streams;
  answers.xtream_get_live_streams = ({ creds, categoryId }) => {
    asked.push(creds.username);
    return provider({ categoryId });
  };
  const server = "http://127.0.0.1:9/shared";
  for (const username of ["anne", "bruno", "anne"]) {
    state.credentials = { server, username, password: "p" };
    await shownAfter(() => player.playLiveChannel(channel));
  }
  assert.deepEqual(asked, ["anne", "bruno"], "each login asks once for its own list");
});

// The same start, its list and the channel's guide both held back: the user seeks in the bar, steps
// to the programme before or returns to live before either comes. Each ends with the programme, its
// times and a usable bar: at once when the bar's own programme covers the moment sought, otherwise
// once the guide tells it; and the list that comes afterwards keeps them.
test("a seek, a step or a return to live before the list and the guide ends with its programme", async () => {
  const entry = {
    kind: "live",
    id: 2,
    title: "FR | France 2",
    lastPlayed: NOW * 1000,
    replay: { stream: STORED_FULL, liveResume: LEFT },
  };
  const EARLIER = { channelId: "2.fr", start: NOW - 10800, stop: NOW - 7200, title: "Matin", desc: "" };
  const GUIDE = [EARLIER, { channelId: "2.fr", ...PROGRAMME, desc: "" }];
  const programmeOf = (o) => [o.epgNowTitle, o.epgNowStart, o.epgNowStop];
  const CASES = [
    {
      name: "a seek within the programme shown",
      step: () => player.seekToCatchup({ target: NOW - 6000, stop: PROGRAMME.stop }),
      atOnce: ["Journal", PROGRAMME.start, PROGRAMME.stop],
      want: ["Journal", PROGRAMME.start, PROGRAMME.stop],
    },
    {
      name: "a seek into the programme before",
      step: () => player.seekToCatchup({ target: NOW - 9000, stop: null }),
      atOnce: [null, null, null],
      guide: true,
      want: ["Matin", EARLIER.start, EARLIER.stop],
    },
    {
      name: "the programme before",
      step: () => player.jumpProgramPrev(),
      guide: true,
      want: ["Matin", EARLIER.start, EARLIER.stop],
    },
    { name: "back to live", step: () => player.returnToLive(), want: ["Direct 2", NOW - 600, NOW + 600], live: true },
  ];
  const provider = answers.xtream_get_live_streams;
  appCtx.prefetchXmltvForChannels = live.prefetchXmltvForChannels;
  try {
    for (const c of CASES) {
      answers.xtream_get_live_streams = provider;
      await live.selectCategory("10");
      freshLogin();
      state.xmltvEpgByChannel = new Map();
      store.set("history.entries", json([entry]));
      await historyView.renderHistoryView();
      const held = holdLists();
      const guides = [];
      answers.xtream_epg_for_channels = () => new Promise((resolve) => guides.push(() => resolve({ "2.fr": GUIDE })));
      seen.plays = [];
      click(byId("history-grid").querySelector(".history-card"));
      await until(() => seen.plays.length === 1 && held.length === 1, `${c.name}: the catch-up resume plays`);
      await until(() => seen.overlays.length > 0, `${c.name}: the overlay`);

      const stepped = c.step();
      if (c.atOnce) {
        await stepped;
        await until(() => seen.plays.length === 2, `${c.name}: the seek plays before the guide`);
        await settle();
        assert.deepEqual(programmeOf(seen.overlays.at(-1)), c.atOnce, `${c.name}: before the guide`);
      }
      if (c.guide) {
        await until(() => guides.length > 0, `${c.name}: the channel's guide is asked`);
        guides.forEach((release) => release());
      }
      await stepped;
      await until(() => seen.plays.length === 2, `${c.name}: the step plays`);
      await until(() => seen.overlays.at(-1)?.epgNowTitle === c.want[0], `${c.name}: the programme`);
      held[0].release();
      await until(() => seen.overlays.at(-1)?.channelTotal === 3, `${c.name}: the list came`);
      await settle();
      const shown = seen.overlays.at(-1);
      assert.deepEqual(programmeOf(shown), c.want, c.name);
      assert.equal(typeof shown.timeshiftStart === "number", !c.live, `${c.name}: catch-up or live`);
      assert.equal(shown.hasCatchup, true, `${c.name}: the bar is usable`);
      resume.stopCatchupChainWatcher();
    }
  } finally {
    appCtx.prefetchXmltvForChannels = null;
    delete answers.xtream_epg_for_channels;
  }
});

// A channel from History plays, its list and its short guide still on their way; the user starts a
// film left half-way and cancels its question. The film replaced nothing: the list and the short
// guide that come afterwards describe the channel, which is zapped through its own list.
test("a film whose question is cancelled leaves the channel playing its list and short guide", async () => {
  await live.selectCategory("10");
  freshLogin();
  await historyView.renderHistoryView();
  const held = holdLists();
  const guides = [];
  const shortGuide = answers.xtream_get_short_epg;
  answers.xtream_get_short_epg = (args) => new Promise((resolve) => guides.push(() => resolve(shortGuide(args))));
  store.set("resume.movie.55", json({ position: 600, duration: 6000 }));
  // The page's dialogs, the resume question among them.
  document.body.insertAdjacentHTML("beforeend", await readWebFile("modals.html"));
  seen.plays = [];
  click(byId("history-grid").querySelector(".history-card"));
  await until(() => seen.plays.length === 1 && held.length === 1 && guides.length === 1, "the channel plays");

  const film = player.playStream({ stream_id: 55, name: "Heat" }, "movie");
  const question = byId("resume-modal");
  await until(() => !question.hidden, "the film's question");
  byId("btn-resume-cancel").click();
  assert.equal(await film, false, "the film does not start");

  guides[0]();
  held[0].release();
  await until(() => seen.overlays.at(-1)?.epgNowTitle === "Direct 2", "the channel's programme");
  await until(() => seen.overlays.at(-1)?.channelTotal === 3, "the channel's list");
  await settle();
  assert.deepEqual([seen.overlays.at(-1).channelIndex, seen.overlays.at(-1).category], [2, "FR | Sport"]);
  assert.deepEqual(seen.plays.length, 1, "only the channel played");
  answers.xtream_get_short_epg = shortGuide;
  const next = await shownAfter(() => player.zapLive(1));
  assert.equal(next.overlay.epgNowTitle, "Direct 33", "zapping");
});

// The Live page opens the channel's own category while a channel of it starts from History, in
// either order, the provider slow to answer: one request, whose answer both the grid and the
// player take.
test("the Live page and a channel started from History share one request for the category's list", async () => {
  const ORDERS = [
    { name: "the Live page first", first: "live" },
    { name: "History first", first: "history" },
  ];
  const provider = answers.xtream_get_live_streams;
  for (const o of ORDERS) {
    answers.xtream_get_live_streams = provider;
    await live.selectCategory("10");
    freshLogin();
    await historyView.renderHistoryView();
    const held = holdLists();
    seen.plays = [];
    seen.overlays = [];
    const opens = {
      live: () => live.selectCategory("20"),
      history: () => click(byId("history-grid").querySelector(".history-card")),
    };
    const first = opens[o.first]();
    await settle();
    const second = opens[o.first === "live" ? "history" : "live"]();
    await until(() => seen.plays.length === 1, `${o.name}: the channel plays`);
    await settle();
    assert.deepEqual(
      held.map((h) => h.categoryId),
      ["20"],
      `${o.name}: one request`,
    );
    held[0].release();
    await Promise.all([first, second]);
    await until(() => seen.overlays.at(-1)?.channelTotal === 3, `${o.name}: the player took the list`);
    assert.equal(byId("channel-grid").querySelectorAll(".channel-card").length, 3, `${o.name}: the grid`);
    assert.equal(held.length, 1, o.name);
  }
});

// A channel from History plays, its list slow; the Live page's own category (opened before, on
// another category) answers meanwhile. The player keeps the channel's category: a step back, or
// zapping once the list came, are the channel's own.
test("a category the Live page opens while a channel from History plays leaves the channel its own", async () => {
  const ENTRIES = [
    { name: "left live", liveResume: undefined, step: () => player.jumpProgramPrev() },
    { name: "left in catch-up", liveResume: LEFT, step: () => player.jumpProgramPrev() },
  ];
  const provider = answers.xtream_get_live_streams;
  for (const e of ENTRIES) {
    const entry = {
      kind: "live",
      id: 2,
      title: "FR | France 2",
      lastPlayed: NOW * 1000,
      replay: { stream: STORED_FULL },
    };
    if (e.liveResume) entry.replay.liveResume = e.liveResume;
    answers.xtream_get_live_streams = provider;
    await live.selectCategory("10");
    freshLogin();
    store.set("history.entries", json([entry]));
    await historyView.renderHistoryView();
    const held = holdLists();
    seen.plays = [];
    seen.overlays = [];
    const grid = live.selectCategory("10");
    await until(() => held.length === 1, `${e.name}: the Live page asks its category`);
    click(byId("history-grid").querySelector(".history-card"));
    await until(() => seen.plays.length === 1 && held.length === 2, `${e.name}: the channel plays`);
    held.find((h) => h.categoryId === "10").release();
    await grid;
    await settle();
    assert.equal(state.currentCategoryName, "FR | Sport", `${e.name}: the channel's category`);

    await e.step();
    await until(() => seen.plays.length === 2, `${e.name}: the step plays`);
    await settle();
    assert.equal(seen.overlays.at(-1).category, "FR | Sport", `${e.name}: the step`);
    held.find((h) => h.categoryId === "20").release();
    await until(() => seen.overlays.at(-1)?.channelTotal === 3, `${e.name}: the channel's list`);
    assert.deepEqual(
      state.streams.map((s) => s.stream_id),
      [31, 2, 33],
      `${e.name}: the list zapped through`,
    );
    resume.stopCatchupChainWatcher();
  }
});

// A favourite saved before the provider gave the channel its guide id, the provider's short guide
// without the programme on air: the catalogue's record, come with the list, names the guide id,
// and the channel's programme is shown from the guide.
test("a channel whose stored record lacks its guide id shows the guide's programme once its list names it", async () => {
  await live.selectCategory("10");
  freshLogin();
  appCtx.prefetchXmltvForChannels = live.prefetchXmltvForChannels;
  answers.xtream_get_short_epg = () => ({ epg_listings: [] });
  answers.xtream_epg_for_channels = ({ channelIds }) =>
    Object.fromEntries(
      channelIds.map((id) => [
        id,
        [{ channelId: id, start: NOW - 900, stop: NOW + 900, title: `Guide ${id}`, desc: "" }],
      ]),
    );
  try {
    const held = holdLists();
    seen.plays = [];
    seen.overlays = [];
    player.playLiveChannel(structuredClone(STORED_OLD));
    await until(() => seen.plays.length === 1 && held.length === 1, "the channel plays");
    await settle();
    assert.equal(seen.overlays.at(-1).epgNowTitle, null, "no programme known yet");
    held[0].release();
    await until(() => seen.overlays.at(-1)?.epgNowTitle === "Guide 2.fr", "the guide's programme");
    assert.deepEqual([seen.overlays.at(-1).epgNowStart, seen.overlays.at(-1).epgNowStop], [NOW - 900, NOW + 900]);
  } finally {
    appCtx.prefetchXmltvForChannels = null;
  }
});
