// The main window's boot: it places the window, applies theme and translations, injects the two page
// fragments, starts every subsystem's page controllers in a fixed order, wires the header and the shared
// controls, loads the user's local data, and finally resumes the saved provider login or shows the
// welcome form. Importing this module evaluates the page modules of the main window first, all but
// the views imported when first opened (the Guide).
import { invoke, state, SCOPE_TO_KIND, bumpHiddenStreamsVer } from "../lib/app-state.js";
import { appCtx } from "../lib/app-context.js";
import { loadI18n, applyI18nToDOM, t } from "../lib/i18n.js";
import { initTheme } from "../settings/theme.js";
import { loadClock12hPref, onClock12hChange } from "../lib/clock-prefs.js";
import { renderCategoryRail, bindSearchInput, bindSortSelect, bindFilterBar } from "../lib/utils.js";
import { formatWhen, formatHourMinute } from "../lib/time-format.js";
import {
  showView,
  handleXtreamSubmit,
  handleNavClick,
  handleLogout,
  teardownPlayer,
  toggleAppFullscreen,
  closeMainWindow,
  setFormStatus,
  tellWhereLoginIsKept,
  whenSettledInApp,
} from "./app-shell.js";
import { restoreWindowBounds, initWindowBoundsListeners } from "./window-bounds.js";
import { initCloseConfirm } from "./close-confirm.js";
import { initSettingsSaveWarning } from "./settings-save-warning.js";
import { tellInterruptedRestore } from "../settings/backup-controller.js";
import { releaseFocusOfHiddenParts } from "./hidden-focus.js";
import { closeDialogsOnEscape } from "../lib/modal-escape.js";
import { initHomeRailColors } from "../home/home-rail-colors.js";
import { initRecentOverrides } from "../home/home-recent-config.js";
import {
  playStream,
  playLiveChannel,
  endsPlaybackOnScreen,
  startWaitsForUser,
  buildStreamUrl,
  zapLive,
  jumpProgramPrev,
  jumpProgramNext,
  seekToCatchup,
  returnToLive,
  playNextEpisodeFromPopup,
  playPrevEpisodeFromOverlay,
  playNextEpisodeFromOverlay,
} from "../player/player-controller.js";
import { initRemoteBridge } from "../remote/remote-bridge.js";
import { pushHistoryForPlayback, handleHistoryClear, handleHistoryFilterClick } from "../history/history-view.js";
import { changeHistory } from "../history/history-controller.js";
import { applyRenameRules } from "../categories/rename-it.js";
import {
  attachFavButton,
  attachFavContextMenu,
  attachHideButton,
  makeLiveCategoryBadge,
  syncFavoriteBadges,
} from "../live/cards-helpers.js";
import { guideState, ensureXmltvLoaded, markEpgSynced } from "../guide/guide-state.js";
import { guideView, ifGuideViewLoaded } from "../guide/guide-loader.js";
import { renderHomeView, initHomeShortcuts, preloadHomeSources } from "../home/home-view.js";
import { initSettings } from "./settings-init.js";
import { selectSettingsSection } from "../settings/settings-nav.js";
import { initLoginModal, openLoginModal } from "../account/login.js";
import { initDvrController, onJobsChanged } from "../recordings/dvr-controller.js";
import { initDvrScheduledController } from "../recordings/dvr-scheduled-controller.js";
import { bootstrapCustomIcons } from "../categories/icons-picker.js";
import { bindOfflineView, attemptAutoResume } from "./offline-view.js";
import { closeSeriesModal, modalState } from "../films/series-modal-controller.js";
import { handleFavFilterClick } from "../favorites/favorites-view.js";
import { initPlayerErrorBridge } from "../player/player-error-bridge.js";
import { initLiveBridge, hasCatchupSupport } from "../player/live-controller.js";
import {
  loadCategories,
  reloadLiveCategories,
  refreshLiveGrid,
  selectCategory,
  renderLiveRail,
  prefetchXmltvForChannels,
  openLiveListMenu,
  openProgramContextMenu,
  pickNowXmltv,
  refreshProgrammeTimes,
} from "../live/live-view-controller.js";
import {
  refreshVodGrid,
  refreshSeriesGrid,
  selectVodCategory,
  selectSeriesCategory,
  renderMediaCard,
  openMovieHeroFromMain,
  openSeriesHeroFromMain,
  fetchCategoryItemsCached,
  ensureAllVodLoaded,
  ensureAllSeriesLoaded,
  loadVodCategories,
  loadSeriesCategories,
  clearCategoryItemsCache,
} from "../films/vod-series-controller.js";
import {
  applyOverrides,
  countHiddenCats,
  hiddenStreamSet,
  isStreamHiddenAnywhere,
  resetHiddenStreams,
} from "../categories/categories-helpers.js";
import { hydrateFromData, onChange as onLiveListsChange } from "../categories/live-lists-controller.js";
import {
  hydrateResumeCache,
  readResumeCache,
  dismissNextEpisodePopup,
  resendNextEpisodeCountdown,
  applyRemoteMediaStates,
  resumeProgress,
} from "../watched/resume-controller.js";
import { hydrateWatched, readWatched } from "../watched/watched-helpers.js";
import { hydrateFavorites, readFavorites, applyRemoteFavorites } from "../favorites/favorites-controller.js";
import {
  setReminder,
  hydrateReminders,
  readReminders,
  isReminderActive,
  toggleReminder,
} from "../guide/reminders-controller.js";
import { refreshTrayTooltip } from "./tray-status.js";
import { openCategoryContextMenu } from "../categories/category-menu-controller.js";
import { openDiagnosticsModal } from "../settings/diagnostics-controller.js";
import { showBuildVersion } from "../settings/settings-about.js";

