// The main window's view of the themes: the picker's labels and preview colours over theme-prefs.js.
import {
  SUPPORTED_THEMES,
  DEFAULT_THEME,
  getCurrentTheme,
  applyThemeToDOM,
  loadThemePref,
  setThemePref,
} from "../lib/theme-prefs.js";

export { SUPPORTED_THEMES, DEFAULT_THEME, getCurrentTheme, applyThemeToDOM };

export const THEME_LABELS = Object.freeze({
  carbon: "Carbon",
  "blue-night": "Blue Night",
  graphite: "Graphite",
  crimson: "Crimson",
  forest: "Forest",
  amethyst: "Amethyst",
  sunset: "Sunset",
  slate: "Slate",
  terminal: "Terminal",
});

export const THEME_PREVIEWS = Object.freeze({
  carbon: { bg: "#0B0B0D", surface: "#16171A", primary: "#9CA3AF" },
  "blue-night": { bg: "#0A0E1A", surface: "#101828", primary: "#2196F3" },
  graphite: { bg: "#1A1B1E", surface: "#26272B", primary: "#D1D5DB" },
  crimson: { bg: "#0E0708", surface: "#1A0F11", primary: "#E11D48" },
  forest: { bg: "#0A1410", surface: "#102018", primary: "#10B981" },
  amethyst: { bg: "#0E0A18", surface: "#1A1428", primary: "#A855F7" },
  sunset: { bg: "#15100A", surface: "#1F1810", primary: "#F59E0B" },
  slate: { bg: "#0F1418", surface: "#1B232A", primary: "#38BDF8" },
  terminal: { bg: "#000000", surface: "#0A0F0A", primary: "#22C55E" },
});

export async function initTheme() {
  await loadThemePref();
}

export async function setTheme(themeId) {
  await setThemePref(themeId);
}
