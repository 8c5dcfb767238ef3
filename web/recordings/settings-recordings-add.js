// The manual scheduling dialog of the DVR section: a channel of a live category, a start, an end by
// time or by duration, and an optional repetition.
import { invoke, state } from "../lib/app-state.js";
import { appCtx } from "../lib/app-context.js";
import { t } from "../lib/i18n.js";
import { applyOverrides } from "../categories/categories-helpers.js";
import { localDateTimeField, toLocalInput as localInputOf } from "../lib/date-time-field.js";
import { byId, nowSecs, errorText, setStatus } from "./dvr-common.js";
import { ensureFfmpegInstalled, MAX_JOB_SECS } from "./dvr-controller.js";
import {
  findOverlappingScheduled,
  channelLabel,
  newScheduledId,
  SCHEDULE_TAIL_SECS,
} from "./dvr-scheduled-controller.js";

const K = "view.settings.recordings.";
const DEFAULT_LEAD_MINUTES = 5;
const DEFAULT_MINUTES = 60;
const MAX_MINUTES = MAX_JOB_SECS / 60;

// Streams of each live category already fetched, for the life of the page.
const streamsByCategory = new Map();
let loadRun = 0;

function option(value, label) {
  const o = document.createElement("option");
  o.value = value;
  o.textContent = label;
  return o;
}

// A local date-time input's value for Unix seconds.
export function toLocalInput(secs) {
  return localInputOf(new Date(secs * 1000));
}

// Unix seconds of a local date-time input's value; null when it holds none.
export function fromLocalInput(value) {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(String(value ?? ""));
  if (!m) return null;
  const d = new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +(m[6] ?? 0));
  const ms = d.getTime();
  return Number.isFinite(ms) ? Math.floor(ms / 1000) : null;
}

function endMode() {
  return document.querySelector('input[name="add-end-mode"]:checked')?.value === "duration" ? "duration" : "time";
}

// The dialog's window in Unix seconds, or the key of what is wrong with it.
export function readWindow(now = nowSecs()) {
  const start = fromLocalInput(byId("add-scheduled-start")?.value);
  if (start === null) return { error: "add_err_start_missing" };
  if (start <= now) return { error: "add_err_start_in_past" };
  if (endMode() === "duration") {
    const raw = String(byId("add-scheduled-end-duration")?.value ?? "").trim();
    const minutes = Number(raw);
    if (raw === "" || !Number.isInteger(minutes) || minutes < 1) return { error: "add_err_duration_invalid" };
    if (minutes > MAX_MINUTES) return { error: "add_err_duration_too_long" };
    return { start, end: start + minutes * 60 };
  }
  const end = fromLocalInput(byId("add-scheduled-end-time")?.value);
  if (end === null) return { error: "add_err_end_missing" };
  if (end <= start) return { error: "add_err_end_before_start" };
  if (end - start > MAX_JOB_SECS) return { error: "add_err_duration_too_long" };
  return { start, end };
}

function refreshOverlapHint() {
  const hint = byId("add-scheduled-overlap-hint");
  if (!hint) return;
  const win = readWindow();
  const overlapping = win.error ? [] : findOverlappingScheduled(win.start, win.end + SCHEDULE_TAIL_SECS);
  hint.hidden = overlapping.length === 0;
  hint.textContent = overlapping.length ? t("live_menu.dvr_schedule_overlap_warn", { count: overlapping.length }) : "";
}

function refreshRecurrenceRows() {
  const repeat = byId("add-scheduled-recurrence-toggle")?.checked === true;
  const mode = byId("add-scheduled-recurrence-mode")?.value;
  const modeRow = byId("add-scheduled-row-recurrence-mode");
  if (modeRow) modeRow.hidden = !repeat;
  const daysRow = byId("add-scheduled-row-recurrence-days");
  if (daysRow) daysRow.hidden = !(repeat && mode === "weekly");
}

function refreshEndRows() {
  const mode = endMode();
  const timeRow = byId("add-scheduled-row-end-time");
  if (timeRow) timeRow.hidden = mode !== "time";
  const durationRow = byId("add-scheduled-row-end-duration");
  if (durationRow) durationRow.hidden = mode !== "duration";
}

function dayButtons() {
  return [...(byId("add-scheduled-recurrence-days")?.querySelectorAll("button[data-day]") ?? [])];
}

function liveCategories() {
  return applyOverrides(state.categories ?? [], "live").filter(
    (c) =>
      !c._isLiveList &&
      c.category_id !== undefined &&
      c.category_id !== null &&
      c.category_id !== "" &&
      c.category_name,
  );
}

