// The main window's bridge of the phone's relayed requests: each "remote-" event is carried out by
// the page operations it names, or leaves its one console line. The player page, the reminders
// and the favourite badges are doubles in the late-bound slots; the favourites store is the real
// one over a settings store in memory.
import { test, describe, beforeEach, afterEach, mock } from "node:test";
import assert from "node:assert/strict";
import { installDom, installShell, storeHandlers, installFetch, settle } from "../helpers.js";

installDom();
const store = storeHandlers({ "ui.lang": "fr" });
// recording_schedule_add is strict about its types and keeps one entry per id, a new one in the
// place of the old, and refuses a second entry of the same channel over the same time, as the back
// end does.
const scheduled = [];
let ffmpegInstalled = true;
const shell = installShell({
  ...store.handlers,
  recording_schedule_add: ({ entry }) => {
    if (!Number.isInteger(entry.streamId)) throw "invalid type: string, expected i64 at streamId";
    if (entry.endSecs <= entry.startSecs) throw "end_secs <= start_secs";
    const account = (url) => url.slice(0, url.lastIndexOf("/") + 1);
    const twice = scheduled.some(
      (e) =>
        e.id !== entry.id &&
        e.streamId === entry.streamId &&
        account(e.url) === account(entry.url) &&
        e.startSecs < entry.endSecs &&
        entry.startSecs < e.endSecs,
    );
    if (twice) throw "Déjà programmé : cette chaîne est déjà enregistrée sur ce créneau";
    const same = scheduled.findIndex((e) => e.id === entry.id);
    if (same >= 0) scheduled.splice(same, 1);
    scheduled.push(entry);
    return null;
  },
  ffmpeg_status: () => ({ installed: ffmpegInstalled }),
  remote_answer: () => null,
});
installFetch();
await (await import("../../../web/lib/i18n.js")).loadI18n();
const { state } = await import("../../../web/lib/app-state.js");
const { appCtx } = await import("../../../web/lib/app-context.js");
const favorites = await import("../../../web/favorites/favorites-controller.js");
const { initRemoteBridge } = await import("../../../web/remote/remote-bridge.js");

initRemoteBridge();
initRemoteBridge();

let plays;
let reminders;
let badges;
let homeDraws;
let warn;

function send(event, payload) {
  shell.emitted.length = 0;
  return globalThis.__ZEPHYRIX__.emit(event, payload).then(() => settle());
}

function lines() {
  return warn.mock.calls.map((c) => c.arguments);
}

function storedFavorites() {
  return JSON.parse(store.store.get("favorites.entries") ?? "[]");
}

beforeEach(async () => {
  plays = [];
  reminders = [];
  badges = [];
  homeDraws = 0;
  scheduled.length = 0;
  ffmpegInstalled = true;
  shell.calls.length = 0;
  state.credentials = null;
  // The last argument, whoever waits for the start's outcome, is looked at by the answers' tests.
  appCtx.playStream = (...args) => {
    plays.push(args.slice(0, 3));
    return Promise.resolve();
  };
  // A channel named by the phone: the player page plays it from the record the phone sent and
  // describes it within the category the phone browsed.
  appCtx.playLiveChannel = (stream, context, categoryId) => {
    plays.push(["channel", stream, context, categoryId]);
    return Promise.resolve();
  };
  appCtx.setReminder = async (entry) => {
    reminders.push(entry);
    return "set";
  };
  appCtx.syncFavoriteBadges = (...args) => badges.push(args);
  appCtx.renderHomeView = async () => {
    homeDraws += 1;
  };
  store.store.set("favorites.entries", "[]");
  await favorites.hydrateFavorites();
  warn = mock.method(console, "warn", () => {});
});

afterEach(() => mock.restoreAll());

test("each event has one listener, however often the bridge is started", () => {
  for (const name of [
    "remote-play-live",
    "remote-play-catchup",
    "remote-recording-schedule",
    "remote-reminder-add",
    "remote-play-movie",
    "remote-play-episode",
    "remote-favorite-add",
    "remote-favorite-remove",
  ]) {
    assert.equal(shell.listeners.get(name)?.size, 1, name);
  }
});

