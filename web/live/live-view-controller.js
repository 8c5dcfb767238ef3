// The live channels page: the rail of live categories (hidden categories, custom names, personal
// lists), the grid of channel cards with their logos and the programme on air, search, the
// hidden-channels bar, and the pages' in-memory guide cache that the player uses too.
//
// Channel and programme names come from the provider: they always reach the page as text.
import { invoke, state } from "../lib/app-state.js";
import { appCtx } from "../lib/app-context.js";
import { t } from "../lib/i18n.js";
import {
  renderCategoryRail,
  setEmptyMessage,
  setLoadError,
  setSearchCount,
  clearSearch,
  applySearch,
  makePlaceholder,
} from "../lib/utils.js";
import { cachedImg } from "../lib/img-cache.js";
import {
  applyOverrides,
  getOverride,
  sortStreamsByLiveOrder,
  hiddenStreamSet,
  isStreamHiddenIn,
  getFavoriteItems,
  getHistoryItems,
  isPseudoCategoryId,
} from "../categories/categories-helpers.js";
import { applyRenameRules } from "../categories/rename-it.js";
import {
  isFavListCategory,
  parseCategoryId,
  getList,
  streamFromListItem,
} from "../categories/live-lists-controller.js";
import { saveLastCategory, pickLandingCategory } from "../lib/last-category.js";
import { decodeBase64Utf8 } from "../player/live-controller.js";
import { fetchCategoryList } from "../player/live-channel-list.js";
import { liveChannelOnScreen } from "../player/player-controller.js";
import * as favorites from "../favorites/favorites-controller.js";
import { attachFavButton, attachHideButton, attachMoveButtons } from "./cards-helpers.js";
import { formatWhen, formatHourMinute, fromSeconds } from "../lib/time-format.js";

const CARD_SLICE = 200;
const GUIDE_SLICE = 30;
const CARD_GUIDE_SIZE = 2;
// How far below the visible cards the programme lines are already asked (about two rows).
const LINE_AHEAD = "400px 0px";

const byId = (id) => document.getElementById(id);
const nowSecs = () => Math.floor(Date.now() / 1000);
const nextFrame = () =>
  new Promise((resolve) =>
    typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => resolve()) : setTimeout(resolve, 0),
  );

// Each category change and each render takes a new number; older work stops at its next step.
let selectToken = 0;
let renderToken = 0;

// ---- Live menus (their module loads on the first right click) --------------------------------------

async function liveMenus() {
  return import("./live-menus-controller.js");
}

export async function openLiveListMenu(...args) {
  (await liveMenus()).openLiveListMenu?.(...args);
}

export async function closeLiveListMenu() {
  (await liveMenus()).closeLiveListMenu?.();
}

export async function openProgramContextMenu(...args) {
  (await liveMenus()).openProgramContextMenu?.(...args);
}

// ---- Guide cache ---------------------------------------------------------------------------------

export async function prefetchXmltvForChannels(channelIds) {
  const cache = state.xmltvEpgByChannel;
  const wanted = [...new Set((channelIds ?? []).filter((id) => typeof id === "string" && id !== ""))].filter(
    (id) => !cache.has(id),
  );
  if (wanted.length === 0) return;
  try {
    const answer = (await invoke("xtream_epg_for_channels", { channelIds: wanted })) ?? {};
    for (const id of wanted) {
      if (!Object.hasOwn(answer, id)) continue;
      cache.set(id, Array.isArray(answer[id]) ? answer[id] : []);
    }
  } catch (err) {
    console.warn("[live] guide cache", err);
  }
}

export function pickNowXmltv(channelId) {
  const now = nowSecs();
  return (state.xmltvEpgByChannel.get(channelId) ?? []).find((p) => p.start <= now && now < p.stop) ?? null;
}

// ---- Rail ------------------------------------------------------------------------------------------

function railList() {
  return byId("category-list");
}

function markActive(catId) {
  const rail = byId("category-rail") ?? document;
  for (const el of rail.querySelectorAll("[data-category-id]")) {
    el.classList.toggle("active", el.dataset.categoryId === String(catId));
  }
}

