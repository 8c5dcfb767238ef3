// The Films and Series views: one category rail, one poster grid with search, sort and filters per kind,
// the whole-catalogue search, and the short-lived cache of category lists that the home page shares.
import { invoke, state } from "../lib/app-state.js";
import { t, formatDecimal } from "../lib/i18n.js";
import {
  applySort,
  applyFilters,
  setSearchCount,
  clearSearch,
  renderCategoryRail,
  setEmptyMessage,
  setLoadError,
  maybeClean,
  detectQuality,
  makePlaceholder,
  normalizeSearch,
} from "../lib/utils.js";
import { cachedImg } from "../lib/img-cache.js";
import { prepareTitleIndexes } from "../lib/title-match.js";
import { applyOverrides, getFavoriteItems, getHistoryItems } from "../categories/categories-helpers.js";
import * as resume from "../watched/resume-controller.js";
import * as favorites from "../favorites/favorites-controller.js";
import { playStream } from "../player/player-controller.js";
import { openMovieHero, openSeriesHero } from "./detail-hero.js";
import { openSeriesModal } from "./series-modal-controller.js";
import { appCtx } from "../lib/app-context.js";
import { pickLandingCategory, saveLastCategory } from "../lib/last-category.js";

const CACHE_TTL_MS = 120_000;
// A list is drawn a slice a frame. The first slice fills the grid's view (five columns of 440 px rows:
// eight rows cover the tallest window), so that results show after building those cards only; each
// later frame builds cards for about SLICE_BUDGET_MS (at least SLICE_MIN_CARDS, at most
// SLICE_MAX_CARDS), so that the frames after the first stay short however many cards follow.
const FIRST_SLICE_CARDS = 40;
const SLICE_BUDGET_MS = 8;
const SLICE_MIN_CARDS = 10;
const SLICE_MAX_CARDS = 200;
let frameClock = () => performance.now();

// For tests: the clock that measures a frame's building time.
export function setFrameClockForTests(clock) {
  frameClock = clock ?? (() => performance.now());
}

// What differs between the two views.
const VIEWS = {
  vod: {
    kind: "movie",
    record: () => state.vod,
    railId: "vod-category-list",
    gridId: "vod-grid",
    categoriesCmd: "xtream_get_vod_categories",
    listCmd: "xtream_get_vod_streams",
    loadingKey: "grid.loading_movies",
    emptyKey: "grid.empty_movies",
    idOf: (item) => item?.stream_id,
    posterOf: (item) => item?.stream_icon || item?.cover || "",
  },
  series: {
    kind: "series",
    record: () => state.series,
    railId: "series-category-list",
    gridId: "series-grid",
    categoriesCmd: "xtream_get_series_categories",
    listCmd: "xtream_get_series",
    loadingKey: "grid.loading_series",
    emptyKey: "grid.empty_series",
    idOf: (item) => item?.series_id,
    posterOf: (item) => item?.cover || item?.stream_icon || "",
  },
};

const byId = (id) => document.getElementById(id);

// ---- Category list cache ----------------------------------------------------------------------------

const categoryCache = new Map();

export function fetchCategoryItemsCached(kind, catId) {
  const key = `${kind}:${catId}:${state.credentials?.server ?? ""}`;
  const now = Date.now();
  const hit = categoryCache.get(key);
  if (hit && now - hit.createdAt < CACHE_TTL_MS) return hit.promise;
  const cmd = kind === "series" ? "xtream_get_series" : "xtream_get_vod_streams";
  const promise = invoke(cmd, { creds: state.credentials, categoryId: String(catId) });
  const entry = { promise, createdAt: now };
  categoryCache.set(key, entry);
  promise.catch(() => {
    if (categoryCache.get(key) === entry) categoryCache.delete(key);
  });
  return promise;
}

export function clearCategoryItemsCache() {
  categoryCache.clear();
}

// ---- Whole catalogue ----------------------------------------------------------------------------------

function ensureAllLoaded(scope) {
  const view = VIEWS[scope];
  const record = view.record();
  if (record.allLoaded) return Promise.resolve(record.allItems);
  if (record.allLoadingPromise) return record.allLoadingPromise;
  const pending = invoke(view.listCmd, { creds: state.credentials, categoryId: null }).then(
    (answer) => {
      record.allItems = Array.isArray(answer) ? answer : [];
      record.allLoaded = true;
      record.allLoadingPromise = null;
      // The merges of synchronised favourites and positions look titles up in it: their indexes are built
      // now, a slice at a time, rather than in the first merge.
      prepareTitleIndexes(record.allItems);
      return record.allItems;
    },
    (err) => {
      record.allLoadingPromise = null;
      throw err;
    },
  );
  record.allLoadingPromise = pending;
  return pending;
}

