// The Home view: three rows (channels, films, series) of short rails built from the play history, the resume
// positions, the favourites and the provider's newly added titles, in the order, visibility and sizes of the
// user's layout. Every text that came from a provider or another device is set as text; every picture goes
// through the image cache.
import { appCtx } from "../lib/app-context.js";
import { state, invoke } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";
import { prefetchImages } from "../lib/img-cache.js";
import { maybeClean, normalizeSearch } from "../lib/utils.js";
import { formatHourMinute, fromSeconds } from "../lib/time-format.js";
import { cardPicture } from "../lib/library-cards.js";
import { loadHistory } from "../history/history-controller.js";
import { buildHistoryCard, historyView } from "../history/history-view.js";
import { favView, renderFavoritesView } from "../favorites/favorites-view.js";
import { getFavorites } from "../favorites/favorites-controller.js";
import { resumeProgress } from "../watched/resume-controller.js";
import { isStreamHiddenAnywhere } from "../categories/categories-helpers.js";
import { applyRenameRules } from "../categories/rename-it.js";
import { decodeBase64Utf8 } from "../player/live-controller.js";
import { loadHomeLayout, getTileCount } from "./home-layout.js";
import { getRecentOverride } from "./home-recent-config.js";
import { loadRecentSnapshot, saveRecentSnapshot, itemId } from "./home-recent-cache.js";

export const HOME_LIVE_MAX = 12;
export const HOME_RESUME_MAX = 10;
export const HOME_FAV_MAX = 12;
export const HOME_RECENT_MAX = 12;

export const RECENT_CAT_PATTERNS = Object.freeze([
  "recent",
  "récent",
  "recents",
  "récents",
  "nouveau",
  "nouveaux",
  "nouveaut",
  "nouveauté",
  "new",
  "added",
  "ajout",
  "ajouté",
  "dernier",
  "latest",
]);

export const FICTIVE_RECENT_ID = "__fictive_recent";
const FICTIVE_PREFIX = "__fictive_";
const FADE_STEP_MS = 80;

const byId = (id) => document.getElementById(id);
const known = (v) => v !== undefined && v !== null && v !== "";

// ---- Category names -------------------------------------------------------------------------------------

const KIND_PREFIX =
  /^(?:films?|movies?|pel[ií]culas?|s[ée]ries?|serien|vod|filmes?|tv\s*shows?|сериалы?|фильмы?)[\s—\-–:|/·]+/iu;

// "FILMS | Nouveautés" is shown as "Nouveautés"; a name that is only the kind ("Films") stays whole.
export function stripKindPrefix(name) {
  const text = String(name ?? "").trim();
  const rest = text.replace(KIND_PREFIX, "").trim();
  if (rest === "" || rest === text) return text;
  const [first, ...others] = Array.from(rest);
  return first.toUpperCase() + others.join("");
}

// ---- Newly added titles ---------------------------------------------------------------------------------

const RECENT_KINDS = {
  movie: {
    categories: () => state.vod.categories,
    sortField: "added",
    loadAll: () => appCtx.ensureAllVodLoaded?.(),
    route: "vod",
    select: (id) => appCtx.selectVodCategory?.(id),
    list: "vod-category-list",
    tag: "VOD",
    revalidateTag: "movie",
  },
  series: {
    categories: () => state.series.categories,
    sortField: "last_modified",
    loadAll: () => appCtx.ensureAllSeriesLoaded?.(),
    route: "series",
    select: (id) => appCtx.selectSeriesCategory?.(id),
    list: "series-category-list",
    tag: "series",
    revalidateTag: "series",
  },
};

export function pickRecentCategory(kind) {
  const categories = RECENT_KINDS[kind]?.categories();
  if (!Array.isArray(categories) || categories.length === 0) return null;
  const chosen = getRecentOverride(kind);
  if (known(chosen)) {
    const match = categories.find((c) => String(c?.category_id) === String(chosen));
    if (match) return match;
  }
  return (
    categories.find((c) => {
      const folded = normalizeSearch(c?.category_name);
      return RECENT_CAT_PATTERNS.some((pattern) => folded.includes(normalizeSearch(pattern)));
    }) ?? null
  );
}

const addedValue = (item, field) => {
  const n = Number.parseInt(String(item?.[field] ?? ""), 10);
  return Number.isFinite(n) ? n : 0;
};

