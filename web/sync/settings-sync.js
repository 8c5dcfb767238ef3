// Settings › Synchronisation: the library card (re-fetch the provider's categories now or at every start),
// the guide card (re-load the XMLTV guide now or on a timer, with its retention and time offset) and the
// cross-device card (sharing, last pull and push, pending changes, last error, synchronise now, and the
// profile file). The catalogue and guide operations live in folders of this layer and are reached through
// late-bound slots of the app context.
import { appCtx } from "../lib/app-context.js";
import { invoke, state } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";
import { applyRemoteFavorites } from "../favorites/favorites-controller.js";
import { applyRemoteMediaStates } from "../watched/resume-controller.js";
import { formatRelativeTime } from "../history/history-controller.js";
import { saveExport, savedToText } from "../lib/download.js";
import { el, errorText } from "../lib/utils.js";

const SECTION = "sync";
const SECTION_CHANGE_EVENT = "settings:section-change";
const HOUR_MS = 3_600_000;
const TIMER_HOURS = [6, 12, 24];
const RETENTION_DAYS = [3, 5, 7, 10, 14];
const OFFSET_HOURS = [-2, -1, 0, 1, 2];
const ERROR_RED = "#ff5252";

const KEYS = {
  startup: "library.sync_on_startup",
  libraryLast: "library.last_sync",
  auto: "epg.auto_refresh",
  interval: "epg.refresh_interval",
  retention: "epg.retention_days",
  offset: "epg.offset_hours",
  epgLast: "epg.last_sync",
};

const DEFAULTS = { interval: 12, retention: 7, offset: 0 };

let epgTimer = null;
let libraryRunning = false;
let epgRunning = false;
let cloudRunning = false;
let bound = false;

const byId = (id) => document.getElementById(id);

// ---- Settings --------------------------------------------------------------------------------------------

const isOn = (text) => text === "1" || text === "true";

// An integer is kept whatever its value; anything else gives the default.
function integerOr(text, fallback) {
  if (typeof text !== "string" || text.trim() === "") return fallback;
  const n = Number(text.trim());
  return Number.isInteger(n) ? n : fallback;
}

async function readSetting(key) {
  try {
    const value = await invoke("storage_get", { key });
    return typeof value === "string" ? value : null;
  } catch (err) {
    console.warn("[sync] read setting", key, err);
    return null;
  }
}

async function writeSetting(key, value) {
  try {
    await invoke("storage_set", { key, value: String(value) });
  } catch (err) {
    console.warn("[sync] write setting", key, err);
  }
}

async function readSettings() {
  const texts = await Promise.all(Object.values(KEYS).map(readSetting));
  const raw = Object.fromEntries(Object.keys(KEYS).map((name, i) => [name, texts[i]]));
  return {
    startup: isOn(raw.startup),
    libraryLast: raw.libraryLast,
    auto: isOn(raw.auto),
    interval: integerOr(raw.interval, DEFAULTS.interval),
    retention: integerOr(raw.retention, DEFAULTS.retention),
    offset: integerOr(raw.offset, DEFAULTS.offset),
    epgLast: raw.epgLast,
  };
}

// ---- Status line -----------------------------------------------------------------------------------------

let lastStatus = null;

function setStatus(text, kind = "") {
  lastStatus = { text, kind };
  const line = byId("sync-status");
  if (!line) return;
  line.textContent = text;
  line.className = kind ? `form-status ${kind}` : "form-status";
}

// ---- Library re-fetch -------------------------------------------------------------------------------------

const LIBRARY_PARTS = [
  ["nav.live", "loadLiveCategories"],
  ["nav.vod", "loadVodCategories"],
  ["nav.series", "loadSeriesCategories"],
];

function callSlot(name) {
  const fn = appCtx[name];
  if (typeof fn !== "function") return Promise.reject(new Error(`${name} indisponible`));
  return Promise.resolve().then(() => fn());
}

function homeShown() {
  const view = byId("view-home");
  return Boolean(view && !view.hidden);
}

