// A compact error toast over the guide while the mini-player is pinned there: the overlay window
// and its banner are hidden in that mode. One toast at a time; the pinned video window, which
// would cover it, is hidden while it shows.
import { invoke } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";
import { failureMessage, failureTitle } from "./failure-text.js";

const HOST_ID = "guide-error-toast-host";
const LIFETIME_MS = 12000;

let current = null; // { el, timer }

function host() {
  let el = document.getElementById(HOST_ID);
  if (!el) {
    el = document.createElement("div");
    el.id = HOST_ID;
    document.body.append(el);
  }
  return el;
}

export function dismissGuideErrorToast() {
  if (!current) return;
  clearTimeout(current.timer);
  current.el.remove();
  current = null;
  invoke("player_pinned_show").catch((err) => console.warn("[guide-error-toast] pinned show", err));
}

export function showGuideErrorToast(payload, { onDetails, onDismiss } = {}) {
  dismissGuideErrorToast();
  invoke("player_pinned_hide").catch((err) => console.warn("[guide-error-toast] pinned hide", err));

  const toast = document.createElement("div");
  toast.className = "guide-error-toast";
  toast.setAttribute("role", "alert");
  const icon = document.createElement("span");
  icon.className = "guide-error-toast-icon";
  icon.textContent = "⚠";
  const body = document.createElement("div");
  body.className = "guide-error-toast-body";
  const title = document.createElement("div");
  title.className = "guide-error-toast-title";
  title.textContent = failureTitle(payload);
  const message = document.createElement("div");
  message.className = "guide-error-toast-msg";
  message.textContent = failureMessage(payload);
  const details = document.createElement("button");
  details.type = "button";
  details.className = "guide-error-toast-details";
  details.textContent = t("player_error.toast.details");
  body.append(title, message, details);
  const close = document.createElement("button");
  close.type = "button";
  close.className = "guide-error-toast-close";
  close.textContent = "×";
  close.setAttribute("aria-label", t("player_error.toast.dismiss_aria"));
  close.title = t("player_error.dismiss");
  toast.append(icon, body, close);

  const entry = { el: toast, timer: null };
  details.addEventListener("click", () => {
    dismissGuideErrorToast();
    onDetails?.();
  });
  close.addEventListener("click", () => {
    dismissGuideErrorToast();
    onDismiss?.();
  });
  entry.timer = setTimeout(() => {
    if (current !== entry) return;
    dismissGuideErrorToast();
    onDismiss?.();
  }, LIFETIME_MS);
  current = entry;
  host().append(toast);
}
