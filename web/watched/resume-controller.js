// Resume positions of films and episodes ("resume.{kind}.{id}" in the settings store: {position, duration} in
// seconds and updatedAt in milliseconds, with an in-memory copy), their hand-over to the synchronised positions
// and the bridge that brings back the film positions of the user's other devices; the resume dialog; the
// neighbours of the episode playing and the next-episode countdown; the watcher that moves a catch-up stream on
// along the guide.
import { appCtx } from "../lib/app-context.js";
import { eventApi, invoke, state } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";
import { maybeClean } from "../lib/utils.js";
import { createTitleMatcher } from "../lib/title-match.js";
import { ensureWholeFilmCatalogue } from "../lib/film-catalogue.js";
import { setEpisodeWatched } from "./watched-helpers.js";

export const RESUME_MIN_POSITION = 15;
export const RESUME_COMPLETE_THRESHOLD = 0.95;
export const AUTO_WATCHED_THRESHOLD = 0.9;
export const RESUME_TICK_MS = 10_000;
const MIN_BAR = 0.02;
const KEY_PREFIX = "resume.";

const keyOf = (kind, id) => `${KEY_PREFIX}${kind}.${id}`;
const missing = (v) => v === undefined || v === null || v === "";

function parseEntry(value) {
  try {
    const entry = typeof value === "string" ? JSON.parse(value) : value;
    const position = Number(entry?.position);
    const duration = Number(entry?.duration);
    if (typeof entry?.position !== "number" || !Number.isFinite(position) || position < 0) return null;
    const parsed = { position, duration: Number.isFinite(duration) && duration > 0 ? duration : 0 };
    if (Number.isFinite(entry.updatedAt)) parsed.updatedAt = entry.updatedAt;
    return parsed;
  } catch {
    return null;
  }
}

export function readResumeCache() {
  return invoke("storage_list", { prefix: KEY_PREFIX });
}

// `answer`: the store's list, when the boot asked for it earlier.
export async function hydrateResumeCache(answer = readResumeCache()) {
  try {
    const pairs = await answer;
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
  } catch (err) {
    console.warn("[resume] load", err);
    return null;
  }
}

// When each position was last removed here in this session, and how many times: a bridge run that
// read the synchronised positions before the removal reached them must not bring an older one back,
// nor one it was writing while the removal came.
const removedHere = new Map();

export async function clearResume(kind, id) {
  const key = keyOf(kind, id);
  state.resumeCache.delete(key);
  removedHere.set(key, { at: Date.now(), count: (removedHere.get(key)?.count ?? 0) + 1 });
  try {
    await invoke("storage_delete", { key });
  } catch {
    // The next save or deletion replaces it.
  }
}

// The saved fraction of a film or episode, when it is worth a progress bar (2 % to 95 %).
export function resumeProgress(kind, id) {
  const entry = state.resumeCache.get(keyOf(kind, id));
  if (!entry || !(entry.duration > 0)) return null;
  const ratio = entry.position / entry.duration;
  return ratio >= MIN_BAR && ratio < RESUME_COMPLETE_THRESHOLD ? ratio : null;
}

function wholeNumber(value) {
  const n = Number.parseInt(String(value ?? ""), 10);
  return Number.isFinite(n) ? n : 0;
}

// Hands the position of the item playing to the synchronised positions, without waiting.
function handToSync(playing, position, duration, completed) {
  if (!playing) return;
  const position_ms = Math.round(position * 1000);
  const duration_ms = Math.round(duration * 1000);
  let cmd = null;
  let payload = null;
  if (playing.kind === "series" && playing.seriesTitle) {
    cmd = "sync_record_episode_position";
    payload = {
      series_title: playing.seriesTitle,
      year: null,
      series_id: missing(playing.seriesId) ? null : String(playing.seriesId),
      season: wholeNumber(playing.season),
      episode: wholeNumber(playing.episode),
      position_ms,
      duration_ms,
      completed,
    };
  } else if (playing.kind === "movie" && playing.title) {
    cmd = "sync_record_movie_position";
    payload = { title: playing.title, year: null, position_ms, duration_ms, completed };
  }
  if (cmd) invoke(cmd, { payload }).catch(() => {});
}