// Answers whether all three category lists came back.
export async function runLibrarySync() {
  if (!state.credentials) return false;
  libraryRunning = true;
  setStatus(t("sync.library_running"));
  await render();
  try {
    if (typeof appCtx.forgetCatalogueCaches === "function") appCtx.forgetCatalogueCaches();
    const results = await Promise.allSettled(LIBRARY_PARTS.map(([, slot]) => callSlot(slot)));
    const notes = [];
    results.forEach((result, i) => {
      if (result.status === "rejected")
        notes.push(t("sync.library_part_failed", { part: t(LIBRARY_PARTS[i][0]), err: errorText(result.reason) }));
    });
    if (notes.length < results.length) {
      await writeSetting(KEYS.libraryLast, Date.now());
      if (homeShown() && typeof appCtx.renderHomeView === "function") {
        Promise.resolve()
          .then(() => appCtx.renderHomeView())
          .catch((err) => console.warn("[sync] home render", err));
      }
    }
    const err = notes.join(" · ");
    if (notes.length === 0) setStatus(t("sync.library_ok"), "success");
    else if (notes.length < results.length) setStatus(t("sync.library_partial", { err }), "error");
    else setStatus(t("sync.library_failed", { err }), "error");
    return notes.length === 0;
  } finally {
    libraryRunning = false;
    await render();
  }
}

// ---- Guide re-load and timer -------------------------------------------------------------------------------

export async function runEpgSync() {
  if (!state.credentials) return false;
  epgRunning = true;
  setStatus(t("sync.epg_running"));
  await render();
  try {
    const settings = await readSettings();
    if (typeof appCtx.forgetGuideCaches === "function") appCtx.forgetGuideCaches();
    const stats = await invoke("xtream_load_xmltv_epg", {
      creds: state.credentials,
      forceRefresh: true,
      retentionDays: settings.retention,
      offsetHours: settings.offset,
    });
    if (typeof appCtx.markGuideLoaded === "function") appCtx.markGuideLoaded(stats);
    setStatus(t("sync.epg_ok"), "success");
    return true;
  } catch (err) {
    setStatus(t("sync.epg_failed", { err: errorText(err) }), "error");
    return false;
  } finally {
    epgRunning = false;
    await render();
  }
}

// The period of the guide timer in milliseconds, or null when it is off.
export function epgTimerPeriod(settings) {
  if (!settings.auto) return null;
  const hours = TIMER_HOURS.includes(settings.interval) ? settings.interval : DEFAULTS.interval;
  return hours * HOUR_MS;
}

async function restartEpgTimer() {
  if (epgTimer !== null) clearInterval(epgTimer);
  epgTimer = null;
  const period = epgTimerPeriod(await readSettings());
  if (period === null) return;
  epgTimer = setInterval(() => {
    if (!state.credentials) return;
    runEpgSync().catch((err) => console.warn("[sync] auto-refresh", err));
  }, period);
}

// ---- Rendering ---------------------------------------------------------------------------------------------

function relativeOrNever(ms) {
  const n = Number(ms);
  return ms !== null && ms !== undefined && ms !== "" && Number.isFinite(n) && n > 0
    ? formatRelativeTime(n)
    : t("view.settings.dashboard.sync_never");
}

function row(label, value) {
  const line = el("div", "settings-row sync-row");
  line.append(el("span", "settings-label", label));
  line.append(typeof value === "string" ? el("span", "sync-value", value) : value);
  return line;
}

function switchControl(checked, onChange) {
  const box = el("input", "sync-switch");
  box.type = "checkbox";
  box.checked = checked;
  box.addEventListener("change", () => onChange(box.checked));
  return box;
}

function selectControl(choices, current, onChange) {
  const select = el("select", "settings-select");
  for (const [value, label] of choices) {
    const option = el("option", "", label);
    option.value = String(value);
    select.append(option);
  }
  select.value = String(current);
  select.addEventListener("change", () => onChange(select.value));
  return select;
}

function button(label, disabled, onClick, className = "btn btn-secondary btn-sm") {
  const btn = el("button", className, label);
  btn.type = "button";
  btn.disabled = disabled;
  btn.addEventListener("click", () => onClick());
  return btn;
}

function cardOf(title) {
  const box = el("div", "sync-card");
  box.append(el("h4", "sync-card-title", title));
  return box;
}

