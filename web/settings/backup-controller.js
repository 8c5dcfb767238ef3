// The pages' own backup file: favourites, history, reminders, the category document, the resume positions and
// two player preferences in a `desktop` member that this program restores in full, beside sections in the
// companion (Android TV) format, version 4, that the companion edition can import.
//
// A file may come from anywhere, so a restore checks every element before it stores it: an element that does
// not have the shape this program writes is left out, and out of the counts.
import { invoke } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";
import { triggerDownload as saveText } from "../lib/download.js";
import { getFavorites } from "../favorites/favorites-controller.js";
import { loadHistory } from "../history/history-controller.js";
import { getReminders } from "../guide/reminders-controller.js";
import { errorText } from "../lib/utils.js";

const BACKUP_VERSION = 4;
const DESKTOP_VERSION = 1;
const RESUME_PREFIX = "resume.";
const KINDS = ["live", "movie", "series"];
const AUDIO_PRESETS = ["auto", "stereo", "night", "cinematic"];
const MAX_VOLUME = 130;
const GHOST_PREFIX = "ghost-";

const pad2 = (n) => String(n).padStart(2, "0");
const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const isDigits = (v) => typeof v === "string" && /^\d+$/.test(v);

// UTC time without fraction and zone letter: 2026-05-17T12:34:56.
function exportDate(now) {
  return new Date(now).toISOString().slice(0, 19);
}

export function backupFileName(now = Date.now()) {
  const d = new Date(now);
  return `zephyrix-backup-${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}.json`;
}

// An id as a number, or null when it is not one.
function idNumber(id) {
  if (typeof id === "number" && Number.isFinite(id)) return id;
  return isDigits(id) ? Number(id) : null;
}

function wholeOr0(value) {
  const n = Number.parseInt(String(value ?? ""), 10);
  return Number.isFinite(n) ? n : 0;
}

function numberOr0(value) {
  const n = Number(value);
  return typeof value === "number" && Number.isFinite(n) ? n : 0;
}

// "resume.movie.12.5" -> {kind: "movie", id: "12.5"}; null for a key of fewer than three parts.
function splitResumeKey(key) {
  const parts = String(key).split(".");
  if (parts.length < 3) return null;
  return { kind: parts[1], id: parts.slice(2).join(".") };
}

function resumeList(pairs, now) {
  const list = [];
  for (const [key, value] of Array.isArray(pairs) ? pairs : []) {
    const name = splitResumeKey(key);
    if (!name) continue;
    let parsed;
    try {
      parsed = typeof value === "string" ? JSON.parse(value) : value;
    } catch {
      continue;
    }
    list.push({
      kind: name.kind,
      id: name.id,
      position: numberOr0(parsed?.position),
      duration: numberOr0(parsed?.duration),
      updatedAt: Number.isFinite(parsed?.updatedAt) ? parsed.updatedAt : now,
    });
  }
  return list;
}

function categoryNames(loaded) {
  const names = { live: new Map(), movie: new Map(), series: new Map() };
  const fill = (map, list) => {
    for (const c of Array.isArray(list) ? list : []) {
      if (c && c.category_id !== undefined) map.set(String(c.category_id), c.category_name);
    }
  };
  fill(names.live, loaded?.categories);
  fill(names.movie, loaded?.vod?.categories);
  fill(names.series, loaded?.series?.categories);
  return names;
}

function companionCategories(doc, loaded) {
  const names = categoryNames(loaded);
  const out = [];
  for (const kind of KINDS) {
    for (const [id, o] of Object.entries(isObject(doc?.[kind]) ? doc[kind] : {})) {
      const customName = typeof o?.customName === "string" ? o.customName : "";
      if (!o?.hidden && !customName) continue;
      const provider = names[kind].get(String(id));
      out.push({ categoryName: provider ?? id, isHidden: Boolean(o.hidden), customName });
    }
  }
  return out;
}

const ignore = (fallback) => (err) => {
  console.warn("[backup] read", err);
  return fallback;
};

