// The Home view: which rails show what from the history, resume positions, favourites and newly added titles,
// the arrows, the background refresh of the newly added rails, category names and row colours.
import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { WEB_DIR } from "../helpers.js";
import { resetPage, answers, store, shell, until, byId, shown, json } from "./home-fixture.js";

const { state, freshCatalogueState, bumpHiddenStreamsVer } = await import("../../../web/lib/app-state.js");
const { appCtx } = await import("../../../web/lib/app-context.js");
const vod = await import("../../../web/films/vod-series-controller.js");
const favorites = await import("../../../web/favorites/favorites-controller.js");
const resume = await import("../../../web/watched/resume-controller.js");
const home = await import("../../../web/home/home-view.js");
const recentConfig = await import("../../../web/home/home-recent-config.js");
const colors = await import("../../../web/home/home-rail-colors.js");
const recentCache = await import("../../../web/home/home-recent-cache.js");

const opened = [];
Object.assign(appCtx, {
  renderMediaCard: vod.renderMediaCard,
  fetchCategoryItemsCached: vod.fetchCategoryItemsCached,
  ensureAllVodLoaded: vod.ensureAllVodLoaded,
  ensureAllSeriesLoaded: vod.ensureAllSeriesLoaded,
  openMovieHero: (item) => opened.push(["film", item.stream_id]),
  openSeriesHero: (item) => opened.push(["series", item.series_id]),
  selectVodCategory: (id) => opened.push(["vod category", id]),
  selectSeriesCategory: (id) => opened.push(["series category", id]),
  playLiveChannel: (stream) => opened.push(["play", "live", stream.stream_id]),
  ensureXmltvLoaded: () => Promise.resolve(),
  prefetchXmltvForChannels: () => Promise.resolve(),
  pickNowXmltv: () => null,
});

const film = (id, added, extra = {}) => ({ stream_id: id, name: `Film ${id}`, added: String(added), ...extra });
const filmEntry = (id) => ({ kind: "movie", id, title: `Film ${id}`, replay: { stream: film(id, 0) } });
const channel = (id) => ({
  stream_id: id,
  name: `Chaîne ${id}`,
  category_id: "5",
  stream_icon: `http://img.test/${id}.png`,
});

async function setUp({ history = [], favs = [], positions = {}, stored = {} } = {}) {
  const initial = { ...stored, "history.entries": json(history), "favorites.entries": json(favs) };
  for (const [key, fraction] of Object.entries(positions)) {
    initial[`resume.${key}`] = json({ position: fraction * 1000, duration: 1000 });
  }
  resetPage(initial);
  state.credentials = { server: "http://127.0.0.1:9", username: "u", password: "p" };
  state.vod = freshCatalogueState();
  state.series = freshCatalogueState();
  state.hiddenStreams = new Map();
  bumpHiddenStreamsVer();
  vod.clearCategoryItemsCache();
  answers.xtream_get_vod_streams = [];
  answers.xtream_get_series = [];
  answers.xtream_get_short_epg = { epg_listings: [] };
  opened.length = 0;
  await favorites.hydrateFavorites();
  await resume.hydrateResumeCache();
  await recentConfig.setRecentOverride("movie", "");
  await recentConfig.setRecentOverride("series", "");
}

const cardIds = (railId) => [...byId(railId).children].map((el) => el.dataset.id ?? el.dataset.streamId);
const snapshotWrites = () =>
  shell.calls.filter((c) => c.cmd === "storage_set" && c.args.key.startsWith("home.recent.")).length;

beforeEach(() => {
  opened.length = 0;
});

