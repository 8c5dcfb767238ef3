// Live channels for the player: the provider's short guide of a channel, catch-up support and
// addresses, the pages' guide cache lookups, the overlay's description of a live channel, and the
// bridge that turns the overlay window's buttons into player operations.
import { invoke, eventApi } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";

const SHORT_GUIDE_SIZE = 4;
const CATCHUP_TAIL_MINUTES = 240;
const HOUR = 3600;
const GUIDE_PAST = 7 * 86400;
const GUIDE_AHEAD = 86400;

const nowSecs = () => Math.floor(Date.now() / 1000);

// ---- Provider addresses ----------------------------------------------------------------------

export function providerBase(server) {
  return String(server ?? "").replace(/\/+$/, "");
}

// The page's component encoder: letters, digits and - _ . ! ~ * ' ( ) stay, every other UTF-8 byte
// becomes %XX. A lone surrogate, which has no UTF-8 form, is sent as U+FFFD.
export function encodeSegment(value) {
  const text = String(value ?? "").replace(
    /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g,
    "\uFFFD",
  );
  return encodeURIComponent(text);
}

// ---- Short guide -------------------------------------------------------------------------------

export function decodeBase64Utf8(text) {
  if (!text) return "";
  const str = String(text);
  try {
    const binary = atob(str);
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return str;
  }
}

