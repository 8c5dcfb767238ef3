// Resume positions and what plays around them: the tracker and its hand-over to the synchronised positions,
// the bridge that brings in the film positions of other devices, the resume dialog, the neighbouring
// episodes, the next-episode countdown and the catch-up chain.
import { test, describe, beforeEach, afterEach, mock } from "node:test";
import assert from "node:assert/strict";
import { installDom, installShell, installFetch, storeHandlers, settle } from "../helpers.js";

installDom(`<!DOCTYPE html><body>
  <div id="resume-modal" hidden><div id="resume-modal-backdrop"></div>
    <div id="resume-modal-subtitle"></div><div id="resume-progress-bar"></div><div id="resume-modal-time"></div>
    <button id="btn-resume-play"></button><button id="btn-resume-restart"></button><button id="btn-resume-cancel"></button>
  </div></body>`);
installFetch();
const { store, handlers } = storeHandlers();
let player = { active: true, position: 0, duration: 0 };
let seriesInfo = null;
const shell = installShell({
  ...handlers,
  storage_delete: ({ key }) => store.delete(key) && null,
  player_get_state: () => player,
  player_update_adjacency: () => null,
  sync_record_movie_position: () => null,
  sync_record_episode_position: () => null,
  watched_set_episode: () => null,
  xtream_get_series_info: () => seriesInfo,
  sync_list_media_states: () => [],
});
const { state } = await import("../../../web/lib/app-state.js");
const { appCtx } = await import("../../../web/lib/app-context.js");
await (await import("../../../web/lib/i18n.js")).loadI18n();
const resume = await import("../../../web/watched/resume-controller.js");

const callsOf = (cmd) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const emitted = (name) => shell.emitted.filter((e) => e.name === name).map((e) => e.payload);
const byId = (id) => document.getElementById(id);

beforeEach(() => {
  store.clear();
  shell.calls.length = 0;
  shell.emitted.length = 0;
  state.resumeCache = new Map();
  state.watchedEpisodes = new Map();
  state.nowPlaying = null;
  state.activeTimeshift = null;
  state.xmltvEpgByChannel = new Map();
  state.vod.allItems = [];
  player = { active: true, position: 0, duration: 0 };
});

afterEach(() => {
  resume.stopCatchupChainWatcher();
  clearInterval(state.resumeTrackTimer);
  clearInterval(state.nextEpisodeTimer);
  state.nextEpisodeTimer = null;
});

