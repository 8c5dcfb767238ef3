// The Settings section of the player's health: the hardware-decoding switch, the user-agent preset,
// the failures the watch has recorded since start, and a viewer of the engine's (masked) log.
import { invoke } from "../lib/app-state.js";
import { getLocale, t } from "../lib/i18n.js";
import { failureMessage, failureTitle } from "./failure-text.js";
import { errorText } from "../lib/utils.js";
import { saveExport, savedToText } from "../lib/download.js";
import { showAppToast } from "../lib/app-toast.js";
import { getClock12h } from "../lib/clock-prefs.js";
import { formatWhen, fromSeconds } from "../lib/time-format.js";

const K = "view.settings.player_diagnostics.";
const LOG_BYTES = 65536;
const COPIED_MS = 1500;

let bound = false;
let logBound = false;

const byId = (id) => document.getElementById(id);

// "—" without a time; hh:mm:ss today; "dd/mm hh:mm:ss" (day and month in the locale's order) before.
export function formatFailureTime(secs, now = new Date(), locale = getLocale(), twelveHour = getClock12h()) {
  const n = Number(secs);
  if (!Number.isFinite(n) || n <= 0) return "—";
  const date = fromSeconds(n);
  const settings = { locale, twelveHour };
  const time = formatWhen(date, { hour: "2-digit", minute: "2-digit", second: "2-digit" }, settings);
  if (date.toDateString() === now.toDateString()) return time;
  const day = formatWhen(date, { day: "2-digit", month: "2-digit" }, settings);
  return `${day} ${time}`;
}

function cell(className, text) {
  const el = document.createElement("span");
  el.className = className;
  el.textContent = text;
  return el;
}

export async function refreshHistory() {
  const list = byId("pd-history-list");
  if (!list) return;
  list.replaceChildren();
  let entries;
  try {
    entries = await invoke("player_get_failure_history");
  } catch (err) {
    console.warn("[pd] history", err);
    return;
  }
  if (!Array.isArray(entries) || entries.length === 0) {
    const empty = document.createElement("li");
    empty.className = "pd-history-empty";
    empty.textContent = t(`${K}history_empty`);
    list.append(empty);
    return;
  }
  for (const entry of entries) {
    const failure = entry?.failure ?? {};
    const li = document.createElement("li");
    li.className = "pd-history-row";
    li.append(
      cell("pd-history-time", formatFailureTime(entry?.timestampSecs)),
      cell("pd-history-title", failureTitle(failure)),
      cell("pd-history-msg", failureMessage(failure)),
    );
    list.append(li);
  }
}

async function refreshAll() {
  try {
    const compat = await invoke("player_compat_get");
    const box = byId("pd-hwdec-toggle");
    if (box) box.checked = compat?.hwdecDisabled === true;
    const select = byId("pd-ua-select");
    if (select && compat?.userAgentPreset) select.value = compat.userAgentPreset;
  } catch (err) {
    console.warn("[pd] compat", err);
  }
  await refreshHistory();
}

async function openLogViewer() {
  const modal = byId("mpv-log-modal");
  const content = byId("mpv-log-content");
  if (!modal || !content) {
    console.warn("[pd] mpv-log-modal missing in DOM");
    return;
  }
  content.textContent = t(`${K}log_loading`);
  modal.hidden = false;
  try {
    const text = await invoke("player_get_mpv_log", { maxBytes: LOG_BYTES });
    content.textContent = text ? String(text) : t(`${K}log_empty`);
  } catch (err) {
    content.textContent = t("alert.error_prefix", { err: errorText(err) });
  }
}

function bindControls() {
  byId("pd-hwdec-toggle")?.addEventListener("change", (event) => {
    invoke("player_compat_set_hwdec", { hwdecDisabled: event.target.checked }).catch((err) =>
      console.warn("[pd] hwdec", err),
    );
  });
  byId("pd-ua-select")?.addEventListener("change", (event) => {
    invoke("player_compat_set_user_agent", { preset: event.target.value }).catch((err) =>
      console.warn("[pd] user agent", err),
    );
  });
  byId("pd-refresh-history")?.addEventListener("click", () => refreshHistory());
  byId("pd-clear-history")?.addEventListener("click", async () => {
    try {
      await invoke("player_clear_failure_history");
    } catch (err) {
      console.warn("[pd] clear", err);
    }
    await refreshHistory();
  });
  byId("pd-view-log")?.addEventListener("click", () => openLogViewer());
}

export async function initPlayerDiagnostics() {
  if (!bound) {
    bound = true;
    bindControls();
  }
  await refreshAll();
}

export function bindLogViewerControls() {
  if (logBound) return;
  logBound = true;
  const modal = byId("mpv-log-modal");
  const hide = () => {
    if (modal) modal.hidden = true;
  };
  byId("mpv-log-close")?.addEventListener("click", hide);
  byId("mpv-log-modal-backdrop")?.addEventListener("click", hide);
  const copy = byId("mpv-log-copy");
  copy?.addEventListener("click", async () => {
    const text = byId("mpv-log-content")?.textContent ?? "";
    try {
      await navigator.clipboard.writeText(text);
    } catch (err) {
      console.warn("[pd] copy", err);
      return;
    }
    const label = copy.textContent;
    copy.textContent = t(`${K}log_copied`);
    setTimeout(() => {
      copy.textContent = label;
    }, COPIED_MS);
  });
  byId("mpv-log-export")?.addEventListener("click", async () => {
    const text = byId("mpv-log-content")?.textContent ?? "";
    try {
      const path = await saveExport(text, `zephyrix-mpv-log-${Date.now()}.txt`);
      showAppToast({ title: savedToText(path), variant: "success" });
    } catch (err) {
      showAppToast({ title: t("status.backup_export_failed", { err: errorText(err) }), variant: "danger" });
    }
  });
}
