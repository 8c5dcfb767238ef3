// Every start a paired phone asks for, against every state the desktop may be in: what the engine is
// given (each kind from its own address, in the Guide's slot only for a channel) and what the phone
// is told. The real bridge, the real player pages and the real Guide's slot; the engine and the
// provider behind a fake shell.
import { test, beforeEach, afterEach, after, mock } from "node:test";
import assert from "node:assert/strict";
import { installDom, installShell, installFetch, storeHandlers, settle, waitFor } from "../helpers.js";
import { NOW, CATEGORIES, PROVIDER, catalogueAnswers } from "../player/live-catalogue-fixture.js";

installDom(`<!DOCTYPE html><body>
  <div id="guide-slot"></div>
  <div id="resume-modal" hidden><div id="resume-modal-backdrop"></div>
    <div id="resume-modal-subtitle"></div><div id="resume-progress-bar"></div><div id="resume-modal-time"></div>
    <button id="btn-resume-play"></button><button id="btn-resume-restart"></button><button id="btn-resume-cancel"></button>
  </div></body>`);
globalThis.requestAnimationFrame = (fn) => setTimeout(fn, 0);
globalThis.cancelAnimationFrame = (id) => clearTimeout(id);
const { store, handlers } = storeHandlers({ "ui.lang": "fr" });
const shell = installShell({ ...handlers, storage_delete: ({ key }) => store.delete(key) && null });
globalThis.__ZEPHYRIX__.window = {
  getCurrent: () => ({
    innerPosition: async () => ({ x: 0, y: 0 }),
    onMoved: async () => () => {},
    onResized: async () => () => {},
  }),
};
installFetch();
await (await import("../../../web/lib/i18n.js")).loadI18n();
const { state } = await import("../../../web/lib/app-state.js");
const { appCtx } = await import("../../../web/lib/app-context.js");
const player = await import("../../../web/player/player-controller.js");
const mini = await import("../../../web/player/miniplayer-controller.js");
const resume = await import("../../../web/watched/resume-controller.js");
const { initRemoteBridge } = await import("../../../web/remote/remote-bridge.js");
initRemoteBridge();

const CREDS = { server: "http://127.0.0.1:9", username: "u", password: "p" };
const FILM = { stream_id: 100001, name: "Heat", container_extension: "mkv" };
const EPISODE = { id: "5001", episode_num: "2", title: "Deux" };
const TF1 = PROVIDER[10][0];

// The engine as the pages see it: where the picture is, and what it plays.
let engine;
let generation = 0;
let requestId = 0;

function engineAnswers() {
  return {
    play_stream: ({ url, fullscreen }) => {
      engine.url = url;
      engine.plays.push(url);
      engine.active = true;
      if (!engine.pinned) engine.where = fullscreen ? "full screen" : engine.where;
      generation += 1;
      return { generation };
    },
    player_get_state: () => ({ active: engine.active, position: 0, duration: 0 }),
    player_pin_to_rect: () => {
      engine.pinned = true;
      engine.where = "slot";
      return null;
    },
    player_update_pin_rect: () => null,
    player_unpin: () => {
      engine.pinned = false;
      return null;
    },
    close_player: () => {
      Object.assign(engine, { pinned: false, active: false, where: null, url: null });
      return null;
    },
    player_pinned_hide: () => null,
    player_pinned_show: () => null,
    player_activate: () => null,
    app_focus_main_window: () => null,
    player_update_adjacency: () => null,
    xtream_get_series_info: () => ({ episodes: { 1: [EPISODE] } }),
    remote_answer: (answer) => {
      engine.answers.push(answer);
      return null;
    },
  };
}

