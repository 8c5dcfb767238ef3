// The user's favourite channels, films and series, kept newest first in the settings key "favorites.entries"
// as {kind, id, title, coverUrl, data, addedAt (milliseconds), syncMediaId?, ghost?}. A favourite is named by
// its kind and id joined as text, so the id 12 and the text "12" are the same favourite. Every change made
// here is handed to the synchronised favourites; those of the user's other devices are merged in by title.
import { invoke } from "../lib/app-state.js";
import { createTitleMatcher } from "../lib/title-match.js";

const STORAGE_KEY = "favorites.entries";
const GHOST_PREFIX = "ghost-";

let list = [];
const identities = new Set();

function identity(kind, id) {
  return `${kind}.${id}`;
}

function rebuildIdentities() {
  identities.clear();
  for (const entry of list) identities.add(identity(entry.kind, entry.id));
}

async function save() {
  try {
    await invoke("storage_set", { key: STORAGE_KEY, value: JSON.stringify(list) });
  } catch (err) {
    console.warn("[favorites] save", err);
  }
}

function handToSync(entry, active) {
  if (!entry?.kind || !entry.title) return;
  const payload = {
    kind: entry.kind,
    title: entry.title,
    year: null,
    series_id: null,
    live_channel_id: entry.kind === "live" ? entry.title : null,
    active,
  };
  invoke("sync_set_favorite", { payload }).catch(() => {});
}

// Lists written before favourites carried their fields at the top level held {entry, addedAt}.
function readEntry(record) {
  if (!record || typeof record !== "object" || Array.isArray(record)) return null;
  if (record.kind === undefined && record.entry && typeof record.entry === "object") {
    return { ...record.entry, addedAt: record.addedAt ?? 0 };
  }
  return record;
}

export async function hydrateFavorites() {
  let stored = [];
  try {
    const text = await invoke("storage_get", { key: STORAGE_KEY });
    let parsed = [];
    try {
      parsed = typeof text === "string" && text !== "" ? JSON.parse(text) : [];
    } catch {
      parsed = [];
    }
    if (Array.isArray(parsed)) stored = parsed.map(readEntry).filter(Boolean);
  } catch (err) {
    console.warn("[favorites] hydrate", err);
  }
  list = stored;
  rebuildIdentities();
}

export function isFavorite(kind, id) {
  return identities.has(identity(kind, id));
}

export function getFavorites(kind) {
  return kind ? list.filter((e) => e.kind === kind) : list.slice();
}

export function favoriteCount(kind) {
  return getFavorites(kind).length;
}

function dropIdentity(key) {
  const before = list.length;
  list = list.filter((e) => identity(e.kind, e.id) !== key);
  identities.delete(key);
  return list.length !== before;
}

export async function toggleFavorite(entry) {
  const kind = entry?.kind;
  const id = entry?.id;
  if (!kind || id === null || id === undefined || id === "") return false;
  const key = identity(kind, id);
  if (identities.has(key)) {
    dropIdentity(key);
    await save();
    handToSync(entry, false);
    return false;
  }
  list = [{ ...entry, addedAt: Date.now() }, ...list];
  identities.add(key);
  await save();
  handToSync(entry, true);
  return true;
}

export async function removeFavorite(kind, id) {
  const key = identity(kind, id);
  const first = list.find((e) => identity(e.kind, e.id) === key);
  if (!first) return;
  dropIdentity(key);
  await save();
  handToSync(first, false);
}

export async function moveFavoriteRel(kind, id, delta) {
  const key = identity(kind, id);
  const slots = [];
  list.forEach((e, at) => {
    if (e.kind === kind) slots.push(at);
  });
  const i = slots.findIndex((at) => identity(list[at].kind, list[at].id) === key);
  const j = i + delta;
  if (i < 0 || j < 0 || j >= slots.length) return;
  const next = list.slice();
  next[slots[i]] = list[slots[j]];
  next[slots[j]] = list[slots[i]];
  list = next;
  await save();
}

// ---- Reconciliation with the synchronised favourites ----------------------------------------------

// Lower case, every run of characters other than a-z and 0-9 one space, trimmed.
export function normaliseFavoriteTitle(text) {
  return String(text ?? "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, " ")
    .trim();
}

const matchTitle = createTitleMatcher(normaliseFavoriteTitle, (item) => item?.name || item?.title || item?.cleanTitle);

function poolOf(state, kind) {
  if (kind === "movie") return state?.vod?.allItems;
  if (kind === "series") return state?.series?.allItems;
  if (kind === "live") return state?.streams;
  return null;
}

// A removal names a title only loosely; it takes a local favourite by that title only when they are the
// same text but for case and surrounding white space. Normalised titles cannot serve: every title without
// a Latin letter or digit normalises to the same empty text.
function sameTitle(a, b) {
  return (
    typeof a === "string" &&
    typeof b === "string" &&
    a.trim().toLowerCase() === b.trim().toLowerCase() &&
    a.trim() !== ""
  );
}

function applyRemoval(fav, ghostId) {
  const hint = fav.title_hint;
  const before = list.length;
  list = list.filter((e) => {
    if (e.syncMediaId === fav.media_id || String(e.id) === ghostId) return false;
    if (hint && e.kind === fav.kind && !e.syncMediaId && sameTitle(e.title, hint)) return false;
    return true;
  });
  return list.length !== before;
}

function applyActive(state, fav, ghostId) {
  if (list.some((e) => e.syncMediaId === fav.media_id && !e.ghost)) return false;
  const kind = fav.kind;
  const addedAt = Number.isFinite(fav.added_at) ? fav.added_at * 1000 : 0;
  const placeholder = list.find((e) => String(e.id) === ghostId);
  const match = matchTitle(poolOf(state, kind), fav.title_hint);
  if (match) {
    const item = match.item;
    const id = kind === "series" ? item.series_id : item.stream_id;
    let changed = false;
    if (placeholder) changed = dropIdentity(identity(placeholder.kind, placeholder.id));
    if (id === undefined || id === null || identities.has(identity(kind, id))) return changed;
    list.unshift({
      kind,
      id,
      title: fav.title_hint || item.name || item.title || "",
      coverUrl: item.stream_icon || "",
      data: item,
      addedAt,
      syncMediaId: fav.media_id,
    });
    identities.add(identity(kind, id));
    return true;
  }
  if (placeholder || identities.has(identity(kind, ghostId))) return false;
  list.unshift({
    kind,
    id: ghostId,
    title: fav.title_hint || fav.media_id,
    coverUrl: "",
    data: null,
    addedAt,
    syncMediaId: fav.media_id,
    ghost: true,
  });
  identities.add(identity(kind, ghostId));
  return true;
}

export async function applyRemoteFavorites(state) {
  let remote;
  try {
    remote = await invoke("sync_list_favorites");
  } catch (err) {
    console.warn("[favorites] sync_list_favorites failed", err);
    return;
  }
  if (!Array.isArray(remote) || remote.length === 0) return;
  let changed = false;
  for (const fav of remote) {
    if (!fav || typeof fav.media_id !== "string" || !fav.kind) continue;
    const ghostId = GHOST_PREFIX + fav.media_id;
    if (fav.removed_at !== undefined && fav.removed_at !== null) {
      if (applyRemoval(fav, ghostId)) {
        rebuildIdentities();
        changed = true;
      }
    } else if (applyActive(state, fav, ghostId)) {
      changed = true;
    }
  }
  if (changed) await save();
}