function railCategories() {
  return applyOverrides(state.categories, "live", state.showHiddenCats.live);
}

export function renderLiveRail() {
  renderCategoryRail(railList(), railCategories(), (id) => selectCategory(id), "live");
  if (state.currentCategoryId !== null && state.currentCategoryId !== undefined) markActive(state.currentCategoryId);
  appCtx.refreshHiddenToggle?.("live");
}

export async function loadCategories() {
  try {
    await reloadLiveCategories();
  } catch {
    // The rail shows the failure with its retry button.
  }
}

// Loads the live categories and opens the landing category; a failure is shown on the rail and rejects.
export async function reloadLiveCategories() {
  const list = railList();
  setEmptyMessage(list, t("grid.loading"));
  try {
    const answer = await invoke("xtream_get_live_categories", { creds: state.credentials });
    state.categories = Array.isArray(answer) ? answer : [];
    renderLiveRail();
    const cats = railCategories();
    if (cats.length === 0) {
      setEmptyMessage(byId("channel-grid"), t("view.empty_no_cat"));
      return;
    }
    const landing = await pickLandingCategory("live", cats);
    await selectCategory(landing.category_id);
  } catch (err) {
    setLoadError(list, err, () => loadCategories());
    throw err;
  }
}

// ---- Opening a category ------------------------------------------------------------------------------

function grid() {
  return byId("channel-grid");
}

// The list the grid was drawn from, with its category's name: the Guide and the phone's requests
// make their own channel's list the one zapped through, and a card of this grid clicked afterwards
// plays within this list again.
let gridList = { streams: [], categoryName: null };

// Whether the grid's category is also the one zapped through: it is unless a channel started
// elsewhere (History, Favourites, Home, the Guide, the phone) plays within its own category's list,
// which a category opened here meanwhile must not replace under it.
function gridIsZapped() {
  return state.streams === gridList.streams || !liveChannelOnScreen();
}

function nameGridCategory(name) {
  if (gridIsZapped()) state.currentCategoryName = name;
}

function showStreams(streams, categoryName) {
  if (gridIsZapped()) {
    state.streams = streams;
    state.currentCategoryName = categoryName;
  }
  gridList = { streams, categoryName };
  clearSearch("live");
  refreshLiveGrid();
}

// The grid's list changed (a new order, the list loaded again): when it is also the one zapped
// through, that list follows.
export function setLiveGridStreams(streams) {
  if (state.streams === gridList.streams) state.streams = streams;
  gridList = { ...gridList, streams };
  refreshLiveGrid();
}

export function liveGridStreams() {
  return gridList.streams;
}

function playFromGrid(stream) {
  if (state.streams !== gridList.streams && gridList.streams.includes(stream)) {
    state.streams = gridList.streams;
    state.currentCategoryName = gridList.categoryName;
  }
  appCtx.playStream?.(stream, "live");
}

export async function selectCategory(catId) {
  const token = ++selectToken;
  renderToken += 1;
  state.currentCategoryId = catId;
  saveLastCategory("live", catId);
  markActive(catId);

  if (catId === "__favorites" || catId === "__history") {
    const pseudoName = t(catId === "__favorites" ? "rail.pseudo.favorites" : "rail.pseudo.history");
    nameGridCategory(pseudoName);
    let items = [];
    try {
      items = catId === "__favorites" ? getFavoriteItems("live") : await getHistoryItems("live");
    } catch (err) {
      console.warn("[live] pseudo category", err);
    }
    if (token !== selectToken) return;
    showStreams(items, pseudoName);
    return;
  }

  if (isFavListCategory(catId)) {
    const list = getList(parseCategoryId(catId));
    if (!list) {
      if (gridIsZapped()) {
        state.currentCategoryName = null;
        state.streams = [];
      }
      gridList = { streams: [], categoryName: null };
      setEmptyMessage(grid(), t("grid.list_not_found"));
      refreshStreamsHiddenBar();
      return;
    }
    const listName = getOverride("live", catId)?.customName || list.name;
    nameGridCategory(listName);
    showStreams(list.items.map(streamFromListItem), listName);
    return;
  }

  const cat = state.categories.find((c) => String(c?.category_id) === String(catId));
  const name = getOverride("live", catId)?.customName || cat?.category_name || null;
  nameGridCategory(name);
  setEmptyMessage(grid(), t("grid.loading_channels"));
  refreshStreamsHiddenBar();
  try {
    // One request for the category's list, shared with a channel of it started elsewhere meanwhile.
    const answer = await fetchCategoryList(catId);
    // The user may have opened another category meanwhile: its grid stays.
    if (token !== selectToken) return;
    showStreams(sortStreamsByLiveOrder(answer, catId), name);
  } catch (err) {
    if (token !== selectToken) return;
    setLoadError(grid(), err, () => selectCategory(catId));
  }
}

