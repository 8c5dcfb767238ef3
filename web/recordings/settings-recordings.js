// The Settings section "DVR": the running jobs with their clock, the scheduled recordings, the
// finished recordings with play and delete, the disk gauge, and the section's buttons; the
// recorder's line (whether ffmpeg is there, and its setup) is settings-recordings-ffmpeg.js.
import { invoke } from "../lib/app-state.js";
import { t, translateError } from "../lib/i18n.js";
import { setEmptyMessage, el } from "../lib/utils.js";
import {
  byId,
  nowSecs,
  errorText,
  setStatus,
  formatDate,
  formatDuration,
  formatSize,
  confirmWithPinnedHidden,
} from "./dvr-common.js";
import { getActiveJobs, onJobsChanged } from "./dvr-controller.js";
import { getScheduled, onScheduledChanged, confirmAndCancel, isActive } from "./dvr-scheduled-controller.js";
import { initAddScheduledForm } from "./settings-recordings-add.js";
import { initFfmpegSetup, refreshFfmpegSetup } from "./settings-recordings-ffmpeg.js";
import { formatHourMinute, fromSeconds } from "../lib/time-format.js";

const SECTION = "recordings";
const TICK_MS = 1000;
const STATUS_ORDER = ["scheduled", "recording", "failed", "completed", "cancelled"];
const DAY_LETTER_KEYS = ["mon", "tue", "wed", "thu", "fri", "sat", "sun"];

let initialised = false;
let ticker = null;
let previousJobCount = 0;
// The scheduled entries that were recording at the last change. One that stops may have added a
// file even when no job of this run wrote it: a recording left by a run that was killed goes on
// in its ffmpeg, which the program stops and indexes when the entry is cancelled or ends.
let recordingIds = new Set();
// Whether the recorder lacks ffmpeg, as last asked: the entries that wait for it say they cannot
// be recorded.
let ffmpegMissing = false;
// The finished recordings last listed, drawn again when the schedule's end notes change.
let finished = null;

function button(label, className, onClick) {
  const b = el("button", `btn btn-sm ${className}`, label);
  b.type = "button";
  b.addEventListener("click", onClick);
  return b;
}

function status(text, type = "") {
  setStatus(byId("recordings-status"), text, type);
}

function clearStatus() {
  status("");
}

function card(classes, titleNodes, metaNodes, actions) {
  const li = el("li", classes);
  const body = el("div", "recording-card__body");
  const title = el("div", "recording-card__title");
  title.append(...titleNodes);
  const meta = el("div", "recording-card__meta");
  meta.append(...metaNodes);
  body.append(title, meta);
  const buttons = el("div", "recording-card__actions");
  buttons.append(...actions);
  li.append(body, buttons);
  return li;
}

// ---- Running jobs ---------------------------------------------------------------------------------

function activeMeta(job, now) {
  return t("view.settings.recordings.active_meta", {
    elapsed: formatDuration(Math.max(0, now - Number(job.startedAt || 0))),
    planned: formatDuration(job.plannedDurationSecs),
  });
}

function stopTicker() {
  if (ticker !== null) clearInterval(ticker);
  ticker = null;
}

function tick() {
  const list = byId("recordings-active-list");
  if (!list) return;
  const now = nowSecs();
  for (const meta of list.querySelectorAll(".recording-card__meta[data-started-at]")) {
    meta.textContent = activeMeta(
      { startedAt: Number(meta.dataset.startedAt), plannedDurationSecs: Number(meta.dataset.planned) },
      now,
    );
  }
}

async function stopJob(job) {
  clearStatus();
  try {
    await invoke("recording_parallel_stop", { id: job.id });
  } catch (err) {
    status(t("alert.error_prefix", { err: errorText(err) }), "error");
  }
}