describe("tracker", () => {
  test("keeps the position from 15 s, deletes it from 95 %, and tells the synchronised positions", async (t) => {
    t.mock.timers.enable({ apis: ["setInterval"] });
    const cases = [
      // position, duration: stored value, payload handed on
      [14, 100, null, null],
      [15, 100, { position: 15, duration: 100 }, { position_ms: 15000, duration_ms: 100000, completed: false }],
      [50.4, 100, { position: 50.4, duration: 100 }, { position_ms: 50400, duration_ms: 100000, completed: false }],
      [95, 100, null, { position_ms: 95000, duration_ms: 100000, completed: true }],
      [96, 100, null, { position_ms: 96000, duration_ms: 100000, completed: true }],
    ];
    state.nowPlaying = { kind: "movie", id: 42, title: "Heat" };
    resume.startResumeTracking();
    for (const [position, duration, kept, sent] of cases) {
      store.set("resume.movie.42", JSON.stringify({ position: 20, duration: 100, updatedAt: 1 }));
      state.resumeCache.delete("resume.movie.42");
      if (kept === null && sent === null) store.delete("resume.movie.42");
      shell.calls.length = 0;
      player = { active: true, position, duration };
      t.mock.timers.tick(9999);
      await settle();
      assert.deepEqual(callsOf("player_get_state"), [], "nothing before 10 s");
      t.mock.timers.tick(1);
      await settle();
      const value = store.has("resume.movie.42") ? JSON.parse(store.get("resume.movie.42")) : null;
      assert.deepEqual(value && { position: value.position, duration: value.duration }, kept, `${position}`);
      if (kept) assert.equal(typeof value.updatedAt, "number");
      assert.deepEqual(
        callsOf("sync_record_movie_position"),
        sent ? [{ payload: { title: "Heat", year: null, ...sent } }] : [],
        `${position}`,
      );
    }
  });

  test("marks an episode watched once from 90 %, and hands its position on with whole numbers", async (t) => {
    t.mock.timers.enable({ apis: ["setInterval"] });
    state.nowPlaying = {
      kind: "series",
      id: 501,
      seriesId: "77",
      episodeId: "501",
      seriesTitle: "Dark",
      season: "2",
      episode: 5,
    };
    resume.startResumeTracking();
    player = { active: true, position: 80, duration: 100 };
    t.mock.timers.tick(10_000);
    await settle();
    assert.deepEqual(callsOf("watched_set_episode"), []);
    // Exactly at the threshold counts.
    player = { active: true, position: 90, duration: 100 };
    for (let i = 0; i < 3; i += 1) {
      t.mock.timers.tick(10_000);
      await settle();
    }
    assert.deepEqual(callsOf("watched_set_episode"), [{ seriesId: "77", episodeId: "501", watched: true }]);
    assert.deepEqual(callsOf("sync_record_episode_position")[0].payload, {
      series_title: "Dark",
      year: null,
      series_id: "77",
      season: 2,
      episode: 5,
      position_ms: 80000,
      duration_ms: 100000,
      completed: false,
    });
  });

  test("a bar only between 2 % and 95 %", () => {
    const cases = [
      [{ position: 1, duration: 100 }, null],
      [{ position: 2, duration: 100 }, 0.02],
      [{ position: 50, duration: 100 }, 0.5],
      [{ position: 95, duration: 100 }, null],
      [{ position: 50, duration: 0 }, null],
    ];
    for (const [value, want] of cases) {
      state.resumeCache.set("resume.movie.1", value);
      assert.equal(resume.resumeProgress("movie", 1), want, JSON.stringify(value));
    }
  });
});