const SPLASH_REMOVE_MS = 400;
const AUTH_CHECK_DELAY_MS = 1500;
const REMOTE_RECONCILE_DELAY_MS = 12000;
const CLOCK_PERIOD_MS = 15000;

const byId = (id) => document.getElementById(id);

// ---- Catalogue and guide refresh of Settings › Synchronisation ----------------------------------------

function forgetCatalogueCaches() {
  clearCategoryItemsCache();
  for (const record of [state.vod, state.series]) {
    record.allItems = [];
    record.allLoaded = false;
    record.allLoadingPromise = null;
  }
}

function forgetGuideCaches() {
  state.xmltvEpgByChannel = new Map();
  state.xmltvLoadPromise = null;
  state.lastLiveEpg = null;
  guideState.streamsByCat.clear();
  guideState.loaded = false;
}

function markGuideLoaded(stats) {
  guideState.loaded = true;
  markEpgSynced(stats);
}

// ---- Category document and rails -------------------------------------------------------------

function asNumberSet(value) {
  return new Set(Array.isArray(value) ? value.map(Number) : []);
}

export async function loadCategoryOverrides() {
  await applyCategoryDocument(invoke("categories_get_all"));
}

// `answer`: the pending answer of "categories_get_all" (the boot asks for it at its start).
async function applyCategoryDocument(answer) {
  try {
    const doc = (await answer) ?? {};
    state.overrides.movie = doc.movie ?? {};
    state.overrides.series = doc.series ?? {};
    state.overrides.live = doc.live ?? {};
    state.liveRenameRules = doc.liveRenameRules ?? {};

    state.hiddenStreams = new Map(
      Object.entries(doc.hiddenStreams ?? {}).map(([catId, ids]) => [String(catId), asNumberSet(ids)]),
    );
    bumpHiddenStreamsVer();

    hydrateFromData(doc);

    const order = doc.order ?? {};
    const asTexts = (list) => (Array.isArray(list) ? list.map(String) : []);
    state.categoryOrder = { live: asTexts(order.live), movie: asTexts(order.movie), series: asTexts(order.series) };

    state.liveStreamOrder = new Map(
      Object.entries(doc.liveStreamOrder ?? {}).map(([catId, ids]) => [
        String(catId),
        Array.isArray(ids) ? ids.map(Number) : [],
      ]),
    );

    if (doc.clean) {
      state.clean = {
        autoMovies: Boolean(doc.clean.autoMovies),
        autoSeries: Boolean(doc.clean.autoSeries),
        autoEpisodes: Boolean(doc.clean.autoEpisodes),
        extraParen: doc.clean.extraParen ?? [],
        extraBare: doc.clean.extraBare ?? [],
      };
    }
  } catch (err) {
    console.error("[overrides] load", err);
  }
}

const RAW_CATEGORIES = {
  live: () => state.categories,
  guide: () => state.categories,
  vod: () => state.vod.categories,
  series: () => state.series.categories,
};