// `playing` is the item whose position this is, for its synchronisation (the item playing by default).
export async function saveResume(kind, id, position, duration, playing = state.nowPlaying) {
  if (missing(kind) || missing(id)) return;
  if (duration > 0 && position / duration >= RESUME_COMPLETE_THRESHOLD) {
    await clearResume(kind, id);
    handToSync(playing, position, duration, true);
    return;
  }
  if (position < RESUME_MIN_POSITION) return;
  const entry = { position, duration, updatedAt: Date.now() };
  state.resumeCache.set(keyOf(kind, id), entry);
  try {
    await invoke("storage_set", { key: keyOf(kind, id), value: JSON.stringify(entry) });
  } catch (err) {
    console.warn("[resume] save", err);
  }
  handToSync(playing, position, duration, false);
}

function formatTime(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const pad = (n) => String(n).padStart(2, "0");
  return h > 0 ? `${h}h${pad(m)}` : `${m}:${pad(s % 60)}`;
}

// Resolves with "resume", "restart" or "cancel" (the backdrop is "cancel").
// `signal`: aborted when the question no longer matters (the user started something else meanwhile);
// the dialog then closes as if cancelled.
export function showResumeDialog(title, position, duration, signal = null) {
  const dialog = document.getElementById("resume-modal");
  if (!dialog) return Promise.resolve("resume");
  document.getElementById("resume-modal-subtitle").textContent = title ?? "";
  const ratio = duration > 0 ? Math.min(1, position / duration) : 0;
  document.getElementById("resume-progress-bar").style.width = `${Math.round(ratio * 100)}%`;
  document.getElementById("resume-modal-time").textContent =
    duration > 0
      ? t("resume.you_were_at_of", { position: formatTime(position), duration: formatTime(duration) })
      : t("resume.you_were_at", { position: formatTime(position) });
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
      signal?.removeEventListener("abort", onAbort);
      dialog.hidden = true;
      resolve(choice);
    };
    const onAbort = () => done("cancel");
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
    if (signal?.aborted) done("cancel");
    else signal?.addEventListener("abort", onAbort);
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

// ---- Tracker ---------------------------------------------------------------------------------------

// The player's position while `playing` is still the item playing, or was the last one before the pages
// cleared it for the next start.
async function playingPosition(playing) {
  const player = await invoke("player_get_state");
  if (!player?.active || (state.nowPlaying && state.nowPlaying !== playing)) return null;
  const position = Number(player.position);
  const duration = Number(player.duration);
  return position > 0 && duration > 0 ? { position, duration } : null;
}

function isTracked(playing) {
  return playing && (playing.kind === "movie" || playing.kind === "series");
}

// Saves where the film or episode being played is, once.
export async function flushResumeTracking() {
  const save = await readResumeToFlush();
  await save?.();
}

// Reads where the film or episode being played stands, and gives the save of that position (null when
// there is nothing to save). A start awaits the read before it sends its address: the engine answers
// for the file it has, and once it has the next one, the position read would be that file's.
export async function readResumeToFlush() {
  const playing = state.nowPlaying;
  if (!isTracked(playing)) return null;
  try {
    const at = await playingPosition(playing);
    if (!at) return null;
    return () =>
      saveResume(playing.kind, playing.id, at.position, at.duration, playing).catch(() => {
        // The next save catches up.
      });
  } catch {
    return null;
  }
}

async function trackTick() {
  const playing = state.nowPlaying;
  if (!isTracked(playing)) return;
  const at = await playingPosition(playing);
  if (!at) return;
  await saveResume(playing.kind, playing.id, at.position, at.duration, playing);
  if (
    playing.kind === "series" &&
    !playing.autoWatched &&
    !missing(playing.seriesId) &&
    !missing(playing.episodeId) &&
    at.position / at.duration >= AUTO_WATCHED_THRESHOLD
  ) {
    playing.autoWatched = true;
    try {
      await setEpisodeWatched(playing.seriesId, playing.episodeId, true);
    } catch {
      // The user can still mark it by hand.
    }
  }
}

export function startResumeTracking() {
  if (state.resumeTrackTimer) clearInterval(state.resumeTrackTimer);
  state.resumeTrackTimer = setInterval(() => {
    trackTick().catch(() => {});
  }, RESUME_TICK_MS);
}

// ---- Positions from the user's other devices --------------------------------------------------------