describe("plays", () => {
  const cases = [
    {
      name: "a live channel takes the category the phone browsed",
      event: "remote-play-live",
      payload: { stream: { stream_id: 5 }, categoryId: "3" },
      play: ["channel", { stream_id: 5, category_id: "3" }, null, "3"],
    },
    {
      name: "a live channel keeps its own category, 0 included",
      event: "remote-play-live",
      payload: { stream: { stream_id: 5, category_id: 0 }, categoryId: "3" },
      play: ["channel", { stream_id: 5, category_id: 0 }, null, "3"],
    },
    {
      name: "a live channel without stream_id",
      event: "remote-play-live",
      payload: { stream: { name: "Arte" }, categoryId: null },
      line: ["[remote-bridge] play_live : payload invalide", { stream: { name: "Arte" }, categoryId: null }],
    },
    {
      name: "a null stream",
      event: "remote-play-live",
      payload: { stream: null, categoryId: null },
      line: ["[remote-bridge] play_live : payload invalide", { stream: null, categoryId: null }],
    },
    {
      name: "a catch-up programme",
      event: "remote-play-catchup",
      payload: { stream: { stream_id: 5 }, programStart: 100, programStop: 200, programTitle: "", categoryId: "2" },
      play: ["channel", { stream_id: 5, category_id: "2" }, { liveResume: { target: 100, stopTs: 200 } }, "2"],
    },
    {
      name: "a catch-up programme starting at 0",
      event: "remote-play-catchup",
      payload: { stream: { stream_id: 5 }, programStart: 0, programStop: 200 },
      line: ["[remote-bridge] play_catchup : payload invalide"],
    },
    {
      name: "a film resumed",
      event: "remote-play-movie",
      payload: { stream: { stream_id: 8 }, mode: "resume" },
      play: [{ stream_id: 8 }, "movie", { resumeMode: "resume" }],
    },
    {
      name: "a film without mode lets the desktop ask",
      event: "remote-play-movie",
      payload: { stream: { stream_id: 8 }, mode: "" },
      play: [{ stream_id: 8 }, "movie", { resumeMode: null }],
    },
    {
      name: "a film without stream_id",
      event: "remote-play-movie",
      payload: { stream: { id: 8 }, mode: null },
      line: ["[remote-bridge] play_movie : payload invalide"],
    },
    {
      name: "an episode of season 0",
      event: "remote-play-episode",
      payload: { stream: { id: "41" }, seriesName: null, seasonNumber: 0, seriesId: 9, mode: "restart" },
      play: [{ id: "41" }, "series", { seriesName: "", seasonNumber: 0, seriesId: 9, resumeMode: "restart" }],
    },
    {
      name: "an episode with stream_id but no id",
      event: "remote-play-episode",
      payload: { stream: { stream_id: 41 }, seriesName: "S", seasonNumber: 1, seriesId: 9, mode: null },
      line: ["[remote-bridge] play_episode : payload invalide"],
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      await send(c.event, c.payload);
      assert.deepEqual(plays, c.play ? [c.play] : []);
      assert.deepEqual(lines(), c.line ? [c.line] : []);
    });
  }

  test("before the player page is there, nothing plays", async () => {
    appCtx.playStream = null;
    appCtx.playLiveChannel = null;
    await send("remote-play-live", { stream: { stream_id: 5 }, categoryId: null });
    assert.deepEqual(lines(), [["[remote-bridge] playStream pas encore prêt"]]);
  });

  test("a play that fails at once or later leaves its line", async () => {
    const boom = new Error("boom");
    appCtx.playLiveChannel = () => {
      throw boom;
    };
    await send("remote-play-live", { stream: { stream_id: 5 }, categoryId: null });
    appCtx.playStream = () => Promise.reject(boom);
    appCtx.playLiveChannel = () => Promise.reject(boom);
    await send("remote-play-episode", { stream: { id: 1 } });
    await send("remote-play-catchup", { stream: { stream_id: 5 }, programStart: 1, programStop: 2 });
    await send("remote-play-movie", { stream: { stream_id: 5 } });
    assert.deepEqual(lines(), [
      ["[remote-bridge] playStream failed", boom],
      ["[remote-bridge] playStream episode failed", boom],
      ["[remote-bridge] playStream catchup failed", boom],
      ["[remote-bridge] playStream movie failed", boom],
    ]);
  });

  // The phone waits for what became of its start: each start the bridge cannot hand on, or whose
  // play fails, is answered as refused with its reason, once.
  test("the phone is told why a start was not made", async () => {
    const told = () =>
      shell.calls.filter((c) => c.cmd === "remote_answer").map(({ args }) => [args.requestId, args.ok, args.reason]);
    await send("remote-play-live", { stream: { name: "Arte" }, categoryId: null, requestId: 1 });
    await send("remote-play-catchup", { stream: { stream_id: 5 }, programStart: 0, programStop: 2, requestId: 2 });
    await send("remote-play-movie", { stream: { id: 8 }, mode: null, requestId: 3 });
    await send("remote-play-episode", { stream: { stream_id: 41 }, requestId: 4 });
    appCtx.playStream = () => Promise.reject(new Error("boom"));
    appCtx.playLiveChannel = () => {
      throw new Error("boom");
    };
    await send("remote-play-movie", { stream: { stream_id: 8 }, mode: null, requestId: 5 });
    await send("remote-play-live", { stream: { stream_id: 5 }, categoryId: null, requestId: 6 });
    // The player page tells the outcome itself (its last argument), and it stands.
    appCtx.playStream = (...args) => {
      args.at(-1)({ reason: "no-provider" });
      return Promise.resolve(false);
    };
    await send("remote-play-episode", { stream: { id: "41" }, requestId: 7 });
    appCtx.playStream = null;
    await send("remote-play-movie", { stream: { stream_id: 8 }, mode: null, requestId: 8 });
    assert.deepEqual(told(), [
      [1, false, "invalid"],
      [2, false, "invalid"],
      [3, false, "invalid"],
      [4, false, "invalid"],
      [5, false, "failed"],
      [6, false, "failed"],
      [7, false, "no-provider"],
      [8, false, "not-ready"],
    ]);
  });
});