export function encodeBase64Utf8(text) {
  const bytes = new TextEncoder().encode(String(text ?? ""));
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

function entryTime(value) {
  const n = Number.parseInt(String(value ?? ""), 10);
  return Number.isFinite(n) ? n : 0;
}

export function splitEpgNowNext(listings, now = nowSecs()) {
  let current = null;
  let next = null;
  for (const entry of Array.isArray(listings) ? listings : []) {
    const start = entryTime(entry?.start_timestamp);
    const stop = entryTime(entry?.stop_timestamp);
    if (start === 0 || stop === 0) continue;
    if (start <= now && now < stop) current = entry;
    else if (start > now && next === null) next = entry;
  }
  return { now: current, next };
}

export async function fetchLiveEpg(creds, streamId) {
  if (streamId === null || streamId === undefined || streamId === "") return { now: null, next: null };
  try {
    const answer = await invoke("xtream_get_short_epg", {
      creds,
      streamId: Number(streamId),
      limit: SHORT_GUIDE_SIZE,
    });
    return splitEpgNowNext(answer?.epg_listings);
  } catch (err) {
    console.warn("[live] short guide", err);
    return { now: null, next: null };
  }
}

// ---- Catch-up ----------------------------------------------------------------------------------

export function hasCatchupSupport(stream) {
  const archive = stream?.tv_archive;
  if (!(archive === 1 || archive === "1" || archive === true)) return false;
  const days = Number.parseInt(String(stream?.tv_archive_duration ?? ""), 10);
  return Number.isNaN(days) || days > 0;
}

export function catchupDays(stream) {
  const days = Number.parseInt(String(stream?.tv_archive_duration ?? ""), 10);
  return Number.isFinite(days) && days > 0 ? days : null;
}

const pad2 = (n) => String(n).padStart(2, "0");

// Local time, as panels read it: 2026-03-07:20-45.
function timeshiftStartText(ts) {
  const d = new Date(ts * 1000);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}:${pad2(d.getHours())}-${pad2(d.getMinutes())}`;
}

// The request runs from the chosen start through the present and four hours beyond, so that one
// stream plays on across programme boundaries into live without a new address.
export function buildTimeshiftUrl(creds, streamId, startTs, stopTs) {
  const now = nowSecs();
  const programMinutes = Math.max(1, Math.ceil((stopTs - startTs) / 60));
  const tailMinutes = Math.max(0, Math.ceil((now - startTs) / 60)) + CATCHUP_TAIL_MINUTES;
  const duration = Math.max(programMinutes, tailMinutes);
  const u = encodeSegment(creds?.username);
  const p = encodeSegment(creds?.password);
  return (
    `${providerBase(creds?.server)}/streaming/timeshift.php?username=${u}&password=${p}` +
    `&stream=${encodeSegment(streamId)}&start=${timeshiftStartText(startTs)}&duration=${duration}`
  );
}

// ---- Guide cache ---------------------------------------------------------------------------------

function cachedPrograms(cache, channelId) {
  if (!channelId || !cache) return [];
  const list = typeof cache.get === "function" ? cache.get(channelId) : cache[channelId];
  return Array.isArray(list) ? list : [];
}

export function findProgramAt(cache, channelId, ts) {
  return cachedPrograms(cache, channelId).find((p) => p.start <= ts && ts < p.stop) ?? null;
}

export function findNextProgram(cache, channelId, afterTs) {
  return cachedPrograms(cache, channelId).find((p) => p.start >= afterTs) ?? null;
}

export function findPrevProgram(cache, channelId, anchor) {
  let found = null;
  for (const p of cachedPrograms(cache, channelId)) {
    if (p.stop > anchor) break;
    found = p;
  }
  return found;
}

function gapBlocks(channelId, from, to) {
  const blocks = [];
  for (let start = from; start < to; ) {
    const stop = Math.min(Math.floor(start / HOUR) * HOUR + HOUR, to, start + HOUR);
    blocks.push({ channelId, start, stop, title: t("epg.no_info"), desc: "" });
    start = stop;
  }
  return blocks;
}

// The guide shows a week back and a day ahead; holes between programmes become "no information"
// blocks cut at whole hours.
export function fillEpgGaps(stream, programs, channelId) {
  const now = nowSecs();
  const windowStart = Math.floor((now - GUIDE_PAST) / HOUR) * HOUR;
  const windowEnd = now + GUIDE_AHEAD;
  const sorted = (Array.isArray(programs) ? programs : []).slice().sort((a, b) => a.start - b.start);
  const out = [];
  let cursor = windowStart;
  for (const p of sorted) {
    if (p.stop <= windowStart) continue;
    if (p.start >= windowEnd) break;
    if (p.start > cursor) out.push(...gapBlocks(channelId, cursor, p.start));
    out.push(p);
    cursor = Math.max(cursor, p.stop);
  }
  if (cursor < windowEnd) out.push(...gapBlocks(channelId, cursor, windowEnd));
  return out;
}

// ---- Overlay description ---------------------------------------------------------------------------

function entryTitle(entry) {
  const title = decodeBase64Utf8(entry?.title ?? "").trim();
  return title === "" ? null : title;
}

function entryTimeOrNull(value) {
  const n = Number.parseInt(String(value ?? ""), 10);
  return Number.isFinite(n) && n > 0 ? n : null;
}

function trimmedOrNull(value) {
  const text = typeof value === "string" ? value.trim() : "";
  return text === "" ? null : text;
}

export function buildLiveMetadata({
  stream,
  displayName,
  category,
  epg,
  index,
  total,
  timeshiftStart,
  overrideProgram,
  overrideNext,
}) {
  const meta = {
    kind: "live",
    title: displayName || stream?.name || t("fallback.channel"),
    subtitle: null,
    detail: null,
    logoUrl: trimmedOrNull(stream?.stream_icon),
    category: category ?? null,
    epgNowTitle: null,
    epgNowStart: null,
    epgNowStop: null,
    epgNextTitle: null,
    epgNextStart: null,
    hasPrev: index != null && index > 1,
    hasNext: index != null && total != null && index < total,
    channelIndex: index ?? null,
    channelTotal: total ?? null,
    hasCatchup: hasCatchupSupport(stream),
    catchupDays: catchupDays(stream),
    timeshiftStart: timeshiftStart ?? null,
  };
  const p = overrideProgram;
  if (p && Number.isFinite(p.start) && Number.isFinite(p.stop) && p.stop > p.start) {
    meta.epgNowTitle = trimmedOrNull(p.title);
    meta.epgNowStart = p.start;
    meta.epgNowStop = p.stop;
  } else if (epg?.now) {
    meta.epgNowTitle = entryTitle(epg.now);
    meta.epgNowStart = entryTimeOrNull(epg.now.start_timestamp);
    meta.epgNowStop = entryTimeOrNull(epg.now.stop_timestamp);
  }
  if (overrideNext !== undefined) {
    meta.epgNextTitle = trimmedOrNull(overrideNext?.title);
    meta.epgNextStart = Number.isFinite(overrideNext?.start) ? overrideNext.start : null;
  } else if (epg?.next) {
    meta.epgNextTitle = entryTitle(epg.next);
    meta.epgNextStart = entryTimeOrNull(epg.next.start_timestamp);
  }
  return meta;
}

// ---- Overlay event bridge -----------------------------------------------------------------------

const BRIDGE_EVENTS = [
  ["overlay-live-prev", "onPrev"],
  ["overlay-live-next", "onNext"],
  ["overlay-live-prog-prev", "onProgPrev"],
  ["overlay-live-prog-next", "onProgNext"],
  ["overlay-live-seek", "onSeek"],
  ["overlay-live-return", "onReturn"],
  ["overlay-close-player", "onClose"],
  ["overlay-next-episode-play", "onNextEpisode"],
  ["overlay-next-episode-dismiss", "onDismissNextEpisode"],
  ["overlay-next-episode-ready", "onNextEpisodeReady"],
  ["overlay-series-prev", "onSeriesPrev"],
  ["overlay-series-next", "onSeriesNext"],
];

let unlisteners = [];

export function destroyLiveBridge() {
  for (const stop of unlisteners) {
    try {
      stop();
    } catch {
      // Already gone.
    }
  }
  unlisteners = [];
}

export async function initLiveBridge(handlers = {}) {
  destroyLiveBridge();
  for (const [event, name] of BRIDGE_EVENTS) {
    const handler = handlers[name];
    if (typeof handler !== "function") continue;
    try {
      const stop = await eventApi.listen(event, (e) => {
        const payload = event === "overlay-live-seek" ? (e?.payload ?? {}) : e?.payload;
        Promise.resolve()
          .then(() => handler(payload))
          .catch((err) => console.error(`[live] ${event}`, err));
      });
      unlisteners.push(stop);
    } catch (err) {
      console.error(`[live] listen ${event}`, err);
    }
  }
}
