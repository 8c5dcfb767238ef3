// The favourites store: local changes and what they hand to the synchronised favourites, moves within a
// kind, and the merge of the favourites of the user's other devices.
import { test, describe, beforeEach, mock } from "node:test";
import assert from "node:assert/strict";
import { installDom, installShell, installFetch, storeHandlers, settle } from "../helpers.js";

installDom();
installFetch();
const { store, handlers } = storeHandlers();
let remote = [];
const shell = installShell({
  ...handlers,
  sync_set_favorite: () => null,
  sync_list_favorites: () => remote,
});
await (await import("../../../web/lib/i18n.js")).loadI18n();
const favorites = await import("../../../web/favorites/favorites-controller.js");
const { appCtx } = await import("../../../web/lib/app-context.js");

const stored = () => JSON.parse(store.get("favorites.entries") ?? "[]");
const callsOf = (cmd) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const ids = () => favorites.getFavorites().map((e) => `${e.kind}.${e.id}`);

async function reset(entries = []) {
  store.set("favorites.entries", JSON.stringify(entries));
  await favorites.hydrateFavorites();
  shell.calls.length = 0;
  remote = [];
}

beforeEach(() => reset());

describe("local changes", () => {
  test("toggling twice restores the list and sends one add and one remove", async () => {
    const film = { kind: "movie", id: 42, title: "Heat", coverUrl: "", data: { stream_id: 42 } };
    assert.equal(await favorites.toggleFavorite(film), true);
    assert.ok(favorites.isFavorite("movie", "42"));
    assert.equal(stored()[0].title, "Heat");
    assert.equal(await favorites.toggleFavorite({ ...film, id: "42" }), false);
    await settle();
    assert.deepEqual(stored(), []);
    assert.equal(favorites.isFavorite("movie", 42), false);
    assert.deepEqual(
      callsOf("sync_set_favorite").map((a) => a.payload),
      [
        { kind: "movie", title: "Heat", year: null, series_id: null, live_channel_id: null, active: true },
        { kind: "movie", title: "Heat", year: null, series_id: null, live_channel_id: null, active: false },
      ],
    );
  });

  test("a favourite without a title stays on this computer; a channel is synchronised by its name", async () => {
    await favorites.toggleFavorite({ kind: "live", id: 7, coverUrl: "" });
    await favorites.toggleFavorite({ kind: "live", id: 8, title: "TF1" });
    await favorites.removeFavorite("live", 8);
    await settle();
    assert.deepEqual(ids(), ["live.7"]);
    assert.deepEqual(
      callsOf("sync_set_favorite").map((a) => [a.payload.live_channel_id, a.payload.active]),
      [
        ["TF1", true],
        ["TF1", false],
      ],
    );
  });

  test("a change the synchronised store refuses is told in a toast, which claims no save it cannot know of", async () => {
    const warn = mock.method(console, "warn", () => {});
    const refused = "sync.json dépasserait 67108864 octets : modification refusée";
    shell.handlers.sync_set_favorite = () => Promise.reject(refused);
    try {
      assert.equal(await favorites.toggleFavorite({ kind: "movie", id: 5, title: "Heat" }), true);
      await settle();
      assert.equal(await favorites.toggleFavorite({ kind: "movie", id: 5, title: "Heat" }), false);
      await settle();
    } finally {
      shell.handlers.sync_set_favorite = () => null;
      mock.restoreAll();
    }
    const toasts = [...document.querySelectorAll(".app-toast")];
    assert.deepEqual(
      toasts.map((el) => [
        el.className,
        el.querySelector(".app-toast-title").textContent,
        el.querySelector(".app-toast-message").textContent,
      ]),
      [
        [
          "app-toast app-toast--warning",
          "Favori non transmis à tes autres appareils : la synchronisation l'a refusé",
          refused,
        ],
        [
          "app-toast app-toast--warning",
          "Retrait du favori non transmis à tes autres appareils : la synchronisation l'a refusé",
          refused,
        ],
      ],
    );
    for (const el of toasts) el.remove();
    assert.equal(warn.mock.calls.length, 2);
  });

  test("a write that fails is logged and the change stays in memory", async () => {
    const warn = mock.method(console, "warn", () => {});
    const set = shell.handlers.storage_set;
    shell.handlers.storage_set = () => {
      throw "disque plein";
    };
    try {
      assert.equal(await favorites.toggleFavorite({ kind: "movie", id: 1, title: "A" }), true);
    } finally {
      shell.handlers.storage_set = set;
      mock.restoreAll();
    }
    assert.ok(favorites.isFavorite("movie", 1));
    assert.deepEqual(warn.mock.calls[0].arguments, ["[favorites] save", "disque plein"]);
  });

  test("a stored text that is not a list reads as none; the older {entry, addedAt} records are read", async () => {
    for (const text of ['{"kind":"movie"}', "pas du json", ""]) {
      store.set("favorites.entries", text);
      await favorites.hydrateFavorites();
      assert.deepEqual(favorites.getFavorites(), [], text);
    }
    store.set("favorites.entries", JSON.stringify([{ entry: { kind: "live", id: 3, title: "A" }, addedAt: 5 }]));
    await favorites.hydrateFavorites();
    assert.deepEqual(favorites.getFavorites(), [{ kind: "live", id: 3, title: "A", addedAt: 5 }]);
  });

  test('a stored list naming one item twice (12 and "12") loads it once, as its first entry', async () => {
    await reset([
      { kind: "movie", id: 100004, title: "Heat", addedAt: 2 },
      { kind: "series", id: 100004, title: "Dark", addedAt: 2 },
      { kind: "movie", id: "100004", title: "Heat (copie)", addedAt: 1 },
    ]);
    assert.deepEqual(
      favorites.getFavorites().map((e) => [e.kind, e.title]),
      [
        ["movie", "Heat"],
        ["series", "Dark"],
      ],
    );
    // Removing the item leaves no second entry of it behind.
    await favorites.removeFavorite("movie", 100004);
    assert.deepEqual(ids(), ["series.100004"]);
  });

  test("moves stay within their kind", async () => {
    const cases = [
      // list, moved, delta, order after
      [["movie.1", "live.9", "movie.2", "movie.3"], "movie.1", -1, ["movie.1", "live.9", "movie.2", "movie.3"]],
      [["movie.1", "live.9", "movie.2", "movie.3"], "movie.3", +1, ["movie.1", "live.9", "movie.2", "movie.3"]],
      [["movie.1", "live.9", "movie.2", "movie.3"], "movie.1", +1, ["movie.2", "live.9", "movie.1", "movie.3"]],
      [["live.8", "movie.1", "live.9", "movie.2"], "movie.2", -1, ["live.8", "movie.2", "live.9", "movie.1"]],
    ];
    for (const [list, moved, delta, want] of cases) {
      await reset(list.map((key) => ({ kind: key.split(".")[0], id: Number(key.split(".")[1]), title: key })));
      const [kind, id] = moved.split(".");
      await favorites.moveFavoriteRel(kind, Number(id), delta);
      assert.deepEqual(ids(), want, `${moved} ${delta}`);
      assert.deepEqual(
        stored().map((e) => `${e.kind}.${e.id}`),
        want,
      );
    }
  });
});

