// The provider addresses and guide helpers that the Guide view needs to play a channel or a past
// programme: live and catch-up addresses, the catch-up test of a channel record, the short-guide
// text decoder and the filling of the holes of a channel's guide.
import { t } from "./i18n.js";

const CATCHUP_TAIL_MINUTES = 240;
const HOUR = 3600;

function encodePart(value) {
  return encodeURIComponent(value === undefined || value === null ? "" : String(value));
}

function baseOf(creds) {
  return String(creds?.server ?? "").replace(/\/+$/, "");
}

export function buildLiveUrl(creds, stream) {
  const ext = stream?.container_extension || "ts";
  return `${baseOf(creds)}/live/${encodePart(creds?.username)}/${encodePart(creds?.password)}/${stream?.stream_id}.${ext}`;
}

function two(n) {
  return String(n).padStart(2, "0");
}

// "2026-03-07:20-45": the start as the panel reads it, in the computer's local time.
export function timeshiftStartText(startTs) {
  const d = new Date(startTs * 1000);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}:${two(d.getHours())}-${two(d.getMinutes())}`;
}

// The request runs from the chosen start through the present and four hours beyond, so that one
// stream plays on across programme boundaries into live.
export function timeshiftDurationMinutes(startTs, stopTs, nowSecs) {
  const programme = Math.max(1, Math.ceil((stopTs - startTs) / 60));
  const tail = Math.max(0, Math.ceil((nowSecs - startTs) / 60)) + CATCHUP_TAIL_MINUTES;
  return Math.max(programme, tail);
}

export function buildTimeshiftUrl(creds, streamId, startTs, stopTs, nowSecs = Math.floor(Date.now() / 1000)) {
  const duration = timeshiftDurationMinutes(startTs, stopTs, nowSecs);
  return (
    `${baseOf(creds)}/streaming/timeshift.php?username=${encodePart(creds?.username)}` +
    `&password=${encodePart(creds?.password)}&stream=${streamId}` +
    `&start=${timeshiftStartText(startTs)}&duration=${duration}`
  );
}

export function hasCatchupSupport(stream) {
  const archive = stream?.tv_archive;
  if (!(archive === 1 || archive === "1" || archive === true)) return false;
  const days = Number.parseInt(stream?.tv_archive_duration, 10);
  return Number.isNaN(days) || days > 0;
}

// Base64 of UTF-8 text; text that is not valid Base64 or not valid UTF-8 comes back unchanged.
export function decodeBase64Utf8(text) {
  const s = String(text ?? "");
  if (!s) return "";
  try {
    const bin = atob(s);
    const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return s;
  }
}

function placeholder(channelId, start, stop) {
  return { channelId, start, stop, title: t("epg.no_info"), desc: "" };
}

function fillHole(out, channelId, from, to) {
  let cursor = from;
  while (cursor < to) {
    const nextHour = (Math.floor(cursor / HOUR) + 1) * HOUR;
    const end = Math.min(nextHour, to, cursor + HOUR);
    out.push(placeholder(channelId, cursor, end));
    cursor = end;
  }
}

// The programmes over the guide's span (7 days back from the whole hour, 24 hours ahead), kept
// whole, with every hole filled by blocks that end on whole hours.
export function fillEpgGaps(programs, channelId, nowSecs = Math.floor(Date.now() / 1000)) {
  const windowStart = Math.floor((nowSecs - 7 * 86400) / HOUR) * HOUR;
  const windowEnd = nowSecs + 86400;
  const sorted = [...(programs ?? [])].sort((a, b) => a.start - b.start);
  const out = [];
  let cursor = windowStart;
  for (const p of sorted) {
    if (p.stop <= windowStart) continue;
    if (p.start >= windowEnd) break;
    if (p.start > cursor) fillHole(out, channelId, cursor, p.start);
    out.push(p);
    cursor = Math.max(cursor, p.stop);
  }
  if (cursor < windowEnd) fillHole(out, channelId, cursor, windowEnd);
  return out;
}
