// The pages' own backup file: favourites, history, reminders, the category document, the resume positions and
// two player preferences in a `desktop` member that this program restores in full, beside sections in the
// companion (Android TV) format, version 4, that the companion edition can import.
//
// A file may come from anywhere, so a restore checks every element before it stores it: an element that does
// not have the shape this program writes, that the back end would not take, or that repeats an item already
// taken, is left out and counted apart. A restore that is refused, by these checks or by a store as it
// writes, leaves every store as it was; one cut short by the end of the program is put back at its next start,
// which `tellInterruptedRestore` then tells.
import { invoke } from "../lib/app-state.js";
import { showAppToast } from "../lib/app-toast.js";
import { t } from "../lib/i18n.js";
import { saveExport } from "../lib/download.js";
import { getFavorites } from "../favorites/favorites-controller.js";
import { loadHistory, MAX_ENTRIES } from "../history/history-controller.js";
import { getReminders } from "../guide/reminders-controller.js";

const BACKUP_VERSION = 4;
const DESKTOP_VERSION = 1;
const RESUME_PREFIX = "resume.";
const KINDS = ["live", "movie", "series"];
const AUDIO_PRESETS = ["auto", "stereo", "night", "cinematic"];
const MAX_VOLUME = 130;
const GHOST_PREFIX = "ghost-";
// A backup is a few megabytes at most; a larger file is refused before it is read, and a restore never makes the
// stores write more bytes than this.
export const MAX_BACKUP_BYTES = 16 * 1024 * 1024;
// The largest settings.json the settings store reads back; it refuses a change that would make the file larger.
const SETTINGS_MAX_BYTES = 64 * 1024 * 1024;
// The back end reads no JSON nested past 512 levels; an element of the pages' stores needs a handful.
const MAX_ENTRY_DEPTH = 100;
const DESCRIBE_DEPTH = 8;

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

// Resolves with the full path of the file written.
export function triggerDownload(text, fileName = backupFileName()) {
  return saveExport(text, fileName);
}

