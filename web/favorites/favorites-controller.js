// The user's favourites: live channels, films and series, kept most recent first in the settings key
// "favorites.entries" as {kind, id, title, coverUrl, data, addedAt} (milliseconds), the form the
// remote-control server reads. A favourite is named by its kind and id joined as text, so the id 12
// and the text "12" are the same favourite. The cache answers at once; a change marks the cache
// before it waits for the store.
import { invoke } from "../lib/app-state.js";

const STORAGE_KEY = "favorites.entries";

let list = [];
const cache = new Set();

function favKey(kind, id) {
  return `${kind}.${id}`;
}

function keyOfRecord(record) {
  return favKey(record?.kind, record?.id);
}

async function writeList() {
  await invoke("storage_set", { key: STORAGE_KEY, value: JSON.stringify(list) });
}

// The synchronised favourites follow with the account's synchronisation; until then a change stays on
// this computer.
async function pushToSync() {}

export async function hydrateFavorites() {
  let stored = [];
  try {
    const text = await invoke("storage_get", { key: STORAGE_KEY });
    const parsed = typeof text === "string" ? JSON.parse(text) : [];
    if (Array.isArray(parsed)) stored = parsed.filter((r) => r && typeof r === "object" && r.kind);
  } catch (err) {
    console.warn("[favorites] read", err);
  }
  list = stored;
  cache.clear();
  for (const record of list) cache.add(keyOfRecord(record));
}

export async function applyRemoteFavorites() {}

export function isFavorite(kind, id) {
  return cache.has(favKey(kind, id));
}

export async function removeFavorite(kind, id) {
  const key = favKey(kind, id);
  if (!cache.has(key)) return;
  cache.delete(key);
  list = list.filter((record) => keyOfRecord(record) !== key);
  await writeList();
  await pushToSync();
}

export async function toggleFavorite(entry) {
  const kind = entry?.kind;
  const id = entry?.id;
  if (!kind || id === null || id === undefined) return false;
  if (isFavorite(kind, id)) {
    await removeFavorite(kind, id);
    return false;
  }
  cache.add(favKey(kind, id));
  list = [{ ...entry, addedAt: Date.now() }, ...list];
  await writeList();
  await pushToSync();
  return true;
}
