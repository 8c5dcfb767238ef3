// What the recording pages share: the formats of dates, durations and sizes, the status lines, the
// desktop notifications and the pinned video window around the browser's own dialogs.
import { invoke } from "../lib/app-state.js";
import { t, formatDecimal } from "../lib/i18n.js";
import { formatWhen, fromSeconds } from "../lib/time-format.js";

export const byId = (id) => document.getElementById(id);

export function nowSecs() {
  return Math.floor(Date.now() / 1000);
}

// "—" for anything that is not a positive time (Unix seconds); written as the interface language writes dates.
export function formatDate(secs) {
  const n = Number(secs);
  if (!Number.isFinite(n) || n <= 0) return "—";
  return formatWhen(fromSeconds(n), {
    year: "numeric",
    month: "short",
    day: "2-digit",
    hour: "2-digit",
    minute: "2-digit",
  });
}

const pad2 = (n) => String(n).padStart(2, "0");

// 14400 gives "4h 00m", 75 gives "1m 15s".
export function formatDuration(secs) {
  const n = Number(secs);
  const total = Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
  if (total >= 3600) return `${Math.floor(total / 3600)}h ${pad2(Math.floor((total % 3600) / 60))}m`;
  return `${Math.floor(total / 60)}m ${pad2(total % 60)}s`;
}

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

export function formatSize(bytes) {
  const n = Number(bytes);
  const b = Number.isFinite(n) && n > 0 ? n : 0;
  if (b >= GIB) return t("common.size_gb", { n: formatDecimal(b / GIB, 2) });
  if (b >= MIB) return t("common.size_mb", { n: formatDecimal(b / MIB, 1) });
  if (b >= KIB) return t("common.size_kb", { n: Math.round(b / KIB) });
  return t("common.size_b", { n: Math.floor(b) });
}

export function errorText(err) {
  if (err instanceof Error) return err.message;
  return String(err ?? "");
}

// type: "" (plain), "error" or "success".
export function setStatus(el, text, type = "") {
  if (!el) return;
  el.textContent = text ?? "";
  el.className = type ? `form-status ${type}` : "form-status";
}

// Desktop notifications go through the shell's notification service; false when it is missing
// or the user refused it.
export async function notifyDesktop(title, body) {
  let granted = false;
  try {
    granted = (await invoke("plugin:notification|is_permission_granted")) === true;
  } catch (err) {
    console.warn("[dvr] notifications unavailable", err);
    return false;
  }
  if (!granted) {
    try {
      granted = (await invoke("plugin:notification|request_permission")) === "granted";
    } catch (err) {
      console.warn("[dvr] notification permission", err);
      return false;
    }
  }
  if (!granted) return false;
  await invoke("plugin:notification|notify", { options: { title, body } });
  return true;
}

// The video window pinned in the page lies above the page's own dialogs: it steps aside while the
// browser's dialog or one of ours asks. Hiding is awaited, as the browser's box blocks the page.
export async function hidePinnedPlayer() {
  try {
    await invoke("player_pinned_hide");
  } catch (err) {
    console.debug("[dvr] pinned hide", err);
  }
}

export function showPinnedPlayer() {
  invoke("player_pinned_show").catch((err) => console.debug("[dvr] pinned show", err));
}

export async function confirmWithPinnedHidden(question) {
  await hidePinnedPlayer();
  try {
    return window.confirm(question);
  } finally {
    showPinnedPlayer();
  }
}