test("a new user sees the live row and the message, then the film row once newly added films arrive", async () => {
  await setUp();
  state.vod.categories = [{ category_id: "1", category_name: "Action" }];
  answers.xtream_get_vod_streams = ({ categoryId }) =>
    categoryId === null ? [film(1, 10), film(2, 50), film(3, "x"), film(4, 40), film(5, 30)] : [];

  await home.renderHomeView();
  assert.ok(shown("home-row-live") && shown("home-shortcut-guide") && shown("home-shortcut-dvr"));
  assert.ok(shown("home-empty"));
  assert.ok(!shown("home-row-movie") && !shown("home-row-series"));
  assert.ok(!shown("home-section-live") && !shown("home-section-live-fav"));

  await until(() => shown("home-row-movie"), "the refresh brings the film row");
  assert.ok(!shown("home-empty"));
  assert.equal(byId("home-movie-recent-cat").textContent, "Nouveautés");
  assert.deepEqual(cardIds("home-movie-recent-rail"), ["2", "4", "5"], "newest first, three cards");
  assert.ok(shown("home-movie-recent-more"), "five found, three shown");
  await until(() => store.has("home.recent.movie"), "the snapshot is stored");
  const snapshot = JSON.parse(store.get("home.recent.movie"));
  assert.deepEqual(snapshot.category, { category_id: "__fictive_recent", category_name: "Nouveautés" });
  assert.equal(snapshot.items.length, 5);

  // The placeholder category opens the Films view without selecting anything.
  const routes = [];
  document.querySelector('.nav-btn[data-route="vod"]').addEventListener("click", () => routes.push("vod"));
  byId("home-movie-recent-more").click();
  assert.deepEqual(routes, ["vod"]);
  assert.deepEqual(opened, []);
});

test("films in progress: one card per film, a favourite in progress shows once, the arrow from four", async () => {
  for (const [count, arrow] of [
    [3, false],
    [4, true],
  ]) {
    const ids = Array.from({ length: count }, (_, i) => 11 + i);
    await setUp({
      history: ids.map(filmEntry),
      positions: Object.fromEntries(ids.map((id) => [`movie.${id}`, 0.4])),
      favs: [{ kind: "movie", id: 11, title: "Film 11", data: film(11, 0) }],
    });
    await home.renderHomeView();
    assert.deepEqual(cardIds("home-movie-resume-rail"), ids.slice(0, 3).map(String), `${count} in progress`);
    assert.equal(shown("home-movie-resume-more"), arrow, `arrow with ${count}`);
    assert.ok(!shown("home-section-movie-fav"), "the favourite in progress is not repeated");
    assert.ok(shown("home-row-movie") && !shown("home-empty"));
  }
  byId("home-movie-resume-rail").firstElementChild.click();
  assert.deepEqual(opened, [["film", 11]]);
});

test("series: an episode in progress hides its series from the favourites; entries without a series id hide none", async () => {
  const episode = (id, seriesId) => ({
    kind: "series",
    id,
    title: "Show",
    subtitle: "S01 · E02",
    replay: { episode: { id, episode_num: 2 }, context: { seriesId, seasonNumber: 1 }, seriesId },
  });
  await setUp({
    history: [episode("e1", 70), episode("e2", null)],
    positions: { "series.e1": 0.5, "series.e2": 0.5 },
    favs: [
      { kind: "series", id: 70, title: "Show", data: { series_id: 70, name: "Show" } },
      { kind: "series", id: 71, title: "Other", data: { series_id: 71, name: "Other" } },
    ],
  });
  await home.renderHomeView();
  assert.equal(byId("home-series-resume-rail").children.length, 2);
  assert.deepEqual(cardIds("home-series-fav-rail"), ["71"]);
  assert.ok(shown("home-row-series"));
});

const episodeEntry = (id, seriesId) => ({
  kind: "series",
  id,
  title: `Série ${seriesId}`,
  subtitle: "S01 · E02",
  replay: { episode: { id, episode_num: 2 }, context: { seriesId, seasonNumber: 1 }, seriesId },
});
const show = (id) => ({ series_id: id, name: `Série ${id}`, last_modified: String(id) });
const snapshotOf = (items) => json({ category: { category_id: "9", category_name: "Nouveautés" }, items, savedAt: 1 });

