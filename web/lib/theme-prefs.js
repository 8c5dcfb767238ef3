// The colour theme of a window: applied as the root's data-theme attribute, stored in the settings
// store ("ui.theme") and mirrored in local storage for the synchronous start-up scripts.
// Loaded by both windows; it depends on nothing of the main window.
import { shellInvoke, shellListen, shellEmit } from "./shell-api.js";

export const SUPPORTED_THEMES = [
  "carbon",
  "blue-night",
  "graphite",
  "crimson",
  "forest",
  "amethyst",
  "sunset",
  "slate",
  "terminal",
];
export const DEFAULT_THEME = "carbon";

const STORE_KEY = "ui.theme";
const MIRROR_KEY = "zephyrix.theme";
const EVENT = "ui-theme-changed";

let currentTheme = DEFAULT_THEME;

function isTheme(id) {
  return SUPPORTED_THEMES.includes(id);
}

function readMirror() {
  try {
    return globalThis.localStorage?.getItem(MIRROR_KEY) ?? null;
  } catch {
    return null;
  }
}

function writeMirror(id) {
  try {
    globalThis.localStorage?.setItem(MIRROR_KEY, id);
  } catch {
    // The settings store stays the reference; the mirror only spares a flash at the next start.
  }
}

export function applyThemeToDOM(themeId) {
  const id = isTheme(themeId) ? themeId : DEFAULT_THEME;
  const root = document.documentElement;
  if (id === DEFAULT_THEME) root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", id);
  currentTheme = id;
}

export function getCurrentTheme() {
  return currentTheme;
}

export async function loadThemePref() {
  let stored = null;
  try {
    stored = await shellInvoke("storage_get", { key: STORE_KEY });
  } catch {
    stored = null;
  }
  if (isTheme(stored)) {
    applyThemeToDOM(stored);
    writeMirror(stored);
    return stored;
  }
  const mirrored = readMirror();
  if (isTheme(mirrored)) {
    applyThemeToDOM(mirrored);
    return mirrored;
  }
  applyThemeToDOM(DEFAULT_THEME);
  return DEFAULT_THEME;
}

export async function setThemePref(themeId) {
  if (!isTheme(themeId)) return;
  applyThemeToDOM(themeId);
  writeMirror(themeId);
  try {
    await shellInvoke("storage_set", { key: STORE_KEY, value: themeId });
    await shellEmit(EVENT, themeId);
  } catch (err) {
    console.warn("[theme-prefs] save", err);
  }
}

export function onThemeChange(handler) {
  return shellListen(EVENT, (event) => {
    const id = event?.payload;
    if (isTheme(id)) applyThemeToDOM(id);
    if (typeof handler === "function") handler(id);
  });
}
