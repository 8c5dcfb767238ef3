// What the player pages hand to the resume positions and the watchers: the position of the item left for
// another, the resume question before an item that has one, and the neighbours and countdown of an episode.
import { test, beforeEach, afterEach, mock } from "node:test";
import assert from "node:assert/strict";
import { installDom, installShell, installFetch, storeHandlers, settle, waitFor } from "../helpers.js";

installDom(`<!DOCTYPE html><body>
  <div id="resume-modal" hidden><div id="resume-modal-backdrop"></div>
    <div id="resume-modal-subtitle"></div><div id="resume-progress-bar"></div><div id="resume-modal-time"></div>
    <button id="btn-resume-play"></button><button id="btn-resume-restart"></button><button id="btn-resume-cancel"></button>
  </div></body>`);
installFetch();
const { store, handlers } = storeHandlers({ "ui.lang": "fr" });
let engine = { active: true, position: 0, duration: 0 };
let seriesInfo = null;
const shell = installShell({
  ...handlers,
  storage_delete: ({ key }) => store.delete(key) && null,
  storage_list: () => [],
  play_stream: () => null,
  player_show_overlay: () => null,
  player_get_state: () => engine,
  player_update_adjacency: () => null,
  xtream_get_series_info: () => seriesInfo,
});
const { state } = await import("../../../web/lib/app-state.js");
await (await import("../../../web/lib/i18n.js")).loadI18n();
const player = await import("../../../web/player/player-controller.js");
const resume = await import("../../../web/watched/resume-controller.js");

const callsOf = (cmd) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

beforeEach(() => {
  window.alert = (text) => assert.fail(`alert: ${text}`);
  state.credentials = { server: "http://127.0.0.1:9", username: "u", password: "p" };
  state.resumeCache = new Map();
  state.nowPlaying = null;
  shell.calls.length = 0;
  shell.emitted.length = 0;
});

afterEach(async () => {
  await resume.stopNextEpisodeWatcher();
  clearInterval(state.resumeTrackTimer);
  mock.timers.reset();
});

test("a film left for another keeps its position, and playing it again offers to resume there", async () => {
  mock.timers.enable({ apis: ["setInterval"] });
  await player.playStream({ stream_id: 1, name: "Heat" }, "movie", null);
  engine = { active: true, position: 120, duration: 6000 };
  await player.playStream({ stream_id: 2, name: "Ran" }, "movie", null);
  await settle();
  assert.equal(JSON.parse(store.get("resume.movie.1")).position, 120);
  assert.equal(store.has("resume.movie.2"), false);

  const again = player.playStream({ stream_id: 1, name: "Heat" }, "movie", null);
  await settle();
  assert.equal(document.getElementById("resume-modal").hidden, false);
  assert.equal(document.getElementById("resume-modal-subtitle").textContent, "Heat");
  assert.equal(document.getElementById("resume-modal-time").textContent, "Tu étais à 2:00 sur 1h40");
  document.getElementById("btn-resume-play").click();
  await again;
  assert.equal(callsOf("play_stream").at(-1).startSeconds, 120);
});

test("a film left for another keeps its own position when the engine answers the read after the next address", async () => {
  mock.timers.enable({ apis: ["setInterval"] });
  // As the engine does: a state read is answered a moment later, for the file it has by then.
  const { player_get_state: read, play_stream: play } = shell.handlers;
  shell.handlers.player_get_state = () => new Promise((resolve) => setImmediate(() => resolve({ ...engine })));
  shell.handlers.play_stream = ({ startSeconds }) => {
    engine = { active: true, position: startSeconds ?? 0, duration: 5400 };
    return null;
  };
  try {
    await player.playStream({ stream_id: 3, name: "Ikiru" }, "movie", null);
    engine = { active: true, position: 300, duration: 8500 };
    await player.playStream({ stream_id: 4, name: "Yojimbo" }, "movie", null);
    await settle();
    assert.equal(JSON.parse(store.get("resume.movie.3") ?? "null")?.position, 300);
    assert.equal(store.has("resume.movie.4"), false);
  } finally {
    Object.assign(shell.handlers, { player_get_state: read, play_stream: play });
  }
});