export function ensureAllVodLoaded() {
  return ensureAllLoaded("vod");
}
export function ensureAllSeriesLoaded() {
  return ensureAllLoaded("series");
}

// ---- Rails ------------------------------------------------------------------------------------------------

function visibleCategories(scope) {
  const view = VIEWS[scope];
  return applyOverrides(view.record().categories, view.kind, state.showHiddenCats[scope] === true);
}

function markRailItem(scope, catId) {
  const rail = byId(VIEWS[scope].railId)?.closest(".category-rail");
  if (!rail) return;
  const items = Array.from(rail.querySelectorAll("[data-category-id]"));
  const target = items.find((el) => el.dataset.categoryId === String(catId)) ?? items[0];
  for (const el of items) el.classList.toggle("active", el === target);
}

async function loadCategoriesOf(scope) {
  const view = VIEWS[scope];
  // Once per session: the back end fetches and prepares the whole catalogue for the search meanwhile.
  if (!view.record().searchPrepared) {
    view.record().searchPrepared = true;
    prepareCatalogueSearch(scope, { reload: true }).catch((err) => console.warn("[vod] search prepare", err));
  }
  const rail = byId(view.railId);
  setEmptyMessage(rail, t("fallback.loading"));
  try {
    const categories = await invoke(view.categoriesCmd, { creds: state.credentials });
    view.record().categories = Array.isArray(categories) ? categories : [];
  } catch (err) {
    setLoadError(rail, err, () => loadCategoriesOf(scope));
    throw err;
  }
  const shown = visibleCategories(scope);
  renderCategoryRail(rail, shown, scope === "vod" ? selectVodCategory : selectSeriesCategory, view.kind);
  appCtx.refreshHiddenToggle?.(scope);
  const landing = await pickLandingCategory(scope, shown);
  if (landing === null) return;
  markRailItem(scope, landing.category_id);
  await selectCategoryOf(scope, landing.category_id);
}

export function loadVodCategories() {
  return loadCategoriesOf("vod");
}
export function loadSeriesCategories() {
  return loadCategoriesOf("series");
}

// ---- Opening a category ------------------------------------------------------------------------------------

function pseudoItems(kind, catId) {
  if (catId === "__favorites") return getFavoriteItems(kind);
  return getHistoryItems(kind);
}

const openings = { vod: 0, series: 0 };

async function selectCategoryOf(scope, catId) {
  const view = VIEWS[scope];
  const record = view.record();
  record.currentCategoryId = catId;
  saveLastCategory(scope, catId);
  // Only the latest opening draws: an older one, even of the same category, would draw the list again.
  const opening = ++openings[scope];
  const stillCurrent = () =>
    view.record() === record && record.currentCategoryId === catId && openings[scope] === opening;
  let answer;
  try {
    if (catId === "__favorites" || catId === "__history") {
      answer = await pseudoItems(view.kind, catId);
    } else if (catId === "__all") {
      showGridMessage(scope, t("grid.loading_search_all"));
      answer = await ensureAllLoaded(scope);
    } else {
      showGridMessage(scope, t(view.loadingKey));
      answer = await fetchCategoryItemsCached(view.kind, catId);
    }
  } catch (err) {
    // A failure of a category the user has already left says nothing about the one shown now.
    if (stillCurrent()) showGridError(scope, err, () => selectCategoryOf(scope, catId));
    return;
  }
  if (!stillCurrent()) return;
  record.items = Array.isArray(answer) ? answer : [];
  clearSearch(scope);
  refreshGrid(scope);
}

export function selectVodCategory(catId) {
  return selectCategoryOf("vod", catId);
}
export function selectSeriesCategory(catId) {
  return selectCategoryOf("series", catId);
}

// ---- Grid --------------------------------------------------------------------------------------------------------

function displayName(item, kind) {
  return maybeClean(item?.name || item?.title || "", kind) || t("fallback.untitled");
}

