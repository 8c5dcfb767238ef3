// The Settings view's one boot call: initialises every section's module in a fixed order, wires
// the fixed controls of the Settings fragment and of the dialogs, and runs the Interface section
// (language, theme, clock, navigation tabs, credential masking, close player).
import { invoke, state } from "../lib/app-state.js";
import { appCtx } from "../lib/app-context.js";
import { getCurrentLang, setLang } from "../lib/i18n.js";
import { SUPPORTED_THEMES, THEME_LABELS, THEME_PREVIEWS, getCurrentTheme, setTheme } from "../settings/theme.js";
import { getClock12h, setClock12h } from "../lib/clock-prefs.js";
import { forgetCreds, closePlayer, handleBackupExport, handleBackupImport, reloadIntoSettings } from "./app-shell.js";
import { $ } from "../lib/utils.js";
import {
  initSettingsNav,
  selectSettingsSection,
  getCurrentSection,
  SECTION_CHANGE_EVENT,
} from "../settings/settings-nav.js";
import { initSettingsAbout } from "../settings/settings-about.js";
import { initSettingsHotkeys } from "../settings/settings-hotkeys.js";
import { initSettingsSystem } from "../settings/settings-system.js";
import { initSettingsWizard } from "../settings/settings-wizard.js";
// The sections of the other subsystems. They are reached through their module namespaces, so a
// section whose module does not provide an operation yet stays an empty shell instead of
// stopping the whole page from loading.
import * as redactor from "../settings/redactor.js";
import * as dashboard from "../settings/settings-dashboard.js";
import * as diagnostics from "../settings/diagnostics-controller.js";
import * as epgMapping from "../guide/epg-mapping.js";
import * as sources from "../settings/settings-controller.js";
import * as playerDiagnostics from "../player/settings-player-diagnostics.js";
import * as settingsCategories from "../settings/settings-categories.js";
import * as categories from "../categories/categories-controller.js";
import * as settingsLiveLists from "../categories/settings-live-lists.js";
import * as liveLists from "../categories/live-lists-controller.js";
import * as recordings from "../recordings/settings-recordings.js";
import * as remote from "../remote/settings-remote.js";
import * as account from "../account/settings-account.js";
import * as sync from "../sync/settings-sync.js";
import * as homeLayout from "../home/settings-home-layout.js";
import * as homeRecent from "../home/home-recent-config.js";

const FLAG_KEYS = Object.freeze({
  favorites: "ui.tab_favorites_hidden",
  history: "ui.tab_history_hidden",
  guide: "ui.home_guide_hidden",
  dvr: "ui.home_dvr_hidden",
});

const RECENT_SELECTS = Object.freeze([
  { kind: "movie", id: "settings-home-recent-movie", categories: () => state.vod.categories },
  { kind: "series", id: "settings-home-recent-series", categories: () => state.series.categories },
]);

let initialised = false;

function byId(id) {
  return document.getElementById(id);
}

// A stored boolean is text; "1" and "true" are on, anything else (or a failed read) is off.
export function isFlagOn(value) {
  return value === "1" || value === "true";
}

async function readFlag(key) {
  try {
    return isFlagOn(await invoke("storage_get", { key }));
  } catch {
    return false;
  }
}

// Runs an operation of another subsystem's module when it exists. A synchronous throw or a
// rejected promise is logged under `tag` and never stops the Settings boot.
function callOptional(fn, tag, ...args) {
  if (typeof fn !== "function") return undefined;
  try {
    const result = fn(...args);
    if (result && typeof result.then === "function") {
      return result.catch((err) => console.warn(tag, err));
    }
    return result;
  } catch (err) {
    console.warn(tag, err);
    return undefined;
  }
}

function reloadPage() {
  window.location.reload();
}

function onClick(id, handler) {
  byId(id)?.addEventListener("click", handler);
}

export async function applyNavTabsVisibility() {
  const [favorites, history, guide, dvr] = await Promise.all([
    readFlag(FLAG_KEYS.favorites),
    readFlag(FLAG_KEYS.history),
    readFlag(FLAG_KEYS.guide),
    readFlag(FLAG_KEYS.dvr),
  ]);
  const favTab = $('.nav-btn[data-route="favorites"]');
  if (favTab) favTab.hidden = favorites;
  const historyTab = $('.nav-btn[data-route="history"]');
  if (historyTab) historyTab.hidden = history;
  const guideShortcut = byId("home-shortcut-guide");
  if (guideShortcut) guideShortcut.hidden = guide;
  const dvrShortcut = byId("home-shortcut-dvr");
  if (dvrShortcut) dvrShortcut.hidden = dvr;
  const shortcutGroup = $(".home-row-label-right-group");
  if (shortcutGroup) shortcutGroup.hidden = guide && dvr;
  const favBox = byId("toggle-show-favorites-tab");
  if (favBox) favBox.checked = !favorites;
  const historyBox = byId("toggle-show-history-tab");
  if (historyBox) historyBox.checked = !history;
}