export function renderActiveJobs(jobs = getActiveJobs()) {
  const list = byId("recordings-active-list");
  if (!list) return;
  if (jobs.length === 0) {
    stopTicker();
    setEmptyMessage(list, t("view.settings.recordings.active_empty"));
    return;
  }
  const now = nowSecs();
  list.replaceChildren(
    ...jobs.map((job) => {
      const meta = el("span", "recording-card__meta-text", activeMeta(job, now));
      const li = card(
        "recording-card recording-card--active",
        [
          el("span", "recording-dot"),
          el("span", "recording-card__name", job.channelName ? String(job.channelName) : "—"),
        ],
        [meta],
        [button(t("view.settings.recordings.stop"), "btn-secondary", () => stopJob(job))],
      );
      const metaLine = li.querySelector(".recording-card__meta");
      metaLine.dataset.startedAt = String(Number(job.startedAt) || 0);
      metaLine.dataset.planned = String(Number(job.plannedDurationSecs) || 0);
      return li;
    }),
  );
  if (ticker === null) ticker = setInterval(tick, TICK_MS);
}

// ---- Scheduled recordings -------------------------------------------------------------------------

function statusRank(s) {
  const i = STATUS_ORDER.indexOf(s);
  return i < 0 ? STATUS_ORDER.length : i;
}

export function sortScheduled(entries) {
  return entries
    .slice()
    .sort((a, b) => statusRank(a.status) - statusRank(b.status) || Number(a.startSecs) - Number(b.startSecs));
}

export function recurrenceText(entry) {
  const rule = entry?.recurrence;
  if (rule?.kind === "daily") return t("view.settings.recordings.recurrence_daily");
  if (rule?.kind === "weekdays") return t("view.settings.recordings.recurrence_weekdays");
  if (rule?.kind === "weekly" && Array.isArray(rule.days)) {
    const days = rule.days
      .filter((d) => Number.isInteger(d) && d >= 1 && d <= 7)
      .map((d) => t(`view.settings.recordings.add_day_${DAY_LETTER_KEYS[d - 1]}`));
    return t("view.settings.recordings.recurrence_weekly", { days: days.join(", ") });
  }
  return t("view.settings.recordings.recurrence_unknown");
}

function statusKey(s) {
  return STATUS_ORDER.includes(s) ? s : "unknown";
}

function hhmm(secs) {
  return formatHourMinute(fromSeconds(secs));
}

const FAIL_CAUSE_KEYS = {
  "nothing-started": "fail_nothing_started",
  "nothing-recorded": "fail_nothing_recorded",
  missed: "fail_missed",
  "ffmpeg-missing": "fail_ffmpeg_missing",
  "start-failed": "fail_start_failed",
  "url-unreadable": "fail_url_unreadable",
};

// Why a scheduled recording failed, in the interface language; the stored French text for an
// entry of an older build that kept only that. A failed start keeps the start's own message.
export function failureText(entry) {
  const key = FAIL_CAUSE_KEYS[entry?.failCause];
  if (key) return t(`view.settings.recordings.${key}`, { err: translateError(entry.error ?? "") });
  return entry?.error ? String(entry.error) : "";
}

function scheduledCard(entry) {
  const titleNodes = [document.createTextNode(entry.channelName ? String(entry.channelName) : "—")];
  if (entry.recurrence || entry.parentId) {
    const badge = el("span", "recording-recurrence-badge", "🔁");
    badge.title = recurrenceText(entry);
    titleNodes.push(document.createTextNode(" "), badge);
  }
  if (entry.programTitle) titleNodes.push(document.createTextNode(` · ${entry.programTitle}`));
  const key = statusKey(entry.status);
  const pill = el("span", `recording-status-pill status-${key}`, t(`view.settings.recordings.status_${key}`));
  let when = ` · ${formatDate(entry.startSecs)}`;
  if (Number(entry.endSecs) > Number(entry.startSecs)) when += ` → ${hhmm(entry.endSecs)}`;
  const metaNodes = [pill, document.createTextNode(when)];
  const failure = entry.status === "failed" ? failureText(entry) : "";
  if (failure) metaNodes.push(el("br"), document.createTextNode(failure));
  if (entry.status === "scheduled" && ffmpegMissing) {
    metaNodes.push(el("br"), el("span", "recording-card__warning", t("view.settings.recordings.scheduled_no_ffmpeg")));
  }
  const actions = isActive(entry)
    ? [
        button(t("view.settings.recordings.cancel"), "btn-secondary", () =>
          confirmAndCancel(entry)
            .then((cancelled) => {
              // The answer comes once what recorded for the entry has stopped and its file is
              // listed, which for a recording left by an earlier run is after the entry's change.
              if (cancelled) return Promise.all([renderFinished(), renderDiskUsage()]);
            })
            .catch((err) => console.error("[recordings] cancel", err)),
        ),
      ]
    : [];
  return card("recording-card recording-card--scheduled", titleNodes, metaNodes, actions);
}

