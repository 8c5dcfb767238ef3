// Keeps the tray icon's tooltip in step with the work that keeps the program alive in the tray
// (scheduled recordings still to end and programme reminders still to come), and its menu in the
// interface language.
import { invoke } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";
// Namespace imports: these modules call refreshTrayTooltip themselves, and a namespace keeps the
// cycle harmless while either of them is still loading.
import * as scheduled from "../recordings/dvr-scheduled-controller.js";
import * as reminders from "../guide/reminders-controller.js";

function nowSecs() {
  return Math.floor(Date.now() / 1000);
}

function countActiveRecordings(entries, now) {
  try {
    return entries.filter((e) => {
      const status = String(e?.status).toLowerCase();
      return (status === "scheduled" || status === "recording") && Number(e?.endSecs ?? 0) > now;
    }).length;
  } catch {
    return 0;
  }
}

function countUpcomingReminders(entries, now) {
  try {
    return entries.filter((r) => Number(r?.start ?? 0) > now).length;
  } catch {
    return 0;
  }
}

// The tooltip text for the given schedule entries and reminders at `now` (Unix seconds).
export function trayTooltipText(entries, reminderList, now) {
  const recordings = countActiveRecordings(entries, now);
  const upcoming = countUpcomingReminders(reminderList, now);
  if (recordings === 0 && upcoming === 0) return t("tray.tooltip.idle");
  const items = [];
  if (recordings > 0) {
    items.push(
      recordings === 1 ? t("tray.tooltip.recordings_one") : t("tray.tooltip.recordings_many", { count: recordings }),
    );
  }
  if (upcoming > 0) {
    items.push(
      upcoming === 1 ? t("tray.tooltip.reminders_one") : t("tray.tooltip.reminders_many", { count: upcoming }),
    );
  }
  return t("tray.tooltip.with_tasks", { items: items.join(" · ") });
}

function listOf(module, getter) {
  try {
    const fn = module[getter];
    return typeof fn === "function" ? (fn() ?? []) : [];
  } catch {
    return [];
  }
}

// The menu's labels last given to the tray; sent again only when they change (a failure, such as
// a tray not built yet, leaves them to send at the next refresh).
let menuSent = null;

// The tray menu is built in French before any page runs; the page names its items in the
// interface language, as it words the tooltip.
export function trayMenuLabels() {
  return { show: t("tray.menu.show"), quit: t("tray.menu.quit") };
}

async function sendTooltip() {
  const text = trayTooltipText(listOf(scheduled, "getScheduled"), listOf(reminders, "getReminders"), nowSecs());
  try {
    await invoke("tray_set_tooltip", { text });
    const labels = trayMenuLabels();
    if (menuSent?.show !== labels.show || menuSent?.quit !== labels.quit) {
      await invoke("tray_set_menu_labels", labels);
      menuSent = labels;
    }
  } catch (err) {
    console.debug("[tray-status]", err);
  }
}

let waiting = false;

// How long a shown page waits for its frame before a timer sends the tooltip instead.
export const FRAME_FALLBACK_MS = 1000;

function nextFrame(fn) {
  let ran = false;
  const once = () => {
    if (ran) return;
    ran = true;
    fn();
  };
  const frames = typeof globalThis.requestAnimationFrame === "function";
  if (frames) globalThis.requestAnimationFrame(once);
  // A hidden page (its window minimised or kept in the tray) gets no frames until it shows: a
  // timer sends the tooltip and the menu's labels then. A page hidden after the frame was asked
  // for (the window closed to the tray at once) gets none either, and every later refresh would
  // wait behind it: the timer runs there too, a moment later.
  setTimeout(once, !frames || globalThis.document?.hidden ? 0 : FRAME_FALLBACK_MS);
}

// Called after every change of the schedule or the reminders; a burst of calls within one frame
// sends one tooltip.
export function refreshTrayTooltip() {
  if (waiting) return;
  waiting = true;
  nextFrame(() => {
    waiting = false;
    sendTooltip();
  });
}
