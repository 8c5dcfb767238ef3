// What the browsing pages add to their cards: the favourite badge that follows a change made anywhere, the
// right-click menu of favourites and resume positions, the move and hide buttons and the category badge.
import { test, describe, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom, installShell, installFetch, storeHandlers, settle } from "../helpers.js";

installDom(`<!DOCTYPE html><body>
  <section id="view-home" hidden></section>
  <div class="card"><span class="card-fav-badge" data-fav-kind="live" data-fav-id="5"></span></div>
  <div class="card"><span class="card-fav-badge" data-fav-kind="live" data-fav-id="50"></span></div>
  <div class="media-card"><span class="card-fav-badge" data-fav-kind="movie" data-fav-id="5"></span></div>
  <div class="media-card"><span class="card-fav-badge" data-fav-kind="series" data-fav-id="5"></span></div>
  <div id="cards"></div>
</body>`);
installFetch();
const { store, handlers } = storeHandlers();
const shell = installShell({
  ...handlers,
  storage_delete: ({ key }) => store.delete(key) && null,
  sync_set_favorite: () => null,
  sync_remove_movie_position: () => null,
  sync_remove_episode_position: () => null,
  categories_set_stream_hidden: () => null,
});
const { state } = await import("../../../web/lib/app-state.js");
const { appCtx } = await import("../../../web/lib/app-context.js");
await (await import("../../../web/lib/i18n.js")).loadI18n();
const favorites = await import("../../../web/favorites/favorites-controller.js");
const cards = await import("../../../web/live/cards-helpers.js");
const { menuElement, showMenu } = await import("../../../web/lib/context-menu.js");

const callsOf = (cmd) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const menu = () => document.querySelector(".live-list-menu");
const actions = () => [...document.querySelectorAll(".live-list-menu__action")].map((a) => a.textContent);
// The menus listen for clicks from the next turn of the page's timers on.
const nextTick = () => new Promise((resolve) => window.setTimeout(resolve, 0));
const escape = () => document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape", bubbles: true }));

function rightClick(card, x = 10, y = 10) {
  const event = new window.MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: x, clientY: y });
  card.dispatchEvent(event);
  return event;
}

function clickAction(label) {
  const action = [...document.querySelectorAll(".live-list-menu__action")].find((a) => a.textContent === label);
  assert.ok(action, `no action "${label}" in ${JSON.stringify(actions())}`);
  action.click();
}

// A card as the pages build it: a progress bar inside its picture.
function cardWithBar() {
  const card = document.createElement("div");
  const poster = document.createElement("div");
  const bar = document.createElement("div");
  bar.className = "media-card-progress";
  poster.append(bar);
  card.append(poster);
  document.getElementById("cards").append(card);
  return card;
}

beforeEach(async () => {
  escape();
  store.clear();
  await favorites.hydrateFavorites();
  shell.calls.length = 0;
  state.resumeCache = new Map();
  document.getElementById("cards").replaceChildren();
  document.getElementById("view-home").hidden = true;
  appCtx.renderHomeView = null;
});

describe("favourite badge", () => {
  test("only the cards of that kind and id change", () => {
    const marks = () =>
      [...document.querySelectorAll("body > div > .card-fav-badge")].map((b) => b.classList.contains("active"));
    cards.syncFavoriteBadges("live", 5, true);
    assert.deepEqual(marks(), [true, false, false, false]);
    cards.syncFavoriteBadges("movie", "5", true);
    assert.deepEqual(marks(), [true, false, true, false]);
    cards.syncFavoriteBadges("live", "5", false);
    cards.syncFavoriteBadges("movie", 5, false);
    assert.deepEqual(marks(), [false, false, false, false]);
  });

  test("shows the stored state, follows a toggle made elsewhere, and a click on it changes nothing", async () => {
    await favorites.toggleFavorite({ kind: "live", id: 7, title: "Arte" });
    const card = document.createElement("div");
    document.getElementById("cards").append(card);
    const refresh = cards.attachFavButton(card, { kind: "live", id: "7" });
    const badge = card.querySelector(".card-fav-badge");
    assert.equal(badge.textContent, "♡");
    assert.equal(badge.getAttribute("aria-hidden"), "true");
    assert.ok(badge.classList.contains("active"));

    // The live channel menu, the phone or the detail panel toggled it off.
    await favorites.toggleFavorite({ kind: "live", id: 7, title: "Arte" });
    cards.syncFavoriteBadges("live", 7, false);
    assert.ok(!badge.classList.contains("active"));
    badge.click();
    assert.ok(!badge.classList.contains("active"));
    assert.equal(favorites.isFavorite("live", 7), false);
    await favorites.toggleFavorite({ kind: "live", id: 7, title: "Arte" });
    refresh();
    assert.ok(badge.classList.contains("active"));
  });
});

