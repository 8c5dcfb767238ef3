// The one road from a user's choice to playback: the provider's stream addresses, the resume choice of
// films and episodes, the start of the native player, the overlay's description of what plays, live
// zapping, catch-up seeks, the neighbouring episodes and where a live channel was left.
//
// Stream and catch-up addresses carry the provider password: they are never written to the console.
import { invoke, state } from "../lib/app-state.js";
import { appCtx } from "../lib/app-context.js";
import { t, translateError } from "../lib/i18n.js";
import { showAppToast } from "../lib/app-toast.js";
import { maybeClean, padNum } from "../lib/utils.js";
import { isStreamHiddenIn, resolveLiveCategoryName } from "../categories/categories-helpers.js";
import {
  providerBase,
  encodeSegment,
  buildTimeshiftUrl,
  hasCatchupSupport,
  fetchLiveEpg,
  findProgramAt,
  findNextProgram,
  findPrevProgram,
  buildLiveMetadata,
  encodeBase64Utf8,
  decodeBase64Utf8,
} from "./live-controller.js";
import { askCategoryList, heldCategoryList, takeChannelFrom } from "./live-channel-list.js";
import * as resume from "../watched/resume-controller.js";
import { isMiniPlayerActive } from "./miniplayer-controller.js";
import * as watched from "../watched/watched-helpers.js";

const RESUME_MIN_POSITION = 15;
const ADJACENT_RESTART_RATIO = 0.9;
const NEAR_LIVE_MARGIN = 10;
const DEFAULT_CATCHUP_WINDOW = 7200;
const FALLBACK_PROGRAM_STEP = 1800;
const MIN_FALLBACK_STEP = 60;

const DEFAULT_EXTENSION = { live: "ts", movie: "mp4", series: "mkv" };
// The containers that players and panels use; anything else in a record falls back to the kind's
// default rather than reach the address.
const KNOWN_EXTENSIONS = new Set([
  "ts",
  "m3u8",
  "mp4",
  "mkv",
  "avi",
  "mov",
  "m4v",
  "flv",
  "wmv",
  "webm",
  "mpg",
  "mpeg",
  "3gp",
  "ogv",
  "divx",
]);

const nowSecs = () => Math.floor(Date.now() / 1000);

// ---- The current start and the playback on screen -----------------------------------------------
// A start of playback is a chain of awaits (where the channel was left, the resume question, the
// category's list, a catch-up step's guide), and the user may choose something else meanwhile. Each
// start takes the next number; an await of a start that finds a newer one stops there, so the last
// choice is the one that plays, and the list zapped through is its own, whichever answer comes last.
//
// A start replaces the playback on screen from the moment it has chosen what it plays: a channel, a
// catch-up step or a return to live at once; a film or an episode once its start position is known
// (its saved position read, its question answered). Until then what plays keeps its list, its short
// guide and its end: a film whose question is cancelled has replaced nothing.
let newestStart = 0;
// The live channel (its stream id as text) that the playback on screen, or the start replacing it,
// plays; null for anything else.
let newestChannel = null;
// The start whose category list describes the channel that plays: a catch-up step, a seek or a
// return to live on that channel is a start of its own that keeps the channel's list, so the list
// still describes what plays whenever it comes. Any other start has a list of its own, or none.
let listStart = 0;
// The start that has replaced the playback on screen and whose `play_stream` the engine has not
// answered yet: until then an end the engine reports is the end of what that start replaces.
let replacingStart = null;
// The newest start while it has not yet told whether it replaces the playback (a film or an
// episode reading its saved position), with the promise its decision settles.
let undecided = null;
// The engine's number for the playback on screen, as the answer of the `play_stream` that started it
// gave it; the engine's events about a playback name its number.
let generationOnScreen = null;
// The start whose resume question waits for the user's answer.
let askingStart = null;
// Aborted when a newer start begins: a question that an older start still asks (whether to resume a
// film) is closed, its answer could no longer play anything.
let startAborts = new AbortController();
// Whoever waits to learn what became of a start (the phone that asked for it), by start: told once,
// when the start has played ("played"), asks the user at the desktop ("asking"), was replaced by a
// newer start ("superseded"), or could not be made ({reason, detail}).
const startFollowers = new Map();

function tell(start, outcome) {
  const follower = startFollowers.get(start);
  if (!follower) return;
  startFollowers.delete(start);
  try {
    follower(outcome);
  } catch (err) {
    console.warn("[player] start outcome", err);
  }
}

function follow(start, follower) {
  if (typeof follower === "function") startFollowers.set(start, follower);
}

function channelKey(stream) {
  const id = stream?.stream_id;
  return id === null || id === undefined ? null : String(id);
}

// The newest start has decided: it replaces the playback, asks the user, or ends without playing.
function decided(start) {
  if (undecided?.start !== start) return;
  const { settle } = undecided;
  undecided = null;
  settle();
}

// `start` replaces the playback on screen: a film or an episode from now on, a channel from its
// beginning (`channel`, `sameChannel` as for `beginStart`).
function replacePlayback(start, channel = null, sameChannel = false) {
  const key = channelKey(channel);
  if (!(sameChannel && key !== null && key === newestChannel)) listStart = start;
  newestChannel = key;
  replacingStart = start;
  decided(start);
}