// ---- Grid ------------------------------------------------------------------------------------------

function displayNameOf(stream) {
  const name = stream?.name || t("fallback.stream");
  const rules = state.liveRenameRules?.[String(stream?.category_id)];
  return applyRenameRules(name, rules);
}

function inPseudoOrList(catId) {
  return isPseudoCategoryId(catId) || isFavListCategory(catId);
}

// Drawn from the grid's own list, never from the one zapped through: a channel started from the
// Guide, a card elsewhere or the phone makes its own category's list the zapped one, and a search
// or a hidden channel shown here afterwards still lists this grid's category.
export function refreshLiveGrid() {
  const catId = state.currentCategoryId;
  const showHidden = state.showHiddenStreams.get(String(catId)) === true;
  const streams = gridList.streams;
  for (const s of streams) s._displayName = displayNameOf(s);
  const visible = streams.filter((s) => !isStreamHiddenIn(catId, s?.stream_id));
  const listed = showHidden ? streams : visible;
  const shown = applySearch(listed, state.search.live);
  setSearchCount("live", shown.length, visible.length);
  renderStreams(shown);
  refreshStreamsHiddenBar();
}

export function refreshStreamsHiddenBar() {
  const bar = byId("streams-hidden-bar");
  if (!bar) return;
  const catId = state.currentCategoryId;
  const count = hiddenStreamSet(catId)?.size ?? 0;
  if (catId === null || catId === undefined || inPseudoOrList(catId) || count === 0) {
    bar.hidden = true;
    return;
  }
  const shown = state.showHiddenStreams.get(String(catId)) === true;
  bar.hidden = false;
  bar.classList.toggle("active", shown);
  const label = byId("streams-hidden-label");
  if (label) {
    label.textContent = shown
      ? t("view.live.hidden_shown", { count })
      : t(count > 1 ? "view.live.hidden_count_many" : "view.live.hidden_count_one", { count });
  }
}

function logoOf(stream) {
  const icon = typeof stream?.stream_icon === "string" ? stream.stream_icon.trim() : "";
  return icon === "" ? null : icon;
}

function buildLogo(stream, name) {
  const logo = logoOf(stream);
  if (!logo) return makePlaceholder(name);
  const img = document.createElement("img");
  img.className = "channel-logo";
  img.loading = "lazy";
  img.decoding = "async";
  img.referrerPolicy = "no-referrer";
  img.alt = "";
  img.addEventListener("error", () => img.replaceWith(makePlaceholder(name)), { once: true });
  img.src = cachedImg(logo);
  return img;
}

async function moveFavourite(stream, delta) {
  try {
    await favorites.moveFavoriteRel?.("live", stream.stream_id, delta);
  } catch (err) {
    console.warn("[live] move favourite", err);
  }
  if (state.currentCategoryId === "__favorites") await selectCategory("__favorites");
}

function hasStreamId(stream) {
  return stream?.stream_id !== undefined && stream?.stream_id !== null && stream.stream_id !== "";
}

