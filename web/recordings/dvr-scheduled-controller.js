// Scheduled recordings in the main window: the cache of the back end's schedule, what the guide asks
// of it (is this programme scheduled, what overlaps a window, schedule this programme), the cancel
// flows with their questions, and the desktop notification of a new entry.
import { invoke, eventApi, state } from "../lib/app-state.js";
import { appCtx } from "../lib/app-context.js";
import { t } from "../lib/i18n.js";
import { formatWhen, formatHourMinute, fromSeconds } from "../lib/time-format.js";
import { byId, hidePinnedPlayer, showPinnedPlayer, notifyDesktop } from "./dvr-common.js";
import { askChoice } from "../lib/choice-prompt.js";

// Entries end two minutes after their programme, for a late programme end.
export const SCHEDULE_TAIL_SECS = 120;

let cache = new Map();
const subscribers = new Set();
let initialised = false;

export function isActive(entry) {
  return entry?.status === "scheduled" || entry?.status === "recording";
}

export function getScheduled() {
  return [...cache.values()];
}

export function onScheduledChanged(callback) {
  subscribers.add(callback);
  return () => subscribers.delete(callback);
}

function applyList(list) {
  const next = new Map();
  if (Array.isArray(list)) {
    for (const entry of list) if (entry && entry.id) next.set(String(entry.id), entry);
  }
  cache = next;
  for (const callback of [...subscribers]) {
    try {
      callback(getScheduled());
    } catch (err) {
      console.error("[dvr-scheduled] subscriber", err);
    }
  }
  appCtx.refreshTrayTooltip?.();
}

export function findActiveScheduled(streamId, start) {
  const id = Number(streamId);
  const at = Math.floor(Number(start));
  if (!id || !at) return null;
  for (const entry of cache.values()) {
    if (isActive(entry) && Number(entry.streamId) === id && Math.floor(Number(entry.startSecs)) === at) return entry;
  }
  return null;
}

// Strict overlap: windows that only touch do not overlap.
export function findOverlappingScheduled(start, end, excludeId) {
  const s = Math.floor(Number(start));
  const e = Math.floor(Number(end));
  if (!s || !e || e <= s) return [];
  return getScheduled().filter(
    (entry) =>
      isActive(entry) &&
      entry.id !== excludeId &&
      Math.floor(Number(entry.startSecs)) < e &&
      s < Math.floor(Number(entry.endSecs)),
  );
}

export function channelLabel(channel) {
  return channel?.name ? String(channel.name) : `${t("modal.dvr.channel")} ${channel?.stream_id}`;
}

// The id of a new entry: the time in milliseconds, the stream id and the start. The back end keeps
// one entry per id and a new one replaces the old, so two entries made within one millisecond (two
// requests of a phone at once) must not share it: the time part never repeats within the page.
let lastIdMs = 0;

export function newScheduledId(streamId, startSecs) {
  lastIdMs = Math.max(Date.now(), lastIdMs + 1);
  return `${lastIdMs}-${streamId}-${startSecs}`;
}

export async function scheduleProgram(channel, program) {
  if (!state.credentials) throw new Error(t("view.settings.recordings.add_err_no_creds"));
  if (!channel?.stream_id || !program?.start || !program?.stop) throw new Error("programme incomplet");
  const start = Math.floor(Number(program.start));
  const entry = {
    id: newScheduledId(channel.stream_id, start),
    streamId: Number(channel.stream_id),
    channelName: channelLabel(channel),
    programTitle: program.title ? String(program.title) : "",
    url: appCtx.buildStreamUrl(channel, "live"),
    startSecs: start,
    endSecs: Math.floor(Number(program.stop)) + SCHEDULE_TAIL_SECS,
    status: "scheduled",
    activeJobId: null,
    error: null,
  };
  await invoke("recording_schedule_add", { entry });
  return entry;
}

function refuseEmpty(id) {
  if (!id) return Promise.reject(new Error("id vide"));
  return null;
}

export function cancelScheduled(id) {
  return refuseEmpty(id) ?? invoke("recording_schedule_cancel", { id });
}

export function cancelScheduledOccurrence(id) {
  return refuseEmpty(id) ?? invoke("recording_schedule_cancel_occurrence", { id });
}

export function cancelScheduledSeries(id) {
  return refuseEmpty(id) ?? invoke("recording_schedule_cancel_series", { id });
}