// `channel`: the live channel record the start plays, when it plays one; `sameChannel`: the start
// moves within that channel's playback (a catch-up step, a seek, a return to live). Without a
// channel, the start (a film, an episode) replaces the playback once it knows where it starts.
export function beginStart(channel = null, sameChannel = false) {
  newestStart += 1;
  if (undecided) decided(undecided.start);
  for (const older of [...startFollowers.keys()]) tell(older, "superseded");
  startAborts.abort();
  startAborts = new AbortController();
  if (channel !== null) {
    replacePlayback(newestStart, channel, sameChannel);
  } else {
    let settle;
    const promise = new Promise((resolve) => (settle = resolve));
    undecided = { start: newestStart, promise, settle };
  }
  return newestStart;
}

// A start that has run its course: whatever it did not reach, it replaces nothing more.
function endStart(start) {
  decided(start);
  if (replacingStart === start) replacingStart = null;
}

export function isCurrentStart(start) {
  return start === newestStart;
}

// Whether a live channel plays, or a start of one is on its way: the list zapped through is then
// that channel's, which a page that opens another category leaves alone.
export function liveChannelOnScreen() {
  const id = state.livePlayingStreamId;
  return (id !== null && id !== undefined) || (replacingStart !== null && newestChannel !== null);
}

// Whether the playback of `start` (a channel) is still the one on screen: the steps on that channel
// made since, and a film whose question was cancelled, leave it so.
function playsChannelOf(start) {
  return start >= listStart && newestChannel !== null;
}

// Runs `body` with a new start, which it passes on to `playStream`. `channel` and `sameChannel` as
// for `beginStart`.
export function asStart(body, channel = null, sameChannel = false) {
  const start = beginStart(channel, sameChannel);
  let running;
  try {
    running = Promise.resolve(body(start));
  } catch (err) {
    running = Promise.reject(err);
  }
  return running.finally(() => endStart(start));
}

// `play_stream` for `start`; the engine's answer names the generation of what it now plays.
async function sendPlay(start, args) {
  try {
    const answer = await invoke("play_stream", args);
    const generation = answer?.generation;
    if (isCurrentStart(start) && typeof generation === "number") generationOnScreen = generation;
  } finally {
    if (replacingStart === start) replacingStart = null;
  }
}

// Whether the newest start waits for the user's answer to its resume question: the playback on
// screen is still the one before it, and what follows that one is already chosen.
export function startWaitsForUser() {
  return askingStart !== null && isCurrentStart(askingStart);
}

// Whether an end the engine reported, of the playback numbered `generation`, is the end of the
// playback on screen. It is not when a start has replaced that playback and the engine has not yet
// answered its address (the countdown's zero started the next episode before the engine told that
// the episode before had ended), nor when it names a playback that a newer start has replaced. A
// start that reads where a film or an episode starts is waited for: it replaces the playback, or
// asks the user (then the end is the end of what plays), or ends. An end that names no number, or a
// newer one than the pages started (the error page's retry), is the end of what is on screen.
export async function endsPlaybackOnScreen(generation) {
  while (undecided) await undecided.promise;
  if (replacingStart !== null) return false;
  return !(typeof generation === "number" && generationOnScreen !== null && generation < generationOnScreen);
}

function containerExtension(record, kind) {
  const ext = String(record?.container_extension ?? "")
    .trim()
    .toLowerCase();
  return KNOWN_EXTENSIONS.has(ext) ? ext : DEFAULT_EXTENSION[kind];
}

// `credentials` defaults to the active provider's; a recording through another source passes its own.
export function buildStreamUrl(stream, kind = "live", credentials = state.credentials) {
  const creds = credentials ?? {};
  const base = providerBase(creds.server);
  const u = encodeSegment(creds.username);
  const p = encodeSegment(creds.password);
  if (kind === "movie") {
    return `${base}/movie/${u}/${p}/${encodeSegment(stream?.stream_id)}.${containerExtension(stream, "movie")}`;
  }
  if (kind === "series") {
    return `${base}/series/${u}/${p}/${encodeSegment(stream?.id)}.${containerExtension(stream, "series")}`;
  }
  return `${base}/live/${u}/${p}/${encodeSegment(stream?.stream_id)}.${containerExtension(stream, "live")}`;
}

// ---- Overlay descriptions ------------------------------------------------------------------------

function trimmedOrNull(value) {
  const text = typeof value === "string" ? value.trim() : "";
  return text === "" ? null : text;
}

function knownNumber(value) {
  const n = Number.parseInt(String(value ?? ""), 10);
  return Number.isFinite(n) ? n : null;
}