function setChannelPrompt(key, disabled = true) {
  const select = byId("add-scheduled-channel");
  if (!select) return;
  select.replaceChildren(option("", t(K + key)));
  select.disabled = disabled;
}

async function streamsOf(categoryId) {
  if (streamsByCategory.has(categoryId)) return streamsByCategory.get(categoryId);
  const list = await invoke("xtream_get_live_streams", { creds: state.credentials, categoryId });
  const streams = Array.isArray(list) ? list : [];
  streamsByCategory.set(categoryId, streams);
  return streams;
}

async function onCategoryChange() {
  const categoryId = byId("add-scheduled-cat")?.value ?? "";
  const run = ++loadRun;
  setChannelPrompt("add_channel_loading");
  if (!categoryId) {
    setChannelPrompt("add_channel_pick_cat");
    refreshOverlapHint();
    return;
  }
  const select = byId("add-scheduled-channel");
  try {
    const streams = await streamsOf(categoryId);
    if (run !== loadRun || !select) return;
    select.replaceChildren(
      option("", t(K + "add_channel_pick_chan")),
      ...streams
        .filter((s) => s?.stream_id !== undefined && s?.stream_id !== null && s?.stream_id !== "")
        .map((s) => option(String(s.stream_id), s.name ? String(s.name) : `#${s.stream_id}`)),
    );
    select.disabled = false;
  } catch (err) {
    if (run !== loadRun || !select) return;
    select.replaceChildren(option("", t("alert.error_prefix", { err: errorText(err) })));
    select.disabled = true;
  }
  refreshOverlapHint();
}

// Counts the dialog's openings and closings: a submission that waited (for the ffmpeg question) while
// the dialog was closed schedules nothing.
let dialogRun = 0;

function closeDialog() {
  dialogRun += 1;
  const modal = byId("add-scheduled-modal");
  if (modal) modal.hidden = true;
}

function openDialog() {
  dialogRun += 1;
  const catSelect = byId("add-scheduled-cat");
  if (catSelect) {
    catSelect.replaceChildren(
      option("", t(K + "add_channel_pick_cat")),
      ...liveCategories().map((c) => option(String(c.category_id), String(c.category_name))),
    );
    catSelect.value = "";
  }
  const start = (Math.floor(nowSecs() / 60) + DEFAULT_LEAD_MINUTES) * 60;
  const startInput = byId("add-scheduled-start");
  if (startInput) startInput.value = toLocalInput(start);
  const endInput = byId("add-scheduled-end-time");
  if (endInput) endInput.value = toLocalInput(start + DEFAULT_MINUTES * 60);
  for (const field of dateFields) field.show();
  const duration = byId("add-scheduled-end-duration");
  if (duration) duration.value = String(DEFAULT_MINUTES);
  for (const radio of document.querySelectorAll('input[name="add-end-mode"]')) radio.checked = radio.value === "time";
  const repeat = byId("add-scheduled-recurrence-toggle");
  if (repeat) repeat.checked = false;
  const mode = byId("add-scheduled-recurrence-mode");
  if (mode) mode.value = "daily";
  for (const b of dayButtons()) b.classList.remove("is-on");
  setStatus(byId("add-scheduled-status"), "");
  shownCheck = null;
  loadRun += 1;
  setChannelPrompt("add_channel_pick_cat");
  refreshEndRows();
  refreshRecurrenceRows();
  refreshOverlapHint();
  const modal = byId("add-scheduled-modal");
  if (modal) modal.hidden = false;
}

// The repetition chosen, or the key of what is wrong with it.
function readRecurrence() {
  if (byId("add-scheduled-recurrence-toggle")?.checked !== true) return { recurrence: null };
  const mode = byId("add-scheduled-recurrence-mode")?.value;
  if (mode === "daily" || mode === "weekdays") return { recurrence: { kind: mode } };
  if (mode === "weekly") {
    const days = dayButtons()
      .filter((b) => b.classList.contains("is-on"))
      .map((b) => Number(b.dataset.day))
      .sort((a, b) => a - b);
    if (days.length === 0) return { error: "add_err_recurrence_no_day" };
    return { recurrence: { kind: "weekly", days } };
  }
  return { error: "add_err_recurrence_invalid" };
}

// The check whose failure the status line shows, asked again at each change of the form: the line
// goes once what it asked for is done, rather than stay over a form that no longer deserves it.
let shownCheck = null;