describe("scheduled recordings", () => {
  const creds = { server: "http://127.0.0.1:8080//", username: "a b", password: "p&1/?" };
  const base = "http://127.0.0.1:8080/live/a%20b/p%261%2F%3F";
  const cases = [
    {
      name: "a channel without extension records to .ts, times as sent",
      stream: { stream_id: 5, name: "Arte" },
      payload: { programTitle: "JT", start: 1000, stop: 2000 },
      entry: {
        streamId: 5,
        channelName: "Arte",
        programTitle: "JT",
        url: `${base}/5.ts`,
        startSecs: 1000,
        endSecs: 2000,
      },
    },
    {
      name: "a known extension is kept, a missing name named after the id",
      stream: { stream_id: 6, container_extension: "m3u8" },
      payload: { programTitle: "", start: 10, stop: 20 },
      entry: {
        streamId: 6,
        channelName: "Chaîne 6",
        programTitle: "",
        url: `${base}/6.m3u8`,
        startSecs: 10,
        endSecs: 20,
      },
    },
    {
      name: "an extension outside the list gives .ts",
      stream: { stream_id: 7, name: "X", container_extension: "ts?x=/../../etc" },
      payload: { programTitle: "T", start: 10, stop: 20 },
      entry: { streamId: 7, channelName: "X", programTitle: "T", url: `${base}/7.ts`, startSecs: 10, endSecs: 20 },
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      state.credentials = creds;
      const before = Date.now();
      await send("remote-recording-schedule", { stream: c.stream, ...c.payload, categoryId: null });
      const after = Date.now();
      assert.deepEqual(lines(), []);
      assert.equal(scheduled.length, 1);
      const { id, ...rest } = scheduled[0];
      const [ms, streamId, start] = id.split("-");
      assert.equal(streamId, String(c.stream.stream_id));
      assert.equal(start, String(c.payload.start));
      assert.ok(Number(ms) >= before && Number(ms) <= after, id);
      assert.deepEqual(rest, { ...c.entry, status: "scheduled", activeJobId: null, error: null });
    });
  }

  // Each request gets an id of its own even within one millisecond: the same programme twice
  // is then the schedule's refusal of the second, never the second quietly put in the first's place.
  test("requests of one millisecond: one entry per programme, each under its own id", async () => {
    state.credentials = creds;
    mock.method(Date, "now", () => 1_700_000_000_000);
    const stream = { stream_id: 77, name: "Canal+" };
    await Promise.all(
      [1000, 1000, 5000].map((start, i) =>
        globalThis.__ZEPHYRIX__.emit("remote-recording-schedule", {
          stream,
          programTitle: `P${i}`,
          start,
          stop: start + 600,
          requestId: i,
        }),
      ),
    );
    await settle();
    assert.deepEqual(
      scheduled.map((e) => e.programTitle),
      ["P0", "P2"],
    );
    assert.equal(new Set(scheduled.map((e) => e.id)).size, 2);
    const outcomes = shell.calls.filter((c) => c.cmd === "remote_answer").map((c) => [c.args.requestId, c.args.reason]);
    assert.deepEqual(
      outcomes.sort((a, b) => a[0] - b[0]),
      [
        [0, null],
        [1, "already-scheduled"],
        [2, null],
      ],
    );
  });

  const refusals = [
    [
      "no provider connected",
      null,
      { stream: { stream_id: 5 }, start: 10, stop: 20 },
      "recording_schedule : pas de credentials Xtream",
    ],
    ["no start", creds, { stream: { stream_id: 5 }, start: null, stop: 20 }, "recording_schedule : payload invalide"],
    ["no stream_id", creds, { stream: { name: "A" }, start: 10, stop: 20 }, "recording_schedule : payload invalide"],
    [
      "a stream_id held as text",
      creds,
      { stream: { stream_id: "5" }, start: 10, stop: 20 },
      "recording_schedule failed",
    ],
    ["a stop before the start", creds, { stream: { stream_id: 5 }, start: 20, stop: 10 }, "recording_schedule failed"],
    [
      "no ffmpeg installed",
      creds,
      { stream: { stream_id: 5 }, start: 10, stop: 20 },
      "recording_schedule : ffmpeg non installé",
    ],
  ];
  for (const [name, credentials, payload, line] of refusals) {
    test(`nothing is scheduled: ${name}`, async () => {
      state.credentials = credentials;
      ffmpegInstalled = !name.startsWith("no ffmpeg");
      await send("remote-recording-schedule", { programTitle: "T", categoryId: null, ...payload });
      assert.deepEqual(scheduled, []);
      assert.equal(lines().length, 1);
      assert.equal(lines()[0][0], `[remote-bridge] ${line}`);
    });
  }
});