export function refreshHiddenToggle(scope) {
  const btn = Array.from(document.querySelectorAll(".rail-toggle-hidden")).find((b) => b.dataset.scope === scope);
  if (!btn) return;
  const count = countHiddenCats(RAW_CATEGORIES[scope]?.() ?? [], SCOPE_TO_KIND[scope]);
  btn.hidden = count === 0;
  const countEl = byId(`${scope}-hidden-count`);
  if (countEl) countEl.textContent = count === 0 ? "" : String(count);
  btn.classList.toggle("active", state.showHiddenCats[scope] === true);
}

function renderCatalogueRail(scope) {
  const [record, listId, onSelect, kind] =
    scope === "vod"
      ? [state.vod, "vod-category-list", selectVodCategory, "movie"]
      : [state.series, "series-category-list", selectSeriesCategory, "series"];
  const cats = applyOverrides(record.categories, kind, state.showHiddenCats[scope]);
  renderCategoryRail(byId(listId), cats, onSelect, kind);
  refreshHiddenToggle(scope);
}

export function refreshRailForKind(kind) {
  if (kind === "movie" && state.vod.loaded) renderCatalogueRail("vod");
  else if (kind === "series" && state.series.loaded) renderCatalogueRail("series");
  else if (kind === "live" && state.categories.length > 0) renderLiveRail();
}

// ---- Fragments ------------------------------------------------------------------------------------

async function fetchFragment(path) {
  const res = await fetch(path);
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  return res.text();
}

// The dialogs and the Settings markup: our own embedded files, never outside text. Both are asked
// for at once; a failure stops the boot (see init).
function fetchFragments() {
  const fragments = Promise.all([fetchFragment("modals.html"), fetchFragment("view-settings.html")]);
  // Awaited later, once the translations are in: a failure meanwhile is not an unhandled one.
  fragments.catch(() => {});
  return fragments;
}

function insertFragments([modals, settings]) {
  document.body.insertAdjacentHTML("beforeend", modals);
  const host = byId("view-settings");
  if (host) host.innerHTML = settings;
  else console.warn("[boot] #view-settings stub absent dans index.html");
}

// ---- Header -------------------------------------------------------------------------------------

function removeSplash() {
  const splash = byId("zephyrix-preboot");
  if (!splash) return;
  splash.classList.add("is-leaving");
  setTimeout(() => splash.remove(), SPLASH_REMOVE_MS);
}

export function renderClock(now = new Date()) {
  const timeEl = byId("app-clock-time");
  const dateEl = byId("app-clock-date");
  if (timeEl) timeEl.textContent = formatHourMinute(now);
  if (dateEl) dateEl.textContent = formatWhen(now, { weekday: "short", day: "2-digit", month: "2-digit" });
}

// The 12-hour preference is read with the boot's first reads.
function startClock() {
  // The clock's choice reaches at once what stays drawn (the header, the Live page's programme lines);
  // the other views write their times when they are shown.
  onClock12hChange(() => {
    renderClock();
    refreshProgrammeTimes();
  }).catch((err) => console.warn("[clock] listen", err));
  // The clock ticks only while the window is shown, and is right again as soon as it comes back.
  let ticking = null;
  const follow = () => {
    clearInterval(ticking);
    ticking = null;
    if (document.hidden) return;
    renderClock();
    ticking = setInterval(() => renderClock(), CLOCK_PERIOD_MS);
  };
  document.addEventListener("visibilitychange", follow);
  follow();
}

function bindRecordingIndicator() {
  const pill = byId("dvr-status-pill");
  const count = byId("dvr-status-count");
  if (!pill || !count) return;
  pill.addEventListener("click", () => {
    showView("settings");
    selectSettingsSection("recordings");
  });
  onJobsChanged((jobs) => {
    const n = Array.isArray(jobs) ? jobs.length : 0;
    pill.hidden = n === 0;
    count.textContent = String(n);
  });
}

// ---- Controls -------------------------------------------------------------------------------------

function wireControls() {
  byId("xtream-form")?.addEventListener("submit", handleXtreamSubmit);
  byId("app-nav")?.addEventListener("click", handleNavClick);
  byId("btn-app-settings")?.addEventListener("click", handleNavClick);
  initHomeShortcuts();
  bindOfflineView();
  byId("btn-app-fullscreen")?.addEventListener("click", toggleAppFullscreen);
  byId("btn-app-quit")?.addEventListener("click", closeMainWindow);
  document.addEventListener("keydown", (e) => {
    if (e.key !== "F11") return;
    e.preventDefault();
    toggleAppFullscreen();
  });
}