function channelMissing() {
  return !(byId("add-scheduled-cat")?.value ?? "") || !(byId("add-scheduled-channel")?.value ?? "");
}

const CHECKS = {
  add_err_channel_missing: channelMissing,
  add_err_recurrence_no_day: () => readRecurrence().error === "add_err_recurrence_no_day",
};

function recheckShownError() {
  if (shownCheck && !shownCheck.fails()) {
    shownCheck = null;
    setStatus(byId("add-scheduled-status"), "");
  }
}

async function submit(event) {
  event?.preventDefault();
  const status = byId("add-scheduled-status");
  const fail = (key) => {
    setStatus(status, t(K + key), "error");
    shownCheck = CHECKS[key] ? { fails: CHECKS[key] } : null;
  };
  setStatus(status, "");
  shownCheck = null;
  const win = readWindow();
  if (win.error) return fail(win.error);
  const categoryId = byId("add-scheduled-cat")?.value ?? "";
  const streamId = byId("add-scheduled-channel")?.value ?? "";
  if (channelMissing()) return fail("add_err_channel_missing");
  if (!state.credentials) return fail("add_err_no_creds");
  const run = dialogRun;
  const installed = await ensureFfmpegInstalled();
  if (run !== dialogRun) return;
  if (!installed) return fail("add_err_ffmpeg_missing");
  const channel = (streamsByCategory.get(categoryId) ?? []).find((s) => String(s?.stream_id) === streamId);
  if (!channel) return fail("add_err_channel_missing");
  const rule = readRecurrence();
  if (rule.error) return fail(rule.error);
  const entry = {
    id: newScheduledId(channel.stream_id, win.start),
    streamId: Number(channel.stream_id),
    channelName: channelLabel(channel),
    programTitle: "",
    url: appCtx.buildStreamUrl(channel, "live"),
    startSecs: win.start,
    endSecs: win.end + SCHEDULE_TAIL_SECS,
    status: "scheduled",
    activeJobId: null,
    error: null,
    recurrence: rule.recurrence,
    parentId: null,
  };
  try {
    await invoke("recording_schedule_add", { entry });
  } catch (err) {
    if (run === dialogRun) setStatus(status, t("alert.error_prefix", { err: errorText(err) }), "error");
    return;
  }
  if (run !== dialogRun) return;
  closeDialog();
  setStatus(status, "");
}

// The date fields as the interface language writes dates (the engine's own field follows the
// system's locale), each in front of the engine's field that holds its value.
const dateFields = [];

// The engine's own calendar is never opened: it is drawn in the system's locale (month and day
// names, the first day of the week), which the page cannot change, whatever the interface language.
// A click that reached the engine's field would open it and it would take every key until closed.
function bindDateField(id) {
  const input = byId(id);
  if (!input) return;
  dateFields.push(localDateTimeField(input));
  input.addEventListener("click", (event) => event.preventDefault());
}

let initialised = false;

export function initAddScheduledForm() {
  if (initialised) return;
  initialised = true;
  byId("btn-add-scheduled-toggle")?.addEventListener("click", openDialog);
  for (const id of ["btn-add-scheduled-cancel", "add-scheduled-modal-close", "add-scheduled-modal-backdrop"]) {
    byId(id)?.addEventListener("click", closeDialog);
  }
  byId("form-add-scheduled")?.addEventListener("submit", submit);
  for (const type of ["change", "click"]) byId("form-add-scheduled")?.addEventListener(type, recheckShownError);
  byId("add-scheduled-cat")?.addEventListener("change", onCategoryChange);
  for (const radio of document.querySelectorAll('input[name="add-end-mode"]')) {
    radio.addEventListener("change", () => {
      refreshEndRows();
      refreshOverlapHint();
    });
  }
  for (const id of ["add-scheduled-start", "add-scheduled-end-time"]) bindDateField(id);
  for (const id of ["add-scheduled-start", "add-scheduled-end-time", "add-scheduled-end-duration"]) {
    byId(id)?.addEventListener("input", refreshOverlapHint);
    byId(id)?.addEventListener("change", refreshOverlapHint);
  }
  byId("add-scheduled-recurrence-toggle")?.addEventListener("change", refreshRecurrenceRows);
  byId("add-scheduled-recurrence-mode")?.addEventListener("change", refreshRecurrenceRows);
  for (const b of dayButtons()) b.addEventListener("click", () => b.classList.toggle("is-on"));
}
