// The user's favourite channels, films and series, kept newest first in the settings key "favorites.entries"
// as {kind, id, title, coverUrl, data, addedAt (milliseconds), syncMediaId?, ghost?}. A favourite is named by
// its kind and id joined as text, so the id 12 and the text "12" are the same favourite. Every change made
// here is handed to the synchronised favourites; those of the user's other devices are merged in by title.
import { appCtx } from "../lib/app-context.js";
import { invoke } from "../lib/app-state.js";
import { showAppToast } from "../lib/app-toast.js";
import { t } from "../lib/i18n.js";
import { createTitleMatcher } from "../lib/title-match.js";
import { errorText } from "../lib/utils.js";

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
  // A change the synchronised store refuses (at its size limit, or when its file cannot be read or written)
  // would otherwise never reach the user's other devices unseen. The toast says only that: whether the list
  // itself reached the disk is the settings save's to tell (a full disk refuses both).
  invoke("sync_set_favorite", { payload }).catch((err) => {
    console.warn("[favorites] sync_set_favorite", err);
    showAppToast({
      title: t(active ? "favorites.sync_refused_add" : "favorites.sync_refused_remove"),
      message: errorText(err),
      variant: "warning",
    });
  });
}

// Lists written before favourites carried their fields at the top level held {entry, addedAt}.
function readEntry(record) {
  if (!record || typeof record !== "object" || Array.isArray(record)) return null;
  if (record.kind === undefined && record.entry && typeof record.entry === "object") {
    return { ...record.entry, addedAt: record.addedAt ?? 0 };
  }
  return record;
}