describe("favourites of the other devices", () => {
  const film = (stream_id, name) => ({ stream_id, name, stream_icon: `http://img/${stream_id}.jpg` });
  const synced = (media_id, title_hint, extra = {}) => ({
    media_id,
    kind: "movie",
    title_hint,
    added_at: 1_700_000_000,
    removed_at: null,
    ...extra,
  });
  const page = (films) => ({ vod: { allItems: films }, series: { allItems: [] }, streams: [] });

  test("a title finds the loaded film: exact, else the shortest longer title, else the longest shorter one", async () => {
    const cases = [
      ["Top Gun", [film(1, "Top Gun : Maverick (MULTI) FHD 2022"), film(2, "Top Gun")], 2],
      ["Top Gun", [film(1, "Top Gun : Maverick (MULTI) FHD 2022")], 1],
      ["Top Gun", [film(3, "Top Gun Maverick Extended"), film(1, "Top Gun : Maverick")], 1],
      ["Durée limitée multi fhd 2024", [film(4, "Durée limitée"), film(5, "Durée")], 4],
      ["Top", [film(6, "Topaze")], null],
    ];
    for (const [hint, films, want] of cases) {
      await reset();
      remote = [synced("m1", hint)];
      await favorites.applyRemoteFavorites(page(films));
      const [entry] = favorites.getFavorites("movie");
      assert.equal(entry.ghost ? null : entry.id, want, `${hint} → ${films.map((f) => f.name)}`);
    }
  });

  test("a favourite made here and sent to synchronisation comes back as itself, catalogue loaded or not", async () => {
    const heat = { kind: "movie", id: 12, title: "Heat", coverUrl: "", data: { stream_id: 12 } };
    await favorites.toggleFavorite(heat);
    remote = [synced("abc", "Heat")];
    for (const films of [[], [film(12, "Heat"), film(13, "Heat ")]]) {
      await favorites.applyRemoteFavorites(page(films));
      assert.deepEqual(
        favorites.getFavorites().map((e) => `${e.kind}.${e.id}`),
        ["movie.12"],
      );
    }
  });

  test("a synchronised favourite whose film is already here adds no second card", async () => {
    const cases = [
      // local list, favourites afterwards
      [[{ kind: "movie", id: 12, title: "Heat (1995) FHD" }], ["movie.12"]],
      [
        [
          { kind: "movie", id: 12, title: "Heat", syncMediaId: "older" },
          { kind: "movie", id: "ghost-abc", title: "Heat", syncMediaId: "abc", ghost: true },
        ],
        ["movie.12"],
      ],
    ];
    for (const [local, want] of cases) {
      await reset(local);
      remote = [synced("abc", "Heat")];
      await favorites.applyRemoteFavorites(page([film(12, "Heat")]));
      assert.deepEqual(ids(), want, JSON.stringify(local));
      assert.deepEqual(
        stored().map((e) => `${e.kind}.${e.id}`),
        want,
      );
    }
  });

  test("a favourite not yet loaded is a placeholder, replaced once the catalogue is; a second run writes nothing", async () => {
    remote = [synced("abc", "Heat")];
    await favorites.applyRemoteFavorites(page([]));
    assert.deepEqual(favorites.getFavorites(), [
      {
        kind: "movie",
        id: "ghost-abc",
        title: "Heat",
        coverUrl: "",
        data: null,
        addedAt: 1_700_000_000_000,
        syncMediaId: "abc",
        ghost: true,
      },
    ]);
    await favorites.applyRemoteFavorites(page([]));
    assert.equal(favorites.getFavorites().length, 1);

    const heat = film(12, "Heat");
    await favorites.applyRemoteFavorites(page([heat]));
    assert.deepEqual(stored(), [
      {
        kind: "movie",
        id: 12,
        title: "Heat",
        coverUrl: "http://img/12.jpg",
        data: heat,
        addedAt: 1_700_000_000_000,
        syncMediaId: "abc",
      },
    ]);
    const writes = callsOf("storage_set").length;
    await favorites.applyRemoteFavorites(page([heat]));
    assert.equal(callsOf("storage_set").length, writes);
    assert.deepEqual(callsOf("sync_set_favorite"), []);
  });

  test("a film catalogue not loaded yet is loaded for the favourites that need a lookup, once", async () => {
    const heat = film(12, "Heat");
    const cases = [
      // local list, synchronised favourites, catalogue answer (null: fails), loads asked, favourites afterwards
      [[], [synced("abc", "Heat")], [heat], 1, ["movie.12"]],
      [[], [synced("abc", "Heat")], null, 1, ["movie.ghost-abc"]],
      [[], [synced("abc", "Heat", { removed_at: 1 }), synced("def", "")], [heat], 0, ["movie.ghost-def"]],
      [
        [{ kind: "movie", id: 12, title: "Heat", syncMediaId: "abc" }],
        [synced("abc", "Heat")],
        [heat],
        0,
        ["movie.12"],
      ],
      [
        [{ kind: "movie", id: "ghost-abc", title: "Heat", syncMediaId: "abc", ghost: true }],
        [synced("abc", "Heat")],
        [heat],
        1,
        ["movie.12"],
      ],
    ];
    const warn = mock.method(console, "warn", () => {});
    try {
      for (const [local, rows, answer, wantLoads, want] of cases) {
        await reset(local);
        remote = rows;
        const at = { vod: { allItems: [], allLoaded: false }, series: { allItems: [], allLoaded: false }, streams: [] };
        const loads = { movie: 0, series: 0 };
        appCtx.ensureAllVodLoaded = async () => {
          loads.movie += 1;
          if (answer === null) throw new Error("offline");
          Object.assign(at.vod, { allItems: answer, allLoaded: true });
          return answer;
        };
        appCtx.ensureAllSeriesLoaded = async () => {
          loads.series += 1;
          return [];
        };
        await favorites.applyRemoteFavorites(at);
        await favorites.applyRemoteFavorites(at);
        const label = JSON.stringify([local, rows, answer]);
        assert.deepEqual(loads, { movie: answer === null ? 2 * wantLoads : wantLoads, series: 0 }, label);
        assert.deepEqual(ids(), want, label);
      }
    } finally {
      appCtx.ensureAllVodLoaded = null;
      appCtx.ensureAllSeriesLoaded = null;
      mock.restoreAll();
    }
    assert.match(String(warn.mock.calls[0]?.arguments[0]), /catalogue failed to load/);
  });

  test("a removal takes the linked favourites and an unlinked one of exactly that title, nothing else", async () => {
    await reset([
      { kind: "movie", id: 1, title: "Top Gun : Maverick" },
      { kind: "movie", id: 2, title: "  top gun " },
      { kind: "live", id: 3, title: "Top Gun" },
      { kind: "movie", id: 4, title: "Anything", syncMediaId: "gone" },
      { kind: "movie", id: "ghost-gone", title: "x", ghost: true },
      { kind: "movie", id: 5, title: "Брат" },
      { kind: "movie", id: 6, title: "Брат 2" },
      { kind: "movie", id: 7, title: "Левиафан" },
      { kind: "movie", id: 8, title: "Top-Gun" },
    ]);
    remote = [synced("gone", "Top Gun", { removed_at: 1 }), synced("other", "Левиафан", { removed_at: 1 })];
    await favorites.applyRemoteFavorites(page([]));
    const left = ["movie.1", "live.3", "movie.5", "movie.6", "movie.8"];
    assert.deepEqual(ids(), left);
    assert.deepEqual(
      stored().map((e) => `${e.kind}.${e.id}`),
      left,
    );
    assert.equal(favorites.isFavorite("movie", 2), false);
  });

  test("a failing or empty list changes nothing", async () => {
    await reset([{ kind: "movie", id: 1, title: "A" }]);
    const warn = mock.method(console, "warn", () => {});
    shell.handlers.sync_list_favorites = () => Promise.reject("not_signed_in");
    try {
      await favorites.applyRemoteFavorites(page([]));
    } finally {
      shell.handlers.sync_list_favorites = () => remote;
      mock.restoreAll();
    }
    assert.equal(warn.mock.calls[0].arguments[0], "[favorites] sync_list_favorites failed");
    await favorites.applyRemoteFavorites(page([]));
    assert.deepEqual(ids(), ["movie.1"]);
    assert.deepEqual(callsOf("storage_set"), []);
  });
});