describe("favourite menu", () => {
  const film = { kind: "movie", id: 42, title: "Dune", coverUrl: null, data: { stream_id: 42, name: "Dune (2021)" } };

  test("a film with 40 % progress: favourite, resume removal and the extra action, in that order", async () => {
    state.resumeCache.set("resume.movie.42", { position: 400, duration: 1000 });
    store.set("resume.movie.42", JSON.stringify({ position: 400, duration: 1000 }));
    const renders = [];
    appCtx.renderHomeView = () => renders.push("home");
    document.getElementById("view-home").hidden = false;
    const extra = [];
    const card = cardWithBar();
    cards.attachFavContextMenu(card, film, undefined, [
      { label: "✕ Retirer de l'historique", handler: () => extra.push("history") },
      { label: "sans action" },
    ]);

    const event = rightClick(card);
    assert.ok(event.defaultPrevented, "the browser's own menu stays closed");
    assert.deepEqual(actions(), ["♡ Ajouter aux favoris", "✕ Retirer de « En cours »", "✕ Retirer de l'historique"]);

    clickAction("✕ Retirer de « En cours »");
    assert.equal(menu(), null, "an action closes the menu");
    await settle();
    assert.equal(card.querySelector(".media-card-progress"), null);
    assert.equal(state.resumeCache.has("resume.movie.42"), false);
    assert.equal(store.has("resume.movie.42"), false);
    // Under the provider's own name, which the player recorded, not the card's cleaned title.
    assert.deepEqual(callsOf("sync_remove_movie_position"), [{ payload: { title: "Dune (2021)", year: null } }]);
    assert.deepEqual(renders, ["home"]);

    // No position any more: the removal is not offered again.
    rightClick(card);
    assert.deepEqual(actions(), ["♡ Ajouter aux favoris", "✕ Retirer de l'historique"]);
    clickAction("✕ Retirer de l'historique");
    await settle();
    assert.deepEqual(extra, ["history"]);
  });

  test("the favourite action toggles the store, every badge of the item and tells the card", async () => {
    const other = document.createElement("div");
    document.getElementById("cards").append(other);
    cards.attachFavButton(other, { kind: "movie", id: 42 });
    const changes = [];
    const card = cardWithBar();
    cards.attachFavContextMenu(card, film, (active) => changes.push(active));

    rightClick(card);
    assert.deepEqual(actions(), ["♡ Ajouter aux favoris"], "no resume position, no removal");
    clickAction("♡ Ajouter aux favoris");
    await settle();
    assert.equal(favorites.isFavorite("movie", 42), true);
    assert.deepEqual(favorites.getFavorites("movie")[0].data, film.data);
    assert.ok(other.querySelector(".card-fav-badge").classList.contains("active"));
    assert.deepEqual(changes, [true]);

    rightClick(card);
    clickAction("♥ Retirer des favoris");
    await settle();
    assert.equal(favorites.isFavorite("movie", 42), false);
    assert.ok(!other.querySelector(".card-fav-badge").classList.contains("active"));
    assert.deepEqual(changes, [true, false]);
  });

  test("a resume removal sends nothing while another copy of the title holds a position here", async () => {
    // One title under two ids in the catalogue; the account's server keeps one position for both.
    const copy = (id) => ({
      kind: "movie",
      id,
      title: "Voyage rouge",
      coverUrl: null,
      data: { stream_id: id, name: "Voyage rouge (1972)" },
    });
    const cases = [
      // label, the other copy's entry in the history, whether it holds a position, sent
      ["the other copy in progress", true, true, false],
      ["the other copy in progress, out of the history", false, true, false],
      ["the other copy holds no position", true, false, true],
    ];
    state.vod.allItems = [copy(111451).data, copy(136817).data];
    state.vod.allLoaded = true;
    try {
      for (const [label, inHistory, holds, sent] of cases) {
        const entries = inHistory
          ? [{ kind: "movie", id: 111451, title: "Voyage rouge", replay: { stream: copy(111451).data } }]
          : [];
        store.set("history.entries", JSON.stringify(entries));
        state.resumeCache = new Map([["resume.movie.136817", { position: 400, duration: 1000 }]]);
        if (holds) state.resumeCache.set("resume.movie.111451", { position: 300, duration: 1000 });
        shell.calls.length = 0;
        const card = cardWithBar();
        cards.attachFavContextMenu(card, copy(136817));
        rightClick(card);
        clickAction("✕ Retirer de « En cours »");
        await settle();
        assert.equal(card.querySelector(".media-card-progress"), null, label);
        assert.equal(state.resumeCache.has("resume.movie.136817"), false, label);
        assert.equal(state.resumeCache.has("resume.movie.111451"), holds, label);
        assert.deepEqual(
          callsOf("sync_remove_movie_position"),
          sent ? [{ payload: { title: "Voyage rouge (1972)", year: null } }] : [],
          label,
        );
      }
    } finally {
      state.vod.allItems = [];
      state.vod.allLoaded = false;
    }
  });

  test("an episode's removal names its series id and whole season and episode numbers", async () => {
    const cases = [
      {
        name: "numbers as text, series id of the play",
        episode: { season: "2", episode_num: "05" },
        seriesId: 77,
        sent: { series_title: "Dark", year: null, series_id: "77", season: 2, episode: 5 },
      },
      {
        name: "the other field names, no series id",
        episode: { season_num: 1, episode: 3 },
        seriesId: null,
        sent: { series_title: "Dark", year: null, series_id: null, season: 1, episode: 3 },
      },
      { name: "no episode number: nothing to name", episode: { season: 1 }, seriesId: 77, sent: null },
      {
        name: "another copy of the episode in the list holds a position under the same one",
        episode: { season: "2", episode_num: "05" },
        seriesId: 77,
        copy: { id: 9002, episode_num: 5, context: { seriesId: 77, seriesName: "Dark", seasonNumber: 2 } },
        sent: null,
      },
    ];
    for (const c of cases) {
      shell.calls.length = 0;
      state.resumeCache = new Map([["resume.series.9001", { position: 300, duration: 1000 }]]);
      store.delete("history.entries");
      if (c.copy) {
        const { id, episode_num, context } = c.copy;
        const entry = { kind: "series", id, title: "Dark", replay: { episode: { id, episode_num }, context } };
        store.set("history.entries", JSON.stringify([entry]));
        state.resumeCache.set(`resume.series.${id}`, { position: 200, duration: 1000 });
      }
      const card = cardWithBar();
      cards.attachFavContextMenu(card, {
        kind: "series",
        id: 77,
        title: "Dark",
        data: { series_id: 77, name: "Dark" },
        resumeKind: "series",
        resumeId: 9001,
        episode: c.episode,
        seriesId: c.seriesId,
      });
      rightClick(card);
      clickAction("✕ Retirer de « En cours »");
      await settle();
      assert.equal(state.resumeCache.has("resume.series.9001"), false, c.name);
      assert.deepEqual(callsOf("sync_remove_episode_position"), c.sent ? [{ payload: c.sent }] : [], c.name);
    }
  });

  test("failures are logged and leave the page working", async (t) => {
    const warnings = [];
    t.mock.method(console, "warn", (...args) => warnings.push(String(args[0])));
    state.resumeCache.set("resume.movie.42", { position: 400, duration: 1000 });
    shell.handlers.sync_remove_movie_position = () => {
      throw "hors ligne";
    };
    shell.calls.length = 0;
    const card = cardWithBar();
    cards.attachFavContextMenu(card, { ...film, kind: undefined, resumeKind: "movie" }, undefined, [
      {
        label: "casse",
        handler: () => {
          throw new Error("boom");
        },
      },
    ]);
    // Without a kind the toggle is refused: the menu still opens and the other actions run.
    rightClick(card);
    clickAction("casse");
    await settle();
    rightClick(card);
    clickAction("✕ Retirer de « En cours »");
    await settle();
    assert.ok(warnings.includes("[menu] extra"), JSON.stringify(warnings));
    assert.ok(warnings.includes("[resume] sync_remove tombstone failed"), JSON.stringify(warnings));
    assert.equal(card.querySelector(".media-card-progress"), null);
    shell.handlers.sync_remove_movie_position = () => null;
  });

  test("opened at the bottom right it stays 8 px inside the window; one menu at a time; Escape closes", async (t) => {
    Object.defineProperty(window.HTMLElement.prototype, "offsetWidth", { configurable: true, get: () => 220 });
    Object.defineProperty(window.HTMLElement.prototype, "offsetHeight", { configurable: true, get: () => 90 });
    t.after(() => {
      delete window.HTMLElement.prototype.offsetWidth;
      delete window.HTMLElement.prototype.offsetHeight;
    });
    const { innerWidth, innerHeight } = window;
    const card = cardWithBar();
    cards.attachFavContextMenu(card, film);
    // A menu of another module (the live channel menu) is open: it closes first.
    showMenu(menuElement("Chaîne"), 5, 5);
    rightClick(card, innerWidth - 2, innerHeight - 2);
    assert.equal(document.querySelectorAll(".live-list-menu").length, 1);
    assert.equal(menu().style.left, `${innerWidth - 220 - 8}px`);
    assert.equal(menu().style.top, `${innerHeight - 90 - 8}px`);
    rightClick(card, 1, 1);
    assert.equal(document.querySelectorAll(".live-list-menu").length, 1);
    assert.equal(menu().style.left, "8px");
    assert.equal(menu().style.top, "8px");

    // Closing listens from one tick after opening, so that the opening click does not close it.
    await nextTick();
    document.body.click();
    assert.equal(menu(), null, "a click outside closes it");
    rightClick(card);
    await nextTick();
    menu().click();
    assert.ok(menu(), "a click inside keeps it");
    escape();
    assert.equal(menu(), null);
  });
});