// A list written by another program may name one item twice (12 and "12"): the first entry stands for it.
function onePerIdentity(entries) {
  const seen = new Set();
  return entries.filter((e) => {
    const key = identity(e.kind, e.id);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

export function readFavorites() {
  return invoke("storage_get", { key: STORAGE_KEY });
}

// `answer`: the stored list, when the boot asked for it earlier.
export async function hydrateFavorites(answer = readFavorites()) {
  let stored = [];
  try {
    const text = await answer;
    let parsed = [];
    try {
      parsed = typeof text === "string" && text !== "" ? JSON.parse(text) : [];
    } catch {
      parsed = [];
    }
    if (Array.isArray(parsed)) stored = onePerIdentity(parsed.map(readEntry).filter(Boolean));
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
const titleKey = (kind, title) =>
  typeof title === "string" && title.trim() !== "" ? `${kind}|${title.trim().toLowerCase()}` : null;

function push(map, key, entry) {
  if (key === null) return;
  const at = map.get(key);
  if (at) at.push(entry);
  else map.set(key, [entry]);
}

// One merge works on lookups of the list as it stands, and rebuilds the list once at the end.
class Merge {
  constructor(state) {
    this.state = state;
    this.linked = new Map(); // media id -> favourites that it produced
    this.ghosts = new Map(); // placeholder id -> placeholder
    this.unlinked = new Map(); // kind and title -> favourites that no synchronised one produced
    this.added = [];
    this.dropped = new Set();
    for (const entry of list) this.index(entry);
  }

  index(entry) {
    if (entry.syncMediaId) push(this.linked, entry.syncMediaId, entry);
    else push(this.unlinked, titleKey(entry.kind, entry.title), entry);
    if (String(entry.id).startsWith(GHOST_PREFIX)) this.ghosts.set(String(entry.id), entry);
  }

  live(entry) {
    return entry && !this.dropped.has(entry);
  }

  drop(entry) {
    if (!this.live(entry)) return false;
    this.dropped.add(entry);
    identities.delete(identity(entry.kind, entry.id));
    return true;
  }

  add(entry) {
    this.added.push(entry);
    this.index(entry);
    identities.add(identity(entry.kind, entry.id));
  }

  removal(fav, ghostId) {
    let changed = false;
    for (const entry of this.linked.get(fav.media_id) ?? []) changed = this.drop(entry) || changed;
    changed = this.drop(this.ghosts.get(ghostId)) || changed;
    if (fav.title_hint) {
      for (const entry of this.unlinked.get(titleKey(fav.kind, fav.title_hint)) ?? []) {
        changed = this.drop(entry) || changed;
      }
    }
    return changed;
  }

  active(fav, ghostId) {
    if ((this.linked.get(fav.media_id) ?? []).some((e) => this.live(e) && !e.ghost)) return false;
    const kind = fav.kind;
    // A favourite made here comes back from synchronisation under the same title: it is the same
    // one, whether or not the catalogue it belongs to is loaded yet, and never a second card.
    const own = (this.unlinked.get(titleKey(kind, fav.title_hint)) ?? []).some((e) => this.live(e) && !e.ghost);
    if (own) return this.drop(this.ghosts.get(ghostId));
    const addedAt = Number.isFinite(fav.added_at) ? fav.added_at * 1000 : 0;
    const placeholder = this.live(this.ghosts.get(ghostId)) ? this.ghosts.get(ghostId) : null;
    const match = matchTitle(poolOf(this.state, kind), fav.title_hint);
    if (match) {
      const item = match.item;
      const id = kind === "series" ? item.series_id : item.stream_id;
      const changed = this.drop(placeholder);
      if (id === undefined || id === null || identities.has(identity(kind, id))) return changed;
      this.add({
        kind,
        id,
        title: fav.title_hint || item.name || item.title || "",
        coverUrl: item.stream_icon || "",
        data: item,
        addedAt,
        syncMediaId: fav.media_id,
      });
      return true;
    }
    if (placeholder || identities.has(identity(kind, ghostId))) return false;
    this.add({
      kind,
      id: ghostId,
      title: fav.title_hint || fav.media_id,
      coverUrl: "",
      data: null,
      addedAt,
      syncMediaId: fav.media_id,
      ghost: true,
    });
    return true;
  }

  // Added favourites go to the front, the latest added first.
  result() {
    return [...this.added.reverse(), ...list].filter((e) => !this.dropped.has(e));
  }
}

const CATALOGUES = { movie: ["vod", "ensureAllVodLoaded"], series: ["series", "ensureAllSeriesLoaded"] };

// Films and series are looked up in their whole catalogue, which nothing else may have loaded yet: a
// catalogue is loaded first when an active favourite of its kind must be looked up in it. One that fails
// to load leaves those favourites as placeholders until a later merge.
async function loadCataloguesFor(state, remote) {
  const linked = new Set(list.filter((e) => e.syncMediaId && !e.ghost).map((e) => e.syncMediaId));
  const own = new Set(list.filter((e) => !e.syncMediaId).map((e) => titleKey(e.kind, e.title)));
  const needsLookup = (fav, kind) =>
    fav?.kind === kind &&
    typeof fav.media_id === "string" &&
    fav.title_hint &&
    (fav.removed_at === undefined || fav.removed_at === null) &&
    !linked.has(fav.media_id) &&
    !own.has(titleKey(kind, fav.title_hint));
  for (const [kind, [scope, slot]] of Object.entries(CATALOGUES)) {
    if (state?.[scope]?.allLoaded === true || typeof appCtx[slot] !== "function") continue;
    if (!remote.some((fav) => needsLookup(fav, kind))) continue;
    try {
      await appCtx[slot]();
    } catch (err) {
      console.warn(`[favorites] the ${kind} catalogue failed to load`, err);
    }
  }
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
  await loadCataloguesFor(state, remote);
  const merge = new Merge(state);
  let changed = false;
  for (const fav of remote) {
    if (!fav || typeof fav.media_id !== "string" || !fav.kind) continue;
    const ghostId = GHOST_PREFIX + fav.media_id;
    const removed = fav.removed_at !== undefined && fav.removed_at !== null;
    if (removed ? merge.removal(fav, ghostId) : merge.active(fav, ghostId)) changed = true;
  }
  if (!changed) return;
  list = merge.result();
  rebuildIdentities();
  await save();
}