function libraryCard(settings) {
  const box = cardOf(t("sync.library_title"));
  box.append(row(t("sync.last"), relativeOrNever(settings.libraryLast)));
  box.append(
    row(
      t("sync.startup_label"),
      switchControl(settings.startup, (on) => writeSetting(KEYS.startup, on ? "1" : "0")),
    ),
  );
  const actions = el("div", "settings-actions");
  actions.append(button(t("sync.btn_now"), libraryRunning, () => runLibrarySync(), "btn btn-primary btn-sm"));
  box.append(actions);
  return box;
}

function offsetLabel(hours) {
  if (hours === 0) return t("sync.epg_offset_zero");
  return `${hours > 0 ? "+" : ""}${hours} h`;
}

function epgCard(settings) {
  const box = cardOf(t("sync.epg_title"));
  box.append(row(t("sync.last"), relativeOrNever(settings.epgLast)));
  const restart = async (key, value) => {
    await writeSetting(key, value);
    await restartEpgTimer();
  };
  box.append(
    row(
      t("sync.epg_auto_label"),
      switchControl(settings.auto, (on) => restart(KEYS.auto, on ? "1" : "0")),
    ),
  );
  box.append(
    row(
      t("sync.epg_interval_label"),
      selectControl(
        TIMER_HOURS.map((h) => [h, `${h} h`]),
        settings.interval,
        (v) => restart(KEYS.interval, v),
      ),
    ),
  );
  box.append(
    row(
      t("sync.epg_retention_label"),
      selectControl(
        RETENTION_DAYS.map((d) => [d, t("sync.epg_retention_days", { days: d })]),
        settings.retention,
        (v) => writeSetting(KEYS.retention, v),
      ),
    ),
  );
  box.append(
    row(
      t("sync.epg_offset_label"),
      selectControl(
        OFFSET_HOURS.map((h) => [h, offsetLabel(h)]),
        settings.offset,
        (v) => writeSetting(KEYS.offset, v),
      ),
    ),
  );
  const actions = el("div", "settings-actions");
  actions.append(button(t("sync.btn_now"), epgRunning, () => runEpgSync(), "btn btn-primary btn-sm"));
  box.append(actions);
  return box;
}

export function pendingCount(status) {
  const n = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);
  return (
    n(status?.pending_media_state) +
    n(status?.pending_favorites) +
    n(status?.pending_history) +
    (status?.pending_tv_last_channel ? 1 : 0) +
    (status?.pending_prefs ? 1 : 0)
  );
}

async function runCloudSync() {
  cloudRunning = true;
  await render();
  try {
    await invoke("sync_run_now");
    await applyRemoteFavorites(state);
    try {
      await applyRemoteMediaStates();
    } catch (err) {
      console.warn("[sync] applyRemoteMediaStates", err);
    }
  } catch (err) {
    console.warn("[sync] run_now", err);
  } finally {
    cloudRunning = false;
    await render();
  }
}

function profileFileName(now = Date.now()) {
  return `zephyrix-profile-${now}.json`;
}

async function exportProfile() {
  try {
    const text = await invoke("sync_export_profile");
    const path = await saveExport(text, profileFileName());
    const profile = JSON.parse(text);
    const n =
      (Array.isArray(profile?.mediaState) ? profile.mediaState.length : 0) +
      (Array.isArray(profile?.favorites) ? profile.favorites.length : 0);
    setStatus(`${t("sync.cloud_export_ok", { n })} ${savedToText(path)}`, "success");
  } catch (err) {
    setStatus(t("sync.cloud_export_failed", { err: errorText(err) }), "error");
  }
}

// Resolves with the chosen file, or null when the chooser is closed without one.
function pickJsonFile() {
  return new Promise((resolve) => {
    const input = el("input");
    input.type = "file";
    input.accept = "application/json,.json";
    input.hidden = true;
    input.addEventListener("change", () => {
      resolve(input.files?.[0] ?? null);
      input.remove();
    });
    input.addEventListener("cancel", () => {
      resolve(null);
      input.remove();
    });
    document.body.append(input);
    input.click();
  });
}

export async function importProfileFile(file) {
  if (!file) return;
  try {
    const json = await file.text();
    const stats = await invoke("sync_import_profile", { json });
    const n = (Number(stats?.media_state) || 0) + (Number(stats?.favorites) || 0);
    setStatus(t("sync.cloud_import_ok", { n }), "success");
  } catch (err) {
    setStatus(t("sync.cloud_import_failed", { err: errorText(err) }), "error");
  }
  await render();
}

