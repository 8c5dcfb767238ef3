// The page shell of the main window: root views, the welcome login form, entering the application,
// background prefetching of the catalogue, the navigation router, logout and the quick actions of Settings.
import { invoke, state, freshCatalogueState } from "../lib/app-state.js";
import { appCtx } from "../lib/app-context.js";
import { t, translateError } from "../lib/i18n.js";
import { showAppToast } from "../lib/app-toast.js";
import { showLoadingOverlay, setLoadingStep, hideLoadingOverlay } from "../lib/loading-overlay.js";
import { loadCategories } from "../live/live-view-controller.js";
import {
  loadVodCategories,
  loadSeriesCategories,
  refreshVodGrid,
  clearCategoryItemsCache,
} from "../films/vod-series-controller.js";
import { guideState, ensureXmltvLoaded } from "../guide/guide-state.js";
import { guideView } from "../guide/guide-loader.js";
import { renderHomeView, enterHome } from "../home/home-view.js";
import { renderHistoryView } from "../history/history-view.js";
import { renderFavoritesView } from "../favorites/favorites-view.js";
import { hydrateFavorites, applyRemoteFavorites } from "../favorites/favorites-controller.js";
import {
  flushResumeTracking,
  stopNextEpisodeWatcher,
  stopCatchupChainWatcher,
  applyRemoteMediaStates,
  hydrateResumeCache,
} from "../watched/resume-controller.js";
import { flushLiveResume } from "../player/player-controller.js";
import { modalState, openSeriesModal } from "../films/series-modal-controller.js";
import { closeDetailHero, refreshSeriesHero } from "../films/detail-hero.js";
import { hydrateReminders } from "../guide/reminders-controller.js";
import { keyringKeepsLogins, refreshSourcesState, showKeyedText } from "../settings/settings-controller.js";
import { selectSettingsSection } from "../settings/settings-nav.js";
import { bootstrapSync } from "../sync/settings-sync.js";
import { showWizardIfNeeded, wizardClosed } from "../settings/settings-wizard.js";
import { checkForUpdates } from "./updater-controller.js";
import {
  buildBackupJson,
  serializeBackup,
  triggerDownload,
  restoreBackupJson,
  readFileAsText,
} from "../settings/backup-controller.js";
import { errorText } from "../lib/utils.js";
import { savedToText } from "../lib/download.js";

const COPY_FEEDBACK_MS = 1500;
const LOADING_FLAG = "zephyrix-show-loading";

const byId = (id) => document.getElementById(id);

// Resolved the first time the user is in the application, past the provider's welcome form and
// the first-run wizard when it shows.
let markSettled;
const settledInApp = new Promise((resolve) => {
  markSettled = resolve;
});

export function whenSettledInApp() {
  return settledInApp;
}

function isVisible(id) {
  const el = byId(id);
  return Boolean(el) && !el.hidden;
}

export function showView(route) {
  for (const view of document.querySelectorAll(".view")) view.hidden = true;
  const target = byId(`view-${route}`);
  if (target) target.hidden = false;
  for (const btn of document.querySelectorAll(".nav-btn, .app-fs-btn[data-route]")) {
    btn.classList.toggle("active", btn.dataset.route === route);
  }
}

export function showAppShell() {
  const nav = byId("app-nav");
  if (nav) nav.hidden = false;
}

export function hideAppShell() {
  const nav = byId("app-nav");
  if (nav) nav.hidden = true;
}

export function setFormStatus(msg, type = "") {
  const el = byId("xt-status");
  if (!el) return;
  el.textContent = msg;
  el.className = `form-status ${type}`;
  el.onclick = null;
  el.removeAttribute("title");
  if (type !== "error" || !msg) return;
  el.classList.add("clickable");
  el.title = t("status.click_to_copy");
  el.onclick = async () => {
    const shown = el.textContent;
    try {
      await navigator.clipboard.writeText(msg);
    } catch (err) {
      console.warn("[status] copy", err);
      return;
    }
    el.textContent = t("settings.copy_feedback", { text: shown });
    const prefix = t("settings.copy_feedback", { text: "" });
    setTimeout(() => {
      // A newer message written meanwhile is left alone.
      if (el.textContent.startsWith(prefix)) el.textContent = shown;
    }, COPY_FEEDBACK_MS);
  };
}

function isRefused(answer) {
  const auth = answer?.user_info?.auth;
  return auth === 0 || auth === "0";
}

// On a desktop whose keyring does not answer (no Secret Service), the welcome form says that the
// login lasts until the program closes, not that the keyring keeps it.
export async function tellWhereLoginIsKept() {
  if (await keyringKeepsLogins()) return;
  const hint = byId("welcome-storage-hint");
  if (hint) showKeyedText(hint, "welcome.hint_storage_memory", t("welcome.hint_storage_memory"));
}