// Each record of the whole catalogue keeps its display name and their search form, made under the title
// cleaning settings it carries: a search then folds only the query, not 100,000 names.
function prepareNames(items, kind) {
  const clean = state.clean;
  for (const item of items) {
    if (item._namesFor === clean) continue;
    item._displayName = displayName(item, kind);
    item._searchKey = normalizeSearch(item._displayName);
    item._namesFor = clean;
  }
}

// The whole catalogue in the order of the chosen sort, with the search forms of its names joined in that
// order into one text, kept until the list, the sort or the title settings change. The sort is stable, so
// the matches taken from it in this order are the matches sorted: a search sorts nothing, and it scans
// one text instead of calling a search on 100,000 names.
const sortedCatalogues = { vod: null, series: null };
const SEPARATOR = "\n";

function sortedCatalogue(scope, items, kind, mode) {
  const kept = sortedCatalogues[scope];
  if (kept && kept.items === items && kept.mode === mode && kept.clean === state.clean) return kept;
  prepareNames(items, kind);
  const sorted = applySort(items, mode);
  const keys = sorted.map((item) => item._searchKey);
  // starts[i]: where the name of sorted[i] begins in the joined text; one more entry marks its end.
  const starts = new Int32Array(keys.length + 1);
  let offset = 0;
  keys.forEach((key, i) => {
    starts[i] = offset;
    offset += key.length + SEPARATOR.length;
  });
  starts[keys.length] = offset;
  const entry = { items, mode, clean: state.clean, sorted, keys, joined: keys.join(SEPARATOR), starts };
  sortedCatalogues[scope] = entry;
  return entry;
}

// The index of the name that holds position `pos` of the joined text.
function nameAt(starts, pos) {
  let lo = 0;
  let hi = starts.length - 2;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= pos) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

function searchWholeCatalogue(scope, items, query, kind, mode) {
  const { sorted, keys, joined, starts } = sortedCatalogue(scope, items, kind, mode);
  const needle = normalizeSearch(query);
  // A needle that holds the separator could match across two names: those are searched one by one.
  if (needle === "" || needle.includes(SEPARATOR)) return sorted.filter((_, i) => keys[i].includes(needle));
  const found = [];
  let from = 0;
  for (;;) {
    const pos = joined.indexOf(needle, from);
    if (pos < 0) break;
    const i = nameAt(starts, pos);
    found.push(sorted[i]);
    from = starts[i + 1];
  }
  return found;
}

// The whole-catalogue search runs in the back end, which prepares the catalogue once after sign-in and
// answers one page of matches at a time. Titles cleaned by the title settings are the page's own
// names: with those settings on, the page searches its own copy of the catalogue.
const SEARCH_PAGE = 400;
const LOADING_DELAY_MS = 150;
const searches = { vod: 0, series: 0 };

function cleansTitles(kind) {
  return kind === "movie" ? state.clean?.autoMovies === true : state.clean?.autoSeries === true;
}

function filtersArg(filters) {
  if (!filters) return null;
  return {
    quality: Array.from(filters.quality ?? []),
    ratingMin: filters.ratingMin ?? 0,
    yearMin: filters.yearMin ?? null,
    yearMax: filters.yearMax ?? null,
  };
}

export function prepareCatalogueSearch(scope, { reload = false } = {}) {
  const view = VIEWS[scope];
  return invoke("xtream_search_prepare", { creds: state.credentials, kind: view.kind, reload });
}

function searchInBackEnd(scope) {
  const view = VIEWS[scope];
  const record = view.record();
  const search = ++searches[scope];
  const args = {
    creds: state.credentials,
    kind: view.kind,
    query: state.search[scope],
    sort: state.sort[scope],
    untitled: t("fallback.untitled"),
    filters: filtersArg(state.filters[scope]),
  };
  const current = () => searches[scope] === search && view.record() === record && state.search[scope];
  const fetchPage = (offset) => invoke("xtream_search_catalogue", { ...args, offset, limit: SEARCH_PAGE });
  // The cards of the list shown stay until the answer, but its slices still to come stop now.
  ++renderGeneration[scope];
  // A search answered at once shows no loading message; one that waits for the catalogue does.
  const loading = setTimeout(() => {
    if (current()) {
      showGridMessage(scope, t("grid.loading_search_all"));
      setSearchCount(scope, 0, 0);
    }
  }, LOADING_DELAY_MS);
  fetchPage(0).then(
    (answer) => {
      clearTimeout(loading);
      if (!current()) return;
      const items = Array.isArray(answer?.items) ? answer.items : [];
      const matched = Number(answer?.matched) || 0;
      setSearchCount(scope, matched, Number(answer?.total) || 0);
      renderItems(scope, items, { matched, more: (offset) => fetchPage(offset).then((next) => next?.items ?? []) });
    },
    (err) => {
      clearTimeout(loading);
      if (current()) showGridError(scope, err, () => refreshGrid(scope));
    },
  );
}