// Lower case, runs of white space as one space, trimmed; every other character counts.
function bridgeNormalise(text) {
  return String(text ?? "")
    .toLowerCase()
    .replace(/\s+/g, " ")
    .trim();
}

const matchFilm = createTitleMatcher(bridgeNormalise, (item) => item?.name || item?.title);

// Whether one of `films` holds this position here. The synchronised positions are kept by title, and a
// catalogue lists one film under several ids (HD, 4K, subtitled copies): a position from another device
// goes to one film, and once it is written there no other copy of that title takes it at a later run, even
// when the catalogue lists another copy first by then.
function heldHere(films, positionMs, durationMs) {
  return films.some((film) => {
    const entry = missing(film?.stream_id) ? null : state.resumeCache.get(keyOf("movie", film.stream_id));
    return (
      entry !== undefined &&
      entry !== null &&
      Math.round(entry.position * 1000) === positionMs &&
      Math.round(entry.duration * 1000) === durationMs
    );
  });
}

// One synchronised film position; answers whether it changed something here, and adds what the history
// must record to `history`. A position or removal of this device's own (`own`) is left alone: it was
// played or removed here on the film the user chose, and the title it is kept under may name other copies
// that hold positions of their own. A removal made elsewhere takes only the film of exactly that title:
// "Top Gun" removed there never touches "Top Gun : Maverick".
async function bridgeFilm(row, history) {
  if (row.own !== false || !row.title_hint) return false;
  const match = matchFilm(state.vod?.allItems, row.title_hint);
  const film = match?.item;
  if (!film || missing(film.stream_id)) return false;
  const key = keyOf("movie", film.stream_id);
  if (row.removed_at !== undefined && row.removed_at !== null) {
    if (!match.exact) return false;
    await clearResume("movie", film.stream_id);
    history.push({ drop: { kind: "movie", id: String(film.stream_id) } });
    return true;
  }
  const position = Number(row.position_ms) || 0;
  const duration = Number(row.duration_ms) || 0;
  if ((duration > 0 && position / duration >= RESUME_COMPLETE_THRESHOLD) || position < RESUME_MIN_POSITION * 1000) {
    return false;
  }
  if (heldHere([film, ...matchFilm.exactItems(state.vod?.allItems, row.title_hint)], position, duration)) return false;
  const remoteAt = (row.last_played_at ?? row.updated_at ?? 0) * 1000;
  const cached = state.resumeCache.get(key);
  if (cached && Number.isFinite(cached.updatedAt) && cached.updatedAt >= remoteAt) return false;
  if ((removedHere.get(key)?.at ?? -Infinity) >= remoteAt) return false;
  const entry = { position: position / 1000, duration: duration / 1000, updatedAt: remoteAt };
  const removals = removedHere.get(key)?.count ?? 0;
  try {
    await invoke("storage_set", { key, value: JSON.stringify(entry) });
  } catch (err) {
    console.warn("[resume-bridge] storage_set failed", err);
    return false;
  }
  // Removed here while it was being written: the removal wins, whichever reached the store last.
  if ((removedHere.get(key)?.count ?? 0) !== removals) {
    await invoke("storage_delete", { key }).catch((err) => console.warn("[resume-bridge] storage_delete failed", err));
    return false;
  }
  state.resumeCache.set(key, entry);
  history.push({
    push: {
      kind: "movie",
      id: film.stream_id,
      title: maybeClean(film.name || film.title || row.title_hint, "movie"),
      coverUrl: film.stream_icon || film.cover || null,
      replay: { stream: film },
    },
  });
  return true;
}

// The films are looked up in the whole film catalogue, which nothing else may have loaded yet: it is loaded
// first when a film row has a title to look up. Answers false when it cannot be loaded.
async function filmCatalogueFor(rows) {
  if (!rows.some((row) => row?.kind === "movie" && row.title_hint)) return true;
  return ensureWholeFilmCatalogue("[resume-bridge]");
}