function wireLibraryViews() {
  byId("btn-history-clear")?.addEventListener("click", handleHistoryClear);
  for (const btn of document.querySelectorAll(".history-filter-btn"))
    btn.addEventListener("click", handleHistoryFilterClick);
  for (const btn of document.querySelectorAll(".fav-filter-btn")) btn.addEventListener("click", handleFavFilterClick);
  byId("series-modal-close")?.addEventListener("click", closeSeriesModal);
  byId("series-modal-backdrop")?.addEventListener("click", closeSeriesModal);
  document.addEventListener("keydown", (e) => {
    const dialog = byId("series-modal");
    if (e.key === "Escape" && dialog && !dialog.hidden) closeSeriesModal();
  });
}

function overlayCloseHandler() {
  return async (payload) => {
    // The player's own end of a film or an episode ({ended: true, generation}), not a close the user
    // asked for. The end of a playback already replaced (the countdown's zero has just started the
    // next episode) closes nothing: closing would tear down its successor. The end of the playback
    // on screen closes it, whatever start waits meanwhile for the user's answer to its question
    // (that start chose what follows); without one, an episode whose countdown still runs goes on
    // to the next one.
    if (payload?.ended === true) {
      if (!(await endsPlaybackOnScreen(payload.generation))) return;
      if (!startWaitsForUser() && (await playNextEpisodeFromPopup())) return;
    }
    if (!byId("view-guide")?.hidden && guideState.instance) {
      try {
        if (await (await guideView()).demoteFullToGuideMini()) return;
      } catch (err) {
        console.warn("[guide] demote", err);
      }
    }
    await teardownPlayer();
  };
}

function currentLiveCategory() {
  return state.currentCategoryId === null || state.currentCategoryId === undefined
    ? null
    : String(state.currentCategoryId);
}

function bindHiddenChannelsBar() {
  byId("streams-hidden-toggle")?.addEventListener("click", () => {
    const catId = currentLiveCategory();
    if (catId === null) return;
    state.showHiddenStreams.set(catId, !state.showHiddenStreams.get(catId));
    refreshLiveGrid();
  });
  byId("streams-hidden-reset")?.addEventListener("click", async () => {
    const catId = currentLiveCategory();
    if (catId === null) return;
    const hidden = hiddenStreamSet(catId);
    if (!hidden || hidden.size === 0) return;
    if (!window.confirm(t("confirm.unhide_current_cat", { count: hidden.size }))) return;
    await resetHiddenStreams(catId);
    refreshLiveGrid();
  });
}

// The Guide's rail is drawn again only once the Guide was opened: opening it draws the rail.
function renderGuideRail() {
  ifGuideViewLoaded((guide) => guide.renderGuideRail()).catch((err) => console.warn("[guide] rail", err));
}

const SELECT_BY_SCOPE = {
  live: (id) => selectCategory(id),
  vod: (id) => selectVodCategory(id),
  series: (id) => selectSeriesCategory(id),
  guide: (id) => guideView().then((guide) => guide.selectGuideCategory(id)),
};

function bindRailButtons() {
  for (const btn of document.querySelectorAll(".rail-pseudo-item")) {
    btn.addEventListener("click", () => {
      const { scope, categoryId } = btn.dataset;
      if (!scope || !categoryId) return;
      const rail = btn.closest(".category-rail") ?? document;
      for (const el of rail.querySelectorAll("[data-category-id]")) el.classList.toggle("active", el === btn);
      Promise.resolve()
        .then(() => SELECT_BY_SCOPE[scope]?.(categoryId))
        .catch((err) => console.warn("[rail] select", err));
    });
  }
  for (const btn of document.querySelectorAll(".rail-toggle-hidden")) {
    btn.addEventListener("click", () => {
      const scope = btn.dataset.scope;
      if (!Object.hasOwn(state.showHiddenCats, scope)) return;
      state.showHiddenCats[scope] = !state.showHiddenCats[scope];
      if (scope === "live") renderLiveRail();
      else if ((scope === "vod" && state.vod.loaded) || (scope === "series" && state.series.loaded))
        renderCatalogueRail(scope);
      else if (scope === "guide" && state.categories.length > 0) renderGuideRail();
    });
  }
}

// ---- Saved login ---------------------------------------------------------------------------------