export async function readFileAsText(file) {
  if (!file) throw new Error(t("status.backup_no_file"));
  if (file.size > MAX_BACKUP_BYTES) throw new Error(t("status.backup_too_large", { max: MAX_BACKUP_BYTES >> 20 }));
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
//
// A restore checks the whole file and prepares every value it stores before it writes anything, so that a
// file it refuses changes nothing. A list whose elements are all unusable leaves the user's own list as it
// is instead of emptying it; an empty list in the file is the saved state and replaces it.

const absent = (v) => v === undefined || v === null;

// What the back end takes, with its own rules, so that a value it would refuse is known before anything is
// written. The bridge reads every command's arguments with a strict JSON reader, and the back end reads the
// stored entries (the remote control reads the history and the positions) with that same reader: it refuses
// a text or member name that holds half of a surrogate pair, which JSON.parse takes and JSON.stringify writes
// as an escape. Answers why `value` would be refused: "deep" when arrays and objects nest more than `max`
// levels, "text" for such a text; null when it is taken. The walk keeps its own stack: a file may nest far
// deeper than the engine's call stack, which every copy or serialisation of the value uses.
const LONE_SURROGATE = /[\ud800-\udfff]/u;

function backEndRefusal(value, max) {
  const stack = [[value, 1]];
  while (stack.length > 0) {
    const [v, depth] = stack.pop();
    if (typeof v === "string") {
      if (LONE_SURROGATE.test(v)) return "text";
      continue;
    }
    if (v === null || typeof v !== "object") continue;
    if (depth > max) return "deep";
    for (const [key, child] of Object.entries(v)) {
      if (LONE_SURROGATE.test(key)) return "text";
      stack.push([child, depth + 1]);
    }
  }
  return null;
}

// Whether `value` nests arrays and objects at most `max` levels deep.
function nestsWithin(value, max) {
  const stack = [[value, 1]];
  while (stack.length > 0) {
    const [v, depth] = stack.pop();
    if (v === null || typeof v !== "object") continue;
    if (depth > max) return false;
    for (const child of Object.values(v))
      if (child !== null && typeof child === "object") stack.push([child, depth + 1]);
  }
  return true;
}

function member(owner, name, label, isType) {
  const value = owner[name];
  if (absent(value)) return null;
  if (!isType(value)) throw new Error(t("status.backup_wrong_type", { member: label }));
  return value;
}

const listMember = (owner, name, label) => member(owner, name, label, Array.isArray);
const objectMember = (owner, name, label) => member(owner, name, label, isObject);

const itemIdentity = (e) => `${e.kind}.${e.id}`;

// The usable elements of a list, each made into what is stored by `toEntry` (null for an unusable one) and
// kept once per identity, the first one winning; `skipped` counts the others.
function checkList(elements, toEntry, identityOf) {
  const entries = [];
  const seen = new Set();
  let skipped = 0;
  elements.forEach((element, i) => {
    const entry = backEndRefusal(element, MAX_ENTRY_DEPTH) === null ? toEntry(element, i) : null;
    const key = entry ? identityOf(entry, i) : null;
    if (!entry || seen.has(key)) {
      skipped += 1;
      return;
    }
    seen.add(key);
    entries.push(entry);
  });
  return { entries, skipped, given: elements.length };
}

function newPlan(counts) {
  return { counts, skipped: 0, restorable: 0, categoriesData: null, writes: [], resume: null };
}

// Notes what a checked list brings; answers whether the list is to be stored.
function takes(plan, checked) {
  plan.skipped += checked.skipped;
  if (checked.given > 0 && checked.entries.length === 0) return false;
  plan.restorable += checked.entries.length;
  return true;
}

function addList(plan, countName, key, checked, limit = Infinity) {
  if (!takes(plan, checked)) return;
  const entries = checked.entries.slice(0, limit);
  plan.writes.push({ key, value: JSON.stringify(entries) });
  plan.counts[countName] = entries.length;
}

function resumeWrites(positions) {
  return positions.map(({ kind, id, position, duration, updatedAt }) => ({
    key: `${RESUME_PREFIX}${kind}.${id}`,
    value: JSON.stringify({ position, duration, updatedAt }),
  }));
}

const keep = (valid) => (e) => (valid(e) ? e : null);

function desktopResume(r, now) {
  if (!isObject(r) || !KINDS.includes(r.kind) || !(entryId(r.id) || (typeof r.id === "string" && r.id !== ""))) {
    return null;
  }
  const position = resumeNumber(r.position);
  const duration = resumeNumber(r.duration);
  if (position === null || duration === null) return null;
  const updatedAt = Number.isFinite(r.updatedAt) ? r.updatedAt : now;
  return { kind: r.kind, id: r.id, position, duration, updatedAt };
}

function planDesktop(d, now) {
  const plan = newPlan({ history: 0, favorites: 0, reminders: 0, categories: 0, liveLists: 0, resumePositions: 0 });
  plan.counts.preferences = 0;
  // Every member is checked for its type before any of its elements.
  const history = listMember(d, "history", "desktop.history");
  const favorites = listMember(d, "favorites", "desktop.favorites");
  const reminders = listMember(d, "reminders", "desktop.reminders");
  const resume = listMember(d, "resumePositions", "desktop.resumePositions");
  const doc = objectMember(d, "categoriesData", "desktop.categoriesData");
  const preferences = objectMember(d, "preferences", "desktop.preferences");

  if (doc) {
    // One document: the category store takes it whole or not at all.
    const refusal = backEndRefusal(doc, MAX_ENTRY_DEPTH);
    if (refusal !== null) {
      const key = refusal === "deep" ? "status.backup_too_deep" : "status.backup_bad_text";
      throw new Error(t(key, { member: "desktop.categoriesData" }));
    }
    plan.categoriesData = doc;
    plan.counts.categories = KINDS.reduce((n, k) => n + (isObject(doc[k]) ? Object.keys(doc[k]).length : 0), 0);
    plan.counts.liveLists = Array.isArray(doc.liveLists) ? doc.liveLists.length : 0;
    plan.restorable += 1;
  }
  if (history) {
    addList(plan, "history", "history.entries", checkList(history, keep(validHistoryEntry), itemIdentity), MAX_ENTRIES);
  }
  if (favorites)
    addList(plan, "favorites", "favorites.entries", checkList(favorites, keep(validFavorite), itemIdentity));
  if (reminders) {
    addList(
      plan,
      "reminders",
      "reminders.entries",
      checkList(reminders, keep(validReminder), (_, i) => i),
    );
  }
  if (preferences) {
    const { mpvVolume, audioPreset } = preferences;
    const volume = absent(mpvVolume) ? null : validVolume(mpvVolume);
    if (volume !== null) plan.writes.push({ key: "mpv.volume", value: volume });
    if (AUDIO_PRESETS.includes(audioPreset)) plan.writes.push({ key: "audio.preset", value: audioPreset });
    plan.counts.preferences = (volume !== null) + AUDIO_PRESETS.includes(audioPreset);
    plan.restorable += plan.counts.preferences;
  }
  if (resume) {
    const checked = checkList(resume, (r) => desktopResume(r, now), itemIdentity);
    if (takes(plan, checked)) {
      plan.resume = resumeWrites(checked.entries);
      plan.counts.resumePositions = checked.entries.length;
    }
  }
  return plan;
}

const companionKind = (e) => (e.isSeries ? "series" : "movie");

function companionTitle(value) {
  if (value === undefined || value === null) return "";
  return typeof value === "string" ? value : null;
}

function companionFavorite(e, addedAt) {
  const id = isObject(e) ? idNumber(e.streamId) : null;
  const title = isObject(e) ? companionTitle(e.title) : null;
  if (id === null || title === null) return null;
  return { kind: companionKind(e), id, title, coverUrl: null, addedAt };
}

function companionHistoryRow(e, now) {
  const id = isObject(e) ? idNumber(e.streamId) : null;
  if (id === null || typeof e.title !== "string") return null;
  const position = resumeNumber(e.position);
  const duration = resumeNumber(e.duration);
  if (position === null || duration === null) return null;
  const lastPlayed = Number.isFinite(e.lastWatched) ? e.lastWatched : now;
  const kind = companionKind(e);
  return {
    entry: { kind, id, title: e.title, subtitle: null, coverUrl: null, lastPlayed, replay: {} },
    resume: position > 0 ? { kind, id, position, duration, updatedAt: lastPlayed } : null,
  };
}

function planCompanion(doc, now) {
  const plan = newPlan({ favorites: 0, history: 0, categories: 0 });
  const favorites = listMember(doc, "favorites", "favorites");
  const history = listMember(doc, "watchHistory", "watchHistory");
  const categories = listMember(doc, "categories", "categories");
  if (favorites) {
    const checked = checkList(favorites, (e, i) => companionFavorite(e, now - i), itemIdentity);
    addList(plan, "favorites", "favorites.entries", checked);
  }
  if (history) {
    const checked = checkList(
      history,
      (e) => companionHistoryRow(e, now),
      (row) => itemIdentity(row.entry),
    );
    if (takes(plan, checked)) {
      const entries = checked.entries.slice(0, MAX_ENTRIES).map((row) => row.entry);
      plan.writes.push({ key: "history.entries", value: JSON.stringify(entries) });
      plan.counts.history = entries.length;
      // Positions are kept for every item, as the resume positions outlive the history.
      plan.resume = resumeWrites(checked.entries.filter((row) => row.resume).map((row) => row.resume));
    }
  }
  // The companion's categories name categories rather than identify them: they are only counted.
  if (categories) plan.counts.categories = categories.length;
  return plan;
}

// ---- Room in the stores ------------------------------------------------------------------------------------
//
// The bounds count the bytes the stores write, not the characters of the values: the settings store writes each
// member as "  <key>: <value>" with both texts in JSON string form (escapes included), and the category store
// writes its document with two spaces of indent per level. A live-list item's free value is counted indented
// too, although the store writes it compact: no list item the pages make carries more than a few flat members,
// so one that would take many times its size once indented (a deep nest of empty lists) is refused as too
// large rather than restored.

// The bytes of `text` in UTF-8. JSON.stringify leaves no lone surrogate: each half of a pair counts 2.
function utf8Bytes(text) {
  let bytes = text.length;
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    if (c < 0x80) continue;
    bytes += c < 0x800 || (c >= 0xd800 && c <= 0xdfff) ? 1 : 2;
  }
  return bytes;
}