// Brings the film positions of the user's other devices into the resume positions, and their films into
// the history (one change of the history for the whole run).
export async function applyRemoteMediaStates() {
  let rows;
  try {
    rows = await invoke("sync_list_media_states");
  } catch (err) {
    console.warn("[resume-bridge] sync_list_media_states failed", err);
    return;
  }
  if (!Array.isArray(rows) || rows.length === 0) return;
  const films = (await filmCatalogueFor(rows)) ? rows.filter((row) => row?.kind === "movie") : [];
  let applied = 0;
  let skipped = 0;
  const history = [];
  for (const row of rows) {
    if (films.includes(row) && (await bridgeFilm(row, history))) applied += 1;
    else skipped += 1;
  }
  if (history.length > 0) {
    try {
      await appCtx.changeHistory(history);
    } catch (err) {
      console.warn("[resume-bridge] pushHistory failed", err);
    }
  }
  if (applied > 0) console.info(`[resume-bridge] applied ${applied} cross-device positions (${skipped} skipped)`);
}

// ---- Neighbouring episodes ----------------------------------------------------------------------------

async function tellAdjacency(hasPrev, hasNext) {
  try {
    await invoke("player_update_adjacency", { hasPrev, hasNext });
  } catch {
    // The overlay keeps its buttons as they were.
  }
}

function neighbour(row, context) {
  if (!row) return null;
  return {
    episode: row.episode,
    context: {
      seriesName: context?.seriesName,
      seriesId: context?.seriesId,
      seriesCover: context?.seriesCover ?? null,
      seasonNumber: row.seasonNumber,
    },
  };
}

// Finds the episodes before and after the one playing, across seasons, and tells the player which exist.
export async function preloadAdjacentEpisodes(currentEpisode, context) {
  try {
    const seriesId = Number.parseInt(String(context?.seriesId ?? ""), 10);
    if (!Number.isFinite(seriesId)) {
      await tellAdjacency(false, false);
      return;
    }
    const details = await invoke("xtream_get_series_info", { creds: state.credentials, seriesId });
    const list = flattenSeriesEpisodes(details);
    const at = list.findIndex((row) => String(row.episode?.id) === String(currentEpisode?.id));
    const playing = state.nowPlaying;
    if (at < 0) {
      if (playing) {
        playing.prevEpisode = null;
        playing.nextEpisode = null;
      }
      await tellAdjacency(false, false);
      return;
    }
    const prev = neighbour(list[at - 1], context);
    const next = neighbour(list[at + 1], context);
    if (playing?.kind === "series") {
      playing.prevEpisode = prev;
      playing.nextEpisode = next;
    }
    await tellAdjacency(prev !== null, next !== null);
  } catch (err) {
    console.warn("[ep-adj] preload", err);
    await tellAdjacency(false, false);
  }
}

export const preloadNextEpisode = preloadAdjacentEpisodes;

// "Season 01 · Episode 05 — Title", in the interface language.
export function formatNextEpisodeName(nextEpisode) {
  const episode = nextEpisode?.episode ?? nextEpisode;
  const season = Number.parseInt(String(nextEpisode?.context?.seasonNumber ?? episode?.season ?? ""), 10);
  const number = Number.parseInt(String(episode?.episode_num ?? ""), 10);
  const pad = (n) => String(n).padStart(2, "0");
  const parts = [];
  if (Number.isFinite(season)) parts.push(t("modal.series_season_label", { n: pad(season) }));
  if (Number.isFinite(number)) parts.push(t("modal.series_episode_fallback", { n: pad(number) }));
  const title = maybeClean(typeof episode?.title === "string" ? episode.title : "", "episode");
  const label = [parts.join(" · "), title].filter(Boolean).join(" — ");
  return label || t("overlay.episode_next");
}

// ---- Next-episode countdown ------------------------------------------------------------------------

export const NEXT_EP_POPUP_THRESHOLD_S = 30;
const COUNTDOWN_FLOOR_S = 5;
const WATCH_TICK_MS = 1000;

const countdownDue = (playing) =>
  playing?.kind === "series" && playing.nextEpisode && !playing.nextPopupShown && !playing.dismissedNext;

async function nextEpisodeTick() {
  const playing = state.nowPlaying;
  if (!countdownDue(playing)) return;
  const player = await invoke("player_get_state");
  if (!player?.active || !(player.duration > 0)) return;
  if (state.nowPlaying !== playing || !countdownDue(playing)) return;
  const remaining = player.duration - player.position;
  if (!(remaining > 0 && remaining <= NEXT_EP_POPUP_THRESHOLD_S)) return;
  playing.nextPopupShown = true;
  const countdown = Math.min(NEXT_EP_POPUP_THRESHOLD_S, Math.max(COUNTDOWN_FLOOR_S, Math.floor(remaining)));
  playing.countdownEndsAt = Date.now() + countdown * 1000;
  await eventApi.emit("overlay-show-next-episode", { name: formatNextEpisodeName(playing.nextEpisode), countdown });
}