// The `count` newest items by a numeric field (unreadable as 0), ties in list order: one pass that keeps the
// newest found so far, where sorting a whole catalogue of tens of thousands would hold up the page's frame.
function newestItems(items, field, count) {
  const top = [];
  for (let at = 0; at < items.length; at += 1) {
    const key = addedValue(items[at], field);
    if (top.length === count && key <= top[count - 1].key) continue;
    let slot = top.length;
    while (slot > 0 && top[slot - 1].key < key) slot -= 1;
    top.splice(slot, 0, { item: items[at], key });
    if (top.length > count) top.pop();
  }
  return top.map((entry) => entry.item);
}

// A category's list or the whole catalogue is kept by the page as one array until it is loaded again: its
// newest titles are found once per array.
const newestByList = new WeakMap();

function newestOf(items, field) {
  let found = newestByList.get(items);
  if (found?.field !== field) {
    found = { field, items: newestItems(items, field, HOME_RECENT_MAX) };
    newestByList.set(items, found);
  }
  return found.items.slice();
}

// {category, items} of the newly added titles of a kind, or null.
export async function loadRecentItems(kind) {
  const recent = RECENT_KINDS[kind];
  // Until the provider's categories have come, the newly added titles cannot be looked up in one of
  // them: the stored rail stays (Home is drawn again once they come) rather than the whole catalogue,
  // tens of megabytes, being read at once.
  const categories = recent?.categories();
  if (!Array.isArray(categories) || categories.length === 0) return null;
  const category = pickRecentCategory(kind);
  if (category) {
    try {
      const answer = await appCtx.fetchCategoryItemsCached(kind, category.category_id);
      if (Array.isArray(answer) && answer.length > 0) {
        return {
          category: { category_id: category.category_id, category_name: category.category_name },
          items: newestOf(answer, recent.sortField),
        };
      }
    } catch (err) {
      console.warn(`[home] recent ${recent.tag} (resolved cat)`, err);
    }
  }
  try {
    const all = await recent.loadAll();
    if (!Array.isArray(all) || all.length === 0) return null;
    return {
      category: { category_id: FICTIVE_RECENT_ID, category_name: t("home.section.recent_fallback_name") },
      items: newestOf(all, recent.sortField),
    };
  } catch (err) {
    console.warn(`[home] recent ${recent.tag} (fallback)`, err);
    return null;
  }
}

// ---- Navigation -------------------------------------------------------------------------------------

function clickNav(route) {
  const button =
    route === "settings" ? byId("btn-app-settings") : document.querySelector(`.nav-btn[data-route="${route}"]`);
  button?.click();
}

function markChip(viewId, attribute, kind) {
  for (const chip of document.querySelectorAll(`#${viewId} button[${attribute}]`)) {
    chip.classList.toggle("active", chip.getAttribute(attribute) === kind);
  }
}

function openHistoryFiltered(kind) {
  historyView.kind = kind;
  markChip("view-history", "data-history-kind", kind);
  clickNav("history");
}

function openFavoritesFiltered(kind) {
  favView.kind = kind;
  markChip("view-favorites", "data-fav-kind", kind);
  appCtx.showView?.("favorites");
  Promise.resolve()
    .then(() => renderFavoritesView())
    .catch((err) => console.warn("[favorites]", err));
}

function openRecentCategory(kind, categoryId) {
  const recent = RECENT_KINDS[kind];
  clickNav(recent.route);
  const id = String(categoryId ?? "");
  if (id === "" || id.startsWith(FICTIVE_PREFIX)) return;
  for (const li of byId(recent.list)?.querySelectorAll("li[data-category-id]") ?? []) {
    li.classList.toggle("active", li.dataset.categoryId === id);
  }
  Promise.resolve()
    .then(() => recent.select(categoryId))
    .catch((err) => console.warn("[home] open category", err));
}

function setArrow(id, sourceCount, tileCount, onClick) {
  const arrow = byId(id);
  if (!arrow) return;
  arrow.hidden = !(sourceCount > tileCount);
  arrow.onclick = arrow.hidden ? null : onClick;
}

const SHORTCUTS = [
  ["home-shortcut-live", () => clickNav("live")],
  ["home-shortcut-movie", () => clickNav("vod")],
  ["home-shortcut-series", () => clickNav("series")],
  ["home-shortcut-guide", () => clickNav("guide")],
  [
    "home-shortcut-dvr",
    () => {
      clickNav("settings");
      document.querySelector('.settings-nav-item[data-section="recordings"]')?.click();
    },
  ],
];