// The keyring's refusals as the back end words them in French, each with the keyring's own
// description of the fault, which stays as the keyring gave it.
const KEYRING_FAULTS = [
  [/^Keyring : le trousseau du bureau \(Secret Service\) ne répond pas : (.*)$/s, "status.keyring_no_answer"],
  [/^Écriture keyring : (.*)$/s, "status.keyring_write_refused"],
  [/^Lecture keyring : (.*)$/s, "status.keyring_read_refused"],
  [/^Keyring : (.*)$/s, null],
];

// What the keyring refused, in the interface language.
export function keyringFaultText(err) {
  const text = errorText(err);
  for (const [pattern, key] of KEYRING_FAULTS) {
    const found = pattern.exec(text);
    if (found) return key ? t(key, { detail: found[1] }) : found[1];
  }
  return translateError(text);
}

// The provider accepted the login but the desktop keyring did not keep it: the application is
// entered all the same, and the user learns why the next start will ask again.
function reportCredsSaveFailure(err) {
  console.warn("[creds] enregistrement échoué :", err);
  showAppToast({
    title: t("status.creds_save_failed_title"),
    message: t("status.creds_save_failed", { err: keyringFaultText(err) }),
    variant: "warning",
  });
}

export async function handleXtreamSubmit(event) {
  event?.preventDefault?.();
  const submit = byId("xt-submit");
  if (submit) submit.disabled = true;
  setFormStatus(t("status.login_connecting"));
  const creds = {
    server: (byId("xt-server")?.value ?? "").trim(),
    username: (byId("xt-username")?.value ?? "").trim(),
    password: byId("xt-password")?.value ?? "",
  };
  try {
    const answer = await invoke("xtream_connect", { creds });
    if (isRefused(answer)) {
      setFormStatus(t("status.login_bad_creds"), "error");
      if (submit) submit.disabled = false;
      return;
    }
    state.credentials = creds;
    try {
      await invoke("xtream_creds_save", { creds });
    } catch (err) {
      reportCredsSaveFailure(err);
    }
    setFormStatus(t("status.login_success"), "success");
    await enterApp();
  } catch (err) {
    setFormStatus(t("status.login_failed", { err: errorText(err) }), "error");
    if (submit) submit.disabled = false;
  }
}

function rerenderHomeIfVisible() {
  if (isVisible("view-home")) {
    Promise.resolve(renderHomeView()).catch((err) => console.warn("[home] render", err));
  }
}

function runLoadingFlow() {
  showLoadingOverlay({
    steps: [
      { id: "live", label: t("loading.step_live") },
      { id: "vod", label: t("loading.step_vod") },
      { id: "series", label: t("loading.step_series") },
    ],
  });
  state.vod.loaded = true;
  state.series.loaded = true;
  for (const id of ["live", "vod", "series"]) setLoadingStep(id, "active");

  const live = Promise.resolve()
    .then(() => loadCategories())
    .then(
      () => {
        setLoadingStep("live", "done");
        Promise.resolve()
          .then(() => guideView())
          .then((guide) => guide.prefetchGuideInitialCategory())
          .catch((err) => console.warn("[guide] prefetch", err));
      },
      (err) => {
        setLoadingStep("live", "error");
        throw err;
      },
    );
  const catalogue = (id, record, load) =>
    Promise.resolve()
      .then(() => load())
      .then(
        () => {
          setLoadingStep(id, "done");
          rerenderHomeIfVisible();
        },
        (err) => {
          setLoadingStep(id, "error");
          record.loaded = false;
          throw err;
        },
      );
  const all = [
    live,
    catalogue("vod", state.vod, loadVodCategories),
    catalogue("series", state.series, loadSeriesCategories),
  ];
  Promise.allSettled(all).then((results) => {
    for (const r of results) if (r.status === "rejected") console.warn("[loading] load", r.reason);
    hideLoadingOverlay({ delayMs: 600 });
  });
}

// Resolves once the frame after this moment has been drawn, or after a second when no frame comes
// (a window started hidden draws none).
function afterNextPaint() {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, 1000);
    if (typeof requestAnimationFrame !== "function") return;
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(timer);
        resolve();
      }, 0),
    );
  });
}

// A change of the interface language reloads the page (texts already drawn are not translated
// again): the page comes back to the settings section where the language was chosen, not to Home.
const RETURN_FLAG = "zephyrix-return-to-settings";

export function reloadIntoSettings(section) {
  try {
    sessionStorage.setItem(RETURN_FLAG, section);
  } catch (err) {
    console.warn("[settings] return after reload", err);
  }
  window.location.reload();
}

