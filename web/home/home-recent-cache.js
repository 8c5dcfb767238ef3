// The last newly added films and series that Home showed, kept under "home.recent.<kind>" so that the rail
// appears at once on the next start while fresh data is fetched. A snapshot stays until a fresh one replaces it.
import { invoke } from "../lib/app-state.js";

const KINDS = ["movie", "series"];

const keyOf = (kind) => `home.recent.${kind}`;

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);

// The id that names a provider item of that kind, as text; null without one.
export function itemId(item, kind) {
  const id = kind === "series" ? item?.series_id : item?.stream_id;
  return id === undefined || id === null || id === "" ? null : String(id);
}

export async function loadRecentSnapshot(kind) {
  if (!KINDS.includes(kind)) return null;
  try {
    const text = await invoke("storage_get", { key: keyOf(kind) });
    if (typeof text !== "string" || text === "") return null;
    const snapshot = JSON.parse(text);
    if (!isObject(snapshot) || !isObject(snapshot.category) || !Array.isArray(snapshot.items)) return null;
    return snapshot;
  } catch (err) {
    console.warn("[home-recent-cache] load", err);
    return null;
  }
}

// Gives the snapshot as stored, or null when nothing was stored.
export async function saveRecentSnapshot(kind, payload) {
  if (!KINDS.includes(kind) || !isObject(payload?.category) || !Array.isArray(payload?.items)) {
    console.warn("[home-recent-cache] save", "a snapshot needs a category and a list of items");
    return null;
  }
  const { category_id, category_name } = payload.category;
  const snapshot = { category: { category_id, category_name }, items: payload.items, savedAt: Date.now() };
  try {
    await invoke("storage_set", { key: keyOf(kind), value: JSON.stringify(snapshot) });
    return snapshot;
  } catch (err) {
    console.warn("[home-recent-cache] save", err);
    return null;
  }
}