function bindTabToggle(id, key) {
  const box = byId(id);
  if (!box) return;
  box.addEventListener("change", async () => {
    try {
      // The box says "show", the stored flag says "hidden".
      await invoke("storage_set", { key, value: box.checked ? "0" : "1" });
    } catch (err) {
      console.warn("[interface] persist", err);
    }
    await applyNavTabsVisibility();
  });
}

function bindLanguageSelect() {
  const select = byId("settings-lang");
  if (!select) return;
  select.value = getCurrentLang();
  select.addEventListener("change", async () => {
    const lang = select.value;
    if (!lang || lang === getCurrentLang()) return;
    await setLang(lang);
    // Texts already on screen are not translated again; a fresh page draws them all, back here.
    reloadIntoSettings("interface");
  });
}

function markActiveTile(grid, themeId) {
  for (const tile of grid.querySelectorAll(".theme-tile")) {
    const active = tile.dataset.themeId === themeId;
    tile.classList.toggle("is-active", active);
    tile.setAttribute("aria-checked", active ? "true" : "false");
  }
}

export function renderThemeGrid() {
  const grid = byId("settings-theme-grid");
  if (!grid) return;
  grid.replaceChildren();
  const current = getCurrentTheme();
  for (const id of SUPPORTED_THEMES) {
    const preview = THEME_PREVIEWS[id];
    if (!preview) continue;
    const tile = document.createElement("button");
    tile.type = "button";
    tile.className = "theme-tile";
    tile.setAttribute("role", "radio");
    tile.dataset.themeId = id;
    // Set through the style object: the page's style policy ignores style attributes in markup.
    tile.style.setProperty("--tile-bg", preview.bg);
    tile.style.setProperty("--tile-surface", preview.surface);
    tile.style.setProperty("--tile-primary", preview.primary);
    const swatch = document.createElement("div");
    swatch.className = "theme-tile-preview";
    const label = document.createElement("div");
    label.className = "theme-tile-label";
    label.textContent = THEME_LABELS[id] ?? id;
    tile.append(swatch, label);
    tile.addEventListener("click", async () => {
      if (getCurrentTheme() === id) return;
      await setTheme(id);
      markActiveTile(grid, id);
    });
    grid.append(tile);
  }
  markActiveTile(grid, current);
}

export function fillRecentSelect(select, categories, kind) {
  for (const option of [...select.options]) {
    if (option.value !== "") option.remove();
  }
  if (Array.isArray(categories)) {
    for (const category of categories) {
      const id = category?.category_id;
      if (id === undefined || id === null || id === "") continue;
      const option = document.createElement("option");
      option.value = String(id);
      option.textContent = category.category_name || `#${id}`;
      select.append(option);
    }
  }
  // An id that the active source does not have leaves no option selected.
  const chosen = callOptional(homeRecent.getRecentOverride, "[settings] recent override", kind);
  select.value = chosen === undefined || chosen === null || typeof chosen === "object" ? "" : String(chosen);
}

export function refreshRecentSelects() {
  for (const { kind, id, categories } of RECENT_SELECTS) {
    const select = byId(id);
    if (select) fillRecentSelect(select, categories(), kind);
  }
}

function bindRecentSelects() {
  for (const { kind, id } of RECENT_SELECTS) {
    const select = byId(id);
    if (!select) continue;
    select.addEventListener("change", async () => {
      await callOptional(homeRecent.setRecentOverride, "[settings] recent override", kind, select.value);
      if (typeof appCtx.renderHomeView === "function") {
        try {
          await appCtx.renderHomeView();
        } catch (err) {
          console.warn("[settings] re-render home after recent override", err);
        }
      }
    });
  }
  refreshRecentSelects();
}

// Applies the stored volume and audio mix to the player at start, then follows the select.
async function restoreAudio() {
  const select = byId("audio-preset");
  try {
    const [volume, preset] = await Promise.all([
      invoke("storage_get", { key: "mpv.volume" }),
      invoke("storage_get", { key: "audio.preset" }),
    ]);
    const level = Number.parseFloat(volume ?? "");
    if (volume && Number.isFinite(level)) await invoke("player_set_volume", { volume: level });
    const mix = preset || "auto";
    await invoke("player_set_audio_preset", { preset: mix });
    if (select) select.value = mix;
  } catch (err) {
    console.warn("[settings] init audio", err);
  }
  select?.addEventListener("change", async () => {
    const mix = select.value;
    try {
      await invoke("player_set_audio_preset", { preset: mix });
      await invoke("storage_set", { key: "audio.preset", value: mix });
    } catch (err) {
      console.warn("[settings] audio preset", err);
    }
  });
}

function bindBackup() {
  onClick("btn-backup-export", () => handleBackupExport());
  const input = byId("backup-file-input");
  onClick("btn-backup-import", () => input?.click());
  input?.addEventListener("change", async () => {
    const file = input.files?.[0];
    if (!file) return;
    await handleBackupImport(file);
    // Clearing lets the same file be chosen again.
    input.value = "";
  });
}