describe("card buttons", () => {
  test("move buttons: disabled at the ends, a click moves and does not reach the card", () => {
    const moves = [];
    const opened = [];
    const card = document.createElement("div");
    card.addEventListener("click", () => opened.push("card"));
    cards.attachMoveButtons(card, { onUp: () => moves.push("up"), onDown: () => moves.push("down"), isFirst: true });
    const [up, down] = card.querySelectorAll(".card-move-btn");
    assert.deepEqual([up.textContent, up.title, up.disabled], ["▲", "Monter", true]);
    assert.deepEqual([down.textContent, down.title, down.disabled], ["▼", "Descendre", false]);
    down.click();
    assert.deepEqual(moves, ["down"]);
    assert.deepEqual(opened, []);
  });

  test("hide button: reads the state at the click, hides or shows, and redraws the live grid", async () => {
    state.hiddenStreams = new Map();
    const redraws = [];
    appCtx.refreshLiveGrid = () => redraws.push(true);
    const opened = [];
    const card = document.createElement("div");
    card.addEventListener("click", () => opened.push("card"));
    cards.attachHideButton(card, "3", { stream_id: 12 }, false);
    const btn = card.querySelector(".card-hide-btn");
    assert.deepEqual([btn.textContent, btn.title], ["✕", "✕ Masquer cette chaîne"]);
    btn.click();
    await settle();
    assert.equal(state.hiddenStreams.get("3")?.has(12), true);
    // Another view showed it again meanwhile: the same button now hides it again rather than showing it.
    state.hiddenStreams.get("3").delete(12);
    btn.click();
    await settle();
    assert.equal(state.hiddenStreams.get("3")?.has(12), true);
    assert.deepEqual(
      callsOf("categories_set_stream_hidden").map((a) => a.hidden),
      [true, true],
    );
    assert.equal(redraws.length, 2);
    assert.deepEqual(opened, []);

    const shown = document.createElement("div");
    cards.attachHideButton(shown, "3", { stream_id: 12 }, true);
    const eye = shown.querySelector(".card-hide-btn");
    assert.deepEqual(
      [eye.textContent, eye.title, eye.classList.contains("active")],
      ["👁", "👁 Afficher à nouveau", true],
    );
  });

  test("category badge: the custom name, the provider name, none for an unknown category", () => {
    state.categories = [
      { category_id: "1", category_name: "FR | Sport" },
      { category_id: 2, category_name: "FR | Info" },
    ];
    state.overrides = { movie: {}, series: {}, live: { 1: { customName: "Sport" } } };
    const cases = [
      ["1", "Sport"],
      [2, "FR | Info"],
      ["9", null],
      [null, null],
    ];
    for (const [id, name] of cases) {
      const badge = cards.makeLiveCategoryBadge(id);
      assert.equal(badge?.textContent ?? null, name, String(id));
      if (badge) assert.deepEqual([badge.className, badge.title], ["card-cat-badge", name]);
    }
  });
});