function buildCard(stream, catId, position, total, lines) {
  const name = stream._displayName ?? displayNameOf(stream);
  const card = document.createElement("div");
  card.className = "channel-card";
  card.dataset.streamId = String(stream?.stream_id ?? "");
  const hidden = isStreamHiddenIn(catId, stream?.stream_id);
  if (hidden) card.classList.add("channel-hidden-shown");

  const label = document.createElement("div");
  label.className = "channel-name";
  label.textContent = name;
  card.append(buildLogo(stream, name), label);
  // A channel without a stream id has no programme line: the provider's guide is asked by that id.
  if (hasStreamId(stream)) {
    const epg = document.createElement("div");
    epg.className = "channel-epg";
    epg.textContent = "…";
    card.append(epg);
    lines.set(stream, epg);
  }

  card.addEventListener("click", () => playFromGrid(stream));
  card.addEventListener("contextmenu", (e) => {
    e.preventDefault();
    const opts =
      catId === "__history"
        ? {
            onRemoveFromHistory: () => selectCategory("__history"),
          }
        : {};
    openLiveListMenu(e.clientX, e.clientY, stream, catId, opts).catch((err) => console.warn("[live] menu", err));
  });

  attachFavButton(card, {
    kind: "live",
    id: stream?.stream_id,
    title: name,
    coverUrl: logoOf(stream),
    data: stream,
  });
  if (!inPseudoOrList(catId)) attachHideButton(card, catId, stream, hidden);
  if (catId === "__favorites") {
    attachMoveButtons(card, {
      onUp: () => moveFavourite(stream, -1),
      onDown: () => moveFavourite(stream, +1),
      isFirst: position === 0,
      isLast: position === total - 1,
    });
  }
  return card;
}

export async function renderStreams(streams) {
  const target = grid();
  if (!target) return;
  const token = ++renderToken;
  shownProgrammes.clear();
  clearTimeout(minuteTimer);
  minuteTimer = null;
  lineWatch?.disconnect();
  lineWatch = null;
  if (!streams || streams.length === 0) {
    setEmptyMessage(target, t("grid.empty_channels"));
    return;
  }
  // The cards' logos load lazily: only those on screen or about to be are asked of the image cache.
  target.replaceChildren();
  const catId = state.currentCategoryId;
  const lines = new Map();
  for (let from = 0; from < streams.length; from += CARD_SLICE) {
    if (from > 0) await nextFrame();
    if (token !== renderToken) return;
    const slice = document.createDocumentFragment();
    for (let i = from; i < Math.min(from + CARD_SLICE, streams.length); i += 1) {
      slice.append(buildCard(streams[i], catId, i, streams.length, lines));
    }
    target.append(slice);
  }
  watchProgrammeLines(target, lines, token, guideLoaderFor(streams));
}

// The local guide of the grid's channels, loaded once, when a card first needs it.
function guideLoaderFor(streams) {
  let load = null;
  return () => {
    if (load === null) {
      const ids = streams.map((s) => s?.epg_channel_id).filter((id) => typeof id === "string" && id !== "");
      load = Promise.resolve()
        .then(() => appCtx.ensureXmltvLoaded?.())
        .then(() => prefetchXmltvForChannels(ids));
    }
    return load;
  };
}

// A card asks for its programme when it comes on screen or near it: a grid drawn while the page is
// not shown, or the cards far below, ask the provider nothing until they are scrolled to.
let lineWatch = null;

function watchProgrammeLines(target, lines, token, guideLoad) {
  if (typeof IntersectionObserver !== "function") {
    fillProgrammeLines(lines, token, guideLoad);
    return;
  }
  const streamOf = new Map();
  for (const [stream, line] of lines) streamOf.set(line, stream);
  const watch = new IntersectionObserver(
    (entries) => {
      const due = [];
      for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        watch.unobserve(entry.target);
        due.push([streamOf.get(entry.target), entry.target]);
      }
      if (due.length > 0) fillProgrammeLines(due, token, guideLoad);
    },
    { root: target.closest(".channel-pane"), rootMargin: LINE_AHEAD },
  );
  for (const line of lines.values()) watch.observe(line);
  lineWatch = watch;
}

// ---- Programme lines -----------------------------------------------------------------------------