describe("positions from other devices", () => {
  const row = (title_hint, extra = {}) => ({
    media_id: "m",
    kind: "movie",
    title_hint,
    position_ms: 120_000,
    duration_ms: 6_000_000,
    updated_at: 1_700_000_000,
    last_played_at: null,
    removed_at: null,
    own: false,
    ...extra,
  });
  let pushed;
  let dropped;
  beforeEach(() => {
    pushed = [];
    dropped = [];
    appCtx.changeHistory = async (changes) => {
      for (const { push, drop } of changes) {
        if (push) pushed.push(push);
        if (drop) dropped.push(`${drop.kind}.${drop.id}`);
      }
    };
    state.vod.allItems = [
      { stream_id: 1, name: "Top Gun" },
      { stream_id: 2, name: "Top Gun : Maverick", stream_icon: "http://img/2.jpg" },
    ];
    state.vod.allLoaded = true;
  });
  afterEach(() => {
    appCtx.ensureAllVodLoaded = null;
  });

  async function bridge(rows) {
    shell.handlers.sync_list_media_states = () => rows;
    await resume.applyRemoteMediaStates();
  }

  test("a newer position comes in, an older or equal one or a finished one does not", async () => {
    const remoteMs = 1_700_000_000_000;
    const cases = [
      // local updatedAt, row: position kept afterwards, history pushed
      [null, row("top  gun : MAVERICK"), 120, true],
      [remoteMs - 1, row("Top Gun : Maverick"), 120, true],
      [remoteMs, row("Top Gun : Maverick"), 30, false],
      [remoteMs + 1, row("Top Gun : Maverick", { last_played_at: 1_700_000_000 }), 30, false],
      [null, row("Top Gun : Maverick", { position_ms: 14_000 }), null, false],
      [null, row("Top Gun : Maverick", { position_ms: 15_000 }), 15, true],
      [null, row("Top Gun : Maverick", { position_ms: 5_700_000 }), null, false],
      [null, row("Top Gun : Maverick", { position_ms: 5_900_000 }), null, false],
      [null, row("Top Gun : Maverick", { kind: "series_episode" }), null, false],
    ];
    for (const [localAt, remote, want, inHistory] of cases) {
      state.resumeCache = new Map();
      store.clear();
      pushed = [];
      if (localAt !== null)
        state.resumeCache.set("resume.movie.2", { position: 30, duration: 6000, updatedAt: localAt });
      await bridge([remote]);
      const label = `${localAt} ${JSON.stringify(remote)}`;
      assert.equal(state.resumeCache.get("resume.movie.2")?.position ?? null, want, label);
      assert.deepEqual(
        pushed.map((e) => [e.kind, e.id, e.title]),
        inHistory ? [["movie", 2, "Top Gun : Maverick"]] : [],
        label,
      );
      if (inHistory) {
        assert.deepEqual(JSON.parse(store.get("resume.movie.2")), {
          position: want,
          duration: 6000,
          updatedAt: remoteMs,
        });
      }
    }
  });

  test("the film catalogue is loaded first when a film row needs it; a failed load skips the films", async () => {
    const films = state.vod.allItems;
    const cases = [
      // rows, catalogue answer (null: the load fails), loads asked, position kept afterwards
      [[row("Top Gun : Maverick")], films, 1, 120],
      [[row("Top Gun : Maverick")], null, 1, null],
      [[row(""), row("Top Gun : Maverick", { kind: "series_episode" })], films, 0, null],
    ];
    const warn = mock.method(console, "warn", () => {});
    try {
      for (const [rows, answer, wantLoads, want] of cases) {
        state.resumeCache = new Map();
        Object.assign(state.vod, { allItems: [], allLoaded: false });
        let loads = 0;
        appCtx.ensureAllVodLoaded = async () => {
          loads += 1;
          if (answer === null) throw new Error("offline");
          Object.assign(state.vod, { allItems: answer, allLoaded: true });
          return answer;
        };
        await bridge(rows);
        const label = JSON.stringify([rows, answer]);
        assert.equal(loads, wantLoads, label);
        assert.equal(state.resumeCache.get("resume.movie.2")?.position ?? null, want, label);
      }
    } finally {
      mock.restoreAll();
    }
    assert.deepEqual(
      warn.mock.calls.map((c) => c.arguments[0]),
      ["[resume-bridge] film catalogue failed to load"],
    );
  });

  test("a position removed here while a bridge run was loading the catalogue stays removed; a later one comes in", async () => {
    let loaded;
    Object.assign(state.vod, { allLoaded: false });
    appCtx.ensureAllVodLoaded = () =>
      new Promise((resolve) => {
        loaded = () => {
          state.vod.allLoaded = true;
          resolve(state.vod.allItems);
        };
      });
    state.resumeCache = new Map();
    shell.handlers.sync_list_media_states = () => [row("Top Gun : Maverick")];
    const run = resume.applyRemoteMediaStates();
    await settle();
    await resume.clearResume("movie", 2);
    loaded();
    await run;
    assert.equal(state.resumeCache.has("resume.movie.2"), false, "the removed position came back");
    assert.equal(store.has("resume.movie.2"), false);

    const later = Math.floor(Date.now() / 1000) + 3600;
    await bridge([row("Top Gun : Maverick", { updated_at: later })]);
    assert.equal(state.resumeCache.get("resume.movie.2")?.position, 120, "a position made after the removal");
  });

  test("a position removed here while a bridge run was writing it stays removed", async () => {
    state.vod.allItems.push({ stream_id: 3, name: "Heat" });
    shell.handlers.sync_list_media_states = () => [row("Heat")];
    let written = null;
    shell.handlers.storage_set = ({ key, value }) =>
      new Promise((resolve) => {
        written = () => {
          store.set(key, value);
          resolve(null);
        };
      });
    try {
      const run = resume.applyRemoteMediaStates();
      while (!written) await settle();
      await resume.clearResume("movie", 3);
      written();
      await run;
    } finally {
      shell.handlers.storage_set = handlers.storage_set;
    }
    assert.equal(state.resumeCache.has("resume.movie.3"), false, "the removed position came back");
    assert.equal(store.has("resume.movie.3"), false);
    assert.deepEqual(pushed, []);
  });

  test("one title listed under two films: a position played here stays with the film played, one from elsewhere goes to one film", async () => {
    // The synchronised store holds one position per title; the catalogue lists that title under two stream ids.
    const VOYAGE = [
      { stream_id: 111451, name: "Voyage rouge (1972)", category_id: "7" },
      { stream_id: 136817, name: "Voyage rouge (1972)", category_id: "9" },
    ];
    const played = row("Voyage rouge (1972)", { position_ms: 20_400, duration_ms: 5_400_000, own: true });
    for (const films of [VOYAGE, [...VOYAGE].reverse()]) {
      for (const playedId of [111451, 136817]) {
        const label = `${films.map((f) => f.stream_id)} played ${playedId}`;
        state.vod.allItems = films;
        state.resumeCache = new Map();
        store.clear();
        pushed = [];
        // What the tracker leaves after 20 s of the film here: its own key, and the same position handed on.
        await resume.saveResume("movie", playedId, 20.4, 5400, { kind: "movie", id: playedId, title: films[0].name });
        await bridge([played]);
        await bridge([played]);
        assert.deepEqual([...state.resumeCache.keys()], [`resume.movie.${playedId}`], label);
        assert.deepEqual(
          [...store.keys()].filter((k) => k.startsWith("resume.")),
          [`resume.movie.${playedId}`],
          label,
        );
        assert.deepEqual(pushed, [], `${label}: no film goes into the history`);
      }

      // A position from another device: one film of that title takes it, by the priority rule, and keeps it.
      state.vod.allItems = films;
      state.resumeCache = new Map();
      store.clear();
      pushed = [];
      await bridge([row("Voyage rouge (1972)")]);
      await bridge([row("Voyage rouge (1972)", { updated_at: 1_700_000_500 })]);
      const first = films[0].stream_id;
      assert.deepEqual([...state.resumeCache.keys()], [`resume.movie.${first}`]);
      assert.deepEqual([...new Set(pushed.map((e) => e.id))], [first]);
    }
  });

  test("a position from elsewhere that one copy holds here goes to no other copy, whatever the catalogue's order", async () => {
    const VOYAGE = [
      { stream_id: 111451, name: "Voyage rouge (1972)" },
      { stream_id: 136817, name: "Voyage rouge (1972)" },
    ];
    const cases = [
      // label, the catalogue at the second run, the row of the second run, the film holding it afterwards
      ["listed in another order", [...VOYAGE].reverse(), row("Voyage rouge (1972)"), 111451],
      [
        "the same position stamped later",
        [...VOYAGE].reverse(),
        row("Voyage rouge (1972)", { updated_at: 1_700_000_500 }),
        111451,
      ],
      ["the same order", VOYAGE, row("Voyage rouge (1972)"), 111451],
    ];
    for (const [label, later, second, holder] of cases) {
      state.vod.allItems = VOYAGE;
      state.resumeCache = new Map();
      store.clear();
      pushed = [];
      await bridge([row("Voyage rouge (1972)")]);
      assert.deepEqual([...state.resumeCache.keys()], ["resume.movie.111451"], label);
      pushed = [];
      state.vod.allItems = later;
      await bridge([second]);
      const holding = (keys) => [...keys].filter((k) => k.startsWith("resume."));
      assert.deepEqual(holding(state.resumeCache.keys()), [`resume.movie.${holder}`], label);
      assert.deepEqual(holding(store.keys()), [`resume.movie.${holder}`], label);
      assert.deepEqual(
        pushed.filter((e) => e.id !== holder),
        [],
        `${label}: no second film of that title in "In progress"`,
      );
    }
  });

  test("what this device did under a title never reaches another copy, even after a restart; another device's reaches one film", async () => {
    // A restarted program: a module of its own, which knows nothing of the removals made before.
    const restarted = await import(
      new URL("../../../web/watched/resume-controller.js?restarted", import.meta.url).href
    );
    const VOYAGE = [
      { stream_id: 111451, name: "Voyage rouge (1972)" },
      { stream_id: 136817, name: "Voyage rouge (1972)" },
    ];
    const held = { position: 600, duration: 5400, updatedAt: 1 };
    const removal = { removed_at: 1_700_000_100 };
    const cases = [
      // label, the row, the films holding a position beforehand, those holding one afterwards, history changes
      ["removed here from 136817", { own: true, ...removal }, [111451], [111451], []],
      ["played on 136817, then restarted", { own: true }, [111451], [111451], []],
      ["played on 136817, then restarted, nothing else held", { own: true }, [], [], []],
      ["played elsewhere", {}, [], [111451], ["push movie.111451"]],
      ["removed elsewhere", removal, [111451, 136817], [136817], ["drop movie.111451"]],
    ];
    for (const [label, extra, before, after, changes] of cases) {
      state.vod.allItems = VOYAGE;
      state.resumeCache = new Map();
      store.clear();
      pushed = [];
      dropped = [];
      for (const id of before) {
        state.resumeCache.set(`resume.movie.${id}`, { ...held });
        store.set(`resume.movie.${id}`, JSON.stringify(held));
      }
      shell.handlers.sync_list_media_states = () => [row("Voyage rouge (1972)", extra)];
      await restarted.applyRemoteMediaStates();
      const holding = (keys) => [...keys].filter((k) => k.startsWith("resume.")).map((k) => Number(k.split(".")[2]));
      assert.deepEqual(holding(state.resumeCache.keys()), after, label);
      assert.deepEqual(holding(store.keys()), after, label);
      for (const id of after.filter((id) => before.includes(id)))
        assert.deepEqual(state.resumeCache.get(`resume.movie.${id}`), held, `${label}: ${id} kept its own position`);
      assert.deepEqual(
        [...pushed.map((e) => `push movie.${e.id}`), ...dropped.map((d) => `drop ${d}`)],
        changes,
        label,
      );
    }
  });

  test("a film removed elsewhere loses its position and history here, and only that film", async () => {
    for (const id of [1, 2]) {
      state.resumeCache.set(`resume.movie.${id}`, { position: 60, duration: 100, updatedAt: 1 });
      store.set(`resume.movie.${id}`, "{}");
    }
    await bridge([row("Top Gun", { removed_at: 1_700_000_100 })]);
    assert.deepEqual([...state.resumeCache.keys()], ["resume.movie.2"]);
    assert.equal(store.has("resume.movie.1"), false);
    assert.deepEqual(dropped, ["movie.1"]);

    dropped = [];
    state.vod.allItems = [{ stream_id: 2, name: "Top Gun : Maverick" }];
    await bridge([row("Top Gun", { removed_at: 1_700_000_100 })]);
    assert.deepEqual([...state.resumeCache.keys()], ["resume.movie.2"], "a longer title is no removal");
    assert.deepEqual(dropped, []);
  });
});

