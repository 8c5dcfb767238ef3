// The watched cache of the main window: series id -> set of watched episode ids, all as strings, mirrored from
// "watched.json". Every change of the pages goes through here: the cache first, the store second, and the cache put
// back when the store refuses.
import { invoke, state } from "../lib/app-state.js";

const absent = (v) => v === undefined || v === null || v === "";

function cache() {
  return state.watchedEpisodes;
}

export function readWatched() {
  return invoke("watched_get_all");
}

// `answer`: the store's marks, when the boot asked for them earlier.
export async function hydrateWatched(answer = readWatched()) {
  try {
    const data = await answer;
    const next = new Map();
    for (const [seriesId, ids] of Object.entries(data?.episodes ?? {})) {
      next.set(String(seriesId), new Set(Array.isArray(ids) ? ids.map(String) : []));
    }
    state.watchedEpisodes = next;
  } catch (err) {
    console.warn("[watched] hydrate", err);
  }
}

export function isEpisodeWatched(seriesId, episodeId) {
  if (absent(seriesId) || absent(episodeId)) return false;
  return cache().get(String(seriesId))?.has(String(episodeId)) === true;
}

export function seasonWatchedStats(seriesId, episodes) {
  const list = Array.isArray(episodes) ? episodes : [];
  const set = absent(seriesId) ? undefined : cache().get(String(seriesId));
  let watched = 0;
  for (const ep of list) if (set?.has(String(ep?.id))) watched += 1;
  return { watched, total: list.length };
}

function setMembership(seriesId, episodeId, on) {
  const map = cache();
  const set = map.get(seriesId) ?? new Set();
  if (on) set.add(episodeId);
  else set.delete(episodeId);
  if (set.size === 0) map.delete(seriesId);
  else map.set(seriesId, set);
}

export async function setEpisodeWatched(seriesId, episodeId, watched) {
  if (absent(seriesId) || absent(episodeId)) return;
  const sid = String(seriesId);
  const eid = String(episodeId);
  const was = isEpisodeWatched(sid, eid);
  setMembership(sid, eid, watched);
  try {
    await invoke("watched_set_episode", { seriesId: sid, episodeId: eid, watched });
  } catch (err) {
    setMembership(sid, eid, was);
    console.warn("[watched] set_episode", err);
    throw err;
  }
}

export async function setEpisodesWatchedBulk(seriesId, episodeIds, watched) {
  if (absent(seriesId) || !Array.isArray(episodeIds) || episodeIds.length === 0) return;
  const sid = String(seriesId);
  const ids = episodeIds.map(String);
  const map = cache();
  const before = new Set(map.get(sid) ?? []);
  const set = new Set(before);
  for (const id of ids) {
    if (watched) set.add(id);
    else set.delete(id);
  }
  if (set.size === 0) map.delete(sid);
  else map.set(sid, set);
  try {
    await invoke("watched_set_bulk", { seriesId: sid, episodeIds: ids, watched });
  } catch (err) {
    if (before.size === 0) map.delete(sid);
    else map.set(sid, before);
    console.warn("[watched] set_bulk", err);
    throw err;
  }
}