// The overlay's page tells that it listens for the countdown. An episode started in its last
// seconds shows its countdown before that page has loaded: the page then gets it for the seconds
// left.
export async function resendNextEpisodeCountdown() {
  const playing = state.nowPlaying;
  if (!nextEpisodeCountingDown(playing) || typeof playing.countdownEndsAt !== "number") return;
  const countdown = Math.max(1, Math.ceil((playing.countdownEndsAt - Date.now()) / 1000));
  await eventApi.emit("overlay-show-next-episode", { name: formatNextEpisodeName(playing.nextEpisode), countdown });
}

// The next episode's countdown is on screen for the episode playing (shown, not cancelled).
export const nextEpisodeCountingDown = (playing = state.nowPlaying) =>
  playing?.kind === "series" &&
  Boolean(playing.nextEpisode) &&
  playing.nextPopupShown === true &&
  !playing.dismissedNext;

export function startNextEpisodeWatcher() {
  if (state.nextEpisodeTimer) clearInterval(state.nextEpisodeTimer);
  state.nextEpisodeTimer = setInterval(() => {
    nextEpisodeTick().catch(() => {});
  }, WATCH_TICK_MS);
}

export async function stopNextEpisodeWatcher() {
  if (state.nextEpisodeTimer) clearInterval(state.nextEpisodeTimer);
  state.nextEpisodeTimer = null;
  try {
    await eventApi.emit("overlay-hide-next-episode");
  } catch {
    // The overlay is gone with the player.
  }
}

export function dismissNextEpisodePopup() {
  if (state.nowPlaying?.kind === "series") state.nowPlaying.dismissedNext = true;
}

// ---- Catch-up along the guide -----------------------------------------------------------------------

export const CATCHUP_CHAIN_TICK_MS = 1000;
const LIVE_TOLERANCE_S = 5;

function programmeAfter(programmes, current, end) {
  const list = Array.isArray(programmes) ? programmes : [];
  const containing = list.find((p) => p.start <= current && current < p.stop);
  if (containing) return containing;
  let next = null;
  for (const p of list) if (p.start >= end && (!next || p.start < next.start)) next = p;
  return next;
}

export function stopCatchupChainWatcher() {
  if (state.catchupChainTimer) clearInterval(state.catchupChainTimer);
  state.catchupChainTimer = null;
}

// Moves the programme shown for a catch-up stream on to the next one of the guide as the stream crosses
// its end, and back to live once the stream has caught up with the present. The stream plays on.
export function startCatchupChainWatcher({ stream, onChange } = {}) {
  stopCatchupChainWatcher();
  if (missing(stream?.stream_id)) return;
  const streamId = String(stream.stream_id);
  const channelId = stream.epg_channel_id || null;
  const changed = () => {
    try {
      onChange?.();
    } catch {
      // What the pages show is refreshed at the next change.
    }
  };
  const tick = async () => {
    const shift = state.activeTimeshift;
    if (!shift || String(shift.stream?.stream_id) !== streamId || !shift.program) {
      stopCatchupChainWatcher();
      return;
    }
    const player = await invoke("player_get_state");
    if (!player?.active || !(player.position > 0)) return;
    if (state.activeTimeshift !== shift) return;
    const current = shift.startTs + player.position;
    if (current < shift.program.stop) return;
    const now = Math.floor(Date.now() / 1000);
    const found = channelId
      ? programmeAfter(state.xmltvEpgByChannel.get(channelId), current, shift.program.stop)
      : null;
    if (!found) {
      if (current >= now - LIVE_TOLERANCE_S) {
        state.activeTimeshift = null;
        stopCatchupChainWatcher();
        changed();
      }
      return;
    }
    if (found.start <= now && now < found.stop) {
      state.activeTimeshift = null;
      stopCatchupChainWatcher();
      changed();
      return;
    }
    shift.program = { start: found.start, stop: found.stop, title: found.title ?? "", desc: found.desc ?? "" };
    changed();
  };
  state.catchupChainTimer = setInterval(() => {
    tick().catch(() => {});
  }, CATCHUP_CHAIN_TICK_MS);
}
