// The texts that modules put together themselves (counts, relative times, sizes, the newly added
// rails' titles, the next episode's name) read in English in the English interface: none of them
// keeps French written in the code, nor French stored while the interface was in French.
import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { resetPage, answers, store, until, byId, json } from "../home/home-fixture.js";

const i18n = await import("../../../web/lib/i18n.js");
store.set("ui.lang", "en");
await i18n.loadI18n();
const { state, freshCatalogueState } = await import("../../../web/lib/app-state.js");
const { appCtx } = await import("../../../web/lib/app-context.js");
const vod = await import("../../../web/films/vod-series-controller.js");
const favorites = await import("../../../web/favorites/favorites-controller.js");
const history = await import("../../../web/history/history-view.js");
const favoritesView = await import("../../../web/favorites/favorites-view.js");
const recordings = await import("../../../web/recordings/settings-recordings.js");
const resume = await import("../../../web/watched/resume-controller.js");
const home = await import("../../../web/home/home-view.js");
const recentConfig = await import("../../../web/home/home-recent-config.js");

Object.assign(appCtx, {
  renderMediaCard: vod.renderMediaCard,
  fetchCategoryItemsCached: vod.fetchCategoryItemsCached,
  ensureAllVodLoaded: vod.ensureAllVodLoaded,
  ensureAllSeriesLoaded: vod.ensureAllSeriesLoaded,
  ensureXmltvLoaded: () => Promise.resolve(),
  prefetchXmltvForChannels: () => Promise.resolve(),
  pickNowXmltv: () => null,
});

// Words and marks that only French writes: a text holding one fell back to French.
const FRENCH =
  /[àâçéèêëîïôûùœ]|\b(il y a|instant|aujourd|hier|entrées?|favoris?|saison|épisode|nouveautés|lecteur|janv|févr|avr|juil|déc|Mo|Go|Ko)\b/i;

function assertEnglish(texts) {
  for (const text of texts) assert.doesNotMatch(text, FRENCH, text);
}

const texts = (selector) => [...document.querySelectorAll(selector)].map((el) => el.textContent);

beforeEach(async () => {
  resetPage({ "ui.lang": "en" });
  state.credentials = { server: "http://127.0.0.1:9", username: "u", password: "p" };
  state.vod = freshCatalogueState();
  state.series = freshCatalogueState();
  state.hiddenStreams = new Map();
  state.resumeCache = new Map();
  vod.clearCategoryItemsCache();
  await favorites.hydrateFavorites();
  await recentConfig.setRecentOverride("movie", "");
  await recentConfig.setRecentOverride("series", "");
});

test("the history's count and the relative times of its cards", async (t) => {
  // Noon of a local day, so that "today" and "yesterday" hold in any time zone.
  const now = new Date(2026, 4, 10, 12, 0).getTime();
  t.mock.timers.enable({ apis: ["Date"], now });
  const played = [
    [now - 30_000, "just now"],
    [now - 5 * 60_000, "5 min ago"],
    [now - 2 * 3_600_000, "2 h ago"],
    [new Date(2026, 4, 10, 5, 7).getTime(), "today 05:07"],
    [new Date(2026, 4, 9, 20, 30).getTime(), "yesterday 20:30"],
    [new Date(2026, 2, 2, 9, 0).getTime(), "02 Mar"],
  ];
  const list = played.map(([lastPlayed], i) => ({
    kind: "movie",
    id: i + 1,
    title: `Film ${i + 1}`,
    lastPlayed,
    replay: { stream: { stream_id: i + 1, name: `Film ${i + 1}` } },
  }));
  store.set("history.entries", json(list));
  history.historyView.kind = "all";
  await history.renderHistoryView();
  assert.equal(byId("history-count").textContent, "6 entries");
  const meta = texts("#history-grid .history-card-meta");
  assert.deepEqual(
    meta,
    played.map(([, want]) => want),
  );
  assertEnglish(meta);

  store.set("history.entries", json(list.slice(0, 1)));
  await history.renderHistoryView();
  assert.equal(byId("history-count").textContent, "1 entry");
});

test("the favourites' count", async () => {
  store.set(
    "favorites.entries",
    json([
      { kind: "movie", id: 1, title: "Dune", addedAt: 2 },
      { kind: "movie", id: 2, title: "Alien", addedAt: 1 },
    ]),
  );
  await favorites.hydrateFavorites();
  favoritesView.favView.kind = "all";
  await favoritesView.renderFavoritesView();
  assert.equal(byId("favorites-count").textContent, "2 favorites");
});

test("the sizes of the recordings and of their disk", async () => {
  const GIB = 1024 ** 3;
  answers.recordings_list = [
    { id: "r1", channelName: "Arte", startedAt: 1_700_000_000, durationSecs: 3600, sizeBytes: 1.5 * GIB },
    { id: "r2", channelName: "TF1", startedAt: 1_700_000_000, durationSecs: 60, sizeBytes: 3 * 1024 * 1024 },
  ];
  answers.recordings_disk_usage = { totalBytes: 300 * 1024 * 1024, quotaBytes: 2 * GIB };
  await recordings.renderFinished();
  await recordings.renderDiskUsage();
  const cards = texts("#recordings-list .recording-card");
  assert.match(cards[0], /Nov 2023/, "the date in the interface language, not the web view's");
  assert.match(cards[0], /· 1\.50 GB/);
  assert.match(cards[1], /· 3\.0 MB/);
  const usage = byId("recordings-disk-usage-value").textContent;
  assert.match(usage, /300\.0 MB/);
  assert.match(usage, /2\.00 GB/);
  assertEnglish([...cards, usage]);
});

test("the newly added rails are titled in English whatever the provider or the stored rail says", async () => {
  const film = (id) => ({ stream_id: id, name: `Film ${id}`, added: String(id) });
  const series = (id) => ({ series_id: id, name: `Series ${id}`, last_modified: String(id) });
  // The series rail was stored while the interface was French.
  store.set(
    "home.recent.series",
    json({
      category: { category_id: "__fictive_recent", category_name: "Nouveautés" },
      items: [series(1)],
      savedAt: 1,
    }),
  );
  state.vod.categories = [
    { category_id: "1", category_name: "Films | Nouveautés" },
    { category_id: "2", category_name: "Films | Asia" },
  ];
  state.series.categories = [{ category_id: "5", category_name: "Séries | Drame" }];
  answers.xtream_get_vod_streams = ({ categoryId }) =>
    categoryId === "1" || categoryId === "2" ? [film(4), film(5)] : [];
  answers.xtream_get_series = () => [series(1), series(2)];
  await home.renderHomeView();
  await until(
    () => byId("home-movie-recent-cat").textContent !== "" && byId("home-series-recent-cat").textContent !== "",
    "both rails have a title",
  );
  assert.equal(byId("home-movie-recent-cat").textContent, "What's new");
  assert.equal(byId("home-series-recent-cat").textContent, "What's new");

  // A category the user chose for the rail keeps its own name.
  await recentConfig.setRecentOverride("movie", "2");
  await home.renderHomeView();
  await until(() => byId("home-movie-recent-cat").textContent === "Asia", "the chosen category's name");
});

test("the next episode's name", () => {
  const cases = [
    [{ episode: { episode_num: "5", title: "Secrets", season: 2 } }, "Season 02 · Episode 05 — Secrets"],
    [{ episode: { episode_num: "12" }, context: { seasonNumber: 1 } }, "Season 01 · Episode 12"],
    [{ episode: {} }, "Next episode"],
  ];
  for (const [next, want] of cases) assert.equal(resume.formatNextEpisodeName(next), want);
});