// `credsRead` and `connecting`: the saved login and the provider's answer to it, asked by the boot.
async function resumeSavedLogin(credsRead, connecting) {
  let creds;
  try {
    creds = await credsRead;
  } catch (err) {
    console.error("[creds] chargement échoué :", err);
    showView("welcome");
    return;
  }
  if (!creds) {
    showView("welcome");
    return;
  }
  for (const [id, field] of [
    ["xt-server", "server"],
    ["xt-username", "username"],
    ["xt-password", "password"],
  ]) {
    const input = byId(id);
    if (input) input.value = creds[field] ?? "";
  }
  setFormStatus(t("status.login_auto_resumed"));
  await attemptAutoResume(creds, connecting);
}

// ---- Account ----------------------------------------------------------------------------------------

// The account is offered to a user who is not signed in, once: not before the login that setup
// restores has had its time, and never over the provider's welcome form or the first-run wizard,
// without which the program cannot work. It comes once the user is in the application.
// Once per run of the program: a reload of the page (a change of language, of source) does not
// offer it again.
const SIGN_IN_OFFERED = "auth.sign_in_offered";

function signInOffered() {
  try {
    return sessionStorage.getItem(SIGN_IN_OFFERED) === "1";
  } catch {
    return false;
  }
}

function markSignInOffered() {
  try {
    sessionStorage.setItem(SIGN_IN_OFFERED, "1");
  } catch (err) {
    console.warn("[auth] offer mark", err);
  }
}

function offerAccountSignIn() {
  if (signInOffered()) return;
  const restored = new Promise((resolve) => setTimeout(resolve, AUTH_CHECK_DELAY_MS));
  Promise.all([restored, whenSettledInApp()])
    .then(async () => {
      try {
        const auth = await invoke("auth_get_state");
        if (auth?.logged_in !== false) return;
        markSignInOffered();
        openLoginModal({ forced: false });
      } catch (err) {
        console.warn("[auth] auth_get_state at boot failed:", err);
      }
    })
    .catch((err) => console.warn("[auth] offer", err));
}

// ---- Boot -------------------------------------------------------------------------------------------