function takeReturnSection() {
  try {
    const section = sessionStorage.getItem(RETURN_FLAG);
    if (section) sessionStorage.removeItem(RETURN_FLAG);
    return section || null;
  } catch {
    return null;
  }
}

export async function enterApp() {
  showAppShell();
  Promise.resolve()
    .then(() => refreshSourcesState())
    .catch((err) => console.warn("[sources] refresh", err));
  const returnTo = takeReturnSection();
  if (returnTo) {
    showView("settings");
    selectSettingsSection(returnTo);
  } else {
    showView("home");
  }
  // Home is drawn from the store before the catalogues are asked for: their answers are large and would
  // come first.
  const home = enterHome();

  let showLoading = false;
  try {
    showLoading = sessionStorage.getItem(LOADING_FLAG) === "1";
    if (showLoading) sessionStorage.removeItem(LOADING_FLAG);
  } catch {
    showLoading = false;
  }
  // Parsing and drawing the catalogues' answers would hold back Home's first frame: without the
  // loading screen, they are asked for once Home is on screen.
  const homeShown = showLoading ? Promise.resolve() : home.catch(() => {}).then(afterNextPaint);
  if (showLoading) {
    runLoadingFlow();
  } else {
    homeShown
      .then(() => loadCategories())
      .then(() => guideView())
      .then((guide) => guide.prefetchGuideInitialCategory())
      .catch((err) => console.warn("[boot] live categories", err));
    homeShown.then(() => prefetchVodAndSeries()).catch((err) => console.warn("[boot] catalogues", err));
  }

  homeShown.then(() => ensureXmltvLoaded()).catch((err) => console.warn("[epg] load", err));

  try {
    await home;
  } catch (err) {
    console.warn("[home] render", err);
  }

  Promise.resolve()
    .then(() => bootstrapSync())
    .catch((err) => console.warn("[sync] bootstrap", err));
  Promise.resolve()
    .then(() => showWizardIfNeeded())
    .catch((err) => console.warn("[wizard] show", err))
    .then(() => wizardClosed())
    .then(() => markSettled());
  checkForUpdates({ delayMs: 3000 });
}

export function prefetchVodAndSeries() {
  for (const [record, load] of [
    [state.vod, loadVodCategories],
    [state.series, loadSeriesCategories],
  ]) {
    if (record.loaded) continue;
    record.loaded = true;
    Promise.resolve()
      .then(() => load())
      .then(
        () => rerenderHomeIfVisible(),
        (err) => {
          record.loaded = false;
          console.warn("[prefetch]", err);
        },
      );
  }
}

export async function teardownPlayer() {
  await flushResumeTracking();
  await flushLiveResume();
  await stopNextEpisodeWatcher();
  stopCatchupChainWatcher();

  state.activeTimeshift = null;
  state.nowPlaying = null;
  state.livePlayingStreamId = null;
  if (state.resumeTrackTimer) clearInterval(state.resumeTrackTimer);
  state.resumeTrackTimer = null;

  try {
    await invoke("close_player");
  } catch (err) {
    console.error("[player] close_player", err);
    return false;
  }

  // The floating mini-player, if the player was one, has closed with it.
  guideState.instance?.setSlotNotice?.(null);
  if (state.vod.items.length > 0) refreshVodGrid();
  rerenderHomeIfVisible();
  refreshSeriesHero();
  const seriesDialog = byId("series-modal");
  if (seriesDialog && !seriesDialog.hidden && modalState.currentSeries) {
    Promise.resolve()
      .then(() => openSeriesModal(modalState.currentSeries))
      .catch(() => {});
  }
  return true;
}

function writeStatus(id, text, type) {
  const el = byId(id);
  if (!el) return;
  el.textContent = text;
  el.className = type ? `form-status ${type}` : "form-status";
}

export async function closePlayer() {
  const ok = await teardownPlayer();
  if (ok) writeStatus("interface-status", t("status.player_closed"), "success");
  else writeStatus("interface-status", t("status.player_close_failed"), "error");
}

export function toggleAppFullscreen() {
  invoke("app_toggle_fullscreen").catch((err) => console.error("[app] fullscreen", err));
}

// The header's ✕ closes like the window manager's close button: under the close policy of
// Settings › System, the program may stay in the tray for a pending reminder or recording.
export function closeMainWindow() {
  invoke("app_close_main_window").catch((err) => console.error("[app] close", err));
}

export async function forgetCreds() {
  try {
    await invoke("xtream_creds_clear");
    writeStatus("sources-status", t("status.creds_cleared"), "success");
  } catch (err) {
    writeStatus("sources-status", t("alert.error_prefix", { err: errorText(err) }), "error");
  }
}

