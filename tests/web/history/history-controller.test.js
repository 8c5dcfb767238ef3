// The play history: the list kept in "history.entries", changes that overlap, the entries of each kind of
// play, removals handed to the synchronised positions, and the texts of the History page.
process.env.TZ = "Europe/Paris";
import { test, describe, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom, installShell, installFetch, storeHandlers } from "../helpers.js";

installDom();
installFetch();
const { store, handlers } = storeHandlers();
// The store answers a turn later, as the real bridge does, so that changes started together overlap.
const later = (fn) => (args) => new Promise((resolve) => setImmediate(() => resolve(fn(args))));
const shell = installShell({
  storage_get: later(handlers.storage_get),
  storage_set: later(handlers.storage_set),
  storage_delete: later(({ key }) => store.delete(key) && null),
  sync_remove_movie_position: () => null,
  sync_remove_episode_position: () => null,
});
const { state } = await import("../../../web/lib/app-state.js");
const { appCtx } = await import("../../../web/lib/app-context.js");
await (await import("../../../web/lib/i18n.js")).loadI18n();
const history = await import("../../../web/history/history-controller.js");
const { pushHistoryForPlayback } = await import("../../../web/history/history-view.js");

const stored = () => JSON.parse(store.get("history.entries") ?? "[]");
const keys = (list) => list.map((e) => `${e.kind}.${e.id}`);

beforeEach(() => {
  store.clear();
  shell.calls.length = 0;
  state.resumeCache = new Map();
  state.currentCategoryName = null;
  appCtx.liveDisplayName = null;
  appCtx.currentSeries = null;
});

describe("the list", () => {
  test("holds the 50 latest plays, each once, the latest first", async () => {
    for (let id = 1; id <= 51; id += 1) await history.pushHistory({ kind: "movie", id, title: `F${id}` });
    let list = stored();
    assert.equal(list.length, 50);
    assert.equal(list[0].id, 51);
    assert.equal(list.at(-1).id, 2, "the oldest play is dropped");
    assert.equal(typeof list[0].lastPlayed, "number");

    await history.pushHistory({ kind: "movie", id: "30", title: "F30" });
    list = stored();
    assert.equal(list.length, 50);
    assert.deepEqual(keys(list).slice(0, 2), ["movie.30", "movie.51"]);
    assert.equal(keys(list).filter((k) => k === "movie.30").length, 1);

    await history.pushHistory({ kind: "movie", title: "no id" });
    assert.equal(stored().length, 50);
  });

  test("a play, a live update and a removal started together are all kept", async () => {
    store.set(
      "history.entries",
      JSON.stringify([
        { kind: "live", id: 7, title: "TF1", replay: { stream: { stream_id: 7 } } },
        { kind: "movie", id: 3, title: "Heat", replay: { stream: { name: "Heat" } } },
      ]),
    );
    await Promise.all([
      history.pushHistory({ kind: "movie", id: 9, title: "Ran" }),
      history.updateLiveHistoryEntry("7", (entry) => ({
        ...entry,
        replay: { ...entry.replay, liveResume: { watchedTs: 5 } },
      })),
      history.removeHistoryEntry("movie", 3),
    ]);
    const list = stored();
    assert.deepEqual(keys(list), ["movie.9", "live.7"]);
    assert.deepEqual(list[1].replay.liveResume, { watchedTs: 5 });
  });

  test("many plays and removals go in one read and one write, in their order", async () => {
    store.set(
      "history.entries",
      JSON.stringify([
        { kind: "movie", id: 1 },
        { kind: "movie", id: 2 },
      ]),
    );
    const list = await history.changeHistory([
      { push: { kind: "movie", id: 3 } },
      { drop: { kind: "movie", id: "1" } },
      { push: { kind: "movie", id: 2 } },
      { push: { kind: "movie", id: 1 } },
      { drop: { kind: "movie", id: 3 } },
      { push: { title: "no kind" } },
    ]);
    assert.deepEqual(keys(list), ["movie.1", "movie.2"]);
    assert.deepEqual(keys(stored()), ["movie.1", "movie.2"]);
    assert.deepEqual(
      shell.calls.map((c) => c.cmd),
      ["storage_get", "storage_set"],
    );
  });

  test('a stored list naming one item twice (12 and "12") reads it once, as its newest entry', async () => {
    store.set(
      "history.entries",
      JSON.stringify([
        { kind: "movie", id: "100004", title: "Heat", lastPlayed: 3 },
        { kind: "live", id: 100004, title: "Arte", lastPlayed: 2 },
        { kind: "movie", id: 100004, title: "Heat", lastPlayed: 1 },
      ]),
    );
    assert.deepEqual(
      (await history.loadHistory()).map((e) => [e.kind, e.lastPlayed]),
      [
        ["movie", 3],
        ["live", 2],
      ],
    );
  });

  test("an unreadable list reads as empty and the next play starts a new one", async () => {
    store.set("history.entries", "{oops");
    assert.deepEqual(await history.loadHistory(), []);
    await history.pushHistory({ kind: "live", id: 1, title: "A" });
    assert.deepEqual(keys(stored()), ["live.1"]);
  });
});