const jsonBytes = (value) => utf8Bytes(JSON.stringify(value));

// What one member adds to settings.json: "{\n", the members joined by ",\n" and "\n}" make six bytes a member
// beside its two texts, with the "{}" of the empty file counted once.
const memberBytes = (key, value) => jsonBytes(key) + jsonBytes(value) + 6;
const EMPTY_SETTINGS_BYTES = 2;

// The bytes of `value` written with two spaces of indent per level, as JSON.stringify(value, null, 2) and the
// category store write it (its list items' free values aside, above). Counting stops once past `budget`: the answer is then only known to be above it.
function indentedBytes(value, budget) {
  let total = 0;
  const stack = [[value, 0]];
  while (stack.length > 0 && total <= budget) {
    const [v, level] = stack.pop();
    if (v === null || typeof v !== "object") {
      total += jsonBytes(v);
      continue;
    }
    const keys = Array.isArray(v) ? null : Object.keys(v);
    const count = keys ? keys.length : v.length;
    // The brackets; then each child on its own line, one level in, separated by commas; then the closing line.
    total += 2;
    if (count === 0) continue;
    total += count * (1 + 2 * (level + 1)) + (count - 1) + 1 + 2 * level;
    for (let i = 0; i < count; i += 1) {
      if (keys) total += jsonBytes(keys[i]) + 2;
      stack.push([keys ? v[keys[i]] : v[i], level + 1]);
    }
  }
  return total;
}