export function buildOverlayMetadata(item, kind, context) {
  if (kind === "movie") {
    const raw = item?.name || item?.title;
    return {
      kind: "movie",
      title: raw ? maybeClean(raw, "movie") : t("fallback.movie"),
      subtitle: null,
      detail: null,
      posterUrl: trimmedOrNull(item?.stream_icon) ?? trimmedOrNull(item?.info?.movie_image),
    };
  }
  if (kind === "series") {
    const seriesName = context?.seriesName;
    const season = knownNumber(context?.seasonNumber ?? item?.season);
    const episode = knownNumber(item?.episode_num);
    const parts = [];
    if (season !== null) parts.push(t("modal.series_season_label", { n: padNum(season) }));
    if (episode !== null) parts.push(t("modal.series_episode_fallback", { n: padNum(episode) }));
    const episodeTitle = item?.title ? maybeClean(item.title, "episode") : "";
    return {
      kind: "series",
      title: seriesName ? maybeClean(seriesName, "series") : t("fallback.series"),
      subtitle: parts.length > 0 ? parts.join(" · ") : null,
      detail: episodeTitle || null,
      posterUrl:
        trimmedOrNull(context?.seriesCover) ??
        trimmedOrNull(context?.cover) ??
        trimmedOrNull(item?.info?.movie_image) ??
        trimmedOrNull(item?.stream_icon),
    };
  }
  return { kind, title: item?.name || t("fallback.channel"), subtitle: null, detail: null };
}

function liveIndexOf(stream) {
  const id = String(stream?.stream_id);
  return state.streams.findIndex((s) => String(s?.stream_id) === id);
}

// The programme of the channel's short guide that starts when the one replayed ends (`ts`), as a guide
// programme: a channel the local guide does not know still shows what follows the programme replayed,
// as its live start shows what follows the programme on air. The short guide tells of the present
// only, so a programme replayed further back has none.
function shortGuideAt(stream, ts) {
  const last = state.lastLiveEpg;
  if (!last || String(last.streamId) !== String(stream?.stream_id)) return null;
  for (const entry of [last.epg?.now, last.epg?.next]) {
    const start = Number.parseInt(String(entry?.start_timestamp ?? ""), 10);
    if (start === ts) return { title: decodeBase64Utf8(entry.title ?? ""), start };
  }
  return null;
}

export async function showLiveOverlay(stream) {
  const at = liveIndexOf(stream);
  state.currentLiveIndex = at;
  const index = at >= 0 ? at + 1 : null;
  const total = state.streams.length > 0 ? state.streams.length : null;
  const shown = at >= 0 ? state.streams[at] : null;
  const displayName = stream?._displayName || shown?._displayName || stream?.name || "";

  const ts = state.activeTimeshift;
  let timeshiftStart = null;
  let overrideProgram;
  let overrideNext;
  if (ts && String(ts.stream?.stream_id) === String(stream?.stream_id)) {
    timeshiftStart = ts.startTs;
    if (ts.program) {
      overrideProgram = ts.program;
      const next =
        findNextProgram(state.xmltvEpgByChannel, stream?.epg_channel_id, ts.program.stop) ??
        shortGuideAt(stream, ts.program.stop);
      overrideNext = next ? { title: next.title ?? null, start: next.start } : null;
    }
  }
  // The short guide tells what is on air: in catch-up it describes another moment than the one played.
  const epg =
    timeshiftStart === null && state.lastLiveEpg && String(state.lastLiveEpg.streamId) === String(stream?.stream_id)
      ? state.lastLiveEpg.epg
      : null;

  const metadata = buildLiveMetadata({
    stream,
    displayName,
    category: state.currentCategoryName ?? null,
    epg,
    index,
    total,
    timeshiftStart,
    overrideProgram,
    overrideNext,
  });
  try {
    await invoke("player_show_overlay", { metadata });
  } catch (err) {
    console.warn("[player] overlay", err);
  }
}

// ---- Short guide of the playing channel ---------------------------------------------------------

function asShortGuideEntry(program) {
  return {
    title: encodeBase64Utf8(program.title ?? ""),
    start_timestamp: String(program.start),
    stop_timestamp: String(program.stop),
  };
}

export async function fetchLiveEpgWithFallback(stream) {
  const epg = await fetchLiveEpg(state.credentials, stream?.stream_id);
  const now = nowSecs();
  const startOf = (e) => Number.parseInt(String(e?.start_timestamp ?? ""), 10);
  const stopOf = (e) => Number.parseInt(String(e?.stop_timestamp ?? ""), 10);
  if (epg.now && startOf(epg.now) <= now && now < stopOf(epg.now)) return epg;
  const channelId = stream?.epg_channel_id;
  if (!channelId) return epg;
  try {
    if (!state.xmltvEpgByChannel.has(channelId)) await appCtx.prefetchXmltvForChannels?.([channelId]);
  } catch (err) {
    console.warn("[player] guide cache", err);
  }
  const onAir = findProgramAt(state.xmltvEpgByChannel, channelId, now);
  if (!onAir) return epg;
  const next = (state.xmltvEpgByChannel.get(channelId) ?? []).find((p) => p.start > now) ?? null;
  return { now: asShortGuideEntry(onAir), next: next ? asShortGuideEntry(next) : null };
}

// ---- Where a live channel was left -----------------------------------------------------------------

// The record of the live channel playing, as the overlay describes it: the one it was started with,
// or the catalogue's once its category's list has come.
let liveRecord = null;

function liveRecordOf(stream) {
  return liveRecord && String(liveRecord.stream_id) === String(stream?.stream_id) ? liveRecord : stream;
}

