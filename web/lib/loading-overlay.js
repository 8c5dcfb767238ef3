// The full-window progress card shown while the catalogue of a newly activated source loads.
import { t } from "./i18n.js";

// The fade-out lasts 260 ms (loading-overlay.css); the layer goes once it is over.
const REMOVE_AFTER_MS = 280;
const STATUSES = new Set(["pending", "active", "done", "error"]);

let steps = [];

function escapeHtml(text) {
  return String(text ?? "")
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;");
}

function root() {
  return document.getElementById("loading-overlay");
}

export function showLoadingOverlay({ steps: given = [] } = {}) {
  steps = given.map((s) => ({ id: String(s.id), label: s.label ?? "", status: "pending" }));
  let el = root();
  if (!el) {
    el = document.createElement("div");
    el.id = "loading-overlay";
    el.className = "loading-overlay";
    el.setAttribute("role", "status");
    el.setAttribute("aria-live", "polite");
    document.body.append(el);
  }
  el.classList.remove("is-leaving");
  // Every text is escaped before it enters the markup.
  const lines = steps
    .map(
      (s) =>
        `<li class="loading-step" data-step="${escapeHtml(s.id)}" data-status="pending">` +
        `<span class="loading-step-icon" aria-hidden="true"></span>` +
        `<span class="loading-step-label">${escapeHtml(s.label)}</span></li>`,
    )
    .join("");
  el.innerHTML =
    `<div class="loading-card">` +
    `<div class="loading-title">${escapeHtml(t("loading.title"))}</div>` +
    `<div class="loading-subtitle">${escapeHtml(t("loading.subtitle"))}</div>` +
    `<ul class="loading-steps">${lines}</ul>` +
    `<div class="loading-progress"><div class="loading-bar"><div class="loading-bar-fill"></div></div>` +
    `<span class="loading-percent">0%</span></div>` +
    `</div>`;
  refresh();
}

export function setLoadingStep(id, status) {
  const step = steps.find((s) => s.id === String(id));
  if (!step || !STATUSES.has(status)) return;
  step.status = status;
  refresh();
}

function refresh() {
  const el = root();
  if (!el) return;
  let done = 0;
  let active = 0;
  for (const s of steps) {
    if (s.status === "done" || s.status === "error") done += 1;
    else if (s.status === "active") active += 1;
    const line = Array.from(el.querySelectorAll(".loading-step")).find((li) => li.dataset.step === s.id);
    if (line) line.dataset.status = s.status;
  }
  const total = steps.length || 1;
  const progress = Math.min(1, (done + 0.5 * active) / total);
  // Set through the style object: the page's policy ignores style attributes written as markup.
  const fill = el.querySelector(".loading-bar-fill");
  if (fill) fill.style.width = `${(progress * 100).toFixed(1)}%`;
  const pct = el.querySelector(".loading-percent");
  if (pct) pct.textContent = `${Math.round(progress * 100)}%`;
}

export function hideLoadingOverlay({ delayMs = 0 } = {}) {
  const el = root();
  if (!el) return;
  const fade = () => {
    el.classList.add("is-leaving");
    setTimeout(() => {
      el.remove();
      steps = [];
    }, REMOVE_AFTER_MS);
  };
  if (delayMs > 0) setTimeout(fade, delayMs);
  else fade();
}