beforeEach(async () => {
  mock.timers.enable({ apis: ["Date"], now: NOW * 1000 });
  window.alert = (text) => assert.fail(`a dialog held the page: ${text}`);
  window.confirm = (text) => assert.fail(`a dialog held the page: ${text}`);
  document.hasFocus = () => true;
  engine = { active: false, pinned: false, where: null, url: null, plays: [], answers: [] };
  Object.assign(shell.handlers, catalogueAnswers(), engineAnswers());
  state.credentials = CREDS;
  state.categories = CATEGORIES;
  state.streams = [];
  state.currentLiveIndex = -1;
  state.activeTimeshift = null;
  state.nowPlaying = null;
  state.resumeCache = new Map();
  state.xmltvEpgByChannel = new Map();
  appCtx.playStream = player.playStream;
  appCtx.playLiveChannel = player.playLiveChannel;
  store.delete("resume.movie.900");
  // Nothing plays and no question waits from the case before.
  await mini.disableMiniPlayer();
  player.beginStart();
  await settle();
});

afterEach(() => {
  mock.timers.reset();
  mock.restoreAll();
});

// The watchers of what played last would keep the process alive.
after(async () => {
  await resume.stopNextEpisodeWatcher();
  resume.stopCatchupChainWatcher();
  clearInterval(state.resumeTrackTimer);
  await mini.disableMiniPlayer();
});

// The phone's four starts, as its pages send them.
const STARTS = {
  channel: {
    event: "remote-play-live",
    payload: () => ({ stream: { stream_id: 2, name: "FR | France 2" }, categoryId: "20" }),
    address: "http://127.0.0.1:9/live/u/p/2.ts",
  },
  film: {
    event: "remote-play-movie",
    payload: () => ({ stream: structuredClone(FILM), mode: null }),
    address: "http://127.0.0.1:9/movie/u/p/100001.mkv",
  },
  episode: {
    event: "remote-play-episode",
    payload: () => ({
      stream: structuredClone(EPISODE),
      seriesName: "Dark",
      seasonNumber: 1,
      seriesId: 77,
      mode: null,
    }),
    address: "http://127.0.0.1:9/series/u/p/5001.mkv",
  },
  "catch-up": {
    event: "remote-play-catchup",
    payload: () => ({
      stream: { stream_id: 2, name: "FR | France 2", tv_archive: 1 },
      programStart: NOW - 7200,
      programStop: NOW - 3600,
      programTitle: "JT",
      categoryId: "20",
    }),
    address: /^http:\/\/127\.0\.0\.1:9\/streaming\/timeshift\.php\?username=u&password=p&stream=2&start=/,
  },
};

async function playingFullScreen() {
  await player.playStream(structuredClone(TF1), "live");
}

// The desktop's states. `provider`: a login is connected (the welcome form after a restart without
// a keyring and the offline page after a failed start-up login have none).
const DESKTOP = {
  Home: { provider: true, set: async () => {} },
  Live: {
    provider: true,
    set: async () => {
      state.streams = structuredClone(PROVIDER[10]);
    },
  },
  Films: { provider: true, set: async () => {} },
  "the Guide with TF1 in its slot": {
    provider: true,
    set: async () => {
      const slot = document.getElementById("guide-slot");
      slot.getBoundingClientRect = () => ({ left: 10, top: 20, width: 480, height: 270 });
      await mini.enableMiniPlayer(slot);
      await player.playStream(structuredClone(TF1), "live");
      assert.equal(engine.where, "slot");
    },
  },
  "the player full screen": { provider: true, set: playingFullScreen },
  "the player in a window": { provider: true, set: playingFullScreen },
  "the mini-player": { provider: true, set: playingFullScreen },
  "a resume question open": {
    provider: true,
    set: async () => {
      await playingFullScreen();
      store.set("resume.movie.900", JSON.stringify({ position: 120, duration: 6000 }));
      player.playStream({ stream_id: 900, name: "Ran" }, "movie", null);
      await waitFor(() => !document.getElementById("resume-modal").hidden, "the question");
    },
  },
  "the welcome form": {
    provider: false,
    set: async () => {
      state.credentials = null;
    },
  },
  "the offline page": {
    provider: false,
    set: async () => {
      state.credentials = null;
    },
  },
};