function playingLiveRecord() {
  const id = state.livePlayingStreamId;
  if (id === null || id === undefined) return null;
  const ts = state.activeTimeshift;
  if (ts && String(ts.stream?.stream_id) === String(id)) return ts.stream;
  const listed = state.streams.find((s) => String(s?.stream_id) === String(id));
  if (listed) return listed;
  return liveRecord && String(liveRecord.stream_id) === String(id) ? liveRecord : null;
}

async function updateLiveHistory(streamId, mutator) {
  const history = await import("../history/history-controller.js");
  await history.updateLiveHistoryEntry?.(streamId, mutator);
}

export async function flushLiveResume() {
  const stream = playingLiveRecord();
  if (!stream) return;
  let player;
  try {
    player = await invoke("player_get_state");
  } catch {
    return;
  }
  if (!player?.active) return;
  const ts = state.activeTimeshift;
  const inCatchup = ts && String(ts.stream?.stream_id) === String(stream.stream_id);
  let watchedTs;
  if (inCatchup) {
    const position = Number(player.position);
    if (!(position > 0)) return;
    watchedTs = Math.floor(ts.startTs + position);
  } else {
    watchedTs = nowSecs();
  }

  let program = null;
  if (inCatchup && ts.program) {
    program = { start: ts.program.start, stop: ts.program.stop, title: ts.program.title ?? "" };
  } else {
    const cached = findProgramAt(state.xmltvEpgByChannel, stream.epg_channel_id, watchedTs);
    if (cached) {
      program = { start: cached.start, stop: cached.stop, title: cached.title ?? "" };
    } else if (state.lastLiveEpg && String(state.lastLiveEpg.streamId) === String(stream.stream_id)) {
      const entry = state.lastLiveEpg.epg?.now;
      const start = Number.parseInt(String(entry?.start_timestamp ?? ""), 10);
      const stop = Number.parseInt(String(entry?.stop_timestamp ?? ""), 10);
      if (start <= watchedTs && watchedTs < stop) program = { start, stop, title: decodeBase64Utf8(entry.title ?? "") };
    }
  }
  const liveResume = {
    watchedTs,
    program,
    positionInProgram: program ? Math.max(0, watchedTs - program.start) : null,
    savedAt: Date.now(),
  };
  try {
    await updateLiveHistory(stream.stream_id, (entry) => {
      entry.replay = { ...(entry.replay ?? {}), liveResume };
      return entry;
    });
  } catch (err) {
    console.warn("[player] live resume", err);
  }
}

// ---- Starting playback ---------------------------------------------------------------------------

async function miniPlayer() {
  try {
    const mini = await import("./miniplayer-controller.js");
    return mini.isMiniPlayerActive?.() ? mini : null;
  } catch {
    return null;
  }
}

function resumeTitle(stream, kind, context) {
  if (kind === "movie") return stream?.name || stream?.title || t("fallback.movie");
  const episode = stream?.title || t("modal.series_episode_fallback", { n: stream?.episode_num ?? "" });
  return `${context?.seriesName ?? ""} — ${episode}`;
}

// Films and episodes: the start position, null for the beginning, or undefined when the user
// cancelled.
async function chooseStartPosition(stream, kind, context, start) {
  const id = kind === "movie" ? stream?.stream_id : stream?.id;
  let saved = null;
  try {
    saved = await resume.loadResume?.(kind, id);
  } catch (err) {
    console.warn("[player] resume", err);
  }
  const minimum = resume.RESUME_MIN_POSITION ?? RESUME_MIN_POSITION;
  if (!saved || !(saved.position > minimum)) return null;
  let mode = context?.resumeMode;
  if (mode !== "resume" && mode !== "restart") {
    const screen = clearScreenForQuestion();
    askingStart = start;
    decided(start);
    tell(start, "asking");
    try {
      mode =
        (await resume.showResumeDialog?.(
          resumeTitle(stream, kind, context),
          saved.position,
          saved.duration,
          isCurrentStart(start) ? startAborts.signal : AbortSignal.abort(),
        )) ?? "restart";
    } finally {
      if (askingStart === start) askingStart = null;
    }
    // A question closed without a start gives the screen back as it was: the playback that goes on
    // in front in its own mode. One closed by a newer start leaves the screen to that start.
    if (mode === "cancel") await restoreScreenAfterQuestion(screen, isCurrentStart(start));
  }
  if (mode === "cancel") return undefined;
  if (mode === "resume") return saved.position;
  await resume.clearResume?.(kind, id);
  return null;
}

// The question is in the main window. A start made from the player (its countdown, its next-episode
// button) or from the phone asks while the player, or another program, is in front: the main window
// comes to the front. The Guide's slot is a window laid over the page, which would hide the question:
// it is hidden meanwhile. Gives what was changed, for `restoreScreenAfterQuestion`.
function clearScreenForQuestion() {
  const raised = typeof document.hasFocus === "function" ? !document.hasFocus() : true;
  if (raised) quietly("main window", () => invoke("app_focus_main_window"));
  const slotHidden = isMiniPlayerActive();
  if (slotHidden) quietly("guide slot", () => invoke("player_pinned_hide"));
  return { raised, slotHidden };
}