describe("removal", () => {
  const episode = (extra) => ({
    kind: "series",
    id: 501,
    title: "Dark",
    replay: {
      episode: { id: 501, episode_num: "5", season: "2" },
      context: { seriesId: 77, seasonNumber: "2" },
      ...extra,
    },
  });

  test("each kind hands its removal on as the synchronised positions expect", async () => {
    const cases = [
      [
        { kind: "movie", id: 3, title: "Heat (FHD)", replay: { stream: { name: "Heat" } } },
        "sync_remove_movie_position",
        { title: "Heat", year: null },
      ],
      [
        episode(),
        "sync_remove_episode_position",
        { series_title: "Dark", year: null, series_id: "77", season: 2, episode: 5 },
      ],
      [episode({ context: {}, episode: { id: 501, episode_num: 5 } }), null, null], // season unknown: local only
      [{ kind: "live", id: 501, title: "TF1", replay: {} }, null, null],
    ];
    for (const [entry, cmd, payload] of cases) {
      store.set("history.entries", JSON.stringify([entry, { kind: "movie", id: 1, title: "Other" }]));
      store.set(`resume.${entry.kind}.${entry.id}`, "{}");
      state.resumeCache.set(`resume.${entry.kind}.${entry.id}`, { position: 100, duration: 200 });
      shell.calls.length = 0;
      await history.removeHistoryEntry(entry.kind, String(entry.id));
      assert.deepEqual(keys(stored()), ["movie.1"], entry.title);
      const sent = shell.calls.filter((c) => c.cmd.startsWith("sync_"));
      assert.deepEqual(sent, cmd ? [{ cmd, args: { payload } }] : [], entry.title);
      assert.equal(store.has(`resume.${entry.kind}.${entry.id}`), false, entry.title);
      assert.equal(state.resumeCache.size, 0, entry.title);
    }
  });

  test("no removal is sent for a position that another copy here still holds; the last copy's is sent", async () => {
    // The account's server keeps one position per title; the catalogue lists this film under two ids.
    const film = (id, name, title = name) => ({
      kind: "movie",
      id,
      title,
      replay: { stream: { stream_id: id, name } },
    });
    const dark = (id, seriesId, seriesName = "Dark") => ({
      kind: "series",
      id,
      title: "Dark (cleaned)",
      replay: { episode: { id, episode_num: 5 }, context: { seriesId, seriesName, seasonNumber: 2 } },
    });
    const VOYAGE = { title: "Voyage rouge (1972)", year: null };
    const cases = [
      // label, the history, the items holding a position besides the one removed, what is removed, sent
      [
        "a copy in progress",
        [film(111451, "Voyage rouge (1972)")],
        ["movie.111451"],
        film(136817, "Voyage rouge (1972)"),
        null,
      ],
      [
        "the same title in other case and punctuation",
        [film(1, "VOYAGE ROUGE 1972")],
        ["movie.1"],
        film(136817, "Voyage rouge (1972)"),
        null,
      ],
      [
        "the film's title when it has no name",
        [film(1, undefined, "voyage  rouge 1972")],
        ["movie.1"],
        film(136817, "Voyage rouge (1972)"),
        null,
      ],
      [
        "the copy has no position",
        [film(111451, "Voyage rouge (1972)")],
        [],
        film(136817, "Voyage rouge (1972)"),
        VOYAGE,
      ],
      [
        "a longer title is another position",
        [film(1, "Voyage rouge (1972) 4K")],
        ["movie.1"],
        film(136817, "Voyage rouge (1972)"),
        VOYAGE,
      ],
      ["an episode of the same number elsewhere in the list", [dark(502, 77)], ["series.502"], dark(501, 77), null],
      ["the same episode of another series", [dark(502, 78)], ["series.502"], dark(501, 77), {}],
      [
        "the same episode of a series of another name",
        [dark(502, 77, "Dark (2017)")],
        ["series.502"],
        dark(501, 77),
        {},
      ],
    ];
    for (const [label, others, holding, removed, sent] of cases) {
      store.set("history.entries", JSON.stringify([removed, ...others]));
      state.resumeCache = new Map([[`resume.${removed.kind}.${removed.id}`, { position: 100, duration: 200 }]]);
      for (const key of holding) state.resumeCache.set(`resume.${key}`, { position: 60, duration: 200 });
      shell.calls.length = 0;
      await history.removeHistoryEntry(removed.kind, removed.id);
      assert.deepEqual(keys(stored()), keys(others), label);
      const wanted =
        sent === null
          ? []
          : removed.kind === "movie"
            ? [{ cmd: "sync_remove_movie_position", args: { payload: sent } }]
            : [
                {
                  cmd: "sync_remove_episode_position",
                  args: { payload: { series_title: "Dark", year: null, series_id: "77", season: 2, episode: 5 } },
                },
              ];
      assert.deepEqual(
        shell.calls.filter((c) => c.cmd.startsWith("sync_")),
        wanted,
        label,
      );
      assert.deepEqual(
        [...state.resumeCache.keys()],
        holding.map((k) => `resume.${k}`),
        `${label}: the other copies keep their positions here`,
      );
    }
  });

  test("a copy in progress without a history entry is found in the film catalogue, loaded for it", async (t) => {
    const warn = t.mock.method(console, "warn", () => {});
    const VOYAGE = [
      { stream_id: 111451, name: "Voyage rouge (1972)" },
      { stream_id: 136817, name: "Voyage rouge (1972)" },
    ];
    const removed = { kind: "movie", id: 136817, title: "Voyage rouge", replay: { stream: VOYAGE[1] } };
    const cases = [
      // label, the catalogue's answer (null: it cannot be loaded), the films holding a position, sent
      ["the copy is in the catalogue", VOYAGE, [111451], false],
      ["the catalogue lists no film of that id", [VOYAGE[1]], [111451], true],
      // Its own position is no other copy's: the other devices must drop it from "Continue watching".
      ["the film removed holds a position and is listed", VOYAGE, [136817], true],
      ["the catalogue cannot be loaded: kept on this computer", null, [111451], false],
    ];
    try {
      for (const [label, answer, holding, sent] of cases) {
        Object.assign(state.vod, { allItems: [], allLoaded: false });
        appCtx.ensureAllVodLoaded = async () => {
          if (answer === null) throw new Error("offline");
          Object.assign(state.vod, { allItems: answer, allLoaded: true });
        };
        store.set("history.entries", JSON.stringify([removed]));
        state.resumeCache = new Map(holding.map((id) => [`resume.movie.${id}`, { position: 60, duration: 200 }]));
        shell.calls.length = 0;
        await history.removeHistoryEntry("movie", 136817);
        assert.deepEqual(stored(), [], label);
        assert.deepEqual(
          shell.calls.filter((c) => c.cmd.startsWith("sync_")).map((c) => c.args.payload),
          sent ? [{ title: "Voyage rouge (1972)", year: null }] : [],
          label,
        );
      }
    } finally {
      appCtx.ensureAllVodLoaded = null;
      Object.assign(state.vod, { allItems: [], allLoaded: false });
    }
    assert.deepEqual(
      warn.mock.calls.map((c) => c.arguments[0]),
      ["[history] film catalogue failed to load"],
    );
  });

  test("an item not in the history sends nothing", async () => {
    await history.removeHistoryEntry("movie", 3);
    assert.deepEqual(
      shell.calls.map((c) => c.cmd),
      ["storage_get"],
    );
  });
});

