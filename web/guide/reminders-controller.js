// Programme reminders: a system notification when a chosen programme starts. The list lives in
// the settings store ("reminders.entries", most recent first), each reminder has one page timer,
// and a reminder ends when it fires or is removed. A reminder whose start passed while the program
// was closed is not fired late: the next start shows it once as missed and drops it.
import { invoke } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";
import { showAppToast } from "../lib/app-toast.js";
import { appCtx } from "../lib/app-context.js";
import { formatWhen, formatHourMinute, fromSeconds } from "../lib/time-format.js";

const STORAGE_KEY = "reminders.entries";
// The largest delay a page timer takes; longer waits are made of several.
const MAX_TIMER_MS = 2_147_483_647;
// How long the notice of a reminder that could not be set stays up.
const REFUSED_NOTICE_MS = 12_000;

let reminders = [];
const timers = new Map();

function nowSecs() {
  return Math.floor(Date.now() / 1000);
}

export function reminderKey(channelId, start) {
  return `${channelId}__${start}`;
}

function keyOf(r) {
  return reminderKey(r.channelId, r.start);
}

async function writeList() {
  try {
    await invoke("storage_set", { key: STORAGE_KEY, value: JSON.stringify(reminders) });
  } catch (err) {
    console.warn("[reminders] write", err);
  }
}

// Notifications go through the desktop shell's notification service.
async function permissionGranted() {
  try {
    return (await invoke("plugin:notification|is_permission_granted")) === true;
  } catch {
    return false;
  }
}

export async function ensurePermission() {
  try {
    if (await permissionGranted()) return true;
    return (await invoke("plugin:notification|request_permission")) === "granted";
  } catch {
    return false;
  }
}

async function sendNotification(title, body) {
  await invoke("plugin:notification|notify", { options: { title, body } });
}

function startText(start) {
  const d = fromSeconds(start);
  try {
    const day = formatWhen(d, { weekday: "long", day: "numeric", month: "long" });
    return `${day} · ${formatHourMinute(d)}`;
  } catch {
    try {
      return d.toISOString().replace("T", " ").slice(0, 16);
    } catch {
      return "";
    }
  }
}

async function notifyStarting(r) {
  try {
    if (!(await ensurePermission())) return;
    const body = `${r.channelName || t("guide.channel_fallback")} · ${r.programTitle ?? ""} ${t("reminder.notif.starting_now")}`;
    await sendNotification("Zephyrix", body);
  } catch (err) {
    console.warn("[reminders] notify", err);
  }
}

async function notifyAdded(r) {
  try {
    if (!(await permissionGranted())) return;
    let body = [r.channelName, r.programTitle].filter((s) => s).join(" · ");
    const when = startText(r.start);
    if (when) body += `\n${when}`;
    await sendNotification(t("reminder.notif.added_title"), body);
  } catch (err) {
    console.warn("[reminders] notify", err);
  }
}

function cancelTimer(key) {
  const timer = timers.get(key);
  if (timer !== undefined) clearTimeout(timer);
  timers.delete(key);
}

async function fire(key) {
  timers.delete(key);
  const r = reminders.find((x) => keyOf(x) === key);
  if (!r) return;
  reminders = reminders.filter((x) => keyOf(x) !== key);
  await writeList();
  appCtx.refreshTrayTooltip?.();
  await notifyStarting(r);
}

function schedule(r) {
  const key = keyOf(r);
  cancelTimer(key);
  const delay = r.start * 1000 - Date.now();
  if (delay <= 0) return;
  if (delay > MAX_TIMER_MS) {
    timers.set(
      key,
      setTimeout(() => schedule(r), MAX_TIMER_MS),
    );
    return;
  }
  timers.set(
    key,
    setTimeout(() => {
      fire(key).catch((err) => console.warn("[reminders] fire", err));
    }, delay),
  );
}