function refreshGrid(scope) {
  const view = VIEWS[scope];
  const record = view.record();
  const query = state.search[scope];
  const mode = state.sort[scope];
  const filters = state.filters[scope];
  if (!query) {
    ++searches[scope];
    const shown = applySort(applyFilters(record.items, filters), mode);
    setSearchCount(scope, shown.length, record.items.length);
    renderItems(scope, shown);
    return;
  }
  if (!cleansTitles(view.kind)) {
    searchInBackEnd(scope);
    return;
  }
  ++searches[scope];
  if (record.allLoaded) {
    const all = record.allItems;
    const found = searchWholeCatalogue(scope, all, query, view.kind, mode);
    const shown = applyFilters(found, filters);
    setSearchCount(scope, shown.length, all.length);
    renderItems(scope, shown);
    return;
  }
  showGridMessage(scope, t("grid.loading_search_all"));
  setSearchCount(scope, 0, 0);
  // Settles once the grid shows the result or the failure, which a retry of the list waits for.
  return ensureAllLoaded(scope).then(
    () => {
      if (view.record() === record && state.search[scope]) refreshGrid(scope);
    },
    (err) => {
      if (view.record() === record && state.search[scope]) showGridError(scope, err, () => refreshGrid(scope));
    },
  );
}

export function refreshVodGrid() {
  return refreshGrid("vod");
}
export function refreshSeriesGrid() {
  return refreshGrid("series");
}

const renderGeneration = { vod: 0, series: 0 };

// A message in the grid (loading, failure) also stops the slices of the list it replaces.
function showGridMessage(scope, message, options) {
  ++renderGeneration[scope];
  setEmptyMessage(byId(VIEWS[scope].gridId), message, options);
}

function showGridError(scope, err, onRetry) {
  ++renderGeneration[scope];
  setLoadError(byId(VIEWS[scope].gridId), err, onRetry);
}

// `paged`: the list is the first page of `matched` items, `more(offset)` gives the next page.
function renderItems(scope, items, paged = null) {
  const view = VIEWS[scope];
  const grid = byId(view.gridId);
  if (!grid) return;
  const generation = ++renderGeneration[scope];
  if (!Array.isArray(items) || items.length === 0) {
    setEmptyMessage(grid, t(view.emptyKey));
    return;
  }
  grid.replaceChildren();
  grid.scrollTop = 0;
  const open = scope === "vod" ? openMovieHeroFromMain : openSeriesHeroFromMain;
  let next = 0;
  const slice = () => {
    if (generation !== renderGeneration[scope]) return;
    const part = document.createDocumentFragment();
    const first = next === 0;
    const from = next;
    const started = frameClock();
    const end = Math.min(items.length, next + (first ? FIRST_SLICE_CARDS : SLICE_MAX_CARDS));
    for (; next < end; next++) {
      if (!first && next - from >= SLICE_MIN_CARDS && frameClock() - started >= SLICE_BUDGET_MS) break;
      const item = items[next];
      part.append(
        renderMediaCard(item, view.posterOf(item), displayName(item, view.kind), () => open(item), view.kind),
      );
    }
    grid.append(part);
    if (next < items.length) {
      requestAnimationFrame(slice);
    } else if (paged && items.length < paged.matched) {
      paged.more(items.length).then(
        (page) => {
          if (generation !== renderGeneration[scope] || !Array.isArray(page) || page.length === 0) return;
          items = items.concat(page);
          requestAnimationFrame(slice);
        },
        (err) => console.warn("[vod] search page", err),
      );
    }
  };
  slice();
}

export function renderVodItems(items) {
  return renderItems("vod", items);
}
export function renderSeriesItems(items) {
  return renderItems("series", items);
}

// ---- Poster card ------------------------------------------------------------------------------------------------

const YEAR = /(19|20)\d{2}/;

export function extractYear(item) {
  for (const field of ["year", "releasedate", "releaseDate"]) {
    const m = String(item?.[field] ?? "").match(YEAR);
    if (m) return m[0];
  }
  const m = String(item?.name || item?.title || "").match(YEAR);
  return m ? m[0] : "";
}