// The sources of each of the eight rails, `n` items each.
const railSources = {
  "live-recent": (n) => ({
    history: Array.from({ length: n }, (_, i) => ({
      kind: "live",
      id: 1 + i,
      title: `Chaîne ${1 + i}`,
      replay: { stream: channel(1 + i) },
    })),
  }),
  "live-fav": (n) => ({
    favs: Array.from({ length: n }, (_, i) => ({ kind: "live", id: 21 + i, title: "C", data: channel(21 + i) })),
  }),
  "movie-resume": (n) => {
    const ids = Array.from({ length: n }, (_, i) => 41 + i);
    return { history: ids.map(filmEntry), positions: Object.fromEntries(ids.map((id) => [`movie.${id}`, 0.4])) };
  },
  "movie-fav": (n) => ({
    favs: Array.from({ length: n }, (_, i) => ({ kind: "movie", id: 61 + i, title: "F", data: film(61 + i, 0) })),
  }),
  "movie-recent": (n) => ({
    stored: { "home.recent.movie": snapshotOf(Array.from({ length: n }, (_, i) => film(81 + i, 100 - i))) },
  }),
  "series-resume": (n) => {
    const ids = Array.from({ length: n }, (_, i) => `e${i}`);
    return {
      history: ids.map((id, i) => episodeEntry(id, 101 + i)),
      positions: Object.fromEntries(ids.map((id) => [`series.${id}`, 0.5])),
    };
  },
  "series-fav": (n) => ({
    favs: Array.from({ length: n }, (_, i) => ({ kind: "series", id: 121 + i, title: "S", data: show(121 + i) })),
  }),
  "series-recent": (n) => ({
    stored: { "home.recent.series": snapshotOf(Array.from({ length: n }, (_, i) => show(141 + i))) },
  }),
};
const railOf = (name) => (name === "live-recent" ? "home-live-rail" : `home-${name}-rail`);
const arrowOf = (name) => (name === "live-recent" ? "home-live-more" : `home-${name}-more`);
const sectionOf = (name) => (name === "live-recent" ? "home-section-live" : `home-section-${name}`);

test("a rail whose kind alone has something shows its row and no empty message", async () => {
  for (const name of Object.keys(railSources)) {
    await setUp(railSources[name](1));
    await home.renderHomeView();
    const shownSections = Object.keys(railSources).filter((other) => shown(sectionOf(other)));
    assert.deepEqual(shownSections, [name]);
    const rows = ["live", "movie", "series"].filter((kind) => shown(`home-row-${kind}`));
    assert.deepEqual(rows, name.startsWith("live") ? ["live"] : ["live", name.split("-")[0]], name);
    assert.ok(!shown("home-empty"), name);
    assert.equal(byId(railOf(name)).children.length, 1, name);
  }
});

test("a layout's own tile counts size every rail and its arrow", async () => {
  // tile count of each rail, items in its source
  const sizes = {
    "live-recent": [1, 2],
    "live-fav": [3, 3],
    "movie-resume": [2, 3],
    "movie-fav": [1, 2],
    "movie-recent": [4, 4],
    "series-resume": [1, 2],
    "series-fav": [2, 2],
    "series-recent": [5, 6],
  };
  const rows = { live: ["recent", "fav"], movie: ["resume", "fav", "recent"], series: ["resume", "fav", "recent"] };
  const layout = {
    version: 1,
    rows: Object.entries(rows).map(([kind, subs]) => ({
      kind,
      hidden: false,
      subRails: subs.map((sub) => ({ kind: sub, hidden: false, tileCount: sizes[`${kind}-${sub}`][0] })),
    })),
  };
  const sources = { history: [], favs: [], positions: {}, stored: { "ui.home_layout": json(layout) } };
  for (const [name, [, count]] of Object.entries(sizes)) {
    const part = railSources[name](count);
    sources.history.push(...(part.history ?? []));
    sources.favs.push(...(part.favs ?? []));
    Object.assign(sources.positions, part.positions);
    Object.assign(sources.stored, part.stored);
  }
  await setUp(sources);
  await home.renderHomeView();
  for (const [name, [tiles, count]] of Object.entries(sizes)) {
    assert.equal(byId(railOf(name)).children.length, tiles, `${name}: cards`);
    assert.equal(shown(arrowOf(name)), count > tiles, `${name}: arrow`);
  }
});

test("channels hidden in a category leave both live rails; the favourite channel card shows outside text as text", async () => {
  const tricky = "<img src=x onerror=alert(1)>";
  await setUp({
    history: [7, 8].map((id) => ({ kind: "live", id, title: `Chaîne ${id}`, replay: { stream: channel(id) } })),
    favs: [7, 8].map((id) => ({ kind: "live", id, title: `Chaîne ${id}`, data: channel(id) })),
  });
  state.hiddenStreams = new Map([["5", new Set([7])]]);
  bumpHiddenStreamsVer();
  const now = Math.floor(Date.now() / 1000);
  answers.xtream_get_short_epg = {
    epg_listings: [
      {
        title: Buffer.from(`  ${tricky}  `).toString("base64"),
        start_timestamp: String(now - 60),
        stop_timestamp: String(now + 3600),
      },
    ],
  };
  await home.renderHomeView();
  assert.equal(byId("home-live-rail").children.length, 1);
  assert.deepEqual(cardIds("home-live-fav-rail"), ["8"]);

  const card = byId("home-live-fav-rail").firstElementChild;
  assert.equal(card.querySelector(".channel-name").textContent, "Chaîne 8");
  assert.match(card.querySelector("img.channel-logo").src, /^asset:\/\/localhost\/\?u=/);
  const line = card.querySelector(".channel-epg");
  await until(() => line.textContent !== "…", "the programme line fills in");
  assert.equal(line.querySelector(".channel-epg-title").textContent, tricky);
  assert.equal(line.querySelector("img"), null);
  assert.match(line.querySelector(".channel-epg-time").textContent, / – /);
  card.click();
  assert.deepEqual(opened, [["play", "live", 8]]);
  assert.deepEqual(JSON.parse(store.get("favorites.entries")).length, 2, "the hidden channel stays a favourite");
});