describe("entries of a play", () => {
  test("a channel, a film and an episode", async () => {
    appCtx.liveDisplayName = (stream) => stream.name.replace(/^FR: /, "");
    appCtx.currentSeries = () => ({ series_id: 77, name: "Dark", cover: "http://img/dark.jpg" });
    state.currentCategoryName = "Info";
    const channel = { stream_id: 7, name: "FR: TF1", category_id: 12, stream_icon: "http://img/tf1.png" };
    const film = { stream_id: 3, title: "Heat", cover: "http://img/heat.jpg" };
    const ep = { id: 501, episode_num: "5", title: "Secrets", info: { movie_image: "http://img/ep.jpg" } };
    await pushHistoryForPlayback(channel, "live", null);
    await pushHistoryForPlayback(film, "movie", null);
    await pushHistoryForPlayback(ep, "series", { seriesName: "Dark", seriesId: "77", seasonNumber: 1 });
    await pushHistoryForPlayback({ stream_id: 8, name: "Pas de catégorie", category_id: "favlist_2" }, "live", null);
    const [pseudo, episodeEntry, filmEntry, channelEntry] = stored().map((entry) => {
      const rest = { ...entry };
      delete rest.lastPlayed;
      return rest;
    });
    assert.deepEqual(channelEntry, {
      kind: "live",
      id: 7,
      title: "TF1",
      subtitle: "Info",
      categoryId: "12",
      coverUrl: "http://img/tf1.png",
      replay: { stream: channel },
    });
    assert.deepEqual(filmEntry, {
      kind: "movie",
      id: 3,
      title: "Heat",
      coverUrl: "http://img/heat.jpg",
      replay: { stream: film },
    });
    assert.deepEqual(episodeEntry, {
      kind: "series",
      id: 501,
      title: "Dark",
      // The season and number are written when the card is drawn, in the language of that moment.
      subtitle: null,
      detail: "Secrets",
      coverUrl: "http://img/dark.jpg",
      replay: {
        episode: ep,
        context: { seriesName: "Dark", seriesId: "77", seasonNumber: 1 },
        seriesCover: "http://img/dark.jpg",
        seriesId: 77,
      },
    });
    assert.equal(pseudo.categoryId, null);
    assert.deepEqual(["live", "movie", "series", "radio", undefined].map(history.kindLabel), [
      "Direct",
      "Film",
      "Série",
      "radio",
      "",
    ]);
  });

  test("the guide's ready-made entry is recorded as it is; an episode of another series takes no cover of it", async () => {
    appCtx.currentSeries = () => ({ series_id: 1, cover: "http://img/other.jpg" });
    await pushHistoryForPlayback({ kind: "live", id: 4, title: "Arte", coverUrl: null, replay: { stream: {} } });
    await pushHistoryForPlayback({ id: 9 }, "series", { seriesName: "Dark", seriesId: 77 });
    const [episodeEntry, guideEntry] = stored();
    assert.equal(guideEntry.title, "Arte");
    assert.equal(episodeEntry.coverUrl, null);
    assert.equal(episodeEntry.subtitle, null);
    assert.equal(episodeEntry.replay.seriesId, 77);
  });
});

test("relative times are French, on the local calendar", () => {
  const now = new Date(2026, 0, 20, 20, 0, 0).getTime();
  const cases = [
    [now + 30_000, "à l'instant"],
    [now - 45 * 60_000, "il y a 45 min"],
    [now - (3 * 60 + 10) * 60_000, "il y a 3 h"],
    [new Date(2026, 0, 20, 13, 0).getTime(), "aujourd'hui 13:00"],
    [new Date(2026, 0, 19, 22, 15).getTime(), "hier 22:15"],
    [new Date(2026, 0, 15, 9, 0).getTime(), "15 janv."],
    [null, ""],
  ];
  for (const [at, want] of cases) assert.equal(history.formatRelativeTime(at, now), want, String(at));
});