describe("reminders", () => {
  test("a reminder goes to the reminders page, missing texts empty", async () => {
    await send("remote-reminder-add", { channelId: "arte.fr", streamId: 7, start: 100, stop: 200 });
    assert.deepEqual(reminders, [
      { channelId: "arte.fr", streamId: 7, channelName: "", programTitle: "", start: 100, stop: 200 },
    ]);
    assert.deepEqual(lines(), []);
  });

  test("a reminder without channel is refused, a failing one logged", async () => {
    await send("remote-reminder-add", { channelId: "", streamId: 7, start: 100, stop: 200 });
    const boom = new Error("boom");
    appCtx.setReminder = () => Promise.reject(boom);
    await send("remote-reminder-add", { channelId: "a", streamId: 7, start: 100, stop: 200 });
    assert.deepEqual(reminders, []);
    assert.deepEqual(lines(), [
      ["[remote-bridge] reminder_add : payload invalide"],
      ["[remote-bridge] reminder_add failed", boom],
    ]);
  });
});

// The phone's request waits for what the desktop did: the outcome goes back under its id.
describe("answers to the phone's waiting requests", () => {
  const answers = () => shell.calls.filter((c) => c.cmd === "remote_answer").map((c) => c.args);
  const reminder = {
    channelId: "tf1.fr",
    streamId: 7,
    channelName: "TF1",
    programTitle: "Météo",
    start: 100,
    stop: 200,
  };
  const creds = { server: "http://127.0.0.1:8080", username: "u", password: "p" };
  const cases = [
    ["a reminder set", "remote-reminder-add", reminder, "set", null, { ok: true, reason: null, detail: null }],
    [
      "a reminder without notification service",
      "remote-reminder-add",
      reminder,
      "no-notifications",
      null,
      { ok: false, reason: "no-notifications", detail: null },
    ],
    [
      "a reminder without channel",
      "remote-reminder-add",
      { ...reminder, channelId: "" },
      "set",
      null,
      { ok: false, reason: "invalid", detail: null },
    ],
    [
      "a reminder whose page fails",
      "remote-reminder-add",
      reminder,
      new Error("boom"),
      null,
      { ok: false, reason: "failed", detail: "boom" },
    ],
    [
      "a recording scheduled",
      "remote-recording-schedule",
      { stream: { stream_id: 5 }, programTitle: "T", start: 10, stop: 20 },
      null,
      creds,
      { ok: true, reason: null, detail: null },
    ],
    [
      "a recording without provider",
      "remote-recording-schedule",
      { stream: { stream_id: 5 }, programTitle: "T", start: 10, stop: 20 },
      null,
      null,
      { ok: false, reason: "no-provider", detail: null },
    ],
    [
      "a recording the desktop cannot make without ffmpeg",
      "remote-recording-schedule",
      { stream: { stream_id: 5 }, programTitle: "T", start: 10, stop: 20 },
      "no-ffmpeg",
      creds,
      { ok: false, reason: "no-ffmpeg", detail: null },
    ],
    [
      "a recording refused by the back end",
      "remote-recording-schedule",
      { stream: { stream_id: 5 }, programTitle: "T", start: 20, stop: 10 },
      null,
      creds,
      { ok: false, reason: "failed", detail: "end_secs <= start_secs" },
    ],
  ];
  for (const [name, event, payload, outcome, credentials, expected] of cases) {
    test(name, async () => {
      state.credentials = credentials;
      if (outcome instanceof Error) appCtx.setReminder = () => Promise.reject(outcome);
      else if (outcome === "no-ffmpeg") ffmpegInstalled = false;
      else if (outcome) appCtx.setReminder = async () => outcome;
      await send(event, { ...payload, requestId: 41 });
      assert.deepEqual(answers(), [{ requestId: 41, ...expected }]);
    });
  }

  test("the same programme asked twice is scheduled once, and the second request is told so", async () => {
    state.credentials = creds;
    const programme = { stream: { stream_id: 5 }, programTitle: "T", start: 10, stop: 20, categoryId: null };
    await send("remote-recording-schedule", { ...programme, requestId: 43 });
    await send("remote-recording-schedule", { ...programme, requestId: 44 });
    await send("remote-recording-schedule", { ...programme, start: 15, stop: 30, requestId: 45 });
    assert.equal(scheduled.length, 1);
    assert.deepEqual(answers(), [
      { requestId: 43, ok: true, reason: null, detail: null },
      { requestId: 44, ok: false, reason: "already-scheduled", detail: null },
      { requestId: 45, ok: false, reason: "already-scheduled", detail: null },
    ]);
    assert.deepEqual(lines(), []);
  });

  test("a request that waits for nothing gets no answer", async () => {
    await send("remote-reminder-add", reminder);
    await send("remote-favorite-add", { kind: "movie", id: 3, stream: null, requestId: 42 });
    assert.deepEqual(answers(), []);
  });
});

