// Stacked notifications at the top right of the main window. A notice of a cause already on screen
// takes the place of the one shown: five refused saves in a row leave one notice, saying the latest.
import { t } from "./i18n.js";

const AUTO_CLOSE_MS = 6000;
const VARIANTS = new Set(["info", "success", "warning", "danger"]);
const SVG_NS = "http://www.w3.org/2000/svg";

let nextId = 1;
// The close function of the toast on screen for each cause.
const shownByCause = new Map();

function host() {
  let el = document.getElementById("app-toast-host");
  if (!el) {
    el = document.createElement("div");
    el.id = "app-toast-host";
    el.className = "app-toast-host";
    document.body.append(el);
  }
  return el;
}

function crossIcon() {
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("viewBox", "0 0 14 14");
  svg.setAttribute("width", "14");
  svg.setAttribute("height", "14");
  svg.setAttribute("aria-hidden", "true");
  const path = document.createElementNS(SVG_NS, "path");
  path.setAttribute("d", "M3 3 L11 11 M11 3 L3 11");
  path.setAttribute("stroke", "currentColor");
  path.setAttribute("stroke-width", "1.6");
  path.setAttribute("stroke-linecap", "round");
  svg.append(path);
  return svg;
}

// Shows one toast; title and message are already translated and go in as text. `cause` names what
// the toast tells of; without one, the toast's own texts and variant do, so that the same notice never
// stacks. Returns the function that closes it; calling it again does nothing.
export function showAppToast({ title, message, variant = "info", persistent = false, actions, cause } = {}) {
  if (!title) return () => {};
  const kind = VARIANTS.has(variant) ? variant : "info";
  const causeKey = cause ? `cause:${cause}` : `text:${kind}\n${title}\n${message ?? ""}`;
  shownByCause.get(causeKey)?.();
  const toast = document.createElement("div");
  toast.id = `app-toast-${nextId++}`;
  toast.className = `app-toast app-toast--${kind}`;
  toast.setAttribute("role", kind === "warning" || kind === "danger" ? "alert" : "status");

  let timer = null;
  let closed = false;
  const close = () => {
    if (closed) return;
    closed = true;
    if (timer !== null) clearTimeout(timer);
    toast.remove();
    if (shownByCause.get(causeKey) === close) shownByCause.delete(causeKey);
  };

  const body = document.createElement("div");
  body.className = "app-toast-body";
  const titleEl = document.createElement("div");
  titleEl.className = "app-toast-title";
  titleEl.textContent = title;
  body.append(titleEl);
  if (message) {
    const msgEl = document.createElement("div");
    msgEl.className = "app-toast-message";
    msgEl.textContent = message;
    body.append(msgEl);
  }
  if (Array.isArray(actions) && actions.length > 0) {
    const row = document.createElement("div");
    row.className = "app-toast-actions";
    for (const action of actions) {
      const btn = document.createElement("button");
      btn.type = "button";
      btn.className = action.primary ? "app-toast-btn app-toast-btn--primary" : "app-toast-btn";
      btn.textContent = action.label ?? "";
      btn.addEventListener("click", () => {
        try {
          action.onClick?.();
        } catch (err) {
          console.error("[toast] action", err);
        } finally {
          close();
        }
      });
      row.append(btn);
    }
    body.append(row);
  }
  const closeBtn = document.createElement("button");
  closeBtn.type = "button";
  closeBtn.className = "app-toast-close";
  closeBtn.setAttribute("aria-label", t("common.close"));
  closeBtn.append(crossIcon());
  closeBtn.addEventListener("click", close);
  toast.append(body, closeBtn);
  host().append(toast);
  shownByCause.set(causeKey, close);

  if (!persistent && (kind === "info" || kind === "success")) timer = setTimeout(close, AUTO_CLOSE_MS);
  return close;
}