export function initHomeShortcuts() {
  for (const [id, go] of SHORTCUTS) {
    const button = byId(id);
    if (!button || button.dataset.bound === "1") continue;
    button.dataset.bound = "1";
    button.addEventListener("click", go);
  }
}

// ---- Cards ------------------------------------------------------------------------------------------------

function posterCard(item, picture, name, kind, onClick) {
  if (typeof appCtx.renderMediaCard !== "function") return null;
  return appCtx.renderMediaCard(item, picture, name, onClick, kind);
}

function openFilm(item) {
  appCtx.openMovieHero?.(item);
}

function openSeries(item) {
  appCtx.openSeriesHero?.(item);
}

const posterOf = (item) => item?.stream_icon || item?.cover || "";

function filmFavouriteCard(favourite) {
  const item = favourite.data;
  const name = favourite.title || maybeClean(item?.name, "movie") || t("fallback.movie");
  return posterCard(item, favourite.coverUrl || posterOf(item), name, "movie", openFilm);
}

function seriesFavouriteCard(favourite) {
  const item = favourite.data;
  const name = favourite.title || maybeClean(item?.name, "series") || t("fallback.series");
  return posterCard(item, favourite.coverUrl || item?.cover || item?.stream_icon || "", name, "series", openSeries);
}

function recentCard(item, kind) {
  const name =
    maybeClean(item?.name || item?.title, kind) || t(kind === "movie" ? "fallback.movie" : "fallback.series");
  const picture = kind === "movie" ? posterOf(item) : item?.cover || item?.stream_icon || "";
  return posterCard(item, picture, name, kind, kind === "movie" ? openFilm : openSeries);
}

function filmInProgressCard(entry) {
  const film = entry.replay?.stream;
  if (!known(film?.stream_id)) return buildHistoryCard(entry, {});
  const name = entry.title || maybeClean(film.name, "movie") || t("fallback.movie");
  return posterCard(film, entry.coverUrl || posterOf(film), name, "movie", openFilm);
}

function channelDisplayName(stream) {
  const rules = state.liveRenameRules?.[String(stream?.category_id)];
  const renamed = applyRenameRules(stream?.name ?? "", rules);
  return renamed || t("fallback.channel");
}

function clockText(seconds) {
  return formatHourMinute(fromSeconds(seconds));
}

const validTime = (v) => Number.isFinite(v) && v > 0;

export function programmeTimes(start, stop) {
  const parts = [];
  if (validTime(start)) parts.push(clockText(start));
  if (validTime(stop)) parts.push(clockText(stop));
  return parts.join(" – ");
}

const nowSecs = () => Math.floor(Date.now() / 1000);

async function onAirTitle(stream, guideLoad) {
  let found = null;
  try {
    const answer = await invoke("xtream_get_short_epg", {
      creds: state.credentials,
      streamId: Number(stream.stream_id),
      limit: 2,
    });
    const listings = Array.isArray(answer?.epg_listings) ? answer.epg_listings : [];
    const time = (v) => Number.parseInt(String(v ?? ""), 10);
    const now = nowSecs();
    const entry = listings.find((e) => time(e?.start_timestamp) <= now && now < time(e?.stop_timestamp)) ?? listings[0];
    if (entry) {
      found = {
        title: decodeBase64Utf8(entry.title ?? "").trim(),
        start: time(entry.start_timestamp),
        stop: time(entry.stop_timestamp),
      };
    }
  } catch {
    // The provider's short guide is optional: the local guide may know the programme.
  }
  if (found?.title) return found;
  if (!known(stream.epg_channel_id)) return null;
  await guideLoad;
  const cached = appCtx.pickNowXmltv?.(stream.epg_channel_id);
  return cached?.title ? { title: String(cached.title).trim(), start: cached.start, stop: cached.stop } : null;
}

async function fillEpgLine(card, line, stream, guideLoad) {
  const programme = await onAirTitle(stream, guideLoad);
  if (!card.isConnected) return;
  if (!programme?.title) {
    line.remove();
    return;
  }
  line.replaceChildren();
  const title = document.createElement("span");
  title.className = "channel-epg-title";
  title.textContent = programme.title;
  line.append(title);
  const times = programmeTimes(programme.start, programme.stop);
  if (times) {
    const when = document.createElement("span");
    when.className = "channel-epg-time";
    when.textContent = times;
    line.append(" ", when);
  }
}