function bindSources() {
  onClick("btn-source-add", () => callOptional(sources.openSourceModal, "[settings] source dialog", null));
  byId("source-form")?.addEventListener("submit", (event) =>
    callOptional(sources.handleSourceSubmit, "[settings] source submit", event),
  );
  byId("src-m3u-url")?.addEventListener("input", (event) =>
    callOptional(sources.handleM3uUrlInput, "[settings] m3u url", event),
  );
  for (const id of ["source-modal-close", "source-modal-backdrop", "btn-source-cancel"]) {
    onClick(id, () => callOptional(sources.closeSourceModal, "[settings] source dialog"));
  }
  onClick("btn-forget-creds", () => forgetCreds());
  onClick("btn-sources-refresh-all", () => callOptional(sources.refreshAllSourcesStatus, "[settings] refresh sources"));
}

function bindMasking() {
  const box = byId("toggle-redact-sensitive");
  if (!box) return;
  box.checked = Boolean(callOptional(redactor.isRedactionActive, "[settings] redaction"));
  box.addEventListener("change", async () => {
    await callOptional(redactor.setRedactionEnabled, "[settings] redaction", box.checked);
    // Lists already drawn must be drawn again with or without masking.
    reloadPage();
  });
}

function bindClock() {
  const box = byId("toggle-clock-12h");
  if (!box) return;
  box.checked = getClock12h();
  box.addEventListener("change", () => setClock12h(box.checked));
}

function onSectionChange(event) {
  switch (event.detail?.name) {
    case "categories":
      callOptional(categories.refreshCleanUI, "[settings] clean ui");
      break;
    case "home":
      // The category lists arrive after login and change with the source: refill on every entry.
      refreshRecentSelects();
      break;
    case "player_diagnostics":
      callOptional(playerDiagnostics.initPlayerDiagnostics, "[settings] player_diagnostics init");
      break;
    default:
      break;
  }
}

function mountAccountOnFirstEntry() {
  const listener = (event) => {
    if (event.detail?.name !== "account") return;
    document.removeEventListener(SECTION_CHANGE_EVENT, listener);
    const root = byId("settings-account-root");
    if (root) callOptional(account.mountSettingsAccount, "[settings] account", root);
  };
  document.addEventListener(SECTION_CHANGE_EVENT, listener);
}

export async function initSettings() {
  if (initialised) return;
  initialised = true;

  // Masking must be known before any section draws a provider's address.
  await callOptional(redactor.initRedactor, "[settings] redactor");

  callOptional(dashboard.initDashboardAutoRender, "[settings] dashboard");
  callOptional(settingsCategories.initSettingsCategories, "[settings] categories");
  initSettingsAbout();
  callOptional(sync.initSettingsSync, "[settings] sync");
  initSettingsWizard();
  callOptional(remote.initSettingsRemote, "[settings] remote");
  callOptional(recordings.initSettingsRecordings, "[settings] recordings");
  initSettingsHotkeys();
  // Loading the background settings runs on while the rest of the view is wired.
  callOptional(initSettingsSystem, "[settings] system");
  callOptional(diagnostics.initDiagnostics, "[settings] diagnostics");
  callOptional(epgMapping.initEpgMapping, "[settings] epg mapping");
  mountAccountOnFirstEntry();
  callOptional(playerDiagnostics.bindLogViewerControls, "[settings] log viewer");

  callOptional(remote.restoreRemoteOnBoot, "[settings] restore remote");

  document.addEventListener(SECTION_CHANGE_EVENT, onSectionChange);

  // Every listener is in place, so a section restored here renders at once.
  await initSettingsNav();

  appCtx.refreshSettingsSection = () => {
    document.dispatchEvent(new CustomEvent(SECTION_CHANGE_EVENT, { detail: { name: getCurrentSection() } }));
  };
  appCtx.openAddSourceModal = () => {
    if (typeof appCtx.showView === "function") appCtx.showView("settings");
    selectSettingsSection("sources");
    callOptional(sources.openSourceModal, "[settings] source dialog", null);
  };

  bindSources();
  onClick("btn-clean-save", () => callOptional(categories.saveCleanSettings, "[settings] clean save"));
  onClick("btn-clean-preview", () => callOptional(categories.showCleanPreview, "[settings] clean preview"));
  onClick("btn-live-list-create", () =>
    callOptional(settingsLiveLists.handleLiveListCreate, "[settings] live list create"),
  );
  callOptional(settingsLiveLists.renderLiveListsSettings, "[settings] live lists");
  if (typeof settingsLiveLists.renderLiveListsSettings === "function") {
    callOptional(liveLists.onChange, "[settings] live lists", () =>
      callOptional(settingsLiveLists.renderLiveListsSettings, "[settings] live lists"),
    );
  }
  bindBackup();

  await restoreAudio();

  bindLanguageSelect();
  renderThemeGrid();
  bindRecentSelects();

  await callOptional(homeLayout.initSettingsHomeLayout, "[settings] home layout");

  bindClock();
  onClick("btn-close-player", () => closePlayer());
  bindTabToggle("toggle-show-favorites-tab", FLAG_KEYS.favorites);
  bindTabToggle("toggle-show-history-tab", FLAG_KEYS.history);
  bindMasking();

  await applyNavTabsVisibility();
}