describe("resume dialog", () => {
  test("shows where the item stopped and answers the choice", async () => {
    const cases = [
      [3725, 7200, "Tu étais à 1h02 sur 2h00", "52%", "btn-resume-play", "resume"],
      [59, 0, "Tu étais à 0:59", "0%", "btn-resume-restart", "restart"],
      [90, 60, "Tu étais à 1:30 sur 1:00", "100%", "resume-modal-backdrop", "cancel"],
    ];
    for (const [position, duration, line, width, button, want] of cases) {
      const answer = resume.showResumeDialog("<b>Heat</b>", position, duration);
      assert.equal(byId("resume-modal").hidden, false);
      assert.equal(byId("resume-modal-subtitle").textContent, "<b>Heat</b>");
      assert.equal(byId("resume-modal-subtitle").children.length, 0);
      assert.equal(byId("resume-modal-time").textContent, line);
      assert.equal(byId("resume-progress-bar").style.width, width);
      byId(button).click();
      assert.equal(await answer, want);
      assert.equal(byId("resume-modal").hidden, true);
    }
  });
});

describe("neighbouring episodes", () => {
  const ep = (id, episode_num, title = "") => ({ id, episode_num, title });
  const context = { seriesName: "Dark", seriesId: "77", seriesCover: null, seasonNumber: 1 };

  test("flattening orders seasons and episodes by number, across seasons for the neighbours", async () => {
    seriesInfo = {
      episodes: {
        10: [ep("b1", "1")],
        2: [ep("s2e2", "2"), ep("s2e1", "1")],
        1: [ep("s1e1", 1), ep("s1e2", "2")],
        3: "not a list",
      },
    };
    assert.deepEqual(
      resume.flattenSeriesEpisodes(seriesInfo).map((r) => `${r.seasonNumber}:${r.episode.id}`),
      ["1:s1e1", "1:s1e2", "2:s2e1", "2:s2e2", "10:b1"],
    );
    assert.deepEqual(resume.flattenSeriesEpisodes({}), []);

    const cases = [
      ["s2e1", "s1e2", "s2e2", true, true],
      ["s1e1", null, "s1e2", false, true],
      ["b1", "s2e2", null, true, false],
      ["gone", null, null, false, false],
    ];
    for (const [id, prev, next, hasPrev, hasNext] of cases) {
      shell.calls.length = 0;
      state.nowPlaying = { kind: "series", id, prevEpisode: "old", nextEpisode: "old" };
      await resume.preloadAdjacentEpisodes({ id }, context);
      assert.equal(state.nowPlaying.prevEpisode?.episode.id ?? null, prev, id);
      assert.equal(state.nowPlaying.nextEpisode?.episode.id ?? null, next, id);
      assert.deepEqual(callsOf("player_update_adjacency"), [{ hasPrev, hasNext }], id);
      assert.deepEqual(callsOf("xtream_get_series_info")[0].seriesId, 77);
    }
    state.nowPlaying = { kind: "series", id: "s1e2" };
    await resume.preloadAdjacentEpisodes({ id: "s1e2" }, context);
    assert.deepEqual(state.nowPlaying.nextEpisode, {
      episode: seriesInfo.episodes[2][1],
      context: { seriesName: "Dark", seriesId: "77", seriesCover: null, seasonNumber: 2 },
    });
  });

  test("the countdown's label", () => {
    const cases = [
      [{ episode: ep(1, "5", "Secrets"), context: { seasonNumber: 1 } }, "Saison 01 · Épisode 05 — Secrets"],
      [{ episode: ep(1, "", "Secrets"), context: {} }, "Secrets"],
      [{ episode: ep(1, 12), context: { seasonNumber: 2 } }, "Saison 02 · Épisode 12"],
      [{ episode: {}, context: {} }, "Épisode suivant"],
    ];
    for (const [next, want] of cases) assert.equal(resume.formatNextEpisodeName(next), want);
  });
});