// The category store writes every member of its document, of each override, list and list item, with its
// default when the document leaves it out: a document of bare list items is written several times its size.
const DEFAULT_CATEGORIES = {
  version: 1,
  live: {},
  movie: {},
  series: {},
  clean: { autoMovies: false, autoSeries: false, autoEpisodes: false, extraParen: [], extraBare: [] },
  liveRenameRules: {},
  order: {},
  liveLists: [],
  hiddenStreams: {},
  liveStreamOrder: {},
};
const FILLED_MEMBERS = {
  override: { hidden: false, customName: "" },
  list: { name: "", icon: null, protected: false },
  item: { name: "", streamIcon: null, containerExtension: null, epgChannelId: null, extra: null },
};

// The bytes the store adds to `object`, whose members are written at `level`, for the members it leaves out.
function filledBytes(object, level, defaults) {
  if (!isObject(object)) return 0;
  let bytes = 0;
  for (const [key, value] of Object.entries(defaults)) {
    // A line of its own: line break, indent, key, ": ", value and the comma that separates it.
    if (!(key in object)) bytes += 1 + 2 * level + jsonBytes(key) + 2 + jsonBytes(value) + 1;
  }
  // An empty object was counted as "{}", without the line that closes it.
  return bytes > 0 && Object.keys(object).length === 0 ? bytes + 1 + 2 * (level - 1) : bytes;
}

// The bytes of the category document as the store writes it, counted up to `budget` like `indentedBytes`: the
// document as given (members the store drops included), the members it fills in, and its default members.
function categoriesFileBytes(doc, budget) {
  let total = indentedBytes(DEFAULT_CATEGORIES, budget) + indentedBytes(doc, budget);
  for (const kind of KINDS) {
    for (const o of isObject(doc[kind]) ? Object.values(doc[kind]) : []) {
      total += filledBytes(o, 3, FILLED_MEMBERS.override);
      if (total > budget) return total;
    }
  }
  for (const list of Array.isArray(doc.liveLists) ? doc.liveLists : []) {
    total += filledBytes(list, 3, FILLED_MEMBERS.list);
    for (const item of isObject(list) && Array.isArray(list.items) ? list.items : []) {
      total += filledBytes(item, 5, FILLED_MEMBERS.item);
      if (total > budget) return total;
    }
  }
  return total;
}

const tooLarge = () => new Error(t("status.backup_too_large_restored", { max: MAX_BACKUP_BYTES >> 20 }));

// The settings writes in the order the restore makes them, each with the bytes it adds.
function settingsWrites(plan) {
  return [...plan.writes, ...(plan.resume ?? [])].map((w) => ({ ...w, bytes: memberBytes(w.key, w.value) }));
}

// What a restore stores is bounded like the file itself: the bytes written to both stores together.
function checkRestoreBound(plan, writes) {
  let total = 0;
  for (const { bytes } of writes) total += bytes;
  if (total > MAX_BACKUP_BYTES) throw tooLarge();
  if (plan.categoriesData) total += categoriesFileBytes(plan.categoriesData, MAX_BACKUP_BYTES - total);
  if (total > MAX_BACKUP_BYTES) throw tooLarge();
}