function showMissed(missed) {
  if (missed.length === 0) return;
  const lines = missed.map((r) => {
    const what = [r.channelName, r.programTitle].filter((s) => s).join(" · ");
    const when = startText(r.start);
    return when ? `${what} (${when})` : what;
  });
  try {
    showAppToast({
      title: missed.length === 1 ? t("reminder.missed_one") : t("reminder.missed_many", { count: missed.length }),
      message: lines.join("\n"),
      variant: "warning",
      persistent: true,
    });
  } catch (err) {
    console.warn("[reminders] missed", err);
  }
}

export function readReminders() {
  return invoke("storage_get", { key: STORAGE_KEY });
}

// Loads the stored list at start (and after a backup import): future reminders are scheduled,
// past ones are shown once as missed and dropped from the store. `answer`: the stored list, when
// the boot asked for it earlier.
export async function hydrateReminders(answer = readReminders()) {
  for (const key of [...timers.keys()]) cancelTimer(key);
  let stored;
  try {
    const raw = await answer;
    const parsed = raw === null || raw === undefined || raw === "" ? [] : JSON.parse(raw);
    stored = Array.isArray(parsed) ? parsed.filter((r) => r && typeof r === "object") : [];
  } catch (err) {
    console.warn("[reminders] read", err);
    reminders = [];
    appCtx.refreshTrayTooltip?.();
    return;
  }
  const now = nowSecs();
  const kept = stored.filter((r) => Number(r.start) > now);
  const missed = stored.filter((r) => !(Number(r.start) > now));
  reminders = kept;
  if (missed.length > 0) await writeList();
  for (const r of reminders) schedule(r);
  appCtx.refreshTrayTooltip?.();
  showMissed(missed);
}

// Sets a reminder and says what became of it: "set" (also when it was already there), "invalid"
// (no channel or no start) or "no-notifications". A reminder exists only to raise a system
// notification, so without a notification service nothing is stored: a reminder kept anyway would
// count for the close-to-tray policy and the tray while it could never be seen when it fires.
export async function setReminder(reminder) {
  if (!reminder || !reminder.channelId || !reminder.start) return "invalid";
  if (!(await ensurePermission())) return "no-notifications";
  if (isReminderActive(reminder.channelId, reminder.start)) return "set";
  const copy = { ...reminder };
  reminders = [copy, ...reminders];
  await writeList();
  schedule(copy);
  await notifyAdded(copy);
  appCtx.refreshTrayTooltip?.();
  return "set";
}

export async function addReminder(reminder) {
  return (await setReminder(reminder)) === "set";
}

// Tells the desktop user why the reminder they asked for was not set. It answers one click and leaves
// nothing to keep an eye on, so it goes by itself after a while, like the Guide's notice of a failed
// stream, rather than staying over every view until closed by hand.
function showRefused(outcome) {
  try {
    const close = showAppToast({
      title: t("reminder.refused_title"),
      message: t(outcome === "no-notifications" ? "reminder.refused_no_notifications" : "reminder.refused_invalid"),
      variant: "warning",
    });
    setTimeout(close, REFUSED_NOTICE_MS);
  } catch (err) {
    console.warn("[reminders] refused", err);
  }
}

export async function removeReminder(channelId, start) {
  const key = reminderKey(channelId, start);
  cancelTimer(key);
  const before = reminders.length;
  reminders = reminders.filter((r) => keyOf(r) !== key);
  if (reminders.length === before) return;
  await writeList();
  appCtx.refreshTrayTooltip?.();
}

// The Guide's bell and programme menu: a reminder that cannot be set is never dropped without a word.
export async function toggleReminder(reminder) {
  if (reminder && isReminderActive(reminder.channelId, reminder.start)) {
    await removeReminder(reminder.channelId, reminder.start);
    return false;
  }
  const outcome = await setReminder(reminder);
  if (outcome !== "set") showRefused(outcome);
  return outcome === "set";
}

export function isReminderActive(channelId, start) {
  return reminders.some((r) => r.channelId === channelId && r.start === start);
}

export function getReminders() {
  return reminders.map((r) => ({ ...r }));
}