describe("next-episode countdown", () => {
  const playing = () => ({
    kind: "series",
    id: 1,
    nextEpisode: { episode: { id: 2, episode_num: "2", title: "Suite" }, context: { seasonNumber: 1 } },
  });

  async function tick(t) {
    t.mock.timers.tick(1000);
    await settle();
  }

  test("asks the overlay once in the last 30 s, from at least 5 s, and never after a dismissal", async (t) => {
    t.mock.timers.enable({ apis: ["setInterval"] });
    const cases = [
      // remaining seconds seen: countdown shown
      [[45, 20, 10], 20],
      [[3], 5],
      [[0], null],
    ];
    for (const [seen, want] of cases) {
      shell.emitted.length = 0;
      state.nowPlaying = playing();
      resume.startNextEpisodeWatcher();
      for (const left of seen) {
        player = { active: true, position: 1000 - left, duration: 1000 };
        await tick(t);
      }
      assert.deepEqual(
        emitted("overlay-show-next-episode"),
        want === null ? [] : [{ name: "Saison 01 · Épisode 02 — Suite", countdown: want }],
        String(seen),
      );
    }

    shell.emitted.length = 0;
    state.nowPlaying = playing();
    resume.startNextEpisodeWatcher();
    resume.dismissNextEpisodePopup();
    player = { active: true, position: 990, duration: 1000 };
    await tick(t);
    assert.deepEqual(emitted("overlay-show-next-episode"), []);

    await resume.stopNextEpisodeWatcher();
    assert.deepEqual(emitted("overlay-hide-next-episode"), [undefined]);
    assert.equal(state.nextEpisodeTimer, null);
  });
});