// The category tag sits at the top left of a channel card on Home; the favourite's heart must not be
// drawn over it ("♡FR | INFO"), on the favourite channels' rail as on the recent channels' one.
test("on Home's channel cards the favourite's heart and the category tag sit apart", async (t) => {
  const cards = await import("../../../web/live/cards-helpers.js");
  const sheets = ["lib/styles-grid.css", "home/styles-home.css"].map((file) => {
    const sheet = document.createElement("style");
    sheet.textContent = readFileSync(path.join(WEB_DIR, file), "utf8");
    document.head.append(sheet);
    return sheet;
  });
  const saved = { makeLiveCategoryBadge: appCtx.makeLiveCategoryBadge, attachFavButton: appCtx.attachFavButton };
  t.after(() => {
    for (const sheet of sheets) sheet.remove();
    Object.assign(appCtx, saved);
  });
  Object.assign(appCtx, { makeLiveCategoryBadge: cards.makeLiveCategoryBadge, attachFavButton: cards.attachFavButton });
  await setUp({
    history: [{ kind: "live", id: 7, title: "Chaîne 7", replay: { stream: channel(7) } }],
    favs: [{ kind: "live", id: 7, title: "Chaîne 7", data: channel(7) }],
  });
  state.categories = [{ category_id: "5", category_name: "FR | INFO" }];
  await home.renderHomeView();
  for (const rail of ["home-live-fav-rail", "home-live-rail"]) {
    const card = byId(rail).firstElementChild;
    const tag = card.querySelector(".card-cat-badge");
    const heart = card.querySelector(".card-fav-badge.active");
    assert.equal(tag?.textContent, "FR | INFO", rail);
    assert.ok(heart, `${rail}: the favourite is marked`);
    const place = (el) => {
      const style = window.getComputedStyle(el);
      return { left: style.left, right: style.right };
    };
    // jsdom lays nothing out: the declared sides tell where each is drawn.
    assert.deepEqual(place(tag), { left: "8px", right: "" }, rail);
    assert.deepEqual(place(heart), { left: "auto", right: "8px" }, rail);
  }
});

