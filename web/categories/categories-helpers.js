// The display rules of the category document: which categories a rail lists, in which order and
// under which name, where the personal live lists sit among them, in which order a live category
// lists its channels and which of them are hidden, and the favourites and history pseudo categories.
// Every view goes through these rules; none sorts or filters categories by itself.
import { invoke, state, bumpHiddenStreamsVer } from "../lib/app-state.js";
import { t, translateError } from "../lib/i18n.js";
import { showAppToast } from "../lib/app-toast.js";
import { getLists, categoryIdFor } from "./live-lists-controller.js";
import { iconTextFallback } from "./icons-folder.js";
import * as favorites from "../favorites/favorites-controller.js";

const PSEUDO_IDS = new Set(["__favorites", "__history", "__all"]);
const DEFAULT_LIST_PREFIX = "★ ";

export function isPseudoCategoryId(catId) {
  return PSEUDO_IDS.has(catId);
}

// A change of the category document that the back end could not save (a full disk, a file it will not
// write over) is told to the user, as the other stores' failures are: the rails keep showing what is
// saved, and a line in the console alone would leave the user guessing why. One notice stands for
// the cause, however many changes it refused: the latest replaces the one shown.
export function tellCategoriesNotSaved(what, err) {
  console.error(`[categories] ${what}`, err);
  showAppToast({
    title: t("categories.not_saved_title"),
    message: t("categories.not_saved", { err: translateError(err) }),
    variant: "danger",
    cause: "categories-not-saved",
  });
}

export function getOverride(kind, catId) {
  if (catId === null || catId === undefined) return null;
  return state.overrides?.[kind]?.[String(catId)] ?? null;
}

function shownName(cat, kind) {
  const custom = getOverride(kind, cat?.category_id)?.customName;
  return custom ? custom : (cat?.category_name ?? "");
}

export function resolveLiveCategoryName(catId) {
  if (catId === null || catId === undefined) return "";
  const cat = (state.categories ?? []).find((c) => String(c?.category_id) === String(catId));
  return cat ? shownName(cat, "live") : "";
}

export function mergeWithLiveLists(cats) {
  const lists = getLists();
  if (lists.length === 0) return cats;
  const pseudo = lists.map((list) => {
    const text = iconTextFallback(list.icon);
    return {
      category_id: categoryIdFor(list),
      category_name: `${text ? `${text} ` : DEFAULT_LIST_PREFIX}${list.name}`,
      _isLiveList: true,
      _listId: list.id,
      _listItemCount: list.items.length,
    };
  });
  return [...pseudo, ...(cats ?? [])];
}

// Items named in the saved order come first, in that order (a repeated id counts at its last
// place); the others follow in their own order.
function sortBySavedOrder(items, order, keyOfId, keyOfItem) {
  if (!Array.isArray(order) || order.length === 0) return items.slice();
  const rank = new Map();
  order.forEach((id, i) => rank.set(keyOfId(id), i));
  return items
    .map((item, i) => ({ item, i, r: rank.get(keyOfItem(item)) }))
    .sort((a, b) => {
      if (a.r !== undefined && b.r !== undefined) return a.r - b.r || a.i - b.i;
      if (a.r !== undefined) return -1;
      if (b.r !== undefined) return 1;
      return a.i - b.i;
    })
    .map(({ item }) => item);
}

export function sortByCategoryOrder(cats, kind) {
  return sortBySavedOrder(cats ?? [], state.categoryOrder?.[kind], String, (c) => String(c?.category_id));
}

export function sortStreamsByLiveOrder(streams, catId) {
  const order = state.liveStreamOrder.get(String(catId));
  return sortBySavedOrder(streams ?? [], order, Number, (s) => Number(s?.stream_id));
}

export function applyOverrides(cats, kind, includeHidden = false) {
  const base = kind === "live" ? mergeWithLiveLists(cats ?? []) : (cats ?? []);
  const out = [];
  for (const cat of sortByCategoryOrder(base, kind)) {
    const hidden = getOverride(kind, cat.category_id)?.hidden === true;
    if (hidden && !includeHidden) continue;
    out.push({ ...cat, category_name: shownName(cat, kind), _temporarilyShown: hidden && includeHidden });
  }
  return out;
}

// Both order savers answer whether the order was saved; a refused one is told and the page's copy
// goes back to what is saved.
export async function saveCategoryOrder(kind, orderedIds) {
  const ids = (orderedIds ?? []).map(String);
  const before = state.categoryOrder[kind];
  state.categoryOrder[kind] = ids;
  try {
    await invoke("categories_set_order", { kind, categoryIds: ids });
    return true;
  } catch (err) {
    if (state.categoryOrder[kind] === ids) state.categoryOrder[kind] = before;
    tellCategoriesNotSaved("order", err);
    return false;
  }
}