function channelCard(stream, guideLoad) {
  const name = channelDisplayName(stream);
  stream._displayName = name;
  const card = document.createElement("div");
  card.className = "channel-card home-channel-card";
  card.dataset.streamId = String(stream.stream_id);
  if (known(stream.category_id) && typeof appCtx.makeLiveCategoryBadge === "function") {
    const badge = appCtx.makeLiveCategoryBadge(stream.category_id);
    if (badge) card.append(badge);
  }
  const label = document.createElement("div");
  label.className = "channel-name";
  label.textContent = name;
  const epg = document.createElement("div");
  epg.className = "channel-epg";
  epg.textContent = "…";
  card.append(cardPicture(stream?.stream_icon, name), label, epg);
  card.addEventListener("click", () => appCtx.playLiveChannel?.(stream));
  card.addEventListener("contextmenu", (e) => {
    e.preventDefault();
    e.stopPropagation();
    Promise.resolve()
      .then(() => appCtx.openLiveListMenu?.(e.clientX, e.clientY, stream, stream.category_id))
      .catch((err) => console.warn("[home] live menu", err));
  });
  appCtx.attachFavButton?.(card, {
    kind: "live",
    id: stream.stream_id,
    title: name,
    coverUrl: stream.stream_icon || null,
    data: stream,
  });
  fillEpgLine(card, epg, stream, guideLoad).catch((err) => console.warn("[home-live-fav] epg", err));
  return card;
}

// ---- Rendering ----------------------------------------------------------------------------------------------

function fillRail(railId, cards) {
  const rail = byId(railId);
  if (!rail) return;
  rail.replaceChildren(...cards.filter(Boolean));
}

function showSection(id, shown) {
  const section = byId(id);
  if (section) section.hidden = !shown;
}

function historyResumeId(entry) {
  return entry?.id;
}

function entrySeriesId(entry) {
  const id = entry?.replay?.seriesId ?? entry?.replay?.context?.seriesId;
  return known(id) ? String(id) : null;
}

function liveGuideLoad(streams) {
  const ids = streams.map((s) => s?.epg_channel_id).filter((id) => typeof id === "string" && id !== "");
  if (ids.length === 0) return Promise.resolve();
  return Promise.resolve()
    .then(() => appCtx.ensureXmltvLoaded?.())
    .then(() => appCtx.prefetchXmltvForChannels?.(ids))
    .catch((err) => console.warn("[home-live-fav] xmltv", err));
}

// The rail is "What's new" in the interface language, whatever the provider's language names its
// category ("FILMS | Nouveautés") and whatever language a stored snapshot was made in; only a category
// that the user chose for the rail keeps its own name.
function recentCategoryName(kind, category) {
  const chosen = getRecentOverride(kind);
  if (known(chosen) && String(chosen) === String(category?.category_id ?? "")) {
    return stripKindPrefix(category?.category_name ?? "");
  }
  return t("home.section.recent_fallback_name");
}

function showRecent(kind, snapshot, tileCount, { fadeFrom = null } = {}) {
  const items = snapshot.items;
  const cards = items.slice(0, tileCount).map((item, position) => {
    const card = recentCard(item, kind);
    const id = itemId(item, kind);
    if (card && fadeFrom && !(id !== null && fadeFrom.has(id))) {
      card.classList.add("home-recent-fade-in");
      card.style.animationDelay = `${position * FADE_STEP_MS}ms`;
    }
    return card;
  });
  fillRail(`home-${kind}-recent-rail`, cards);
  const name = byId(`home-${kind}-recent-cat`);
  if (name) name.textContent = recentCategoryName(kind, snapshot.category);
  showSection(`home-section-${kind}-recent`, true);
  const categoryId = snapshot.category?.category_id;
  setArrow(`home-${kind}-recent-more`, items.length, tileCount, () => openRecentCategory(kind, categoryId));
}

let renderToken = 0;