// `own`: the user closed the question (no newer start took the screen).
async function restoreScreenAfterQuestion({ raised, slotHidden }, own) {
  if (slotHidden) {
    if (isMiniPlayerActive()) quietly("guide slot", () => invoke("player_pinned_show"));
    return;
  }
  if (!raised || !own) return;
  let player = null;
  try {
    player = await invoke("player_get_state");
  } catch (err) {
    console.warn("[player] state", err);
  }
  // The player's window, in whatever mode it is (full screen, a window, the mini-player), comes back
  // in front of the main window that the question raised.
  if (player?.active) quietly("player window", () => invoke("player_activate"));
}

function quietly(label, fn) {
  Promise.resolve()
    .then(fn)
    .catch((err) => console.warn(`[player] ${label}`, err));
}

// Ends what the playback on screen keeps. Its position is read before the item is cleared and before the
// next address goes to the engine, which would then answer for the new file; the save goes on meanwhile.
async function clearPlaybackState() {
  state.activeTimeshift = null;
  resume.stopCatchupChainWatcher?.();
  const save = await resume.readResumeToFlush?.();
  if (save) quietly("resume flush", save);
  quietly("next episode", () => resume.stopNextEpisodeWatcher?.());
  state.nowPlaying = null;
}

function nowPlayingOf(stream, kind, context) {
  if (kind === "movie") {
    const released =
      typeof stream?.releasedate === "string" ? Number.parseInt(stream.releasedate.slice(0, 4), 10) : NaN;
    const year = Number.isFinite(released) ? released : typeof stream?.year === "number" ? stream.year : undefined;
    return { kind: "movie", id: stream?.stream_id, title: stream?.name || stream?.title || "", year };
  }
  return {
    kind: "series",
    id: stream?.id,
    seriesId: context?.seriesId != null ? String(context.seriesId) : null,
    episodeId: String(stream?.id ?? ""),
    seriesTitle: context?.seriesName ?? "",
    season: knownNumber(context?.seasonNumber ?? stream?.season) ?? 0,
    episode: knownNumber(stream?.episode_num) ?? 0,
    title: stream?.title ?? "",
  };
}

function announceLastChannel(stream) {
  const name = stream?.name || stream?.title;
  if (!name) return;
  const payload = {
    channel_id: name,
    channel_name: name,
    channel_num: typeof stream.num === "number" ? stream.num : null,
  };
  invoke("sync_set_last_channel", { payload })
    .then(() => invoke("sync_run_now"))
    .catch((err) => console.warn("[player] last channel", err));
}

async function startLive(stream, liveResume, start) {
  state.lastLiveEpg = null;
  state.livePlayingStreamId = stream?.stream_id ?? null;
  liveRecord = stream;
  announceLastChannel(stream);
  if (liveResume) {
    state.activeTimeshift = {
      stream,
      startTs: liveResume.target,
      stopTs: liveResume.stopTs,
      program: liveResume.program ?? null,
    };
    if (liveResume.program) {
      resume.startCatchupChainWatcher?.({ stream, onChange: () => showLiveOverlay(liveRecordOf(stream)) });
    }
  }
  await showLiveOverlay(stream);
  fetchLiveEpgWithFallback(stream)
    .then((epg) => {
      // The guide of a channel that another start has since replaced describes nothing on screen; a
      // step on that channel, or a film whose question was cancelled, has replaced nothing.
      if (!playsChannelOf(start)) return;
      state.lastLiveEpg = { streamId: stream.stream_id, epg };
      return showLiveOverlay(liveRecordOf(stream));
    })
    .catch((err) => console.warn("[player] short guide", err));
}

// The catalogue's record of the live channel that plays, come with its category's list after the
// picture started: the overlay describes it from now on (its name, archive and guide id, and the
// place in the list that is now zapped through). A catch-up step, a seek or a return to live made
// on that channel meanwhile plays the same channel, which the list still describes.
async function describeListedChannel(start, channel) {
  if (start !== listStart) return;
  liveRecord = channel;
  if (String(state.livePlayingStreamId) !== String(channel?.stream_id)) return;
  const ts = state.activeTimeshift;
  if (ts && String(ts.stream?.stream_id) === String(channel.stream_id))
    state.activeTimeshift = { ...ts, stream: channel };
  await showLiveOverlay(channel);
  // The catalogue's record may name the channel's guide where the stored one did not.
  if (catchupOf(channel)) {
    await fillCatchupProgramme(channel);
    return;
  }
  const last = state.lastLiveEpg;
  if (!channel?.epg_channel_id || last?.epg?.now || String(last?.streamId) !== String(channel.stream_id)) return;
  const epg = await fetchLiveEpgWithFallback(channel);
  if (start !== listStart || String(state.livePlayingStreamId) !== String(channel.stream_id) || catchupOf(channel))
    return;
  state.lastLiveEpg = { streamId: channel.stream_id, epg };
  await showLiveOverlay(channel);
}