export async function saveLiveStreamOrder(catId, streamIds) {
  const key = String(catId);
  const ids = (streamIds ?? []).map(Number);
  const before = state.liveStreamOrder.get(key);
  if (ids.length === 0) state.liveStreamOrder.delete(key);
  else state.liveStreamOrder.set(key, ids);
  try {
    await invoke("categories_set_live_stream_order", { categoryId: key, streamIds: ids });
    return true;
  } catch (err) {
    // The page's copy goes back to what is saved, unless a newer change replaced it meanwhile.
    if (state.liveStreamOrder.get(key) === (ids.length === 0 ? undefined : ids)) {
      if (before) state.liveStreamOrder.set(key, before);
      else state.liveStreamOrder.delete(key);
    }
    tellCategoriesNotSaved("stream order", err);
    return false;
  }
}

export function countHiddenCats(cats, kind) {
  return (cats ?? []).filter((c) => getOverride(kind, c?.category_id)?.hidden === true).length;
}

export function hiddenStreamSet(catId) {
  if (catId === null || catId === undefined) return null;
  return state.hiddenStreams.get(String(catId)) ?? null;
}

export function isStreamHiddenIn(catId, streamId) {
  return hiddenStreamSet(catId)?.has(Number(streamId)) ?? false;
}

// A grid of thousands of cards asks once per card: the union of the hidden sets is built once and
// again only after the counter has moved.
let hiddenUnion = { ver: null, ids: new Set() };

export function isStreamHiddenAnywhere(streamId) {
  const id = Number(streamId);
  if (!Number.isFinite(id)) return false;
  if (hiddenUnion.ver !== state.hiddenStreamsVer) {
    const ids = new Set();
    for (const set of state.hiddenStreams.values()) for (const s of set) ids.add(s);
    hiddenUnion = { ver: state.hiddenStreamsVer, ids };
  }
  return hiddenUnion.ids.has(id);
}

export async function setStreamHidden(catId, streamId, hidden) {
  const key = String(catId);
  const id = Number(streamId);
  try {
    await invoke("categories_set_stream_hidden", { categoryId: key, streamId: id, hidden: Boolean(hidden) });
  } catch (err) {
    tellCategoriesNotSaved("hide stream", err);
    return false;
  }
  const set = state.hiddenStreams.get(key);
  if (hidden) {
    if (set) set.add(id);
    else state.hiddenStreams.set(key, new Set([id]));
  } else if (set) {
    set.delete(id);
    if (set.size === 0) state.hiddenStreams.delete(key);
  }
  bumpHiddenStreamsVer();
  return true;
}

// "Show hidden channels again" for one category: answers whether the back end saved it; a refusal
// is told and the hidden channels stay hidden.
export async function resetHiddenStreams(catId) {
  const key = String(catId);
  try {
    await invoke("categories_reset_hidden_streams", { categoryId: key });
  } catch (err) {
    tellCategoriesNotSaved("reset hidden streams", err);
    return false;
  }
  state.hiddenStreams.delete(key);
  bumpHiddenStreamsVer();
  return true;
}

function storedKind(kind) {
  if (kind === "vod" || kind === "movie") return "movie";
  if (kind === "series") return "series";
  return "live";
}

export function getFavoriteItems(kind) {
  const entries = favorites.getFavorites?.(storedKind(kind)) ?? [];
  return entries.map((f) => f?.data).filter((d) => d && (d.stream_id != null || d.series_id != null));
}

async function loadHistoryEntries() {
  try {
    const history = await import("../history/history-controller.js");
    const entries = await history.loadHistory?.();
    return Array.isArray(entries) ? entries : [];
  } catch (err) {
    console.warn("[categories] history", err);
    return [];
  }
}

export async function getHistoryItems(kind) {
  const want = storedKind(kind);
  const entries = (await loadHistoryEntries()).filter((e) => e?.kind === want);
  if (want !== "series") {
    return entries.map((e) => e?.replay?.stream).filter((s) => s && s.stream_id !== undefined && s.stream_id !== null);
  }
  const seen = new Set();
  const items = [];
  for (const e of entries) {
    const seriesId = e?.replay?.seriesId;
    if (seriesId === undefined || seriesId === null) continue;
    if (seen.has(String(seriesId))) continue;
    seen.add(String(seriesId));
    items.push({
      series_id: seriesId,
      name: e.replay?.context?.seriesName || e.title || "",
      cover: e.coverUrl ?? null,
      _fromHistory: true,
    });
  }
  return items;
}
