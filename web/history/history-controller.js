// The play history of the main window: the last 50 channels, films and episodes played, newest first, in the
// settings key "history.entries", each with what is needed to play it again. An entry is named by its kind and
// id joined as text and appears once.
//
// Every change reads the list from the settings store and writes it back; the changes run one after another,
// each reading only once the previous one has written, so that overlapping changes are all kept.
import { invoke, state } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";
import { formatWhen, formatHourMinute } from "../lib/time-format.js";
import { positionKey } from "../lib/position-key.js";
import { ensureWholeFilmCatalogue } from "../lib/film-catalogue.js";

const STORAGE_KEY = "history.entries";
export const MAX_ENTRIES = 50;

let queue = Promise.resolve();

function serially(step) {
  const run = queue.then(step, step);
  queue = run.catch(() => {});
  return run;
}

const sameIdentity = (entry, kind, id) => entry?.kind === kind && String(entry?.id) === String(id);
const missing = (v) => v === undefined || v === null || v === "";

// A list written by another program may name one item twice (12 and "12"): the first, newest, entry stays.
function onePerItem(list) {
  const seen = new Set();
  return list.filter((e) => {
    if (!e || typeof e !== "object") return true;
    const key = `${e.kind}.${e.id}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

export async function loadHistory() {
  try {
    const text = await invoke("storage_get", { key: STORAGE_KEY });
    if (typeof text !== "string" || text === "") return [];
    const parsed = JSON.parse(text);
    return Array.isArray(parsed) ? onePerItem(parsed) : [];
  } catch (err) {
    console.warn("[history] load", err);
    return [];
  }
}

export async function saveHistory(entries) {
  try {
    await invoke("storage_set", { key: STORAGE_KEY, value: JSON.stringify(entries) });
  } catch (err) {
    console.warn("[history] save", err);
  }
}

function pushed(list, entry) {
  const rest = list.filter((e) => !sameIdentity(e, entry.kind, entry.id));
  return [{ ...entry, lastPlayed: Date.now() }, ...rest].slice(0, MAX_ENTRIES);
}

const playable = (entry) => entry && !missing(entry.kind) && !missing(entry.id);

export function pushHistory(entry) {
  if (!playable(entry)) return Promise.resolve(null);
  return serially(async () => {
    const list = pushed(await loadHistory(), entry);
    await saveHistory(list);
    return list;
  });
}

// Plays ({push: entry}) and removals ({drop: {kind, id}}) applied in their order, with one read and one
// write: the way to record many changes at once.
export function changeHistory(changes) {
  return serially(async () => {
    let list = await loadHistory();
    let changed = false;
    for (const change of changes) {
      if (playable(change?.push)) {
        list = pushed(list, change.push);
        changed = true;
      } else if (change?.drop) {
        const { kind, id } = change.drop;
        const rest = list.filter((e) => !sameIdentity(e, kind, id));
        changed = changed || rest.length !== list.length;
        list = rest;
      }
    }
    if (changed) await saveHistory(list);
    return list;
  });
}

// The mutator receives a copy of the first live entry of that stream and answers the changed entry, or null
// to leave it; the entry keeps its place.
export function updateLiveHistoryEntry(streamId, mutator) {
  return serially(async () => {
    const list = await loadHistory();
    const at = list.findIndex((e) => sameIdentity(e, "live", streamId));
    if (at < 0) return null;
    const changed = mutator({ ...list[at] });
    if (!changed) return null;
    list[at] = changed;
    await saveHistory(list);
    return changed;
  });
}

export function clearHistory() {
  return serially(async () => {
    try {
      await invoke("storage_delete", { key: STORAGE_KEY });
    } catch (err) {
      console.warn("[history] clear", err);
    }
  });
}

// Drops every entry of that item from this computer's history only; answers the first dropped entry, or null.
export function dropHistoryEntries(kind, id) {
  if (missing(kind) || missing(id)) return Promise.resolve(null);
  return serially(async () => {
    const list = await loadHistory();
    const first = list.find((e) => sameIdentity(e, kind, id)) ?? null;
    if (!first) return null;
    await saveHistory(list.filter((e) => !sameIdentity(e, kind, id)));
    return first;
  });
}

// Providers send season and episode numbers as numbers or as text.
function wholeNumber(value) {
  const n = Number.parseInt(String(value ?? ""), 10);
  return Number.isFinite(n) ? n : 0;
}

// What the player recorded for the film or episode of an entry, as the payload of the synchronised
// position's record or removal: the film under the provider's own name; the episode under its series'
// name as the play had it (the entry's title may be cleaned for display), the series id of the play, and
// its season and episode numbers.
function recordedAs(entry) {
  if (entry?.kind === "movie") {
    const film = entry.replay?.stream;
    return { title: film?.name || film?.title || entry.title };
  }
  const episode = entry?.replay?.episode;
  const context = entry?.replay?.context;
  const seriesId = context?.seriesId;
  return {
    series_title: context?.seriesName || entry?.title,
    series_id: missing(seriesId) ? null : String(seriesId),
    season: wholeNumber(context?.seasonNumber ?? episode?.season),
    episode: wholeNumber(episode?.episode_num ?? episode?.episode),
  };
}

// Whether a film or an episode here other than (kind, id) holds a resume position under the synchronised
// position that `payload` names. The account's server keeps one position per title (an episode: per series
// title, series id, season and number), and a catalogue lists one film under several ids (HD, 4K,
// subtitled copies): the removal of one copy would take the other's position off the server and off every
// other device, and this device would no longer send it until it is played again. The films and episodes
// are known from the history; a film in progress without an entry (the history keeps its 50 latest, and
// clearing it keeps the positions) from the film catalogue. When that cannot be loaded, the position is
// taken as held: a removal kept on this computer costs less than another copy's position lost everywhere.
export async function positionHeldByAnotherCopy(kind, id, payload) {
  const prefix = `resume.${kind}.`;
  const others = new Set();
  for (const key of state.resumeCache?.keys() ?? []) {
    if (key.startsWith(prefix) && key.slice(prefix.length) !== String(id)) others.add(key.slice(prefix.length));
  }
  if (others.size === 0) return false;
  const wanted = positionKey(kind, payload);
  for (const entry of await loadHistory()) {
    if (entry?.kind !== kind || !others.has(String(entry.id))) continue;
    if (positionKey(kind, recordedAs(entry)) === wanted) return true;
    others.delete(String(entry.id));
  }
  if (kind !== "movie" || others.size === 0) return false;
  if (!(await ensureWholeFilmCatalogue("[history]"))) return true;
  const films = Array.isArray(state.vod?.allItems) ? state.vod.allItems : [];
  return films.some(
    (film) =>
      others.has(String(film?.stream_id)) && positionKey("movie", { title: film.name || film.title }) === wanted,
  );
}

async function removeFromSync(entry) {
  if (entry.kind !== "movie" && entry.kind !== "series") return;
  const payload = { ...recordedAs(entry), year: null };
  if (entry.kind === "movie") {
    if (!payload.title) return;
    if (await positionHeldByAnotherCopy("movie", entry.id, payload)) return;
    await invoke("sync_remove_movie_position", { payload: { title: payload.title, year: null } });
    return;
  }
  if (!payload.series_title || payload.season <= 0 || payload.episode <= 0) return;
  if (await positionHeldByAnotherCopy("series", entry.id, payload)) return;
  const { series_title, series_id, season, episode } = payload;
  await invoke("sync_remove_episode_position", {
    payload: { series_title, year: null, series_id, season, episode },
  });
}

// Removes one item from the history, from the synchronised positions and from the resume positions.
export async function removeHistoryEntry(kind, id) {
  const entry = await dropHistoryEntries(kind, id);
  if (!entry) return;
  try {
    await removeFromSync(entry);
  } catch (err) {
    console.warn("[history] sync_remove failed", err);
  }
  const key = `resume.${kind}.${id}`;
  state.resumeCache.delete(key);
  try {
    await invoke("storage_delete", { key });
  } catch {
    // The position stays until the next save replaces it.
  }
}

// ---- Texts -------------------------------------------------------------------------------------------

function clockOf(date) {
  return formatHourMinute(date);
}

// The relative time of a moment (milliseconds) in the interface language.
export function formatRelativeTime(ms, now = Date.now()) {
  if (missing(ms) || !Number.isFinite(Number(ms))) return "";
  const then = new Date(Number(ms));
  const minutes = Math.floor((now - then.getTime()) / 60000);
  if (minutes < 1) return t("time.relative.just_now");
  if (minutes < 60) return t("time.relative.minutes_ago", { n: minutes });
  const hours = Math.floor(minutes / 60);
  if (hours < 6) return t("time.relative.hours_ago", { n: hours });
  const sameDay = (a, b) =>
    a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
  if (sameDay(then, new Date(now))) return t("time.relative.today_at", { time: clockOf(then) });
  if (sameDay(then, new Date(now - 86_400_000))) return t("time.relative.yesterday_at", { time: clockOf(then) });
  return formatWhen(then, { day: "2-digit", month: "short" });
}

export function kindLabel(kind) {
  if (kind === "live" || kind === "movie" || kind === "series") return t(`history.kind_${kind}`);
  return kind ? String(kind) : "";
}