function backupStatus(text, type = "") {
  writeStatus("backup-status", text, type);
}

export async function handleBackupExport() {
  backupStatus(t("status.backup_preparing"));
  try {
    const backup = await buildBackupJson({ categories: state.categories, vod: state.vod, series: state.series });
    const path = await triggerDownload(serializeBackup(backup));
    const counts = t("status.backup_exported", {
      fav: backup?.favorites?.length ?? 0,
      hist: backup?.watchHistory?.length ?? 0,
      cats: backup?.categories?.length ?? 0,
      lists: backup?.desktop?.categoriesData?.liveLists?.length ?? 0,
    });
    backupStatus(`${counts} ${savedToText(path)}`, "success");
  } catch (err) {
    backupStatus(t("status.backup_export_failed", { err: errorText(err) }), "error");
  }
}

export async function handleBackupImport(file) {
  backupStatus(t("status.backup_reading"));
  try {
    const text = await readFileAsText(file);
    let parsed;
    try {
      parsed = JSON.parse(text);
    } catch {
      throw new Error(t("status.backup_invalid_json"));
    }
    const { counts, source } = await restoreBackupJson(parsed);
    await hydrateFavorites();
    await hydrateReminders();
    // The cache is read again from the store, so that the restored positions show at once.
    state.resumeCache.clear();
    await hydrateResumeCache();
    if (typeof appCtx.loadCategoryOverrides === "function") await appCtx.loadCategoryOverrides();
    const key = source === "desktop" ? "status.backup_restored_desktop" : "status.backup_restored_android";
    const skipped = counts?.skipped > 0 ? ` ${t("status.backup_skipped", { n: counts.skipped })}` : "";
    backupStatus(t(key, counts ?? {}) + skipped, "success");
  } catch (err) {
    backupStatus(t("status.backup_restore_failed", { err: errorText(err) }), "error");
  }
}

async function refreshHomeAfterSync() {
  const steps = [
    () => invoke("sync_run_now"),
    () => applyRemoteMediaStates(),
    () => applyRemoteFavorites(state),
    () => renderHomeView(),
  ];
  for (const step of steps) {
    try {
      await step();
    } catch {
      // Each step stands on its own: a failed synchronisation still leaves the local rows drawn.
    }
  }
}

function startCatalogueRetry(record, load) {
  if (record.loaded || !state.credentials) return;
  record.loaded = true;
  Promise.resolve()
    .then(() => load())
    .catch((err) => {
      record.loaded = false;
      console.warn("[router] load", err);
    });
}

export function handleNavClick(event) {
  const btn = event?.target?.closest?.(".nav-btn, .app-fs-btn[data-route]");
  if (!btn) return;
  const route = btn.dataset.route;
  if (isVisible("view-guide") && route !== "guide") {
    Promise.resolve()
      .then(() => guideView())
      .then((guide) => guide.teardownMiniPlayer())
      .catch((err) => console.warn("[guide] mini", err));
  }
  showView(route);
  switch (route) {
    case "vod":
      startCatalogueRetry(state.vod, loadVodCategories);
      break;
    case "series":
      startCatalogueRetry(state.series, loadSeriesCategories);
      break;
    case "history":
      Promise.resolve()
        .then(() => renderHistoryView())
        .catch((err) => console.warn("[history]", err));
      break;
    case "home":
      enterHome().catch((err) => console.warn("[home] render", err));
      refreshHomeAfterSync();
      break;
    case "guide":
      Promise.resolve()
        .then(() => guideView())
        .then((guide) => guide.openGuideView())
        .catch((err) => console.warn("[guide] open", err));
      break;
    case "favorites":
      invoke("sync_run_now").catch(() => {});
      Promise.resolve()
        .then(() => renderFavoritesView())
        .catch((err) => console.warn("[favorites]", err));
      break;
    case "settings":
      if (typeof appCtx.refreshSettingsSection === "function") appCtx.refreshSettingsSection();
      break;
    default:
      break;
  }
}

export async function handleLogout() {
  closeDetailHero();
  state.credentials = null;
  state.categories = [];
  state.streams = [];
  state.vod = freshCatalogueState();
  state.series = freshCatalogueState();
  state.xmltvLoadPromise = null;
  state.xmltvEpgByChannel = new Map();
  guideState.loaded = false;
  clearCategoryItemsCache();
  try {
    await invoke("xtream_creds_clear");
  } catch (err) {
    console.warn("[logout] xtream_creds_clear", err);
  }
  hideAppShell();
  byId("app-nav")?.classList.remove("offline-mode");
  showView("welcome");
  byId("xtream-form")?.reset();
  setFormStatus("");
  const submit = byId("xt-submit");
  if (submit) submit.disabled = false;
}