async function startFilmOrEpisode(stream, kind, context) {
  await invoke("player_show_overlay", { metadata: buildOverlayMetadata(stream, kind, context) });
  state.nowPlaying = nowPlayingOf(stream, kind, context);
  quietly("resume tracking", () => resume.startResumeTracking?.());
  if (kind !== "series") return;
  await resume.stopNextEpisodeWatcher?.();
  await resume.preloadAdjacentEpisodes?.(stream, context);
  if (state.nowPlaying?.kind === "series" && state.nowPlaying.nextEpisode) resume.startNextEpisodeWatcher?.();
}

// A start that could not be made: told where the user is (a notice in the page, never a dialog that
// would hold the page and every later request until someone at the desktop answers), and to whoever
// waits for it.
function startFailed(start, err) {
  const detail = translateError(err?.message ?? err);
  console.warn("[player] start failed", detail);
  showAppToast({ title: t("alert.play_failed", { err: detail }), variant: "danger" });
  tell(start, { reason: "failed", detail });
}

// The Guide's slot plays the Guide's own kind of start: a live channel. Anything else (a catch-up
// programme, a film, an episode) is played full screen from its own address, as from any other
// view, once it has chosen what it plays.
function playsInGuideSlot(kind, liveResume) {
  return kind === "live" && !liveResume;
}

async function leaveGuideSlot(mini) {
  try {
    if (typeof appCtx.leaveGuideSlot === "function") await appCtx.leaveGuideSlot();
    else await mini.disableMiniPlayer();
  } catch (err) {
    console.warn("[player] guide slot", err);
  }
}

// Gives true once the player has started. `start`: the start that a caller began before its own
// awaits (`asStart`); without one, the call is a start of its own. `follower`: told once what became of
// the start (see `startFollowers`).
export async function playStream(stream, kind = "live", context = null, start = null, follower = null) {
  if (start === null)
    return asStart((own) => playStream(stream, kind, context, own, follower), kind === "live" ? stream : null);
  follow(start, follower);
  // Without a login there is no address to build: the welcome form, the offline page.
  if (!state.credentials) {
    console.warn("[player] no provider connected");
    tell(start, { reason: "no-provider" });
    return false;
  }
  const liveResume = kind === "live" && context?.liveResume && hasCatchupSupport(stream) ? context.liveResume : null;
  const mini = await miniPlayer();
  if (!isCurrentStart(start)) return false;
  if (mini && playsInGuideSlot(kind, liveResume)) {
    try {
      await mini.playInMiniPlayer(buildStreamUrl(stream, "live"));
    } catch (err) {
      startFailed(start, err);
      return false;
    }
    if (!isCurrentStart(start)) return false;
    const at = state.streams.indexOf(stream);
    if (at >= 0) state.currentLiveIndex = at;
    tell(start, "played");
    return true;
  }

  await flushLiveResume();
  if (!isCurrentStart(start)) return false;

  const url = liveResume
    ? buildTimeshiftUrl(state.credentials, stream?.stream_id, liveResume.target, liveResume.stopTs)
    : buildStreamUrl(stream, kind);

  // A start that waits for the user's answer replaces nothing yet: what plays meanwhile keeps its
  // state (its position tracked, its countdown, its catch-up), and its end is its own.
  let startSeconds = null;
  if (kind === "movie" || kind === "series") {
    startSeconds = await chooseStartPosition(stream, kind, context, start);
    if (startSeconds === undefined || !isCurrentStart(start)) return false;
    replacePlayback(start);
  }

  if (mini) {
    await leaveGuideSlot(mini);
    if (!isCurrentStart(start)) return false;
  }

  await clearPlaybackState();
  if (!isCurrentStart(start)) return false;

  try {
    await sendPlay(start, { url, startSeconds, fullscreen: true });
    // A newer start was sent meanwhile: what it plays is described by it alone.
    if (!isCurrentStart(start)) return false;
    tell(start, "played");
    quietly("history", () => appCtx.pushHistoryForPlayback?.(stream, kind, context));
    if (kind === "movie" || kind === "series") {
      state.livePlayingStreamId = null;
      await startFilmOrEpisode(stream, kind, context);
    } else if (kind === "live") {
      await startLive(stream, liveResume, start);
    } else {
      state.livePlayingStreamId = null;
    }
    return true;
  } catch (err) {
    startFailed(start, err);
    return false;
  }
}

// A channel from a stored record (a Home rail, the Favourites and History views, the phone): it plays
// within its own category as from the Live page, its catch-up resume context included. The stored
// record holds what the address needs, so the picture starts at once; the category's list, when the
// page does not hold it already, is asked beside the start and describes the channel when it comes.
// `categoryId`: the category the channel was browsed in, its own by default. `follower` as for
// `playStream`.
export function playLiveChannel(stream, context = null, categoryId = stream?.category_id, follower = null) {
  const startsChannel = async (start) => {
    follow(start, follower);
    // Without a category or a login there is no list to ask: the record plays as it came.
    if (categoryId === null || categoryId === undefined || categoryId === "" || !state.credentials)
      return playStream(stream, "live", context, start);
    const held = heldCategoryList(categoryId);
    const channel = held ? takeChannelFrom(held, stream, categoryId) : null;
    if (channel || held) return playStream(channel ?? stream, "live", context, start);

    const listing = askCategoryList(categoryId);
    // Until its own list comes, the channel is zapped within nothing: the list that was current belongs
    // to another channel. Its category's name is known from the catalogue already, and the history entry
    // written at the start keeps it.
    state.streams = [];
    state.currentLiveIndex = -1;
    state.currentCategoryName = resolveLiveCategoryName(categoryId) || null;
    const listed = listing.then((list) => (start === listStart ? takeChannelFrom(list, stream, categoryId) : null));
    const played = await playStream(stream, "live", context, start);
    const listedChannel = await listed;
    if (listedChannel) await describeListedChannel(start, listedChannel);
    return played;
  };
  return asStart(startsChannel, stream);
}