test("the refresh of a newly added rail fades in only new titles and leaves an unchanged rail alone", async () => {
  const category = { category_id: "9", category_name: "FILMS | Nouveautés" };
  await setUp({
    stored: {
      "home.recent.movie": json({ category, items: [film(1, 30), film(2, 20), film(3, 10)], savedAt: 1 }),
    },
  });
  state.vod.categories = [{ category_id: "8", category_name: "Action" }, category];
  answers.xtream_get_vod_streams = ({ categoryId }) =>
    categoryId === "9" ? [film(1, 30), film(2, 20), film(3, 10), film(4, 40)] : [];

  const writes = snapshotWrites();
  await home.renderHomeView();
  assert.deepEqual(cardIds("home-movie-recent-rail"), ["1", "2", "3"], "the snapshot shows at once");
  assert.equal(byId("home-movie-recent-cat").textContent, "Nouveautés");
  await until(() => cardIds("home-movie-recent-rail")[0] === "4", "the fresh titles replace the snapshot");
  const faded = [...byId("home-movie-recent-rail").children].map((el) => [
    el.dataset.id,
    el.classList.contains("home-recent-fade-in"),
  ]);
  assert.deepEqual(faded, [
    ["4", true],
    ["1", false],
    ["2", false],
  ]);
  assert.equal(byId("home-movie-recent-rail").firstElementChild.style.animationDelay, "0ms");
  await until(() => snapshotWrites() > writes, "the fresh snapshot is stored");

  // Entering Home again draws the titles shown last before the store answers.
  const held = [];
  answers.storage_get = ({ key }) => new Promise((resolve) => held.push(() => resolve(store.get(key) ?? null)));
  const entered = snapshotWrites();
  const entering = home.enterHome();
  assert.deepEqual(cardIds("home-movie-recent-rail"), ["4", "1", "2"]);
  await until(() => held.length > 0, "the store is read");
  delete answers.storage_get;
  held.splice(0).forEach((answer) => answer());
  await entering;
  await until(() => snapshotWrites() > entered, "the refresh after entering ends");

  // Same titles again: the rail drawn from the snapshot stays as it is.
  const again = snapshotWrites();
  await home.renderHomeView();
  const cards = [...byId("home-movie-recent-rail").children];
  await until(() => snapshotWrites() > again, "the second refresh ends");
  const after = [...byId("home-movie-recent-rail").children];
  assert.ok(after.length === 3 && after.every((el, i) => el === cards[i]), "the same card elements");
  assert.ok(cards.every((el) => !el.classList.contains("home-recent-fade-in")));

  byId("vod-category-list").innerHTML = '<li class="active" data-category-id="8"></li><li data-category-id="9"></li>';
  byId("home-movie-recent-more").click();
  await until(() => opened.length > 0, "the category is selected");
  assert.deepEqual(opened, [["vod category", "9"]]);
  assert.deepEqual(
    [...byId("vod-category-list").children].map((li) => li.classList.contains("active")),
    [false, true],
  );
});

test("kind prefixes leave category names", () => {
  const cases = [
    ["FILMS | Nouveautés", "Nouveautés"],
    ["Films", "Films"],
    ["Сериалы - Новинки", "Новинки"],
    ["movies: latest added", "Latest added"],
    ["TV Shows — récents", "Récents"],
    ["tvshow/ajouts", "Ajouts"],
    ["Películas · estrenos", "Estrenos"],
    ["VOD - ", "VOD -"],
    ["Filmes novos", "Novos"],
    ["Filmothèque", "Filmothèque"],
    ["Series 2024", "2024"],
  ];
  for (const [name, want] of cases) assert.equal(home.stripKindPrefix(name), want, name);
});

test("the newly added category: a forced one while it exists, else detection by name, else none", async () => {
  await setUp();
  state.vod.categories = [
    { category_id: "3", category_name: "Action" },
    { category_id: "4", category_name: "Dernières NOUVEAUTÉS" },
    { category_id: "7", category_name: "Comédie" },
  ];
  const picked = () => home.pickRecentCategory("movie")?.category_id ?? null;
  assert.equal(picked(), "4");
  await recentConfig.setRecentOverride("movie", "7");
  assert.equal(picked(), "7");
  await recentConfig.setRecentOverride("movie", "99");
  assert.equal(picked(), "4", "a vanished category falls back to detection");
  await recentConfig.setRecentOverride("movie", "");
  assert.equal(store.get("ui.home_recent_cat.movie"), "");
  assert.equal(picked(), "4");
  state.vod.categories = [{ category_id: "3", category_name: "Action" }];
  assert.equal(picked(), null);
});

test("row colours: a valid stored colour is published, anything else gives the default", async () => {
  await setUp({
    stored: {
      "ui.home_row_color.live": "red",
      "ui.home_row_color.movie": "#12345",
      "ui.home_row_color.series": "#a1B2c3",
    },
  });
  await colors.initHomeRailColors();
  const published = (kind) => document.documentElement.style.getPropertyValue(`--home-row-${kind}-color`);
  assert.deepEqual(["live", "movie", "series"].map(published), ["#2A0AFF", "#5B95C5", "#a1B2c3"]);
  assert.equal(colors.getRowColor("live"), "#2A0AFF");
  await colors.setRowColor("movie", "blue");
  await colors.setRowColor("radio", "#000000");
  assert.equal(published("movie"), "#5B95C5");
  assert.equal(store.get("ui.home_row_color.movie"), "#12345");
  await colors.resetRowColors();
  assert.equal(published("series"), "#00E5FF");
  assert.equal(colors.hasAnyOverride(), false);
  assert.equal(store.get("ui.home_row_color.series"), "");
});