export function formatRating(item) {
  const value = parseFloat(String(item?.rating ?? "").replace(",", "."));
  return Number.isFinite(value) && value > 0 ? `★ ${formatDecimal(value, 1)}` : "";
}

export function buildCardTopInfo(item) {
  const facts = [extractYear(item), detectQuality(item?.name || item?.title), formatRating(item)].filter(Boolean);
  if (facts.length === 0) return null;
  const row = document.createElement("div");
  row.className = "media-card-facts";
  for (const fact of facts) {
    const span = document.createElement("span");
    span.textContent = fact;
    row.append(span);
  }
  return row;
}

function favoriteEntry(item, kind, name, poster) {
  const id = kind === "movie" ? item?.stream_id : item?.series_id;
  return { kind, id, title: name, coverUrl: poster || null, data: item };
}

// After a favourite changed: every badge of that item, and the favourites pseudo category when it is open.
export function favoriteChanged(kind, id, active) {
  appCtx.syncFavoriteBadges?.(kind, id, active);
  const scope = kind === "movie" ? "vod" : "series";
  if (!active && VIEWS[scope].record().currentCategoryId === "__favorites") selectCategoryOf(scope, "__favorites");
}

function isFavorite(kind, id) {
  return favorites.isFavorite?.(kind, id) === true;
}

export async function toggleFavoriteItem(item, kind, name, poster) {
  const entry = favoriteEntry(item, kind, name, poster);
  if (typeof favorites.toggleFavorite !== "function" || entry.id === undefined) return isFavorite(kind, entry.id);
  const active = await favorites.toggleFavorite(entry);
  favoriteChanged(kind, entry.id, active === true);
  return active === true;
}

export function renderMediaCard(item, posterUrl, name, onClick, kind) {
  const card = document.createElement("div");
  card.className = "media-card";
  const id = kind === "movie" ? item?.stream_id : item?.series_id;
  card.dataset.kind = kind;
  if (id !== undefined && id !== null) card.dataset.id = String(id);

  const poster = document.createElement("div");
  poster.className = "media-card-poster";
  const address = /^https?:\/\//i.test(String(posterUrl ?? "")) ? cachedImg(String(posterUrl)) : "";
  const placeholder = () => poster.replaceChildren(makePlaceholder(name));
  if (address) {
    const img = document.createElement("img");
    img.loading = "lazy";
    img.referrerPolicy = "no-referrer";
    img.alt = "";
    img.addEventListener("error", placeholder, { once: true });
    img.src = address;
    poster.append(img);
  } else {
    placeholder();
  }
  const facts = buildCardTopInfo(item);
  if (facts) poster.append(facts);
  if (kind === "movie" && id !== undefined) {
    const progress = resume.resumeProgress?.("movie", id);
    if (typeof progress === "number" && progress > 0) {
      const bar = document.createElement("div");
      bar.className = "media-card-progress";
      const fill = document.createElement("div");
      fill.style.width = `${Math.round(progress * 100)}%`;
      bar.append(fill);
      poster.append(bar);
    }
  }
  const title = document.createElement("div");
  title.className = "media-card-title";
  title.textContent = name;
  card.append(poster, title);
  card.addEventListener("click", () => onClick?.(item));
  const favourite = favoriteEntry(item, kind, name, posterUrl);
  appCtx.attachFavButton?.(poster, favourite);
  appCtx.attachFavContextMenu?.(card, favourite, (active) => favoriteChanged(kind, favourite.id, active));
  return card;
}

// ---- Detail panel ----------------------------------------------------------------------------------------------------

function heroContext() {
  return {
    creds: state.credentials,
    maybeClean,
    isFavorite,
    toggleFavorite: (item, kind) => {
      const name = displayName(item, kind);
      return toggleFavoriteItem(item, kind, name, VIEWS[kind === "movie" ? "vod" : "series"].posterOf(item));
    },
    onPlay: (item) => playStream(item, "movie"),
    onSeasons: (item) => openSeriesModal(item),
    onPlayEpisode: (episode, context) => playStream(episode, "series", context),
  };
}

export function openMovieHeroFromMain(item) {
  return openMovieHero(item, heroContext());
}

export function openSeriesHeroFromMain(item) {
  return openSeriesHero(item, heroContext());
}