export function renderScheduled(entries = getScheduled()) {
  const list = byId("recordings-scheduled-list");
  if (!list) return;
  const shown = sortScheduled(entries.filter(isActive));
  if (shown.length === 0) {
    setEmptyMessage(list, t("view.settings.recordings.scheduled_empty"));
    return;
  }
  list.replaceChildren(...shown.map(scheduledCard));
}

function followFfmpegStatus(answer) {
  const missing = answer?.installed !== true;
  if (missing === ffmpegMissing) return;
  ffmpegMissing = missing;
  renderScheduled();
}

// ---- Finished recordings --------------------------------------------------------------------------

const END_NOTE_KEYS = {
  "stopped-by-user": "note_stopped_by_user",
  interrupted: "note_interrupted",
  "cut-by-limit": "note_cut_by_limit",
};

// How the scheduled recording that made `rec` ended before its planned end, in the interface
// language; the stored French text for an entry of an older build that kept only that.
export function endNoteText(rec, entries = getScheduled()) {
  const entry = entries.find((e) => e?.activeJobId && e.activeJobId === rec?.id && e.status === "completed");
  if (!entry) return "";
  const note = entry.endNote;
  const key = END_NOTE_KEYS[note?.kind];
  if (key && Number(note.at) > 0) return t(`view.settings.recordings.${key}`, { time: hhmm(note.at) });
  return entry.error ? String(entry.error) : "";
}

async function playRecording(rec) {
  clearStatus();
  let path;
  try {
    path = await invoke("recordings_get_path", { id: rec.id });
  } catch (err) {
    status(t("alert.error_prefix", { err: errorText(err) }), "error");
    await renderFinished();
    return;
  }
  try {
    await invoke("play_stream", { url: path, fullscreen: true });
    await invoke("player_show_overlay", {
      metadata: {
        kind: "movie",
        title: rec.channelName ? String(rec.channelName) : "—",
        subtitle: t("view.settings.recordings.playback_subtitle", { when: formatDate(rec.startedAt) }),
      },
    });
  } catch (err) {
    status(t("alert.play_failed", { err: errorText(err) }), "error");
  }
}

async function deleteRecording(rec) {
  clearStatus();
  const name = rec.channelName ? String(rec.channelName) : "—";
  if (!(await confirmWithPinnedHidden(t("view.settings.recordings.confirm_delete", { name })))) return;
  try {
    await invoke("recordings_delete", { id: rec.id });
  } catch (err) {
    status(t("alert.error_prefix", { err: errorText(err) }), "error");
    return;
  }
  await Promise.all([renderFinished(), renderDiskUsage()]);
}

function finishedCard(rec) {
  const meta = [formatDate(rec.startedAt), formatDuration(rec.durationSecs), formatSize(rec.sizeBytes)].join(" · ");
  const metaNodes = [document.createTextNode(meta)];
  const note = endNoteText(rec);
  if (note) metaNodes.push(el("br"), el("span", "recording-card__note", note));
  return card(
    "recording-card",
    [el("span", "recording-card__name", rec.channelName ? String(rec.channelName) : "—")],
    metaNodes,
    [
      button(t("view.settings.recordings.play"), "btn-primary", () => playRecording(rec)),
      button(t("view.settings.recordings.delete"), "btn-secondary", () => deleteRecording(rec)),
    ],
  );
}

export async function renderFinished() {
  const list = byId("recordings-list");
  if (!list) return;
  let recordings;
  try {
    recordings = await invoke("recordings_list");
  } catch (err) {
    finished = null;
    setEmptyMessage(list, t("alert.error_prefix", { err: errorText(err) }), { error: true });
    return;
  }
  finished = Array.isArray(recordings) ? recordings : [];
  drawFinished();
}