test("an episode learns its neighbours and counts down to the next one", async () => {
  mock.timers.enable({ apis: ["setInterval"] });
  const first = { id: "11", episode_num: "1", title: "Un" };
  const second = { id: "12", episode_num: "2", title: "Deux" };
  seriesInfo = { episodes: { 1: [first, second] } };
  engine = { active: true, position: 0, duration: 0 };
  await player.playStream(first, "series", { seriesName: "Dark", seriesId: "77", seasonNumber: 1 });
  assert.deepEqual(callsOf("player_update_adjacency"), [{ hasPrev: false, hasNext: true }]);
  assert.equal(state.nowPlaying.nextEpisode.episode, second);

  engine = { active: true, position: 2380, duration: 2400 };
  mock.timers.tick(1000);
  await settle();
  assert.deepEqual(
    shell.emitted.filter((e) => e.name === "overlay-show-next-episode").map((e) => e.payload),
    [{ name: "Saison 01 · Épisode 02 — Deux", countdown: 20 }],
  );
});

// The resume question of a film is open when a channel is started elsewhere (the phone, a Home card):
// its answer could only play a film the user has left, so the question closes and the film plays nothing.
test("a resume question still open when a newer start begins closes, and its film plays nothing", async () => {
  store.set("resume.movie.1", JSON.stringify({ position: 120, duration: 6000 }));
  engine = { active: false };
  const film = player.playStream({ stream_id: 1, name: "Heat" }, "movie", null);
  await settle();
  const dialog = document.getElementById("resume-modal");
  assert.equal(dialog.hidden, false);
  await player.playStream({ stream_id: 5, name: "Une" }, "live");
  assert.equal(dialog.hidden, true, "the question is closed");
  assert.equal(await film, false);
  document.getElementById("btn-resume-play").click();
  await settle();
  assert.deepEqual(
    callsOf("play_stream").map((a) => a.url),
    ["http://127.0.0.1:9/live/u/p/5.ts"],
  );
  assert.equal(state.nowPlaying, null);
  assert.equal(state.livePlayingStreamId, 5);
  assert.equal(JSON.parse(store.get("resume.movie.1")).position, 120, "the film keeps its position");
});

// Where an episode starts when it is reached from the one playing (the overlay's ⏭, the countdown) or
// picked in the list. A neighbour already watched starts from its beginning without a question,
// whatever position it kept; one not watched offers its saved position; one without a position starts at
// its beginning. The list, where the user picks the episode with its progress in sight, asks for any
// saved position.
test("an episode reached by ⏭, the countdown or the list starts where its watched mark and position say", async (t) => {
  const context = { seriesName: "Dark", seriesId: "77", seasonNumber: 1 };
  const first = { id: "21", episode_num: "1", title: "Un" };
  const second = { id: "22", episode_num: "2", title: "Deux" };
  seriesInfo = { episodes: { 1: [first, second] } };
  const dialog = document.getElementById("resume-modal");
  const ways = {
    "⏭": () => player.playNextEpisodeFromOverlay(),
    countdown: async () => {
      engine = { active: true, position: 2380, duration: 2400 };
      mock.timers.tick(1000);
      await settle();
      return player.playNextEpisodeFromPopup();
    },
    list: () => player.playStream(second, "series", context),
  };
  const cases = [
    { name: "watched, with a position", watched: true, saved: 20, asks: { "⏭": false, countdown: false, list: true } },
    {
      name: "not watched, with a position",
      watched: false,
      saved: 20,
      asks: { "⏭": true, countdown: true, list: true },
    },
    { name: "watched, no position", watched: true, saved: null, asks: { "⏭": false, countdown: false, list: false } },
    {
      name: "not watched, no position",
      watched: false,
      saved: null,
      asks: { "⏭": false, countdown: false, list: false },
    },
  ];
  for (const c of cases) {
    for (const [way, go] of Object.entries(ways)) {
      await t.test(`${c.name}, ${way}`, async () => {
        mock.timers.enable({ apis: ["setInterval"] });
        state.resumeCache = new Map();
        store.delete("resume.series.22");
        store.delete("resume.series.21");
        state.watchedEpisodes = new Map(c.watched ? [["77", new Set(["22"])]] : []);
        engine = { active: true, position: 0, duration: 0 };
        await player.playStream(first, "series", context);
        assert.equal(state.nowPlaying.nextEpisode?.episode, second);
        if (c.saved !== null) store.set("resume.series.22", JSON.stringify({ position: c.saved, duration: 2400 }));
        shell.calls.length = 0;
        const started = go();
        await settle();
        const asks = c.asks[way];
        assert.equal(dialog.hidden, !asks, "the question");
        if (asks) document.getElementById("btn-resume-play").click();
        await started;
        await settle();
        const plays = callsOf("play_stream");
        assert.equal(plays.length, 1);
        assert.match(plays[0].url, /\/series\/u\/p\/22\.\w+$/);
        assert.equal(plays[0].startSeconds ?? 0, asks ? c.saved : 0, "where it starts");
        await resume.stopNextEpisodeWatcher();
      });
    }
  }
});

