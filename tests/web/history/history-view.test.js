// The History view and its card: the list with its filter and French count, the card's badges, meta line and
// menus, what an episode's card stands for, replaying an entry, and where a channel starts again.
import { test, describe, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { installDom, installShell, installFetch, storeHandlers, settle, WEB_DIR } from "../helpers.js";

installDom(readFileSync(path.join(WEB_DIR, "index.html"), "utf8"));
installFetch();
globalThis.Image = window.Image;
const { store, handlers } = storeHandlers();
const shell = installShell({
  ...handlers,
  storage_delete: ({ key }) => store.delete(key) && null,
  sync_set_favorite: () => null,
  sync_remove_movie_position: () => null,
  sync_remove_episode_position: () => null,
});
const { state } = await import("../../../web/lib/app-state.js");
const { appCtx } = await import("../../../web/lib/app-context.js");
await (await import("../../../web/lib/i18n.js")).loadI18n();
const cards = await import("../../../web/live/cards-helpers.js");
const favorites = await import("../../../web/favorites/favorites-controller.js");
const { resumeProgress } = await import("../../../web/watched/resume-controller.js");
const { hasCatchupSupport } = await import("../../../web/player/live-controller.js");
const { isStreamHiddenAnywhere } = await import("../../../web/categories/categories-helpers.js");
const view = await import("../../../web/history/history-view.js");

const played = [];
const liveMenus = [];
const homeRenders = [];
Object.assign(appCtx, {
  attachFavButton: cards.attachFavButton,
  attachFavContextMenu: cards.attachFavContextMenu,
  makeLiveCategoryBadge: cards.makeLiveCategoryBadge,
  syncFavoriteBadges: cards.syncFavoriteBadges,
  resumeProgress,
  hasCatchupSupport,
  isStreamHiddenAnywhere,
  playStream: (...args) => played.push(args),
  playLiveChannel: (stream, context) => played.push([stream, "live", context]),
  openLiveListMenu: (...args) => liveMenus.push(args),
  renderHomeView: () => homeRenders.push(true),
});

// As the main page binds them.
for (const chip of document.querySelectorAll(".history-filter-btn"))
  chip.addEventListener("click", view.handleHistoryFilterClick);

const callsOf = (cmd) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const grid = () => document.getElementById("history-grid");
const names = () => [...grid().querySelectorAll(".channel-name")].map((n) => n.textContent);
const actions = () => [...document.querySelectorAll(".live-list-menu__action")].map((a) => a.textContent);
const stored = () => JSON.parse(store.get("history.entries") ?? "[]");
const setHistory = (list) => store.set("history.entries", JSON.stringify(list));

function rightClick(card) {
  card.dispatchEvent(new window.MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
}

function clickAction(label) {
  const action = [...document.querySelectorAll(".live-list-menu__action")].find((a) => a.textContent === label);
  assert.ok(action, `no action "${label}" in ${JSON.stringify(actions())}`);
  action.click();
}

const arte = { stream_id: 7, name: "Arte", category_id: "3", tv_archive: 1, tv_archive_duration: "2" };
const dune = { stream_id: 42, name: "Dune" };
const episode = { id: 9001, episode_num: "05", title: "Secrets", season: 2 };
const entries = {
  live: { kind: "live", id: 7, title: "Arte", subtitle: "FR | Info", coverUrl: null, replay: { stream: arte } },
  movie: { kind: "movie", id: 42, title: "Dune", coverUrl: "https://img.example/dune.jpg", replay: { stream: dune } },
  series: {
    kind: "series",
    id: 9001,
    title: "Dark",
    subtitle: "Saison 02 · Épisode 05",
    coverUrl: "https://img.example/dark.jpg",
    // The card shows the series' name cleaned; the play recorded the provider's own.
    replay: { episode, context: { seriesId: 77, seriesName: "DE| Dark (2017)", seasonNumber: 2 }, seriesId: 77 },
  },
};

beforeEach(async () => {
  document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape" }));
  store.clear();
  await favorites.hydrateFavorites();
  shell.calls.length = 0;
  played.length = 0;
  liveMenus.length = 0;
  homeRenders.length = 0;
  state.resumeCache = new Map();
  state.hiddenStreams = new Map();
  state.categories = [{ category_id: "3", category_name: "FR | Info" }];
  view.historyView.kind = "all";
  for (const id of ["view-home", "view-history"]) document.getElementById(id).hidden = true;
});

describe("the view", () => {
  test("count in the interface language, newest first, the filter's kind only, the empty message", async () => {
    const cases = [
      { list: [], kind: "all", count: "", shown: [] },
      { list: [entries.movie], kind: "all", count: "1 entrée", shown: ["Dune"] },
      { list: [entries.movie, entries.live], kind: "all", count: "2 entrées", shown: ["Dune", "Arte"] },
      {
        list: [entries.series, entries.movie, entries.live],
        kind: "all",
        count: "3 entrées",
        shown: ["Dark", "Dune", "Arte"],
      },
      { list: [entries.series, entries.movie, entries.live], kind: "movie", count: "1 entrée", shown: ["Dune"] },
      { list: [entries.live], kind: "series", count: "", shown: [] },
    ];
    for (const c of cases) {
      setHistory(c.list);
      document.querySelector(`.history-filter-btn[data-history-kind="${c.kind}"]`).click();
      await settle();
      const label = `${c.kind} ${c.list.length}`;
      assert.equal(view.historyView.kind, c.kind, label);
      assert.deepEqual(
        [...document.querySelectorAll(".history-filter-btn.active")].map((b) => b.dataset.historyKind),
        [c.kind],
        label,
      );
      assert.equal(document.getElementById("history-count").textContent, c.count, label);
      assert.deepEqual(names(), c.shown, label);
      if (c.shown.length === 0) assert.equal(grid().textContent, "Ton historique est vide.", label);
    }
  });

  test("clearing asks first, then empties the list and redraws History and Home", async (t) => {
    setHistory([entries.movie]);
    let answer = false;
    t.mock.method(window, "confirm", (question) => {
      assert.equal(question, "Effacer tout l'historique de lecture ?");
      return answer;
    });
    await view.handleHistoryClear();
    assert.equal(stored().length, 1);
    assert.deepEqual(homeRenders, []);
    answer = true;
    await view.handleHistoryClear();
    assert.equal(store.has("history.entries"), false);
    assert.equal(grid().textContent, "Ton historique est vide.");
    assert.deepEqual(homeRenders, [true]);
  });
});

describe("the card", () => {
  // An episode's season and number are written when the card is drawn, in the interface language of
  // that moment: an entry stored in French (as an earlier version kept them) reads German after a
  // switch to German, on History's card as on Home's "Continue watching".
  test("an episode's labels follow the interface language, stored ones included", async (t) => {
    const i18n = await import("../../../web/lib/i18n.js");
    t.after(async () => {
      store.delete("ui.lang");
      await i18n.loadI18n();
    });
    const newer = { ...entries.series, subtitle: null };
    const cases = [
      ["fr", entries.series, {}, /^Saison 02 · Épisode 05/],
      ["de", entries.series, {}, /^Staffel 02 · Folge 05/],
      ["de", newer, { hideKindBadge: true, hideRelativeTime: true }, /^Staffel 02 · Folge 05$/],
      ["en", newer, {}, /^Season 02 · Episode 05/],
      // No numbers kept: the stored text is all there is.
      ["de", { ...entries.series, replay: {} }, {}, /^Saison 02 · Épisode 05/],
    ];
    for (const [lang, entry, options, meta] of cases) {
      store.set("ui.lang", lang);
      await i18n.loadI18n();
      const card = view.buildHistoryCard({ ...entry, lastPlayed: Date.now() }, options);
      assert.match(card.querySelector(".history-card-meta").textContent, meta, lang);
    }
  });

  test("kind badge, or on Home the channel's category; meta line as the options ask", () => {
    const lastPlayed = Date.now() - 5 * 60_000;
    const live = { ...entries.live, lastPlayed };
    const cases = [
      [live, {}, "Direct", null, "FR | Info · il y a 5 min"],
      [live, { hideKindBadge: true, hideSubtitle: true }, null, "FR | Info", "il y a 5 min"],
      [
        { ...entries.series, lastPlayed },
        { hideKindBadge: true, hideRelativeTime: true },
        null,
        null,
        "Saison 02 · Épisode 05",
      ],
      [
        { ...live, replay: { stream: { ...arte, category_id: "99" } } },
        { hideKindBadge: true },
        null,
        null,
        "FR | Info · il y a 5 min",
      ],
      [{ ...live, title: "", subtitle: null }, { hideRelativeTime: true }, "Direct", null, null],
    ];
    for (const [entry, options, kind, category, meta] of cases) {
      const card = view.buildHistoryCard(entry, options);
      const label = JSON.stringify(options);
      assert.equal(card.querySelector(".card-kind-badge")?.textContent ?? null, kind, label);
      assert.equal(card.querySelector(".card-cat-badge")?.textContent ?? null, category, label);
      assert.equal(card.querySelector(".history-card-meta")?.textContent ?? null, meta, label);
    }
    assert.equal(
      view.buildHistoryCard({ ...live, title: "" }).querySelector(".channel-name").textContent,
      "Sans titre",
    );
  });

  test("outside texts go in as text and pictures only through the image cache", () => {
    const card = view.buildHistoryCard({
      ...entries.movie,
      title: "<img src=x onerror=alert(1)>",
      coverUrl: "javascript:alert(1)",
    });
    assert.equal(card.querySelector(".channel-name").textContent, "<img src=x onerror=alert(1)>");
    assert.equal(card.querySelector("img"), null);
    assert.equal(card.querySelector(".channel-placeholder").textContent, "<");
    const poster = view.buildHistoryCard(entries.movie).querySelector("img");
    assert.match(poster.src, /\?u=/);
    assert.ok(!poster.src.includes("img.example"));
  });

  test("a film with 40 % progress: favourite, resume removal and history removal", async () => {
    setHistory([entries.movie, entries.live]);
    state.resumeCache.set("resume.movie.42", { position: 400, duration: 1000 });
    document.getElementById("view-history").hidden = false;
    await view.renderHistoryView();
    const card = () => grid().querySelector(".history-card");
    assert.equal(card().querySelector(".history-card-progress > div").style.width, "40%");
    rightClick(card());
    assert.deepEqual(actions(), ["♡ Ajouter aux favoris", "✕ Retirer de « En cours »", "✕ Retirer de l'historique"]);
    clickAction("✕ Retirer de « En cours »");
    await settle();
    assert.equal(card().querySelector(".history-card-progress"), null);
    assert.deepEqual(callsOf("sync_remove_movie_position"), [{ payload: { title: "Dune", year: null } }]);

    rightClick(card());
    clickAction("✕ Retirer de l'historique");
    await settle();
    assert.deepEqual(
      stored().map((e) => e.id),
      [7],
    );
    assert.deepEqual(names(), ["Arte"], "the open History view is drawn again");
  });

  test("an episode's card: its favourite is the series, its resume removal the episode under the play's series id", async () => {
    state.resumeCache.set("resume.series.9001", { position: 300, duration: 1000 });
    // A position stored under the series' own id belongs to no episode: the card ignores it.
    state.resumeCache.set("resume.series.77", { position: 800, duration: 1000 });
    const card = view.buildHistoryCard(entries.series);
    document.getElementById("history-grid").replaceChildren(card);
    assert.equal(card.querySelector(".history-card-progress > div").style.width, "30%");
    assert.deepEqual(
      [card.querySelector(".card-fav-badge").dataset.favKind, card.querySelector(".card-fav-badge").dataset.favId],
      ["series", "77"],
    );
    rightClick(card);
    clickAction("♡ Ajouter aux favoris");
    await settle();
    const [fav] = favorites.getFavorites("series");
    assert.deepEqual(
      { id: fav.id, title: fav.title, data: fav.data },
      {
        id: 77,
        title: "Dark",
        data: { series_id: 77, name: "DE| Dark (2017)", cover: "https://img.example/dark.jpg" },
      },
    );
    assert.ok(card.querySelector(".card-fav-badge").classList.contains("active"));

    rightClick(card);
    clickAction("✕ Retirer de « En cours »");
    await settle();
    assert.deepEqual(callsOf("sync_remove_episode_position"), [
      { payload: { series_title: "DE| Dark (2017)", year: null, series_id: "77", season: 2, episode: 5 } },
    ]);
    assert.equal(state.resumeCache.has("resume.series.9001"), false);
    assert.equal(state.resumeCache.has("resume.series.77"), true);
    assert.equal(card.querySelector(".history-card-progress"), null);
  });

  test("a channel's right click opens the live channel menu with a history removal", async () => {
    setHistory([entries.live, entries.movie]);
    document.getElementById("view-home").hidden = false;
    const card = view.buildHistoryCard(entries.live);
    rightClick(card);
    assert.equal(document.querySelector(".live-list-menu"), null);
    const [[, , stream, categoryId, options]] = liveMenus;
    assert.deepEqual([stream, categoryId], [arte, "3"]);
    await options.onRemoveFromHistory();
    assert.deepEqual(
      stored().map((e) => e.id),
      [42],
    );
    assert.deepEqual(homeRenders, [true], "Home, shown, is drawn again");
  });

  test("a click plays the entry again; an entry without what to play does nothing", async (t) => {
    const warnings = [];
    t.mock.method(console, "warn", (...args) => warnings.push(args[0]));
    for (const entry of [entries.live, entries.movie, entries.series, { kind: "movie", id: 5, title: "Restauré" }]) {
      view.buildHistoryCard(entry).click();
    }
    await settle();
    assert.deepEqual(played, [
      [arte, "live", null],
      [dune, "movie"],
      [episode, "series", entries.series.replay.context],
    ]);
    assert.deepEqual(warnings, ["[history] entrée invalide"]);
  });
});

test("where a channel starts again from the history", () => {
  const now = 1_800_000_000;
  const program = { start: now - 1800, stop: now + 1800, title: "Journal" };
  const entry = (liveResume, stream = arte) => ({ kind: "live", id: 7, replay: { stream, liveResume } });
  const cases = [
    ["20 s into a programme on air: live", entry({ program, positionInProgram: 20 }), null],
    ["no position in a programme on air: live", entry({ program, positionInProgram: null }), null],
    ["25 min in: catch-up from there", entry({ program, positionInProgram: 1500 }), program.start + 1500],
    ["30 s in: catch-up", entry({ program, positionInProgram: 30 }), program.start + 30],
    [
      "an ended programme without a position: from its start",
      entry({ program: { ...program, stop: now - 60 }, positionInProgram: null }),
      program.start,
    ],
    [
      "older than the channel's archive: live",
      entry({ program: { start: now - 3 * 86_400, stop: now - 3 * 86_400 + 3600 }, positionInProgram: 600 }),
      null,
    ],
    [
      "the archive depth unknown: catch-up",
      entry(
        { program: { start: now - 3 * 86_400, stop: now - 3 * 86_400 + 3600 }, positionInProgram: 600 },
        {
          ...arte,
          tv_archive_duration: "",
        },
      ),
      now - 3 * 86_400 + 600,
    ],
    ["a channel without archive: live", entry({ program, positionInProgram: 1500 }, { ...arte, tv_archive: 0 }), null],
    [
      "a start that is not a number: live",
      entry({ program: { ...program, start: "x" }, positionInProgram: 1500 }),
      null,
    ],
    ["no programme: live", entry({ program: null, positionInProgram: 1500 }), null],
  ];
  for (const [name, e, target] of cases) {
    const context = view.liveResumeContext(e, now);
    assert.equal(context?.liveResume.target ?? null, target, name);
    if (context) {
      assert.equal(context.liveResume.stopTs, e.replay.liveResume.program.stop, name);
      assert.deepEqual(context.liveResume.program, e.replay.liveResume.program, name);
    }
  }
});