async function cloudCard() {
  let status;
  try {
    status = await invoke("sync_status");
  } catch (err) {
    // The store cannot be read (the message names its file): the card stays and says why, since
    // nothing synchronises until that is mended.
    console.warn("[sync] status", err);
    const box = cardOf(t("sync.cloud_title"));
    const line = el("div", "sync-last-error", t("sync.cloud_last_error", { err: errorText(err) }));
    line.style.color = ERROR_RED;
    box.append(line);
    return box;
  }
  let shared = true;
  try {
    shared = Boolean(await invoke("sync_get_share_enabled"));
  } catch (err) {
    console.warn("[sync] get_share_enabled", err);
  }
  const box = cardOf(t("sync.cloud_title"));

  const share = el("label", "sync-share");
  const texts = el("span", "sync-share-texts");
  texts.append(el("span", "sync-share-label", t("sync.cloud_share_label")));
  texts.append(el("small", "sync-share-hint", t("sync.cloud_share_hint")));
  share.append(
    switchControl(shared, (enabled) =>
      invoke("sync_set_share_enabled", { enabled }).catch((err) => console.warn("[sync] set_share_enabled", err)),
    ),
    texts,
  );
  box.append(share);

  const secs = (v) => (Number(v) > 0 ? Number(v) * 1000 : null);
  box.append(row(t("sync.cloud_last_pull"), relativeOrNever(secs(status?.last_pull_at))));
  box.append(row(t("sync.cloud_last_push"), relativeOrNever(secs(status?.last_push_at))));
  const n = pendingCount(status);
  if (n > 0) box.append(el("div", "sync-pending", t("sync.cloud_pending", { n })));
  const code = status?.last_error_code;
  if (code !== null && code !== undefined && code !== "") {
    const line = el("div", "sync-last-error", t("sync.cloud_last_error", { err: String(code) }));
    line.style.color = ERROR_RED;
    box.append(line);
  }
  // A change the store could not keep (its file would pass the size limit): the pass records nothing of it.
  const refused = status?.refused_change;
  if (typeof refused === "string" && refused !== "") {
    const when = relativeOrNever(secs(status?.refused_change_at));
    const line = el("div", "sync-refused", t("sync.cloud_refused", { when, err: refused }));
    line.style.color = ERROR_RED;
    box.append(line);
  }
  const skipped = Number(status?.skipped_records);
  if (Number.isFinite(skipped) && skipped > 0) {
    box.append(el("div", "sync-skipped", t("sync.cloud_skipped", { count: skipped })));
  }

  const actions = el("div", "settings-actions");
  actions.append(
    button(t("sync.btn_now"), cloudRunning, () => runCloudSync(), "btn btn-primary btn-sm"),
    button(t("sync.cloud_export_btn"), false, () => exportProfile()),
    button(t("sync.cloud_import_btn"), false, async () => importProfileFile(await pickJsonFile())),
  );
  box.append(actions);
  return box;
}

// Renders run one after another: a redraw asked during another waits for it and draws the latest state.
let renderQueue = Promise.resolve();

function render() {
  const run = renderQueue.then(drawSection, drawSection);
  renderQueue = run.catch((err) => console.warn("[sync] render", err));
  return renderQueue;
}

async function drawSection() {
  const root = byId("settings-sync-root");
  if (!root) return;
  const settings = await readSettings();
  const cloud = await cloudCard();
  root.replaceChildren(libraryCard(settings), epgCard(settings));
  if (cloud) root.append(cloud);
  if (lastStatus) setStatus(lastStatus.text, lastStatus.kind);
}

// ---- Entry points ------------------------------------------------------------------------------------------

// Once the provider is connected: start the guide timer and, when asked, re-fetch the library in the background.
export async function bootstrapSync() {
  await restartEpgTimer();
  const settings = await readSettings();
  if (settings.startup) {
    runLibrarySync().catch((err) => console.warn("[sync] startup", err));
  }
}

export function initSettingsSync() {
  if (bound) return;
  bound = true;
  document.addEventListener(SECTION_CHANGE_EVENT, (event) => {
    if (event.detail?.name === SECTION) render();
  });
}