async function init() {
  releaseFocusOfHiddenParts();
  closeDialogsOnEscape();
  const fragments = fetchFragments();
  // None of these needs another: the splash waits for the slowest, not for their sum.
  const firstReads = Promise.all([
    restoreWindowBounds(),
    initTheme(),
    initHomeRailColors(),
    initRecentOverrides(),
    loadI18n(),
    loadClock12hPref(),
  ]);
  // The saved login and the provider's answer to it, asked as soon as the page's markup is in hand
  // (a boot stopped under the splash signs nobody in), and taken after the stores.
  const credsRead = fragments.then(() => invoke("xtream_creds_load"));
  const connecting = credsRead.then((creds) => (creds ? invoke("xtream_connect", { creds }) : null));
  // Asked for now and used where they were: their answers come while the boot waits for others.
  // The four stores are asked in the order they have always been read.
  const iconList = invoke("custom_icon_list");
  const categoryDocument = invoke("categories_get_all");
  const storeReads = [readResumeCache(), readWatched(), readFavorites(), readReminders()];
  preloadHomeSources();
  for (const answer of [iconList, categoryDocument, ...storeReads, credsRead, connecting]) answer.catch(() => {});
  await firstReads;

  try {
    insertFragments(await fragments);
  } catch (err) {
    // The dialogs and the Settings markup must exist before any module binds them: stop here,
    // under the splash, rather than start a half-wired page.
    console.error("[boot] fragments", err);
    return;
  }

  applyI18nToDOM();
  tellWhereLoginIsKept().catch((err) => console.warn("[creds] keyring", err));
  initWindowBoundsListeners();

  appCtx.playStream = playStream;
  appCtx.playLiveChannel = playLiveChannel;
  appCtx.buildStreamUrl = buildStreamUrl;
  appCtx.teardownPlayer = teardownPlayer;
  initRemoteBridge();
  Object.assign(appCtx, {
    pushHistoryForPlayback,
    changeHistory,
    liveDisplayName: (stream) =>
      applyRenameRules(stream?.name ?? "", state.liveRenameRules?.[String(stream?.category_id)]),
    currentSeries: () => modalState.currentSeries,
    attachFavButton,
    attachFavContextMenu,
    attachHideButton,
    makeLiveCategoryBadge,
    isStreamHiddenAnywhere,
    resumeProgress,
    hasCatchupSupport,
    openMovieHero: openMovieHeroFromMain,
    openSeriesHero: openSeriesHeroFromMain,
    ensureXmltvLoaded,
    refreshGuideGrid: () => guideView().then((guide) => guide.refreshGuideGrid()),
    playCatchupInGuideMini: (channel, program) =>
      guideView().then((guide) => guide.playCatchupInGuideMini(channel, program)),
    leaveGuideSlot: () => guideView().then((guide) => guide.teardownMiniPlayer()),
    renderHomeView,
    refreshHiddenToggle,
    refreshRailForKind,
    loadCategoryOverrides,
    showView,
    handleLogout,
    refreshLiveGrid,
    prefetchXmltvForChannels,
    refreshVodGrid,
    refreshSeriesGrid,
    renderGuideRail,
    isReminderActive,
    toggleReminder,
    refreshTrayTooltip,
    openCategoryContextMenu,
    openDiagnosticsModal,
    openLiveListMenu,
    openProgramContextMenu,
    setReminder,
    syncFavoriteBadges,
    forgetCatalogueCaches,
    loadLiveCategories: reloadLiveCategories,
    loadVodCategories,
    loadSeriesCategories,
    forgetGuideCaches,
    markGuideLoaded,
  });
  Object.assign(appCtx, {
    renderMediaCard,
    fetchCategoryItemsCached,
    ensureAllVodLoaded,
    ensureAllSeriesLoaded,
    selectVodCategory,
    selectSeriesCategory,
    pickNowXmltv,
  });

  initLoginModal();
  offerAccountSignIn();
  initCloseConfirm();
  initSettingsSaveWarning();
  tellInterruptedRestore().catch((err) => console.warn("[backup] interrupted restore", err));

  await bootstrapCustomIcons(iconList);

  wireControls();
  // The splash lets clicks through from the moment it starts to fade: it goes once the form, the
  // menu and the header's buttons it uncovers answer them.
  removeSplash();
  showBuildVersion();
  startClock();
  wireLibraryViews();

  invoke("ping").then(
    (answer) => console.log("[boot] ping", answer),
    (err) => console.warn("[boot] ping", err),
  );

  Promise.resolve()
    .then(() => initPlayerErrorBridge({ onRefreshCatalogue: () => loadCategories() }))
    .catch((err) => console.warn("[boot] player-error bridge", err));
  Promise.resolve()
    .then(() =>
      initLiveBridge({
        onPrev: () => zapLive(-1),
        onNext: () => zapLive(+1),
        onProgPrev: () => jumpProgramPrev(),
        onProgNext: () => jumpProgramNext(),
        onSeek: (payload) => seekToCatchup(payload),
        onReturn: () => returnToLive(),
        onClose: overlayCloseHandler(),
        onNextEpisode: () => playNextEpisodeFromPopup(),
        onDismissNextEpisode: () => dismissNextEpisodePopup(),
        onNextEpisodeReady: () => resendNextEpisodeCountdown(),
        onSeriesPrev: () => playPrevEpisodeFromOverlay(),
        onSeriesNext: () => playNextEpisodeFromOverlay(),
      }),
    )
    .catch((err) => console.warn("[boot] live bridge", err));

  bindSearchInput("live", refreshLiveGrid);
  bindSearchInput("vod", refreshVodGrid);
  bindSearchInput("series", refreshSeriesGrid);
  bindSortSelect("vod", refreshVodGrid);
  bindSortSelect("series", refreshSeriesGrid);
  bindFilterBar("vod", refreshVodGrid);
  bindFilterBar("series", refreshSeriesGrid);

  bindHiddenChannelsBar();
  bindRailButtons();

  await applyCategoryDocument(categoryDocument);
  onLiveListsChange(() => {
    if (state.categories.length > 0) renderLiveRail();
  });

  const [resumeRead, watchedRead, favoritesRead, remindersRead] = storeReads;
  await Promise.all([
    hydrateResumeCache(resumeRead),
    hydrateWatched(watchedRead),
    hydrateFavorites(favoritesRead),
    hydrateReminders(remindersRead),
  ]);

  setTimeout(() => {
    Promise.resolve()
      .then(() => applyRemoteFavorites(state))
      .catch((err) => console.warn("[boot] applyRemoteFavorites", err));
    Promise.resolve()
      .then(() => applyRemoteMediaStates())
      .catch((err) => console.warn("[boot] applyRemoteMediaStates", err));
  }, REMOTE_RECONCILE_DELAY_MS);

  await resumeSavedLogin(credsRead, connecting);

  // What the first view does not need is wired once it is drawn.
  await initSettings();
  await initDvrController();
  bindRecordingIndicator();
  await initDvrScheduledController();
}

document.addEventListener("DOMContentLoaded", () => {
  init().catch((err) => console.error("[boot]", err));
});