// E1 plays in front of the main window (full screen, a window, the mini-player) or in the Guide's
// slot; ⏭ or the phone starts an episode that asks whether to resume, and the question comes in front.
// A question that ends without a start gives the screen back as it was: the playback that goes on is in
// front again in its own mode, not left behind the main window that the question raised.
test("a resume question closed without a start leaves the playback in front as it was", async () => {
  const slot = document.createElement("div");
  slot.getBoundingClientRect = () => ({ left: 10, top: 20, width: 480, height: 270 });
  document.body.append(slot);
  globalThis.__ZEPHYRIX__.window = {
    getCurrent: () => ({
      innerPosition: async () => ({ x: 0, y: 0 }),
      onMoved: async () => () => {},
      onResized: async () => () => {},
    }),
  };
  const mini = await import("../../../web/player/miniplayer-controller.js");
  Object.assign(shell.handlers, {
    app_focus_main_window: () => null,
    player_activate: () => null,
    player_pin_to_rect: () => null,
    player_update_pin_rect: () => null,
    player_pinned_hide: () => null,
    player_pinned_show: () => null,
    close_player: () => null,
  });
  const dialog = document.getElementById("resume-modal");
  const cancel = () => document.getElementById("btn-resume-cancel").click();
  const escape = () => document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape" }));
  const newerStart = () => player.playStream({ stream_id: 5, name: "Une" }, "live");
  const cases = [
    // focused: the main window had the focus when the question came; playing: the engine plays.
    { name: "Cancel over the player in front", focused: false, playing: true, close: cancel, front: true },
    { name: "Esc over the player in front", focused: false, playing: true, close: escape, front: true },
    { name: "Cancel with the main window already in front", focused: true, playing: true, close: cancel },
    { name: "Cancel with nothing playing", focused: false, playing: false, close: cancel },
    { name: "Cancel over the Guide's slot", focused: true, playing: true, slot: true, close: cancel },
    { name: "a newer start closing the question", focused: false, playing: true, close: newerStart, newer: true },
  ];
  const commands = ["app_focus_main_window", "player_activate", "player_pinned_hide", "player_pinned_show"];
  for (const c of cases) {
    store.set("resume.series.12", JSON.stringify({ position: 20, duration: 2400 }));
    engine = { active: c.playing, position: 100, duration: 2400 };
    document.hasFocus = () => c.focused;
    if (c.slot) await mini.enableMiniPlayer(slot);
    shell.calls.length = 0;
    const episode = player.playStream({ id: "12", episode_num: "2", title: "Deux" }, "series", { seriesName: "Dark" });
    await waitFor(() => !dialog.hidden, `${c.name}: the question`);
    const beforeClose = shell.calls.map((x) => x.cmd).filter((cmd) => commands.includes(cmd));
    shell.calls.length = 0;
    await c.close();
    assert.equal(await episode, false, c.name);
    await settle();
    const afterClose = shell.calls.map((x) => x.cmd).filter((cmd) => commands.includes(cmd));
    assert.deepEqual(
      beforeClose,
      [...(c.focused ? [] : ["app_focus_main_window"]), ...(c.slot ? ["player_pinned_hide"] : [])],
      c.name,
    );
    assert.deepEqual(
      afterClose,
      [...(c.front ? ["player_activate"] : []), ...(c.slot ? ["player_pinned_show"] : [])],
      c.name,
    );
    assert.equal(dialog.hidden, true, c.name);
    assert.equal(
      callsOf("play_stream").some((a) => a.url.includes("/series/")),
      false,
      `${c.name}: the episode does not play`,
    );
    await mini.disableMiniPlayer();
  }
});
