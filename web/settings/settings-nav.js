// The Settings view's section router: one section of the sixteen is visible at a time, the
// choice is remembered in the settings store, and every switch is announced to the section
// modules through the document event "settings:section-change".
import { invoke } from "../lib/app-state.js";

// Sidebar order; a section's name is also its stored value and its event payload.
export const SETTINGS_SECTIONS = Object.freeze([
  "dashboard",
  "sources",
  "sync",
  "categories",
  "lists",
  "recordings",
  "backup",
  "audio",
  "home",
  "interface",
  "system",
  "remote",
  "player_diagnostics",
  "hotkeys",
  "account",
  "about",
]);

export const DEFAULT_SECTION = "dashboard";
export const SECTION_CHANGE_EVENT = "settings:section-change";
const STORAGE_KEY = "ui.settings.section";

let currentSection = DEFAULT_SECTION;
let initialised = false;

// Any name outside the sixteen (a stale stored value, a typo of a caller) shows the dashboard.
export function resolveSectionName(name) {
  return SETTINGS_SECTIONS.includes(name) ? name : DEFAULT_SECTION;
}

function applySection(name) {
  const target = resolveSectionName(name);
  currentSection = target;
  for (const button of document.querySelectorAll(".settings-nav-item")) {
    button.classList.toggle("active", button.dataset.section === target);
  }
  for (const section of document.querySelectorAll(".settings-section")) {
    section.hidden = section.dataset.section !== target;
  }
  // Listeners run synchronously, before this call returns.
  document.dispatchEvent(new CustomEvent(SECTION_CHANGE_EVENT, { detail: { name: target } }));
  return target;
}

export function selectSettingsSection(name) {
  const target = applySection(name);
  // The write is not awaited: the section is already on screen and a lost write only means the
  // next start opens on the previous choice.
  invoke("storage_set", { key: STORAGE_KEY, value: target }).catch((err) => {
    console.warn("[settings-nav] persist failed", err);
  });
}

export function getCurrentSection() {
  return currentSection;
}

export async function initSettingsNav() {
  if (initialised) return;
  initialised = true;
  for (const button of document.querySelectorAll(".settings-nav-item")) {
    button.addEventListener("click", () => {
      const name = button.dataset.section;
      if (name) selectSettingsSection(name);
    });
  }
  try {
    const stored = await invoke("storage_get", { key: STORAGE_KEY });
    // The dashboard is visible as delivered: restoring it would only dispatch a needless event.
    if (stored && SETTINGS_SECTIONS.includes(stored) && stored !== currentSection) applySection(stored);
  } catch (err) {
    console.warn("[settings-nav] restore failed", err);
  }
}