describe("catch-up chain", () => {
  const channel = { stream_id: 7, epg_channel_id: "tf1.fr" };
  const NOW = 1_700_010_000;

  test("moves on to the next programme, and back to live once within 5 s of the present", async (t) => {
    t.mock.timers.enable({ apis: ["setInterval", "Date"], now: NOW * 1000 });
    state.xmltvEpgByChannel.set("tf1.fr", [
      { start: 1_700_000_000, stop: 1_700_003_600, title: "JT", desc: "" },
      { start: 1_700_003_600, stop: 1_700_007_200, title: "Film", desc: "Un film" },
    ]);
    state.activeTimeshift = {
      stream: channel,
      startTs: 1_700_000_000,
      stopTs: 1_700_003_600,
      program: { start: 1_700_000_000, stop: 1_700_003_600, title: "JT", desc: "" },
    };
    let changes = 0;
    resume.startCatchupChainWatcher({ stream: channel, onChange: () => (changes += 1) });

    player = { active: true, position: 3000, duration: 0 };
    t.mock.timers.tick(1000);
    await settle();
    assert.equal(changes, 0, "still inside the programme");

    player = { active: true, position: 3601, duration: 0 };
    t.mock.timers.tick(1000);
    await settle();
    assert.equal(changes, 1);
    assert.deepEqual(state.activeTimeshift.program, {
      start: 1_700_003_600,
      stop: 1_700_007_200,
      title: "Film",
      desc: "Un film",
    });

    player = { active: true, position: 7300, duration: 0 }; // past the guide, 2700 s behind the present
    t.mock.timers.tick(1000);
    await settle();
    assert.equal(changes, 1, "no programme, far from the present: wait");

    // Four ticks in, the present is NOW + 4: the stream is 4 s behind it.
    player = { active: true, position: NOW + 4 - 1_700_000_000 - 4, duration: 0 };
    t.mock.timers.tick(1000);
    await settle();
    assert.equal(changes, 2);
    assert.equal(state.activeTimeshift, null);
    assert.equal(state.catchupChainTimer, null);
  });

  test("back to live when the next programme is on air", async (t) => {
    t.mock.timers.enable({ apis: ["setInterval", "Date"], now: 1_700_004_000 * 1000 });
    state.xmltvEpgByChannel.set("tf1.fr", [{ start: 1_700_003_600, stop: 1_700_007_200, title: "Film" }]);
    state.activeTimeshift = {
      stream: channel,
      startTs: 1_700_000_000,
      stopTs: 1_700_003_600,
      program: { start: 1_700_000_000, stop: 1_700_003_600, title: "JT" },
    };
    let changes = 0;
    resume.startCatchupChainWatcher({ stream: channel, onChange: () => (changes += 1) });
    player = { active: true, position: 3700, duration: 0 };
    t.mock.timers.tick(1000);
    await settle();
    assert.equal(changes, 1);
    assert.equal(state.activeTimeshift, null);
  });
});