function entryLabel(entry) {
  if (entry?.channelName && entry?.programTitle) return `${entry.channelName} — ${entry.programTitle}`;
  return String(entry?.channelName || entry?.id || "");
}

async function attempt(fn, id) {
  try {
    await fn(id);
    return true;
  } catch (err) {
    console.error("[dvr-scheduled] cancel", err);
    return false;
  }
}

// The question's buttons say what each does: a running recording is stopped or recorded on, a
// recording still to come is cancelled or kept.
const CANCEL_TEXTS = {
  recording: ["confirm_stop_running", "confirm_keep_recording", "confirm_stop_recording"],
  scheduled: ["confirm_cancel", "confirm_keep_scheduled", "confirm_cancel_scheduled"],
};

async function confirmPlainCancel(entry, label) {
  const [question, keep, act] = CANCEL_TEXTS[entry.status === "recording" ? "recording" : "scheduled"].map(
    (key) => `view.settings.recordings.${key}`,
  );
  await hidePinnedPlayer();
  let ok;
  try {
    ok = await askChoice({ question: t(question, { name: label }), keepLabel: t(keep), actLabel: t(act) });
  } finally {
    showPinnedPlayer();
  }
  if (!ok) return false;
  return attempt(cancelScheduled, entry.id);
}

async function askRecurringCancel(entry, label) {
  const modal = byId("cancel-recurring-modal");
  const target = byId("cancel-recurring-target");
  if (!modal || !target) return confirmPlainCancel(entry, label);
  target.textContent = label;
  await hidePinnedPlayer();
  modal.hidden = false;
  return new Promise((resolve) => {
    const bound = [];
    const finish = (value) => {
      for (const [el, fn] of bound) el.removeEventListener("click", fn);
      modal.hidden = true;
      showPinnedPlayer();
      resolve(value);
    };
    const on = (id, fn) => {
      const el = byId(id);
      if (!el) return;
      el.addEventListener("click", fn);
      bound.push([el, fn]);
    };
    on("btn-cancel-recurring-occurrence", () => finish(attempt(cancelScheduledOccurrence, entry.id)));
    on("btn-cancel-recurring-series", () => finish(attempt(cancelScheduledSeries, entry.id)));
    for (const id of ["btn-cancel-recurring-keep", "cancel-recurring-modal-close", "cancel-recurring-modal-backdrop"]) {
      on(id, () => finish(false));
    }
  });
}

export async function confirmAndCancel(entry) {
  if (!entry?.id) return false;
  const label = entryLabel(entry);
  if (entry.recurrence || entry.parentId) return askRecurringCancel(entry, label);
  return confirmPlainCancel(entry, label);
}

// ---- Scheduled notification ------------------------------------------------------------------------

// The start in the interface language, on the user's clock.
export function startText(startSecs, settings) {
  const date = fromSeconds(startSecs);
  const day = formatWhen(date, { weekday: "long", day: "numeric", month: "long" }, settings);
  return `${day} · ${formatHourMinute(date, settings)}`;
}

export function scheduledNoticeBody(entry, settings) {
  const parts = [entry?.channelName, entry?.programTitle].filter((s) => typeof s === "string" && s !== "");
  let body = parts.join(" · ");
  if (Number(entry?.startSecs) > 0) body += `\n${startText(entry.startSecs, settings)}`;
  return body;
}

async function onScheduledAdded(event) {
  const entry = event?.payload;
  if (!entry || typeof entry !== "object") return;
  try {
    await notifyDesktop(t("dvr.notif.scheduled_added_title"), scheduledNoticeBody(entry));
  } catch (err) {
    console.error("[dvr-scheduled] notification", err);
  }
}

// ---- Start-up --------------------------------------------------------------------------------------

export async function initDvrScheduledController() {
  if (initialised) return;
  initialised = true;
  try {
    await eventApi.listen("dvr-scheduled-changed", (event) => applyList(event?.payload));
  } catch (err) {
    console.warn("[dvr-scheduled] listen changed", err);
  }
  try {
    await eventApi.listen("dvr-scheduled-added", onScheduledAdded);
  } catch (err) {
    console.warn("[dvr-scheduled] listen added", err);
  }
  try {
    applyList(await invoke("recording_schedule_list"));
  } catch (err) {
    console.warn("[dvr-scheduled] recording_schedule_list", err);
  }
}