function pickCardEntry(listings) {
  const now = nowSecs();
  const entries = Array.isArray(listings) ? listings : [];
  const time = (v) => Number.parseInt(String(v ?? ""), 10);
  const current = entries.find((e) => time(e?.start_timestamp) <= now && now < time(e?.stop_timestamp));
  const entry = current ?? entries[0];
  if (!entry) return null;
  return {
    title: decodeBase64Utf8(entry.title ?? "").trim(),
    start: time(entry.start_timestamp),
    stop: time(entry.stop_timestamp),
  };
}

function formatRange(start, stop) {
  const from = fromSeconds(start);
  const day = formatWhen(from, { day: "2-digit", month: "2-digit" });
  const begin = formatHourMinute(from);
  if (!Number.isFinite(stop) || stop <= 0) return `${day} ${begin}`;
  return `${day} ${begin} - ${formatHourMinute(fromSeconds(stop))}`;
}

async function programmeOf(stream, guideLoad) {
  let found = null;
  try {
    const answer = await invoke("xtream_get_short_epg", {
      creds: state.credentials,
      streamId: Number(stream.stream_id),
      limit: CARD_GUIDE_SIZE,
    });
    found = pickCardEntry(answer?.epg_listings);
  } catch {
    // The provider's guide is optional: the local guide may still know the programme.
  }
  if (found?.title) return found;
  if (!stream.epg_channel_id) return null;
  await guideLoad().catch(() => {});
  const cached = pickNowXmltv(stream.epg_channel_id);
  return cached?.title ? { title: cached.title, start: cached.start, stop: cached.stop } : null;
}

// The programme lines on screen with the end of what they show: at each minute, those whose
// programme has ended are asked again, so that a card never keeps a programme that is over.
const shownProgrammes = new Map();
let minuteTimer = null;

function refreshAtNextMinute() {
  if (minuteTimer !== null) return;
  minuteTimer = setTimeout(
    () => {
      minuteTimer = null;
      refreshEndedProgrammes();
    },
    60_000 - (Date.now() % 60_000),
  );
}

function refreshEndedProgrammes() {
  const now = nowSecs();
  for (const [line, shown] of shownProgrammes) {
    if (!line.isConnected) {
      shownProgrammes.delete(line);
    } else if (shown.stop <= now) {
      shownProgrammes.delete(line);
      fillLine(shown.stream, line, renderToken, () => Promise.resolve());
    }
  }
  if (shownProgrammes.size > 0) refreshAtNextMinute();
}

async function fillLine(stream, line, token, guideLoad) {
  const programme = await programmeOf(stream, guideLoad);
  if (token !== renderToken) return;
  if (!programme || !line.isConnected) {
    line.remove();
    return;
  }
  if (Number.isFinite(programme.stop) && programme.stop > 0) {
    shownProgrammes.set(line, { stream, stop: programme.stop });
    refreshAtNextMinute();
  }
  const title = document.createElement("span");
  title.className = "channel-epg-title";
  title.textContent = programme.title;
  const when = document.createElement("span");
  when.className = "channel-epg-time";
  if (Number.isFinite(programme.start) && programme.start > 0) {
    when.dataset.start = String(programme.start);
    when.dataset.stop = String(programme.stop);
    when.textContent = formatRange(programme.start, programme.stop);
  }
  line.replaceChildren(title, when);
}

// Writes the times of the programme lines drawn again, in the clock the user has just chosen: the
// grid stays as it is until another category is opened.
export function refreshProgrammeTimes() {
  for (const when of grid()?.querySelectorAll(".channel-epg-time[data-start]") ?? []) {
    when.textContent = formatRange(Number(when.dataset.start), Number(when.dataset.stop));
  }
}

async function fillProgrammeLines(lines, token, guideLoad) {
  const entries = [...lines];
  for (let from = 0; from < entries.length; from += GUIDE_SLICE) {
    if (token !== renderToken) return;
    await Promise.all(entries.slice(from, from + GUIDE_SLICE).map(([s, line]) => fillLine(s, line, token, guideLoad)));
    await nextFrame();
  }
}
