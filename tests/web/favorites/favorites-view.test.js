// The Favourites view: its French count and filter, what a card opens, placeholders that synchronisation brought
// in, the menus, and a hidden channel left out of both library views while it stays in the stores.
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
  categories_set_stream_hidden: () => null,
});
const { state } = await import("../../../web/lib/app-state.js");
const { appCtx } = await import("../../../web/lib/app-context.js");
await (await import("../../../web/lib/i18n.js")).loadI18n();
const cards = await import("../../../web/live/cards-helpers.js");
const favorites = await import("../../../web/favorites/favorites-controller.js");
const { resumeProgress } = await import("../../../web/watched/resume-controller.js");
const { isStreamHiddenAnywhere, setStreamHidden } = await import("../../../web/categories/categories-helpers.js");
const view = await import("../../../web/favorites/favorites-view.js");
const historyView = await import("../../../web/history/history-view.js");

const opened = [];
const liveMenus = [];
Object.assign(appCtx, {
  attachFavButton: cards.attachFavButton,
  attachFavContextMenu: cards.attachFavContextMenu,
  syncFavoriteBadges: cards.syncFavoriteBadges,
  resumeProgress,
  isStreamHiddenAnywhere,
  playLiveChannel: (stream) => opened.push(["play", stream, "live"]),
  openMovieHero: (item) => opened.push(["film", item]),
  openSeriesHero: (item) => opened.push(["series", item]),
  openLiveListMenu: (...args) => liveMenus.push(args),
});
for (const chip of document.querySelectorAll(".fav-filter-btn"))
  chip.addEventListener("click", view.handleFavFilterClick);

const grid = () => document.getElementById("favorites-grid");
const count = () => document.getElementById("favorites-count").textContent;
const names = (id = "favorites-grid") =>
  [...document.getElementById(id).querySelectorAll(".channel-name")].map((n) => n.textContent);
const cardNamed = (name) =>
  [...grid().querySelectorAll(".library-card")].find((c) => c.querySelector(".channel-name").textContent === name);
const actions = () => [...document.querySelectorAll(".live-list-menu__action")].map((a) => a.textContent);

const arte = { stream_id: 7, name: "Arte", category_id: "3" };
const dune = { stream_id: 42, name: "Dune" };
const dark = { series_id: 77, name: "Dark" };
const favs = {
  live: { kind: "live", id: 7, title: "Arte", coverUrl: "", data: arte },
  movie: { kind: "movie", id: 42, title: "Dune", coverUrl: "https://img.example/dune.jpg", data: dune },
  series: { kind: "series", id: 77, title: "Dark", coverUrl: "", data: dark },
  ghost: { kind: "movie", id: "ghost-m1", title: "Solaris", coverUrl: "", data: null, ghost: true },
};

async function setFavorites(list) {
  store.set("favorites.entries", JSON.stringify(list));
  await favorites.hydrateFavorites();
}

beforeEach(async () => {
  document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape" }));
  store.clear();
  shell.calls.length = 0;
  opened.length = 0;
  liveMenus.length = 0;
  state.resumeCache = new Map();
  state.hiddenStreams = new Map();
  await setFavorites([]);
  document.querySelector('.fav-filter-btn[data-fav-kind="all"]').click();
  await settle();
});

describe("the view", () => {
  test("count in French whatever the language, store order, the filter's kind, the empty message", async () => {
    const cases = [
      [[], "all", "", []],
      [[favs.movie], "all", "1 favori", ["Dune"]],
      [[favs.series, favs.movie], "all", "2 favoris", ["Dark", "Dune"]],
      [[favs.series, favs.movie, favs.live], "live", "1 favori", ["Arte"]],
      [[favs.movie], "series", "", []],
    ];
    for (const [list, kind, want, shown] of cases) {
      await setFavorites(list);
      document.querySelector(`.fav-filter-btn[data-fav-kind="${kind}"]`).click();
      await settle();
      const label = `${kind} ${list.length}`;
      assert.equal(count(), want, label);
      assert.deepEqual(names(), shown, label);
      assert.deepEqual(
        [...document.querySelectorAll(".fav-filter-btn.active")].map((b) => b.dataset.favKind),
        [kind],
        label,
      );
      if (shown.length === 0) {
        assert.equal(grid().textContent, "Aucun favori pour l'instant. Utilise le bouton ♡ sur les cartes.", label);
      }
    }
  });

  test("a card plays its channel or opens its film or series; a placeholder shows its initial and does nothing", async () => {
    await setFavorites([favs.live, favs.movie, favs.series, favs.ghost]);
    await view.renderFavoritesView();
    const ghost = cardNamed("Solaris");
    assert.equal(ghost.querySelector(".channel-placeholder").textContent, "S");
    ghost.click();
    assert.deepEqual(opened, []);
    for (const name of ["Arte", "Dune", "Dark"]) cardNamed(name).click();
    assert.deepEqual(opened, [
      ["play", arte, "live"],
      ["film", dune],
      ["series", dark],
    ]);
    const badges = [...grid().querySelectorAll(".card-kind-badge")].map((b) => b.textContent);
    assert.deepEqual(badges, ["Direct", "Film", "Série", "Film"]);
    assert.match(cardNamed("Dune").querySelector("img").src, /\?u=/);
  });

  test("right click: the live channel menu for a channel, the favourite menu for the others, redrawn after", async () => {
    await setFavorites([favs.live, favs.ghost]);
    state.resumeCache.set("resume.movie.ghost-m1", { position: 10, duration: 1000 });
    await view.renderFavoritesView();
    cardNamed("Arte").dispatchEvent(new window.MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    const [[, , stream, categoryId, options]] = liveMenus;
    assert.deepEqual([stream, categoryId], [arte, "3"]);

    cardNamed("Solaris").dispatchEvent(new window.MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    assert.deepEqual(actions(), ["♥ Retirer des favoris"]);
    document.querySelector(".live-list-menu__action").click();
    await settle();
    assert.deepEqual(names(), ["Arte"]);
    assert.equal(count(), "1 favori");

    // The live channel menu removed the channel's favourite.
    await favorites.toggleFavorite(favs.live);
    options.onChange();
    await settle();
    assert.equal(count(), "");
  });
});

test("a hidden channel leaves both views but stays in the favourites and the history", async () => {
  await setFavorites([favs.live, favs.movie]);
  const history = [
    { kind: "live", id: 7, title: "Arte", replay: { stream: arte } },
    { kind: "movie", id: 42, title: "Dune", replay: { stream: dune } },
  ];
  store.set("history.entries", JSON.stringify(history));
  assert.equal(await setStreamHidden("3", 7, true), true);

  await view.renderFavoritesView();
  await historyView.renderHistoryView();
  assert.deepEqual(names("favorites-grid"), ["Dune"]);
  assert.deepEqual(names("history-grid"), ["Dune"]);
  assert.equal(count(), "1 favori");
  assert.equal(favorites.isFavorite("live", 7), true);
  assert.equal(JSON.parse(store.get("history.entries")).length, 2);

  await setStreamHidden("3", 7, false);
  await view.renderFavoritesView();
  await historyView.renderHistoryView();
  assert.deepEqual(names("favorites-grid"), ["Arte", "Dune"]);
  assert.deepEqual(names("history-grid"), ["Arte", "Dune"]);
});