// `loaded`: the names of the loaded categories by kind, {categories, vod: {categories}, series: {categories}}.
export async function buildBackupJson(loaded, now = Date.now()) {
  const [history, categoriesData, volume, preset, resumePairs] = await Promise.all([
    loadHistory(),
    invoke("categories_get_all").catch(ignore(null)),
    invoke("storage_get", { key: "mpv.volume" }),
    invoke("storage_get", { key: "audio.preset" }),
    invoke("storage_list", { prefix: RESUME_PREFIX }).catch(ignore([])),
  ]);
  const favorites = getFavorites();
  const reminders = getReminders();
  const resumePositions = resumeList(resumePairs, now);
  const resumeOf = new Map(resumePositions.map((r) => [`${r.kind}.${r.id}`, r]));
  const date = exportDate(now);
  return {
    version: BACKUP_VERSION,
    exportDate: date,
    client: "zephyrix-desktop",
    profiles: [{ id: 1, name: "Default", avatarType: "MAN", isAdmin: true, pin: null, hadPin: false, sortOrder: 0 }],
    favoriteLists: [{ id: 1, name: "Favoris", profileId: 1, sortOrder: 0, createdAt: now }],
    favorites: favorites.map((f, i) => ({
      streamId: idNumber(f.id),
      profileId: 1,
      listId: 1,
      title: typeof f.title === "string" ? f.title : "",
      isSeries: f.kind === "series",
      sortIndex: i,
    })),
    watchHistory: history.map((h) => {
      const resume = resumeOf.get(`${h.kind}.${h.id}`);
      return {
        streamId: idNumber(h.id),
        profileId: 1,
        title: h.title,
        position: Math.round(resume?.position ?? 0),
        duration: Math.round(resume?.duration ?? 0),
        lastWatched: Number.isFinite(h.lastPlayed) ? h.lastPlayed : now,
        watchCount: 1,
        isSeries: h.kind === "series",
        seriesId: "",
        seasonNumber: wholeOr0(h.replay?.context?.seasonNumber),
        episodeNumber: wholeOr0(h.replay?.episode?.episode_num),
      };
    }),
    profileHiddenCategories: [],
    categories: companionCategories(categoriesData, loaded),
    customNames: [],
    hiddenStreams: [],
    themes: [],
    settings: { startup: {}, epg: {} },
    desktop: {
      version: DESKTOP_VERSION,
      exportDate: date,
      history,
      favorites,
      reminders,
      categoriesData: categoriesData ?? null,
      preferences: {
        mpvVolume: typeof volume === "string" ? volume : null,
        audioPreset: typeof preset === "string" ? preset : null,
      },
      resumePositions,
    },
  };
}

export function serializeBackup(obj) {
  return JSON.stringify(obj, null, 2);
}

export function triggerDownload(text, fileName = backupFileName()) {
  saveText(text, fileName);
}

export async function readFileAsText(file) {
  if (!file) throw new Error(t("status.backup_no_file"));
  try {
    return await file.text();
  } catch (err) {
    const message = err instanceof Error ? err.message : "";
    throw new Error(message || t("status.backup_read_failed"));
  }
}

// ---- Checks of restored elements ---------------------------------------------------------------------------

function entryId(id) {
  if (typeof id === "number") return Number.isFinite(id);
  return isDigits(id) || (typeof id === "string" && id.startsWith(GHOST_PREFIX) && id.length > GHOST_PREFIX.length);
}

const sameId = (value, id) => value !== undefined && value !== null && String(value) === String(id);

function validEntry(e) {
  return isObject(e) && KINDS.includes(e.kind) && entryId(e.id) && typeof e.title === "string";
}

// A stream or episode kept for replay names the entry's own id; an empty `replay` stays allowed.
function validHistoryEntry(e) {
  if (!validEntry(e)) return false;
  if (e.replay === undefined) return true;
  if (!isObject(e.replay)) return false;
  const { stream, episode } = e.replay;
  if (stream !== undefined && !(isObject(stream) && sameId(stream.stream_id, e.id))) return false;
  if (episode !== undefined && !(isObject(episode) && sameId(episode.id, e.id))) return false;
  return true;
}

// The provider item kept with a favourite names the favourite's own id; no item (null) stays allowed.
function validFavorite(e) {
  if (!validEntry(e)) return false;
  if (e.data === undefined || e.data === null) return true;
  if (!isObject(e.data)) return false;
  return sameId(e.kind === "series" ? e.data.series_id : e.data.stream_id, e.id);
}

function validReminder(r) {
  return isObject(r) && Number.isFinite(r.start) && Number.isFinite(r.stop);
}

const finiteNonNegative = (v) => typeof v === "number" && Number.isFinite(v) && v >= 0;

// Missing numbers are 0; a number that is there must be a finite one, not below 0.
function resumeNumber(value) {
  if (value === undefined || value === null) return 0;
  return finiteNonNegative(value) ? value : null;
}

function validVolume(v) {
  const text = typeof v === "number" ? String(v) : v;
  if (typeof text !== "string" || !/^\d+(\.\d+)?$/.test(text)) return null;
  return Number(text) <= MAX_VOLUME ? text : null;
}

// ---- Restore ---------------------------------------------------------------------------------------------

async function replaceList(key, list) {
  await invoke("storage_set", { key, value: JSON.stringify(list) });
  return list.length;
}

async function deleteResumeKeys() {
  const pairs = await invoke("storage_list", { prefix: RESUME_PREFIX });
  for (const [key] of Array.isArray(pairs) ? pairs : []) await invoke("storage_delete", { key });
}

async function storeResume(kind, id, value) {
  await invoke("storage_set", { key: `${RESUME_PREFIX}${kind}.${id}`, value: JSON.stringify(value) });
}