// ---- Zapping and catch-up ---------------------------------------------------------------------------

export async function zapLive(delta) {
  const list = state.streams;
  if (list.length === 0 || state.currentLiveIndex < 0) return;
  const catId = state.currentCategoryId;
  const showHidden = state.showHiddenStreams.get(String(catId)) === true;
  for (let i = state.currentLiveIndex + delta; i >= 0 && i < list.length; i += delta) {
    if (!showHidden && isStreamHiddenIn(catId, list[i]?.stream_id)) continue;
    await playStream(list[i], "live");
    return;
  }
}

// The channel a step, a seek or a return to live moves within: the one playing, also before its
// category's list has come (it is then in no list yet).
function catchupChannel() {
  return state.activeTimeshift?.stream ?? state.streams[state.currentLiveIndex] ?? playingLiveRecord();
}

// `start`: the catch-up step that found the present, which goes on as this start.
export async function returnToLive(start = null) {
  const stream = catchupChannel();
  if (!stream) return;
  state.activeTimeshift = null;
  resume.stopCatchupChainWatcher?.();
  if (start === null) await asStart((own) => playStream(stream, "live", null, own), stream, true);
  else await playStream(stream, "live", null, start);
}

// The programme a catch-up stream plays from `target`: the one the caller stepped to, else the one
// that covers that moment in the guide, else the one the bar showed when the user sought in it. The
// overlay shows its title and bar, and the next step starts from it.
function catchupProgramme(stream, target, chosen, shown = null) {
  const covers = (p) => p && p.stop > p.start && p.start <= target && target < p.stop;
  const found = chosen ? [chosen] : [findProgramAt(state.xmltvEpgByChannel, stream?.epg_channel_id, target), shown];
  const programme = found.find(covers);
  if (!programme) return null;
  return { start: programme.start, stop: programme.stop, title: programme.title ?? "", desc: programme.desc ?? "" };
}

// The programme on air in the channel's short guide, as a guide programme.
function shortGuideProgramme(stream) {
  const last = state.lastLiveEpg;
  if (!last || String(last.streamId) !== String(stream?.stream_id)) return null;
  const entry = last.epg?.now;
  const start = Number.parseInt(String(entry?.start_timestamp ?? ""), 10);
  const stop = Number.parseInt(String(entry?.stop_timestamp ?? ""), 10);
  if (!Number.isFinite(start) || !Number.isFinite(stop)) return null;
  return { start, stop, title: decodeBase64Utf8(entry.title ?? ""), desc: "" };
}

function watchCatchupChain(record) {
  resume.startCatchupChainWatcher?.({ stream: record, onChange: () => showLiveOverlay(liveRecordOf(record)) });
}

// A catch-up whose programme nothing knew when it started (a seek before the channel's guide or its
// category's list came) shows it, its times and its bar once the guide of the channel tells it.
async function fillCatchupProgramme(record) {
  const shift = catchupOf(record);
  if (!shift || shift.program) return;
  await ensureGuideOf(record);
  const current = catchupOf(record);
  if (!current || current.program || current.startTs !== shift.startTs) return;
  const program = catchupProgramme(record, current.startTs, null);
  if (!program) return;
  state.activeTimeshift = { ...current, program };
  watchCatchupChain(current.stream);
  await showLiveOverlay(current.stream);
}

// `shown`: for a seek, the programme the bar showed (the catch-up's, or live the short guide's).
async function playCatchup(start, stream, target, stop, chosen, shown = null) {
  if (!isCurrentStart(start)) return;
  if (target >= nowSecs() - NEAR_LIVE_MARGIN) {
    await returnToLive(start);
    return;
  }
  if (!hasCatchupSupport(stream)) {
    console.warn("[player] catch-up not offered by this channel");
    return;
  }
  const stopTs = Number.isFinite(stop) && stop > target ? stop : target + DEFAULT_CATCHUP_WINDOW;
  try {
    await sendPlay(start, {
      url: buildTimeshiftUrl(state.credentials, stream.stream_id, target, stopTs),
      fullscreen: true,
    });
    if (!isCurrentStart(start)) return;
    // The channel's catalogue record, when its category's list came since the step began.
    const record = liveRecordOf(stream);
    state.livePlayingStreamId = record.stream_id;
    state.activeTimeshift = {
      stream: record,
      startTs: target,
      stopTs,
      program: catchupProgramme(record, target, chosen, shown),
    };
    await showLiveOverlay(record);
    watchCatchupChain(record);
    if (!state.activeTimeshift?.program)
      fillCatchupProgramme(record).catch((err) => console.warn("[player] catch-up programme", err));
  } catch (err) {
    console.warn("[player] catch-up", err);
  }
}

