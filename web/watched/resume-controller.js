// Resume positions of films and episodes ("resume.{kind}.{id}" in the settings store, {position, duration} in
// seconds, with an in-memory copy), the resume dialog, and the tracker that saves the playing position.
// The next-episode and catch-up watchers and the synchronisation of positions come with the watch-state pages.
import { invoke, state } from "../lib/app-state.js";

export const RESUME_MIN_POSITION = 15;
const TRACK_PERIOD_MS = 10_000;
const DONE_RATIO = 0.95;
const KEY_PREFIX = "resume.";

const keyOf = (kind, id) => `${KEY_PREFIX}${kind}.${id}`;

function parseEntry(value) {
  try {
    const entry = typeof value === "string" ? JSON.parse(value) : value;
    const position = Number(entry?.position);
    const duration = Number(entry?.duration);
    if (!Number.isFinite(position) || position < 0) return null;
    return { position, duration: Number.isFinite(duration) && duration > 0 ? duration : 0 };
  } catch {
    return null;
  }
}

export async function hydrateResumeCache() {
  try {
    const pairs = await invoke("storage_list", { prefix: KEY_PREFIX });
    state.resumeCache = new Map();
    for (const [key, value] of Array.isArray(pairs) ? pairs : []) {
      const entry = parseEntry(value);
      if (entry) state.resumeCache.set(key, entry);
    }
  } catch (err) {
    console.warn("[resume] hydrate", err);
  }
}

export async function loadResume(kind, id) {
  const key = keyOf(kind, id);
  if (state.resumeCache.has(key)) return state.resumeCache.get(key);
  try {
    const entry = parseEntry(await invoke("storage_get", { key }));
    if (entry) state.resumeCache.set(key, entry);
    return entry;
  } catch {
    return null;
  }
}

export async function saveResume(kind, id, position, duration) {
  const entry = { position, duration };
  state.resumeCache.set(keyOf(kind, id), entry);
  await invoke("storage_set", { key: keyOf(kind, id), value: JSON.stringify(entry) });
}

export async function clearResume(kind, id) {
  state.resumeCache.delete(keyOf(kind, id));
  try {
    await invoke("storage_delete", { key: keyOf(kind, id) });
  } catch (err) {
    console.warn("[resume] clear", err);
  }
}

// The saved fraction of a film or episode, when it is worth showing (2 % to 95 %).
export function resumeProgress(kind, id) {
  const entry = state.resumeCache.get(keyOf(kind, id));
  if (!entry || !(entry.duration > 0)) return null;
  const ratio = entry.position / entry.duration;
  return ratio >= 0.02 && ratio < DONE_RATIO ? ratio : null;
}

function formatTime(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const pad = (n) => String(n).padStart(2, "0");
  return h > 0 ? `${h}:${pad(m)}:${pad(s % 60)}` : `${m}:${pad(s % 60)}`;
}

// Resolves with "resume", "restart" or "cancel" (the backdrop is "cancel").
export function showResumeDialog(title, position, duration) {
  const dialog = document.getElementById("resume-modal");
  if (!dialog) return Promise.resolve("resume");
  document.getElementById("resume-modal-subtitle").textContent = title ?? "";
  const ratio = duration > 0 ? Math.min(1, position / duration) : 0;
  document.getElementById("resume-progress-bar").style.width = `${Math.round(ratio * 100)}%`;
  document.getElementById("resume-modal-time").textContent =
    duration > 0 ? `${formatTime(position)} / ${formatTime(duration)}` : formatTime(position);
  dialog.hidden = false;
  return new Promise((resolve) => {
    const choices = [
      ["btn-resume-play", "resume"],
      ["btn-resume-restart", "restart"],
      ["btn-resume-cancel", "cancel"],
      ["resume-modal-backdrop", "cancel"],
    ];
    const handlers = [];
    const done = (choice) => {
      for (const [el, fn] of handlers) el.removeEventListener("click", fn);
      document.removeEventListener("keydown", onKey, true);
      dialog.hidden = true;
      resolve(choice);
    };
    const onKey = (e) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      done("cancel");
    };
    for (const [id, choice] of choices) {
      const el = document.getElementById(id);
      if (!el) continue;
      const fn = () => done(choice);
      el.addEventListener("click", fn);
      handlers.push([el, fn]);
    }
    document.addEventListener("keydown", onKey, true);
  });
}

// A series-details answer as a list of {episode, seasonNumber}, seasons and episodes in numeric order.
export function flattenSeriesEpisodes(details) {
  const episodes = details?.episodes;
  if (!episodes || typeof episodes !== "object" || Array.isArray(episodes)) return [];
  const number = (v) => parseInt(v, 10) || 0;
  return Object.keys(episodes)
    .sort((a, b) => number(a) - number(b))
    .flatMap((season) =>
      (Array.isArray(episodes[season]) ? episodes[season] : [])
        .slice()
        .sort((a, b) => number(a?.episode_num) - number(b?.episode_num))
        .map((episode) => ({ episode, seasonNumber: number(season) })),
    );
}

// Saves where the film or episode being played is; at 95 % and beyond the entry is deleted.
export async function flushResumeTracking() {
  const playing = state.nowPlaying;
  if (!playing || (playing.kind !== "movie" && playing.kind !== "series")) return;
  let player;
  try {
    player = await invoke("player_get_state");
  } catch {
    return;
  }
  if (!player?.active || state.nowPlaying !== playing) return;
  const { position, duration } = player;
  if (!(position > 0)) return;
  try {
    if (duration > 0 && position >= duration * DONE_RATIO) await clearResume(playing.kind, playing.id);
    else if (position > RESUME_MIN_POSITION) await saveResume(playing.kind, playing.id, position, duration);
  } catch (err) {
    console.warn("[resume] save", err);
  }
}

export function startResumeTracking() {
  if (state.resumeTrackTimer) clearInterval(state.resumeTrackTimer);
  state.resumeTrackTimer = setInterval(() => {
    flushResumeTracking().catch((err) => console.warn("[resume] track", err));
  }, TRACK_PERIOD_MS);
}

export async function stopNextEpisodeWatcher() {}

export async function applyRemoteMediaStates() {}

export function stopCatchupChainWatcher() {}

export function dismissNextEpisodePopup() {}