function drawFinished() {
  const list = byId("recordings-list");
  if (!list || finished === null) return;
  if (finished.length === 0) {
    setEmptyMessage(list, t("view.settings.recordings.empty"));
    return;
  }
  list.replaceChildren(...finished.map(finishedCard));
}

// ---- Disk gauge -----------------------------------------------------------------------------------

export function gaugeLevel(pct) {
  if (pct >= 80) return "level-danger";
  if (pct >= 60) return "level-warn";
  return "level-ok";
}

export async function renderDiskUsage() {
  const gauge = byId("recordings-disk-usage");
  if (!gauge) return;
  let usage;
  try {
    usage = await invoke("recordings_disk_usage");
  } catch (err) {
    console.warn("[recordings] disk usage", err);
    gauge.hidden = true;
    return;
  }
  const quota = Number(usage?.quotaBytes);
  if (!Number.isFinite(quota) || quota <= 0) {
    gauge.hidden = true;
    return;
  }
  const used = Math.max(0, Number(usage?.totalBytes) || 0);
  const pct = Math.min(100, Math.round((100 * used) / quota));
  const value = byId("recordings-disk-usage-value");
  if (value) {
    value.textContent = t("view.settings.recordings.disk_usage_value", {
      used: formatSize(used),
      quota: formatSize(quota),
      pct,
    });
  }
  const fill = byId("recordings-disk-usage-fill");
  if (fill) {
    fill.style.width = `${pct}%`;
    fill.classList.remove("level-ok", "level-warn", "level-danger");
    fill.classList.add(gaugeLevel(pct));
  }
  gauge.hidden = false;
}

// ---- Section --------------------------------------------------------------------------------------

function recordingEntryIds(entries) {
  return new Set(entries.filter((entry) => entry?.status === "recording").map((entry) => String(entry.id)));
}

function renderAll() {
  renderActiveJobs();
  renderScheduled();
  return Promise.all([renderFinished(), renderDiskUsage(), refreshFfmpegSetup()]);
}

async function openFolder() {
  clearStatus();
  try {
    await invoke("recordings_open_folder");
  } catch (err) {
    status(t("alert.error_prefix", { err: errorText(err) }), "error");
  }
}

async function purgeFinished() {
  clearStatus();
  if (!(await confirmWithPinnedHidden(t("view.settings.recordings.confirm_purge_finished")))) return;
  try {
    const count = await invoke("recording_schedule_purge_finished");
    status(t("view.settings.recordings.purge_finished_done", { count: Number(count) || 0 }), "success");
  } catch (err) {
    status(t("alert.error_prefix", { err: errorText(err) }), "error");
  }
}

export function initSettingsRecordings() {
  if (initialised) return;
  initialised = true;
  byId("btn-recordings-refresh")?.addEventListener("click", () => {
    clearStatus();
    renderAll();
  });
  byId("btn-recordings-open-folder")?.addEventListener("click", openFolder);
  byId("btn-recordings-purge-finished")?.addEventListener("click", purgeFinished);
  document.addEventListener("settings:section-change", (event) => {
    if (event?.detail?.name === SECTION) renderAll();
  });
  previousJobCount = getActiveJobs().length;
  recordingIds = recordingEntryIds(getScheduled());
  onJobsChanged((jobs) => {
    renderActiveJobs(jobs);
    // A job that ended may have added a recording.
    if (jobs.length < previousJobCount) Promise.all([renderFinished(), renderDiskUsage()]);
    previousJobCount = jobs.length;
  });
  onScheduledChanged((entries) => {
    renderScheduled(entries);
    const recording = recordingEntryIds(entries);
    const stopped = [...recordingIds].some((id) => !recording.has(id));
    recordingIds = recording;
    // A recording's end note comes with the change that ends its entry; its file may be new.
    if (stopped) Promise.all([renderFinished(), renderDiskUsage()]);
    else drawFinished();
    refreshFfmpegSetup();
  });
  // The recorder's line reads the status again at the end of every download.
  initFfmpegSetup(followFfmpegStatus);
  initAddScheduledForm();
}