export async function seekToCatchup({ target, stop } = {}) {
  if (target === undefined || target === null) return;
  const stream = catchupChannel();
  if (!stream) return;
  const shown = catchupOf(stream) ? catchupOf(stream).program : shortGuideProgramme(stream);
  await asStart((start) => playCatchup(start, stream, target, stop, null, shown), stream, true);
}

// Loads the channel's programmes into the guide cache when no page has yet, so that the programme
// steps follow the guide rather than fixed half hours.
async function ensureGuideOf(stream) {
  const channelId = stream?.epg_channel_id;
  if (!channelId || state.xmltvEpgByChannel.has(channelId)) return;
  try {
    await appCtx.prefetchXmltvForChannels?.([channelId]);
  } catch (err) {
    console.warn("[player] guide cache", err);
  }
}

// Where a programme step starts from: the programme played in catch-up (or the moment the catch-up
// started when the guide knows none), else the present.
function catchupOf(stream) {
  const ts = state.activeTimeshift;
  return ts && String(ts.stream?.stream_id) === String(stream?.stream_id) ? ts : null;
}

export function jumpProgramPrev() {
  const stream = catchupChannel();
  if (!stream) return Promise.resolve();
  return asStart((start) => stepBack(start, stream), stream, true);
}

async function stepBack(start, stream) {
  await ensureGuideOf(stream);
  const shift = catchupOf(stream);
  const anchor = shift ? (shift.program?.start ?? shift.startTs) : nowSecs();
  const prev = findPrevProgram(state.xmltvEpgByChannel, stream.epg_channel_id, anchor);
  if (prev) {
    await playCatchup(start, stream, prev.start, prev.stop, prev);
    return;
  }
  const target = Math.max(0, anchor - FALLBACK_PROGRAM_STEP);
  await playCatchup(start, stream, target, target + FALLBACK_PROGRAM_STEP, null);
}

export function jumpProgramNext() {
  const ts = state.activeTimeshift;
  if (!ts) return Promise.resolve();
  return asStart((start) => stepForward(start, ts), ts.stream, true);
}

async function stepForward(start, ts) {
  const stream = ts.stream;
  const now = nowSecs();
  // Without a known programme, a step forward undoes one fallback step back.
  const anchor = ts.program?.stop ?? ts.startTs + FALLBACK_PROGRAM_STEP;
  if (anchor >= now - NEAR_LIVE_MARGIN) {
    await returnToLive(start);
    return;
  }
  await ensureGuideOf(stream);
  if (!isCurrentStart(start)) return;
  const next = findNextProgram(state.xmltvEpgByChannel, stream?.epg_channel_id, anchor);
  if (next && next.start <= now && now < next.stop) {
    // The programme on air is watched live, as the catch-up stream does when it reaches it.
    await returnToLive(start);
    return;
  }
  if (next) {
    await playCatchup(start, stream, next.start, next.stop, next);
    return;
  }
  const target = anchor;
  const length = ts.program ? Math.max(MIN_FALLBACK_STEP, ts.program.stop - ts.program.start) : FALLBACK_PROGRAM_STEP;
  await playCatchup(start, stream, target, target + length, null);
}

// ---- Neighbouring episodes ----------------------------------------------------------------------------

// The countdown's answer, or the end of the episode while it counts: the next episode starts.
// The answer belongs to the episode that showed the countdown: one that comes after the next
// episode has started (its end reached first) starts nothing more. Gives false when nothing starts.
export async function playNextEpisodeFromPopup() {
  const playing = state.nowPlaying;
  if (!resume.nextEpisodeCountingDown?.(playing)) return false;
  // Answered once: the episode's end, or the countdown's zero, that comes while the next episode's
  // resume question waits starts nothing more.
  playing.dismissedNext = true;
  await startNeighbour(playing.nextEpisode);
  return true;
}

async function adjacentResumeMode(neighbour) {
  const seriesId = neighbour.context?.seriesId ?? state.nowPlaying?.seriesId;
  if (watched.isEpisodeWatched?.(seriesId, neighbour.episode?.id)) return "restart";
  try {
    const saved = await resume.loadResume?.("series", neighbour.episode?.id);
    if (saved && saved.duration > 0 && saved.position >= ADJACENT_RESTART_RATIO * saved.duration) return "restart";
  } catch (err) {
    console.warn("[player] resume", err);
  }
  return undefined;
}

// An episode next to the one playing, reached by the overlay's buttons or by the countdown, starts from
// its beginning once watched, whatever position it kept.
function startNeighbour(neighbour) {
  return asStart(async (start) => {
    const resumeMode = await adjacentResumeMode(neighbour);
    await playStream(neighbour.episode, "series", { ...(neighbour.context ?? {}), resumeMode }, start);
  });
}

async function playNeighbour(which) {
  const neighbour = state.nowPlaying?.kind === "series" ? state.nowPlaying[which] : null;
  if (!neighbour) return;
  await startNeighbour(neighbour);
}

export function playPrevEpisodeFromOverlay() {
  return playNeighbour("prevEpisode");
}

export function playNextEpisodeFromOverlay() {
  return playNeighbour("nextEpisode");
}