async function phoneAsks(start) {
  requestId += 1;
  const id = requestId;
  await globalThis.__ZEPHYRIX__.emit(start.event, { ...start.payload(), requestId: id });
  await waitFor(() => engine.answers.some((a) => a.requestId === id), "the phone's answer");
  await settle();
  const { ok, reason } = engine.answers.find((a) => a.requestId === id);
  return { ok, reason };
}

test("each start from the phone plays its own address from every view, and the phone is told", async () => {
  mock.method(console, "warn", () => {});
  for (const [view, desktop] of Object.entries(DESKTOP)) {
    for (const [kind, start] of Object.entries(STARTS)) {
      const label = `${kind} from the phone, desktop on ${view}`;
      await mini.disableMiniPlayer();
      engine = { ...engine, active: false, pinned: false, where: null, url: null, plays: [], answers: [] };
      state.credentials = CREDS;
      state.streams = [];
      state.currentLiveIndex = -1;
      await desktop.set();
      engine.plays = [];

      const told = await phoneAsks(start);
      if (!desktop.provider) {
        assert.deepEqual(engine.plays, [], `${label}: nothing plays`);
        assert.deepEqual(told, { ok: false, reason: "no-provider" }, label);
        continue;
      }
      assert.deepEqual(told, { ok: true, reason: null }, label);
      assert.equal(engine.plays.length, 1, `${label}: one address`);
      if (start.address instanceof RegExp) assert.match(engine.url, start.address, label);
      else assert.equal(engine.url, start.address, label);
      // The Guide's slot plays its own kind, a channel; anything else leaves it for the full player.
      const inSlot = view.startsWith("the Guide") && kind === "channel";
      assert.equal(engine.where, inSlot ? "slot" : "full screen", label);
      assert.equal(mini.isMiniPlayerActive(), inSlot, `${label}: the slot`);
      assert.equal(document.getElementById("resume-modal").hidden, true, `${label}: no question left open`);
    }
  }
});

test("a start the desktop cannot make is told to the phone with its reason, and the page answers the next request", async () => {
  mock.method(console, "warn", () => {});
  try {
    shell.handlers.play_stream = () =>
      Promise.reject("Adresse de lecture refusée : seuls les flux http(s) et les enregistrements sont lus");
    const told = await phoneAsks(STARTS.channel);
    assert.deepEqual(told, { ok: false, reason: "failed" });
    const notice = document.querySelector(".app-toast--danger .app-toast-title");
    assert.match(notice?.textContent ?? "", /^Lecture impossible : Adresse de lecture refusée/);

    // The page is not held: the next request is carried out and answered.
    Object.assign(shell.handlers, engineAnswers());
    assert.deepEqual(await phoneAsks(STARTS.film), { ok: true, reason: null });
    assert.equal(engine.url, STARTS.film.address);

    // A phone start that a newer one replaces before it plays is told so.
    let release;
    shell.handlers.play_stream = ({ url }) =>
      new Promise((resolve) => (release = () => resolve(engineAnswers().play_stream({ url, fullscreen: true }))));
    requestId += 1;
    const first = requestId;
    await globalThis.__ZEPHYRIX__.emit("remote-play-movie", { ...STARTS.film.payload(), requestId: first });
    await waitFor(() => release, "the first start at the engine");
    const held = release;
    release = null;
    shell.handlers.play_stream = engineAnswers().play_stream;
    assert.deepEqual(await phoneAsks(STARTS.episode), { ok: true, reason: null });
    held();
    await waitFor(() => engine.answers.some((a) => a.requestId === first), "the first start's answer");
    assert.deepEqual(
      engine.answers.filter((a) => a.requestId === first).map(({ ok, reason }) => ({ ok, reason })),
      [{ ok: false, reason: "superseded" }],
    );
  } finally {
    mock.restoreAll();
    for (const n of document.querySelectorAll(".app-toast")) n.remove();
  }
});