async function restoreDesktop(d, now) {
  const counts = { history: 0, favorites: 0, reminders: 0, categories: 0, liveLists: 0, resumePositions: 0 };
  counts.preferences = 0;
  if (Array.isArray(d.history))
    counts.history = await replaceList("history.entries", d.history.filter(validHistoryEntry));
  if (Array.isArray(d.favorites))
    counts.favorites = await replaceList("favorites.entries", d.favorites.filter(validFavorite));
  if (Array.isArray(d.reminders))
    counts.reminders = await replaceList("reminders.entries", d.reminders.filter(validReminder));
  if (isObject(d.categoriesData)) {
    await invoke("categories_replace_all", { data: d.categoriesData });
    const doc = d.categoriesData;
    counts.categories = KINDS.reduce((n, k) => n + (isObject(doc[k]) ? Object.keys(doc[k]).length : 0), 0);
    counts.liveLists = Array.isArray(doc.liveLists) ? doc.liveLists.length : 0;
  }
  if (isObject(d.preferences)) {
    const { mpvVolume, audioPreset } = d.preferences;
    const volume = mpvVolume === null || mpvVolume === undefined ? null : validVolume(mpvVolume);
    if (volume !== null) {
      await invoke("storage_set", { key: "mpv.volume", value: volume });
      counts.preferences += 1;
    }
    if (AUDIO_PRESETS.includes(audioPreset)) {
      await invoke("storage_set", { key: "audio.preset", value: audioPreset });
      counts.preferences += 1;
    }
  }
  if (Array.isArray(d.resumePositions)) {
    await deleteResumeKeys();
    for (const r of d.resumePositions) {
      if (!isObject(r) || !KINDS.includes(r.kind) || !(entryId(r.id) || (typeof r.id === "string" && r.id !== ""))) {
        continue;
      }
      const position = resumeNumber(r.position);
      const duration = resumeNumber(r.duration);
      if (position === null || duration === null) continue;
      const updatedAt = Number.isFinite(r.updatedAt) ? r.updatedAt : now;
      await storeResume(r.kind, r.id, { position, duration, updatedAt });
      counts.resumePositions += 1;
    }
  }
  return counts;
}

const companionKind = (e) => (e.isSeries ? "series" : "movie");

function companionTitle(value) {
  if (value === undefined || value === null) return "";
  return typeof value === "string" ? value : null;
}

async function restoreCompanion(doc, now) {
  const counts = { favorites: 0, history: 0, categories: 0 };
  if (Array.isArray(doc.favorites)) {
    const entries = [];
    doc.favorites.forEach((e, i) => {
      const id = isObject(e) ? idNumber(e.streamId) : null;
      const title = isObject(e) ? companionTitle(e.title) : null;
      if (id === null || title === null) return;
      entries.push({ kind: companionKind(e), id, title, coverUrl: null, addedAt: now - i });
    });
    counts.favorites = await replaceList("favorites.entries", entries);
  }
  if (Array.isArray(doc.watchHistory)) {
    const rows = [];
    for (const e of doc.watchHistory) {
      const id = isObject(e) ? idNumber(e.streamId) : null;
      if (id === null || typeof e.title !== "string") continue;
      const position = resumeNumber(e.position);
      const duration = resumeNumber(e.duration);
      if (position === null || duration === null) continue;
      const lastPlayed = Number.isFinite(e.lastWatched) ? e.lastWatched : now;
      rows.push({
        entry: { kind: companionKind(e), id, title: e.title, subtitle: null, coverUrl: null, lastPlayed, replay: {} },
        resume: position > 0 ? { position, duration, updatedAt: lastPlayed } : null,
      });
    }
    counts.history = await replaceList(
      "history.entries",
      rows.map((r) => r.entry),
    );
    await deleteResumeKeys();
    for (const { entry, resume } of rows) {
      if (resume) await storeResume(entry.kind, entry.id, resume);
    }
  }
  if (Array.isArray(doc.categories)) counts.categories = doc.categories.length;
  return counts;
}

// Restores a parsed backup; answers {counts, source}. Fails on a document that is not a backup.
export async function restoreBackupJson(doc, now = Date.now()) {
  if (!isObject(doc)) throw new Error(t("status.backup_not_object"));
  if (isObject(doc.desktop) && doc.desktop.version === DESKTOP_VERSION) {
    return { counts: await restoreDesktop(doc.desktop, now), source: "desktop" };
  }
  const version = doc.version;
  if (Number.isInteger(version) && version >= 1 && version <= BACKUP_VERSION) {
    return { counts: await restoreCompanion(doc, now), source: "android" };
  }
  throw new Error(t("status.backup_unsupported_version", { version: describe(version) }));
}

function describe(value) {
  if (typeof value === "string") return value;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch (err) {
    return errorText(err);
  }
}