// The background refresh of a newly added rail: the snapshot stays on screen until fresh items differ.
async function refreshRecent(kind, snapshot, tileCount, token) {
  try {
    const fresh = await loadRecentItems(kind);
    if (!fresh || fresh.items.length === 0 || token !== renderToken) return;
    const oldIds = (snapshot?.items ?? []).map((item) => itemId(item, kind)).filter((id) => id !== null);
    const shownIds = oldIds.slice(0, tileCount);
    const newIds = fresh.items.slice(0, tileCount).map((item) => itemId(item, kind));
    const same = newIds.length === shownIds.length && newIds.every((id, i) => id === shownIds[i]);
    if (same) {
      const name = byId(`home-${kind}-recent-cat`);
      if (name) name.textContent = recentCategoryName(kind, fresh.category);
      setArrow(`home-${kind}-recent-more`, fresh.items.length, tileCount, () =>
        openRecentCategory(kind, fresh.category.category_id),
      );
    } else {
      prefetchImages(fresh.items.slice(0, tileCount).map((item) => posterOf(item)));
      showRecent(kind, fresh, tileCount, { fadeFrom: new Set(oldIds) });
    }
    showSection(`home-section-${kind}-recent`, true);
    const row = byId(`home-row-${kind}`);
    if (row) row.hidden = false;
    const empty = byId("home-empty");
    if (empty) empty.hidden = true;
    const stored = await saveRecentSnapshot(kind, fresh);
    // The next entering draws the titles shown now.
    if (stored && lastSources && token === renderToken) lastSources = { ...lastSources, [`${kind}Snapshot`]: stored };
  } catch (err) {
    console.warn(`[home] revalidate ${RECENT_KINDS[kind].revalidateTag} recent`, err);
  }
}

// What Home is drawn from in the store: the play history, the layout and the newly added snapshots.
async function loadHomeSources() {
  const [history, layout, movieSnapshot, seriesSnapshot] = await Promise.all([
    loadHistory(),
    loadHomeLayout(),
    loadRecentSnapshot("movie"),
    loadRecentSnapshot("series"),
  ]);
  return { history, layout, movieSnapshot, seriesSnapshot };
}

// The sources Home was last drawn from, so that entering Home draws at once while the store is read again.
let lastSources = null;
let preloading = null;

const sameSources = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// Reads Home's sources ahead (at start, while the other stores load), so that Home is drawn without waiting.
export function preloadHomeSources() {
  preloading ??= loadHomeSources().catch((err) => {
    console.warn("[home] preload", err);
    return null;
  });
  return preloading;
}