describe("favourites", () => {
  test("an added favourite is stored once, badged, and Home redrawn", async () => {
    const stream = { series_id: 9, name: "Dark", cover: "http://img/c.jpg" };
    await send("remote-favorite-add", { kind: "series", id: null, stream });
    await send("remote-favorite-add", { kind: "series", id: "9", stream });
    const stored = storedFavorites();
    assert.equal(stored.length, 1);
    const { addedAt, ...entry } = stored[0];
    assert.deepEqual(entry, {
      kind: "series",
      id: 9,
      title: "Dark",
      coverUrl: "http://img/c.jpg",
      data: stream,
    });
    assert.equal(typeof addedAt, "number");
    assert.ok(favorites.isFavorite("series", "9"));
    assert.deepEqual(badges, [["series", 9, true]]);
    assert.equal(homeDraws, 1);
  });

  test("an empty kind or no id does nothing, without a line", async () => {
    await send("remote-favorite-add", { kind: "", id: 3, stream: null });
    await send("remote-favorite-add", { kind: "movie", id: null, stream: null });
    await send("remote-favorite-remove", { kind: "movie", id: null });
    assert.deepEqual(storedFavorites(), []);
    assert.deepEqual(badges, []);
    assert.deepEqual(lines(), []);
  });

  test("removal clears the badges and redraws Home, a favourite or not", async () => {
    await send("remote-favorite-add", { kind: "movie", id: 3, stream: { stream_id: 3, title: "F" } });
    badges.length = 0;
    homeDraws = 0;
    await send("remote-favorite-remove", { kind: "movie", id: "3" });
    assert.deepEqual(storedFavorites(), []);
    const writes = shell.calls.filter((c) => c.cmd === "storage_set").length;
    await send("remote-favorite-remove", { kind: "live", id: 4 });
    assert.equal(shell.calls.filter((c) => c.cmd === "storage_set").length, writes, "nothing stored");
    assert.deepEqual(badges, [
      ["movie", "3", false],
      ["live", 4, false],
    ]);
    assert.equal(homeDraws, 2);
  });

  test("a failing badge or Home drawing is ignored; a failing store is logged by the store", async () => {
    appCtx.syncFavoriteBadges = () => {
      throw new Error("no cards");
    };
    appCtx.renderHomeView = () => Promise.reject(new Error("no home"));
    await send("remote-favorite-add", { kind: "live", id: 1, stream: {} });
    assert.ok(favorites.isFavorite("live", 1));
    assert.deepEqual(lines(), []);
    const failing = shell.handlers.storage_set;
    shell.handlers.storage_set = () => {
      throw "disque plein";
    };
    try {
      await send("remote-favorite-add", { kind: "live", id: 2, stream: {} });
      await send("remote-favorite-remove", { kind: "live", id: 1 });
    } finally {
      shell.handlers.storage_set = failing;
    }
    assert.deepEqual(lines(), [
      ["[favorites] save", "disque plein"],
      ["[favorites] save", "disque plein"],
    ]);
  });
});

describe("favourites store", () => {
  test("reads the stored list, toggles by kind and id as text", async () => {
    store.store.set(
      "favorites.entries",
      JSON.stringify([{ kind: "live", id: 12, title: "A", coverUrl: "", data: {}, addedAt: 1 }]),
    );
    await favorites.hydrateFavorites();
    assert.ok(favorites.isFavorite("live", "12"));
    assert.equal(await favorites.toggleFavorite({ kind: "live", id: null }), false);
    assert.equal(await favorites.toggleFavorite({ kind: "movie", id: 5, title: "F", coverUrl: "", data: {} }), true);
    assert.deepEqual(
      storedFavorites().map((r) => [r.kind, r.id]),
      [
        ["movie", 5],
        ["live", 12],
      ],
    );
    assert.equal(await favorites.toggleFavorite({ kind: "live", id: "12" }), false);
    assert.deepEqual(
      storedFavorites().map((r) => r.id),
      [5],
    );
  });
});