test("a stored snapshot is read only when it holds a category and a list of items", async () => {
  const cases = [
    [undefined, false],
    ["not json", false],
    [json([1, 2]), false],
    [json({ items: [] }), false],
    [json({ category: { category_id: "1" }, items: "x" }), false],
    [json({ category: { category_id: "1" }, items: [] }), true],
  ];
  for (const [value, readable] of cases) {
    resetPage(value === undefined ? {} : { "home.recent.movie": value });
    assert.equal((await recentCache.loadRecentSnapshot("movie")) !== null, readable, String(value));
  }
  resetPage({ "home.recent.radio": json({ category: {}, items: [] }) });
  assert.equal(await recentCache.loadRecentSnapshot("radio"), null);
  await recentCache.saveRecentSnapshot("movie", { category: { category_id: "1" } });
  assert.equal(store.has("home.recent.movie"), false);
});

test("newly added titles: the twelve newest of a long list, ties in list order, a reloaded list read again", async () => {
  await setUp();
  const category = { category_id: "7", category_name: "Nouveautés" };
  state.vod.categories = [category];
  // Fourteen titles added at the same time, one later, two unreadable: the later one first, then the ties
  // in the provider's order, cut at twelve.
  const tied = Array.from({ length: 14 }, (_, i) => film(i + 1, 100));
  let list = [film(30, "x"), ...tied, film(31, 200), film(32, "")];
  answers.xtream_get_vod_streams = () => list;
  const ids = async () => (await home.loadRecentItems("movie")).items.map((f) => f.stream_id);
  assert.deepEqual(await ids(), [31, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]);
  assert.deepEqual((await home.loadRecentItems("movie")).category, category);

  list = [film(40, 300), ...list];
  vod.clearCategoryItemsCache();
  assert.deepEqual((await ids()).slice(0, 3), [40, 31, 1], "the list loaded again gives its own newest");
});

test("newly added titles: nothing read before the categories come; without a matching category, the whole catalogue", async () => {
  await setUp();
  const asked = [];
  answers.xtream_get_vod_streams = (args) => {
    asked.push(args?.categoryId ?? null);
    return [film(1, 100), film(2, 200)];
  };
  state.vod.categories = [];
  assert.equal(await home.loadRecentItems("movie"), null);
  assert.deepEqual(asked, [], "read before the categories came");
  state.vod.categories = [{ category_id: "3", category_name: "Action" }];
  const fallback = await home.loadRecentItems("movie");
  assert.deepEqual(
    fallback.items.map((f) => f.stream_id),
    [2, 1],
  );
  assert.ok(asked.length > 0, "the whole catalogue was not read");
});

test("entering Home draws at once from what it last drew, then keeps the cards unless the store changed", async () => {
  const positions = { "movie.11": 0.4, "movie.12": 0.4 };
  await setUp({ history: [filmEntry(11)], positions });
  await home.renderHomeView();
  const rail = byId("home-movie-resume-rail");
  // The store answers only when the test lets it.
  const held = [];
  answers.storage_get = ({ key }) => new Promise((resolve) => held.push(() => resolve(store.get(key) ?? null)));
  const release = () => held.splice(0).forEach((answer) => answer());

  rail.replaceChildren();
  let entering = home.enterHome();
  assert.deepEqual(cardIds("home-movie-resume-rail"), ["11"], "drawn before the store answers");
  const card = rail.firstElementChild;
  await until(() => held.length > 0, "the store is read again");
  release();
  await entering;
  assert.equal(rail.firstElementChild, card, "the same card: nothing changed in the store");

  store.set("history.entries", json([filmEntry(12), filmEntry(11)]));
  entering = home.enterHome();
  assert.deepEqual(cardIds("home-movie-resume-rail"), ["11"]);
  await until(() => held.length > 0, "the store is read again");
  release();
  await entering;
  assert.deepEqual(cardIds("home-movie-resume-rail"), ["12", "11"], "what the store holds now");
});

test("Home's sources read ahead at start give its first drawing without another wait on the store", async () => {
  await setUp({ history: [filmEntry(11)], positions: { "movie.11": 0.4 } });
  // A page just started: this module has drawn nothing yet.
  const fresh = await import(`../../../web/home/home-view.js?run=${"started"}`);
  await fresh.preloadHomeSources();
  answers.storage_get = () => new Promise(() => {});
  fresh.enterHome();
  await until(() => cardIds("home-movie-resume-rail").length === 1, "drawn while the store does not answer");
});