function drawHome(sources) {
  const { history, layout, movieSnapshot, seriesSnapshot } = sources;
  const tiles = (row, sub) => getTileCount(layout, row, sub);
  const entries = Array.isArray(history) ? history : [];

  // Sources of the eight rails.
  const liveRecent = entries.filter((e) => e?.kind === "live" && !isStreamHiddenAnywhere(e.id)).slice(0, HOME_LIVE_MAX);
  const liveFav = getFavorites("live")
    .filter((f) => known(f?.data?.stream_id) && !isStreamHiddenAnywhere(f.data.stream_id))
    .slice(0, HOME_FAV_MAX);
  const movieResume = entries
    .filter((e) => e?.kind === "movie" && resumeProgress("movie", historyResumeId(e)) !== null)
    .slice(0, HOME_RESUME_MAX);
  const resumedFilms = new Set(movieResume.map((e) => String(e.id)));
  const movieFav = getFavorites("movie")
    .filter((f) => !resumedFilms.has(String(f?.id)))
    .slice(0, HOME_FAV_MAX);
  const seriesResume = entries
    .filter((e) => e?.kind === "series" && resumeProgress("series", historyResumeId(e)) !== null)
    .slice(0, HOME_RESUME_MAX);
  const resumedSeries = new Set(seriesResume.map(entrySeriesId).filter((id) => id !== null));
  const seriesFav = getFavorites("series")
    .filter((f) => !resumedSeries.has(String(f?.id)))
    .slice(0, HOME_FAV_MAX);
  const movieRecent = movieSnapshot?.items?.length > 0 ? movieSnapshot : null;
  const seriesRecent = seriesSnapshot?.items?.length > 0 ? seriesSnapshot : null;

  const take = (list, row, sub) => list.slice(0, tiles(row, sub));
  const shown = {
    liveRecent: take(liveRecent, "live", "recent"),
    liveFav: take(liveFav, "live", "fav").map((f) => f.data),
    movieResume: take(movieResume, "movie", "resume"),
    movieFav: take(
      movieFav.filter((f) => f?.data),
      "movie",
      "fav",
    ),
    seriesResume: take(seriesResume, "series", "resume"),
    seriesFav: take(
      seriesFav.filter((f) => f?.data),
      "series",
      "fav",
    ),
  };
  prefetchImages(
    [
      ...shown.liveRecent.map((e) => e.coverUrl),
      ...shown.liveFav.map((s) => s.stream_icon),
      ...shown.movieResume.map((e) => e.coverUrl || posterOf(e.replay?.stream)),
      ...shown.movieFav.map((f) => f.coverUrl || posterOf(f.data)),
      ...shown.seriesResume.map((e) => e.coverUrl),
      ...shown.seriesFav.map((f) => f.coverUrl || f.data?.cover),
      ...(movieRecent?.items ?? []).slice(0, tiles("movie", "recent")).map(posterOf),
      ...(seriesRecent?.items ?? []).slice(0, tiles("series", "recent")).map((s) => s?.cover || s?.stream_icon),
    ].filter(Boolean),
  );

  // Channels.
  fillRail(
    "home-live-rail",
    shown.liveRecent.map((e) => buildHistoryCard(e, { hideKindBadge: true, hideSubtitle: true })),
  );
  showSection("home-section-live", liveRecent.length > 0);
  setArrow("home-live-more", liveRecent.length, tiles("live", "recent"), () => openHistoryFiltered("live"));

  const guideLoad = liveGuideLoad(shown.liveFav);
  fillRail(
    "home-live-fav-rail",
    shown.liveFav.map((s) => channelCard(s, guideLoad)),
  );
  showSection("home-section-live-fav", liveFav.length > 0);
  setArrow("home-live-fav-more", liveFav.length, tiles("live", "fav"), () => openFavoritesFiltered("live"));

  // Films.
  fillRail("home-movie-resume-rail", shown.movieResume.map(filmInProgressCard));
  showSection("home-section-movie-resume", movieResume.length > 0);
  setArrow("home-movie-resume-more", movieResume.length, tiles("movie", "resume"), () => openHistoryFiltered("movie"));

  fillRail("home-movie-fav-rail", shown.movieFav.map(filmFavouriteCard));
  showSection("home-section-movie-fav", shown.movieFav.length > 0);
  setArrow("home-movie-fav-more", movieFav.length, tiles("movie", "fav"), () => openFavoritesFiltered("movie"));

  if (movieRecent) showRecent("movie", movieRecent, tiles("movie", "recent"));
  else showSection("home-section-movie-recent", false);

  // Series.
  fillRail(
    "home-series-resume-rail",
    shown.seriesResume.map((e) => buildHistoryCard(e, { hideKindBadge: true, hideRelativeTime: true })),
  );
  showSection("home-section-series-resume", seriesResume.length > 0);
  setArrow("home-series-resume-more", seriesResume.length, tiles("series", "resume"), () =>
    openHistoryFiltered("series"),
  );

  fillRail("home-series-fav-rail", shown.seriesFav.map(seriesFavouriteCard));
  showSection("home-section-series-fav", shown.seriesFav.length > 0);
  setArrow("home-series-fav-more", seriesFav.length, tiles("series", "fav"), () => openFavoritesFiltered("series"));

  if (seriesRecent) showRecent("series", seriesRecent, tiles("series", "recent"));
  else showSection("home-section-series-recent", false);

  // Rows and the empty message.
  const liveRow = byId("home-row-live");
  if (liveRow) liveRow.hidden = false;
  const filmsFound = movieResume.length > 0 || shown.movieFav.length > 0 || Boolean(movieRecent);
  const seriesFound = seriesResume.length > 0 || shown.seriesFav.length > 0 || Boolean(seriesRecent);
  const movieRow = byId("home-row-movie");
  if (movieRow) movieRow.hidden = !filmsFound;
  const seriesRow = byId("home-row-series");
  if (seriesRow) seriesRow.hidden = !seriesFound;
  const empty = byId("home-empty");
  if (empty) empty.hidden = liveRecent.length > 0 || liveFav.length > 0 || filmsFound || seriesFound;
}

function refreshRecentRails({ layout, movieSnapshot, seriesSnapshot }, token) {
  for (const [kind, snapshot] of [
    ["movie", movieSnapshot],
    ["series", seriesSnapshot],
  ]) {
    refreshRecent(kind, snapshot, getTileCount(layout, kind, "recent"), token);
  }
}

export async function renderHomeView() {
  const token = ++renderToken;
  const sources = await loadHomeSources();
  if (token !== renderToken) return;
  lastSources = sources;
  drawHome(sources);
  refreshRecentRails(sources, token);
}

// Entering Home: drawn at once from the sources it was last drawn from (or read ahead), then from the store;
// the cards stay as they are when the store holds what was drawn.
export async function enterHome() {
  const token = ++renderToken;
  const drawn = lastSources ?? (preloading ? await preloading : null);
  if (token !== renderToken) return;
  if (drawn) drawHome(drawn);
  const sources = await loadHomeSources();
  if (token !== renderToken) return;
  lastSources = sources;
  if (!drawn || !sameSources(drawn, sources)) drawHome(sources);
  refreshRecentRails(sources, token);
}