// Whether the settings store takes every change of the restore, played in the restore's order over the members
// it holds now (`current`): it refuses a change that makes settings.json larger than its reader accepts and
// is larger than before. Each resume position the restore replaces leaves its place once: the ones it does
// not write again are deleted first, and the others are rewritten in place.
function checkSettingsRoom(current, stale, writes) {
  const sizes = new Map();
  let bytes = EMPTY_SETTINGS_BYTES;
  for (const [key, value] of current) {
    const size = memberBytes(key, value);
    sizes.set(key, size);
    bytes += size;
  }
  for (const key of stale) {
    bytes -= sizes.get(key) ?? 0;
    sizes.delete(key);
  }
  for (const { key, bytes: size } of writes) {
    const next = bytes - (sizes.get(key) ?? 0) + size;
    if (next > SETTINGS_MAX_BYTES && next > bytes) {
      throw new Error(t("status.backup_store_full", { file: "settings.json", max: SETTINGS_MAX_BYTES >> 20 }));
    }
    sizes.set(key, size);
    bytes = next;
  }
}

// Everything is checked before the restore is sent, so that a refusal comes with its reason before anything is
// touched; the back end then makes the whole restore as one step ("backup_restore"): the settings changes and the
// category document together, written to disk before it answers, or refused with every store as it was. It keeps
// the files as they were until both are written, so that a program stopped part way puts them back at its next
// start and says so; a page that goes away meanwhile changes nothing of that.
async function applyPlan(plan) {
  const writes = settingsWrites(plan);
  checkRestoreBound(plan, writes);
  const pairs = await invoke("storage_list", { prefix: "" });
  const current = new Map(Array.isArray(pairs) ? pairs : []);
  const rewritten = new Set(writes.map((w) => w.key));
  const stale = plan.resume ? [...current.keys()].filter((k) => k.startsWith(RESUME_PREFIX) && !rewritten.has(k)) : [];
  checkSettingsRoom(current, stale, writes);
  await invoke("backup_restore", {
    settings: [...stale.map((key) => [key, null]), ...writes.map(({ key, value }) => [key, value])],
    categories: plan.categoriesData,
  });
}

// Restores a parsed backup; answers {counts, source}, the counts holding `skipped`: the elements left out as
// unusable or repeated. Fails, having changed nothing, on a document that is not a backup or holds nothing
// this program can restore.
export async function restoreBackupJson(doc, now = Date.now()) {
  if (!isObject(doc)) throw new Error(t("status.backup_not_object"));
  let plan;
  let source;
  if (isObject(doc.desktop)) {
    // A full section this program cannot read comes from a newer program: restoring only the companion
    // sections beside it would drop the reminders, categories and preferences without a word.
    if (doc.desktop.version !== DESKTOP_VERSION) {
      throw new Error(t("status.backup_unsupported_desktop_version", { version: describe(doc.desktop.version) }));
    }
    plan = planDesktop(doc.desktop, now);
    source = "desktop";
  } else if (Number.isInteger(doc.version) && doc.version >= 1 && doc.version <= BACKUP_VERSION) {
    plan = planCompanion(doc, now);
    source = "android";
  } else {
    throw new Error(t("status.backup_unsupported_version", { version: describe(doc.version) }));
  }
  if (plan.restorable === 0) throw new Error(t("status.backup_nothing_valid"));
  await applyPlan(plan);
  return { counts: { ...plan.counts, skipped: plan.skipped }, source };
}

// The member as found, for the message; a value nested past what is worth showing is shown by its brackets.
function describe(value) {
  if (typeof value === "string") return value;
  if (!nestsWithin(value, DESCRIBE_DEPTH)) return Array.isArray(value) ? "[…]" : "{…}";
  return JSON.stringify(value) ?? String(value);
}

// The settings key under which the back end leaves, at start, the outcome of a restore that the end of the last
// run cut short: {putBack, error, folder}.
const INTERRUPTED_KEY = "backup.restore_interrupted";

// Tells, once, that the last restore did not finish, and what to do; answers whether there was one to tell.
export async function tellInterruptedRestore() {
  let note;
  try {
    note = JSON.parse((await invoke("storage_get", { key: INTERRUPTED_KEY })) ?? "null");
  } catch (err) {
    console.warn("[backup] interrupted restore", err);
    return false;
  }
  if (!isObject(note)) return false;
  const putBack = note.putBack === true;
  showAppToast({
    title: t("status.backup_interrupted_title"),
    message: putBack
      ? t("status.backup_interrupted_undone")
      : t("status.backup_interrupted_failed", { err: String(note.error ?? ""), folder: String(note.folder ?? "") }),
    variant: "warning",
    persistent: true,
  });
  await invoke("storage_delete", { key: INTERRUPTED_KEY }).catch((err) => console.warn("[backup] forget note", err));
  return true;
}
