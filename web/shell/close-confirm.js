// The question asked before a quit that would drop a scheduled recording or a reminder: without a
// tray host, the window cannot hide and keep the program running, so the back end asks the page
// ("app-close-confirm") instead of quitting, and asks with a dialog of its own when the page does
// not take the question within a few seconds. The user quits anyway, minimises the window (the
// program keeps running and does the task), or keeps it as it is.
// A user who never chose what a close does is asked too when a recording would be stopped or lost
// (the question marked `choose`): keep the program running (in the tray, or minimised where no tray
// shows it) or quit; the back end remembers the answer as the close setting (`app_close_choose`).
import { invoke, eventApi } from "../lib/app-state.js";
import { t, getLocale } from "../lib/i18n.js";
import { getClock12h } from "../lib/clock-prefs.js";
import { formatWhen } from "../lib/time-format.js";
import { loadSystemState } from "../settings/settings-system.js";

const byId = (id) => document.getElementById(id);

let started = false;
let openedFocus = null;
// Whether the question on screen is the one whose answer becomes the close setting.
let choosing = false;

function sameDay(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// The hour alone for today; the day with it for another day.
export function whenText(secs, now = new Date(), locale = getLocale(), twelveHour = getClock12h()) {
  const date = new Date(Number(secs) * 1000);
  const time = { hour: "2-digit", minute: "2-digit" };
  const options = sameDay(date, now) ? time : { weekday: "short", day: "numeric", month: "short", ...time };
  return formatWhen(date, options, { locale, twelveHour });
}

// The question for the task the back end named (`next_pending_task`); null when there is none. A
// recording under way comes with the task still to come after it, if any (`next`).
export function closeQuestion(task, now = new Date()) {
  if (!task || typeof task !== "object") return null;
  if (task.kind === "recording" && task.running) {
    const time = whenText(task.endSecs, now);
    const next = task.next;
    if (next?.kind === "recording") {
      return t("app_close.recording_running_then_recording", { time, next: whenText(next.startSecs, now) });
    }
    if (next?.kind === "reminder") {
      return t("app_close.recording_running_then_reminder", { time, next: whenText(next.startSecs, now) });
    }
    return t("app_close.recording_running", { time });
  }
  if (task.kind === "recording") return t("app_close.recording_scheduled", { time: whenText(task.startSecs, now) });
  if (task.kind === "reminder") return t("app_close.reminder", { time: whenText(task.startSecs, now) });
  return null;
}

// What the answers do to the task. A quit does not stop a recording under way: its ffmpeg records
// on to the end without the program, and the next start lists the file. A quit loses only what is
// still to come, which the window left open (minimised) keeps. The back end's own dialog words it
// the same way.
export function closeHint(task, choosing) {
  const running = task?.kind === "recording" && task.running === true;
  const parts = [];
  if (running) parts.push(t("app_close.running_goes_on"));
  if (choosing) parts.push(t("app_close.choice_hint"));
  else if (!running || task.next) parts.push(t("app_close.no_tray_hint"));
  return parts.join(" ");
}

function hide() {
  const modal = byId("app-close-modal");
  if (modal) modal.hidden = true;
  openedFocus?.focus?.();
  openedFocus = null;
}

function ask(task) {
  const modal = byId("app-close-modal");
  const question = closeQuestion(task);
  // Nothing left to lose (the task ended meanwhile): the user asked to quit.
  if (!modal || !question) {
    quit();
    return;
  }
  byId("app-close-question").textContent = question;
  choosing = task.choose === true;
  const hint = byId("app-close-hint");
  if (hint) hint.textContent = closeHint(task, choosing);
  const keep = byId("btn-app-close-minimize");
  if (keep) keep.textContent = t(choosing && task.tray === true ? "app_close.keep_running" : "app_close.minimize");
  if (modal.hidden) openedFocus = document.activeElement;
  modal.hidden = false;
  byId("btn-app-close-cancel")?.focus();
}

function quit() {
  invoke("app_quit").catch((err) => console.error("[app] quit", err));
}

function choose(keepRunning) {
  // Settings › System shows the behaviour now stored (the program goes on when kept running).
  invoke("app_close_choose", { keepRunning }).then(
    () => loadSystemState(),
    (err) => console.error("[app] close choice", err),
  );
}

function minimize() {
  hide();
  if (choosing) choose(true);
  else invoke("app_minimize_main_window").catch((err) => console.warn("[app] minimise", err));
}

export function initCloseConfirm() {
  if (started) return;
  started = true;
  byId("btn-app-close-cancel")?.addEventListener("click", hide);
  byId("app-close-modal-backdrop")?.addEventListener("click", hide);
  byId("btn-app-close-minimize")?.addEventListener("click", minimize);
  byId("btn-app-close-quit")?.addEventListener("click", () => {
    hide();
    if (choosing) choose(false);
    else quit();
  });
  document.addEventListener("keydown", (e) => {
    if (e.key !== "Escape" || byId("app-close-modal")?.hidden !== false) return;
    e.preventDefault();
    hide();
  });
  eventApi
    .listen("app-close-confirm", ({ payload }) => {
      // The back end asks with a dialog of its own when the page does not say in time that it
      // took the question (its script still loading, or busy); a page that comes later than that
      // leaves the question to the dialog, which has asked it (false): one close, one question.
      invoke("app_close_question_taken").then(
        (take) => {
          if (take !== false) ask(payload);
        },
        (err) => {
          console.warn("[app] close question", err);
          ask(payload);
        },
      );
    })
    .catch((err) => console.warn("[app] listen app-close-confirm", err));
}
