// The Guide view: loads the provider's XMLTV guide into the back end once per session, builds the
// grid, shows one live category at a time, plays channels and past programmes in the mini-player,
// hands the mini-player over to the full player and takes it back, and zaps with the keyboard.
// The page keeps no guide data of its own beyond caches: the programmes come from the guide
// database.
import { invoke, eventApi, state } from "../lib/app-state.js";
import { appCtx } from "../lib/app-context.js";
import { t } from "../lib/i18n.js";
import { renderCategoryRail } from "../lib/utils.js";
import {
  applyOverrides,
  getFavoriteItems,
  hiddenStreamSet,
  resolveLiveCategoryName,
  sortStreamsByLiveOrder,
} from "../categories/categories-helpers.js";
import {
  getList,
  isFavListCategory,
  parseCategoryId,
  streamFromListItem,
} from "../categories/live-lists-controller.js";
import { applyRenameRules } from "../categories/rename-it.js";
import { createGuide, guideIdOf } from "./guide-controller.js";
import { guideState, markEpgSynced, ensureXmltvLoaded, epgLoad } from "./guide-state.js";
import { applyEpgOverrides } from "./epg-mapping.js";
import { loadEpgConfidence, renderConfidenceBadge } from "./epg-confidence.js";
import {
  asStart,
  buildStreamUrl,
  fetchLiveEpgWithFallback,
  isCurrentStart,
  showLiveOverlay,
} from "../player/player-controller.js";
import { buildTimeshiftUrl, decodeBase64Utf8, fillEpgGaps, hasCatchupSupport } from "../player/live-controller.js";
import { fetchCategoryList } from "../player/live-channel-list.js";
import {
  disableMiniPlayer,
  enableMiniPlayer,
  isMiniPlayerActive,
  playInMiniPlayer,
  promoteMiniToFullPlayer,
} from "../player/miniplayer-controller.js";
import { isReminderActive, toggleReminder } from "./reminders-controller.js";
// Namespace imports: these modules may not offer every operation the Guide can use.
import * as scheduled from "../recordings/dvr-scheduled-controller.js";
import * as resume from "../watched/resume-controller.js";

const WINDOW_HOURS = 192;
const HOURS_BEFORE_NOW = 168;

function byId(id) {
  return document.getElementById(id);
}

function errorText(err) {
  return String(err?.message ?? err ?? "");
}

function nowSecs() {
  return Math.floor(Date.now() / 1000);
}

function guideVisible() {
  const view = byId("view-guide");
  return Boolean(view && !view.hidden);
}

function optional(module, name) {
  const fn = module[name];
  return typeof fn === "function" ? fn : null;
}

function loadedStatus(stats) {
  return t("status.epg_loaded", { channels: stats?.totalChannels ?? 0, programs: stats?.totalPrograms ?? 0 });
}

// A refresh that fails leaves the guide already stored in place: the grid keeps its programmes
// and the status line says that the refresh failed, and that the stored guide is kept only when a
// guide was loaded in this run (after a first load that failed there is none to keep).
async function refreshEpg() {
  const grid = guideState.instance;
  if (!state.credentials || !grid || (epgLoad.inFlight && state.xmltvLoadPromise === epgLoad.inFlight)) return;
  grid.setRefreshing(true);
  grid.setStatus(t("status.epg_refreshing"));
  const promise = invoke("xtream_load_xmltv_epg", { creds: state.credentials, forceRefresh: true });
  state.xmltvLoadPromise = promise;
  epgLoad.inFlight = promise;
  try {
    const stats = await promise;
    guideState.loaded = true;
    markEpgSynced(stats);
    state.xmltvEpgByChannel = new Map();
    grid.setStatus(loadedStatus(stats));
    if (guideState.currentCatId !== null) await refreshGuideGrid();
  } catch (err) {
    grid.setStatus(
      t(guideState.loaded ? "guide.refresh_failed" : "guide.refresh_failed_none", { err: errorText(err) }),
    );
  } finally {
    if (epgLoad.inFlight === promise) epgLoad.inFlight = null;
    if (state.xmltvLoadPromise === promise) state.xmltvLoadPromise = null;
    grid.setRefreshing(false);
  }
}

function visibleCategories() {
  return applyOverrides(state.categories, "live", state.showHiddenCats.guide) ?? [];
}

const categoryNameOf = resolveLiveCategoryName;

async function fetchCategoryStreams(catId) {
  const cached = guideState.streamsByCat.get(String(catId));
  if (cached) return cached;
  // Shared with the Live page and a channel of the category started elsewhere meanwhile.
  const list = await fetchCategoryList(catId);
  const ordered = sortStreamsByLiveOrder(list, catId);
  guideState.streamsByCat.set(String(catId), ordered);
  return ordered;
}

function mergePrograms(answer) {
  if (!answer || typeof answer !== "object") return;
  for (const [id, list] of Object.entries(answer)) {
    if (Array.isArray(list)) state.xmltvEpgByChannel.set(id, list);
  }
}

async function fetchPrograms(ids) {
  if (ids.length === 0 || !guideState.loaded) return;
  mergePrograms(await invoke("xtream_epg_for_channels", { channelIds: ids }));
}

function liveHistoryEntries(raw) {
  try {
    const list = JSON.parse(raw ?? "[]");
    return Array.isArray(list) ? list.filter((e) => e?.kind === "live" && e?.replay?.stream) : [];
  } catch {
    return [];
  }
}

// The stream of the latest live history entry whose stream has `field`.
async function lastLiveStream(field = "stream_id") {
  try {
    const entries = liveHistoryEntries(await invoke("storage_get", { key: "history.entries" }));
    const set = (v) => v !== undefined && v !== null && v !== "";
    return entries.find((e) => set(e.replay.stream[field]))?.replay.stream ?? null;
  } catch {
    return null;
  }
}

// Runs once the live categories have arrived. A Guide opened before them has an empty rail and no
// category: it is opened again now, which draws both.
export async function prefetchGuideInitialCategory() {
  if (!state.credentials || !state.categories?.length) return;
  if (guideVisible() && guideState.instance && guideState.currentCatId === null) {
    await openGuideView();
    return;
  }
  const cats = visibleCategories();
  if (cats.length === 0) return;
  let catId = cats[0].category_id;
  const last = await lastLiveStream("category_id");
  if (last?.category_id !== undefined && cats.some((c) => String(c.category_id) === String(last.category_id)))
    catId = last.category_id;
  const id = String(catId);
  if (id.startsWith("__") || id.startsWith("favlist_") || guideState.streamsByCat.has(id)) return;
  try {
    const streams = await fetchCategoryStreams(id);
    await fetchPrograms([...new Set(streams.map(guideIdOf).filter((x) => x))]);
  } catch (err) {
    console.warn("[guide] prefetch", err);
  }
}

function showInPanel(channel, program) {
  const grid = guideState.instance;
  if (!grid || !channel) return;
  const categoryName = categoryNameOf(channel.category_id) || categoryNameOf(guideState.currentCatId);
  grid.setNowPlaying({ channel, categoryName, program: program ?? null });
  loadPanelPrograms(channel);
}

// The panel reads the playing channel's own programmes: a channel started from another category
// (another page, the phone) or after the guide's programmes were emptied asks for them alone.
function loadPanelPrograms(channel) {
  const gid = guideIdOf(channel);
  if (!gid || gid.startsWith("__noepg_") || !guideState.loaded || state.xmltvEpgByChannel.has(gid)) return;
  fetchPrograms([gid])
    .then(() => {
      const grid = guideState.instance;
      if (grid && guideIdOf(grid.nowPlaying()) === gid) grid.refreshNowPlaying();
    })
    .catch((err) => console.warn("[guide] programmes of the channel playing", err));
}

// The catch-up chain watcher of a channel; `onChange` runs each time it moves the deferred programme
// on or ends it (the panel's programme by default).
function startChainWatcher(channel, onChange = () => showInPanel(channel, state.activeTimeshift?.program ?? null)) {
  const start = optional(resume, "startCatchupChainWatcher");
  if (!start) return;
  try {
    start({ stream: channel, onChange });
  } catch (err) {
    console.warn("[guide] chain watcher", err);
  }
}

function stopChainWatcher() {
  try {
    optional(resume, "stopCatchupChainWatcher")?.();
  } catch (err) {
    console.warn("[guide] chain watcher", err);
  }
}

async function ensureMini() {
  const grid = guideState.instance;
  if (!grid) return false;
  if (!isMiniPlayerActive()) {
    try {
      await enableMiniPlayer(grid.miniplayerSlot);
    } catch (err) {
      console.warn("[guide] mini-player", err);
    }
  }
  return isMiniPlayerActive();
}

function rememberMini(channel) {
  guideState.miniChannel = channel;
  guideState.miniCatId = guideState.currentCatId;
  const index = state.streams.findIndex((s) => s === channel);
  if (index >= 0) state.currentLiveIndex = index;
  guideState.instance?.showPromoteButton(true);
}

async function playLiveInMini(channel) {
  if (!(await ensureMini())) return;
  try {
    await playInMiniPlayer(buildStreamUrl(channel, "live"));
  } catch (err) {
    console.warn("[guide] play", errorText(err));
    return;
  }
  state.activeTimeshift = null;
  stopChainWatcher();
  rememberMini(channel);
  showInPanel(channel, null);
  const push = appCtx.pushHistoryForPlayback;
  if (typeof push === "function") {
    const catId = String(channel.category_id ?? guideState.currentCatId ?? "");
    Promise.resolve()
      .then(() =>
        push({
          kind: "live",
          id: channel.stream_id,
          title: channel.name || t("guide.channel_fallback"),
          subtitle: categoryNameOf(channel.category_id ?? guideState.currentCatId) || null,
          categoryId: catId && !catId.startsWith("__") && !catId.startsWith("favlist_") ? catId : null,
          coverUrl: channel.stream_icon || null,
          replay: { stream: channel },
        }),
      )
      .catch((err) => console.warn("[guide] history", err));
  }
}

export async function playCatchupInGuideMini(channel, program) {
  if (!(await ensureMini())) return;
  try {
    await playInMiniPlayer(buildTimeshiftUrl(state.credentials, channel.stream_id, program.start, program.stop));
  } catch (err) {
    console.warn("[guide] catch-up", errorText(err));
    return;
  }
  rememberMini(channel);
  const shown = { start: program.start, stop: program.stop, title: program.title ?? "", desc: program.desc ?? "" };
  state.activeTimeshift = { stream: channel, startTs: program.start, stopTs: program.stop, program: shown };
  showInPanel(channel, shown);
  startChainWatcher(channel);
}

function onProgramClick({ channel, program }) {
  const action =
    program.stop <= nowSecs() && hasCatchupSupport(channel)
      ? playCatchupInGuideMini(channel, program)
      : playLiveInMini(channel);
  action.catch((err) => console.warn("[guide] play", err));
}

// One start from its first await: a channel chosen elsewhere while the mini-player closes plays, and
// this one neither plays nor makes its list the one zapped through.
function playFullscreen(channel) {
  return asStart(async (start) => {
    if (isMiniPlayerActive()) {
      await disableMiniPlayer();
      guideState.miniChannel = null;
      guideState.miniCatId = null;
      guideState.instance?.showPromoteButton(false);
      guideState.instance?.clearNowPlaying();
      if (!isCurrentStart(start)) return;
    }
    const cached = guideState.streamsByCat.get(String(guideState.currentCatId));
    if (cached) {
      state.streams = cached;
      const index = cached.findIndex((s) => String(s.stream_id) === String(channel.stream_id));
      state.currentLiveIndex = Math.max(0, index);
      state.currentCategoryName = categoryNameOf(guideState.currentCatId);
    }
    if (typeof appCtx.playStream === "function") await appCtx.playStream(channel, "live", null, start);
  });
}

// The video goes on playing: the pinned window becomes the full player with its overlay.
async function promote() {
  if (!isMiniPlayerActive()) return;
  const channel = guideState.miniChannel ?? state.streams[state.currentLiveIndex] ?? null;
  const catId = guideState.miniCatId ?? guideState.currentCatId;
  await promoteMiniToFullPlayer();
  guideState.instance?.showPromoteButton(false);
  guideState.instance?.clearNowPlaying();
  guideState.miniChannel = null;
  guideState.miniCatId = null;
  const cached = channel ? guideState.streamsByCat.get(String(catId)) : null;
  if (cached) {
    state.streams = cached;
    state.currentLiveIndex = Math.max(
      0,
      cached.findIndex((s) => String(s.stream_id) === String(channel.stream_id)),
    );
    state.currentCategoryName = categoryNameOf(catId);
  }
  try {
    await invoke("player_set_fullscreen", { enable: true });
  } catch (err) {
    console.warn("[guide] fullscreen", err);
  }
  if (!channel) return;
  await showLiveOverlay(channel);
  if (String(state.lastLiveEpg?.streamId) !== String(channel.stream_id)) {
    fetchLiveEpgWithFallback(channel)
      .then((epg) => {
        if (String(state.streams[state.currentLiveIndex]?.stream_id) !== String(channel.stream_id)) return;
        state.lastLiveEpg = { streamId: channel.stream_id, epg };
        return showLiveOverlay(channel);
      })
      .catch((err) => console.warn("[guide] live guide", err));
  }
  if (String(state.activeTimeshift?.stream?.stream_id) === String(channel.stream_id))
    startChainWatcher(channel, () => showLiveOverlay(channel));
}

// Pinning the video window into the slot leaves full screen and closes the overlay.
export async function demoteFullToGuideMini() {
  const grid = guideState.instance;
  // The slot shows channels: a film or an episode (the phone may start one over the Guide) closes
  // with the full player rather than go on in the slot beside a panel telling a channel.
  if (!grid?.miniplayerSlot || state.nowPlaying) return false;
  const channel = state.streams[state.currentLiveIndex] ?? guideState.miniChannel;
  try {
    await enableMiniPlayer(grid.miniplayerSlot);
  } catch (err) {
    console.warn("[guide] demote", err);
    return false;
  }
  if (!isMiniPlayerActive()) return false;
  grid.showPromoteButton(true);
  if (!channel) return true;
  guideState.miniChannel = channel;
  guideState.miniCatId = channel.category_id ?? guideState.miniCatId ?? guideState.currentCatId;
  const ts = state.activeTimeshift;
  const sameChannel = ts && String(ts.stream?.stream_id) === String(channel.stream_id);
  showInPanel(channel, sameChannel ? ts.program : null);
  if (sameChannel) startChainWatcher(channel);
  refreshGuideGrid().catch((err) => console.warn("[guide] grid", err));
  return true;
}

export async function teardownMiniPlayer() {
  await disableMiniPlayer();
  guideState.miniChannel = null;
  guideState.miniCatId = null;
  guideState.instance?.showPromoteButton(false);
  guideState.instance?.clearNowPlaying();
}

// The channel and programme menus belong to the live pages; they open at the mouse position.
function menu(name, e, ...args) {
  const open = appCtx[name];
  if (typeof open !== "function") return;
  Promise.resolve(open(e.clientX, e.clientY, ...args)).catch((err) => console.warn("[guide] menu", err));
}

function buildGrid() {
  const container = byId("guide-container");
  if (!container) return null;
  const find = optional(scheduled, "findActiveScheduled");
  const cancel = optional(scheduled, "confirmAndCancel");
  return createGuide({
    container,
    searchHost: byId("guide-rail-search-body"),
    windowHours: WINDOW_HOURS,
    hoursBeforeNow: HOURS_BEFORE_NOW,
    onProgramClick,
    onProgramContextMenu: (e, { channel, program }) => menu("openProgramContextMenu", e, channel, program),
    onChannelContextMenu: (e, channel) => menu("openLiveListMenu", e, channel, guideState.currentCatId),
    onChannelPlay: (channel) => playLiveInMini(channel).catch((err) => console.warn("[guide] play", err)),
    onChannelPlayFullscreen: (channel) => playFullscreen(channel).catch((err) => console.warn("[guide] play", err)),
    onReminderToggle: (entry) => toggleReminder(entry).catch((err) => console.warn("[guide] reminder", err)),
    isReminderActive,
    findActiveScheduled: find,
    onScheduledCancel: find && cancel ? (entry) => cancel(entry) : undefined,
    onPromoteToFullscreen: () => promote().catch((err) => console.warn("[guide] promote", err)),
    onRefreshEpg: () => refreshEpg(),
    channelBadge: renderConfidenceBadge,
    playingProgramsOf: (channel) => state.xmltvEpgByChannel.get(guideIdOf(channel)) ?? [],
    onSearchDropdownOpen: () => {
      if (isMiniPlayerActive()) invoke("player_pinned_hide").catch((err) => console.debug("[guide] hide", err));
    },
    onSearchDropdownClose: () => {
      if (isMiniPlayerActive()) invoke("player_pinned_show").catch((err) => console.debug("[guide] show", err));
    },
  });
}

function markActiveRail() {
  const rail = byId("view-guide")?.querySelector(".category-rail");
  if (!rail) return;
  for (const el of rail.querySelectorAll("[data-category-id]"))
    el.classList.toggle("active", el.dataset.categoryId === String(guideState.currentCatId));
}

export function renderGuideRail() {
  renderCategoryRail(byId("guide-category-list"), visibleCategories(), (id) => selectGuideCategory(id), "live");
  markActiveRail();
  guideState.instance?.refreshPlayingCategoryHighlight();
  if (typeof appCtx.refreshHiddenToggle === "function") appCtx.refreshHiddenToggle("guide");
}

export async function selectGuideCategory(catId) {
  guideState.currentCatId = catId;
  guideState.instance?.clearSearch();
  markActiveRail();
  await refreshGuideGrid();
}

// Favourites and live lists are read afresh; provider categories come from the channel cache.
async function channelsOfCurrent() {
  const catId = String(guideState.currentCatId);
  if (catId === "__favorites") return getFavoriteItems("live");
  if (isFavListCategory(catId)) return (getList(parseCategoryId(catId))?.items ?? []).map(streamFromListItem);
  try {
    return await fetchCategoryStreams(catId);
  } catch (err) {
    console.warn("[guide] channels", err);
    return [];
  }
}

export async function refreshGuideGrid() {
  const grid = guideState.instance;
  if (!grid || guideState.currentCatId === null) return;
  const catId = guideState.currentCatId;
  let streams = await channelsOfCurrent();
  const hidden = hiddenStreamSet(catId);
  if (hidden && hidden.size > 0 && !state.showHiddenStreams.get(String(catId)))
    streams = streams.filter((s) => !hidden.has(Number(s.stream_id)));
  const ownRules = catId === "__favorites" || isFavListCategory(catId);
  const copies = streams.map((s) => {
    const rules = state.liveRenameRules?.[String(ownRules ? s.category_id : catId)];
    return { ...s, name: applyRenameRules(s.name ?? "", rules) };
  });
  await applyEpgOverrides(copies);
  if (catId !== guideState.currentCatId) return;
  // The badges follow once the matching has scored these channels; the grid does not wait for it.
  loadEpgConfidence(copies)
    .then(() => {
      if (catId === guideState.currentCatId) grid.redraw();
    })
    .catch((err) => console.warn("[guide] confidence", err));
  const ids = [...new Set(copies.map(guideIdOf).filter((x) => x))];
  try {
    await fetchPrograms(ids);
  } catch (err) {
    // The stored guide could not be read (a damaged one is set aside and wants loading again): the
    // status line says so, rather than the rows showing no programme with no word.
    console.warn("[guide] programmes", err);
    grid.setStatus(t("status.epg_unavailable", { err: errorText(err) }));
  }
  if (catId !== guideState.currentCatId) return;
  const programs = new Map();
  for (const copy of copies) {
    let key = guideIdOf(copy);
    if (!key) {
      key = `__noepg_${copy.stream_id}`;
      copy.epg_channel_id = key;
    }
    programs.set(key, fillEpgGaps(copy, state.xmltvEpgByChannel.get(key) ?? [], key));
  }
  // Drawn again for the category it shows, the grid keeps its place.
  grid.setData(copies, programs, { keepPlace: guideState.drawnCatId === catId });
  guideState.drawnCatId = catId;
  // The guide may have loaded since the panel was filled.
  const playing = grid.nowPlaying();
  if (playing) loadPanelPrograms(playing);
}

async function loadShortGuide(channel) {
  const gid = guideIdOf(channel);
  if (channel?.stream_id === undefined || !gid || state.xmltvEpgByChannel.get(gid)?.length) return;
  try {
    const answer = await invoke("xtream_get_short_epg", {
      creds: state.credentials,
      streamId: channel.stream_id,
      limit: 2,
    });
    const list = [];
    for (const e of answer?.epg_listings ?? []) {
      const start = Number.parseInt(e.start_timestamp, 10);
      const stop = Number.parseInt(e.stop_timestamp, 10);
      if (!Number.isFinite(start) || !Number.isFinite(stop)) continue;
      list.push({
        channelId: gid,
        start,
        stop,
        title: decodeBase64Utf8(e.title),
        desc: decodeBase64Utf8(e.description),
      });
    }
    if (list.length === 0) return;
    state.xmltvEpgByChannel.set(gid, list);
    showInPanel(channel, null);
  } catch (err) {
    console.warn("[guide] short guide", err);
  }
}

export async function openGuideView() {
  if (!guideState.instance) guideState.instance = buildGrid();
  const grid = guideState.instance;
  if (!grid) return;

  let playing = null;
  try {
    const player = await invoke("player_get_state");
    if (player?.active || player?.playing) await enableMiniPlayer(grid.miniplayerSlot);
    if (isMiniPlayerActive()) {
      grid.showPromoteButton(true);
      playing = state.streams[state.currentLiveIndex] ?? null;
      if (playing) {
        guideState.miniChannel = playing;
        showInPanel(playing, null);
      }
    }
  } catch (err) {
    console.warn("[guide] player state", err);
  }

  if (!byId("guide-category-list")?.children.length) renderGuideRail();

  const autoStart = playing ? null : await lastLiveStream();
  const cats = visibleCategories().map((c) => String(c.category_id));
  const candidates = [playing?.category_id, autoStart?.category_id, guideState.currentCatId, cats[0]];
  const initial = candidates.find((c) => c !== undefined && c !== null && cats.includes(String(c)));
  if (initial !== undefined) {
    if (autoStart && String(autoStart.category_id) === String(initial)) {
      guideState.currentCatId = String(initial);
      markActiveRail();
      playLiveInMini(autoStart).catch((err) => console.warn("[guide] auto start", err));
      loadShortGuide(autoStart);
      await refreshGuideGrid();
    } else if (String(initial) !== String(guideState.currentCatId)) {
      await selectGuideCategory(String(initial));
    } else {
      await refreshGuideGrid();
    }
  }

  if (!guideState.loaded) {
    grid.setStatus(t("status.epg_loading"));
    try {
      const stats = await ensureXmltvLoaded();
      grid.setStatus(loadedStatus(stats));
      if (guideState.currentCatId !== null) await refreshGuideGrid();
    } catch (err) {
      grid.setStatus(t("status.epg_unavailable", { err: errorText(err) }));
    }
  }
}

function isEditable(target) {
  return Boolean(target?.closest?.("input, textarea, [contenteditable=''], [contenteditable='true']"));
}

function zap(direction) {
  if (!guideVisible() || !guideState.instance) return false;
  guideState.instance.navigateChannel(direction);
  return true;
}

document.addEventListener(
  "keydown",
  (e) => {
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    let direction = 0;
    if (e.key === "PageUp") direction = -1;
    else if (e.key === "PageDown") direction = 1;
    else if ((e.key === "ArrowUp" || e.key === "ArrowDown") && !isEditable(e.target))
      direction = e.key === "ArrowUp" ? -1 : 1;
    if (direction === 0) return;
    if (zap(direction)) {
      e.preventDefault();
      e.stopPropagation();
    }
  },
  true,
);

// The full player sent to the floating mini-player while the Guide is on screen: the picture is in
// that window, not in the slot, but the panel beside the slot still tells the channel playing (its
// programme, or the past one in catch-up). Leaving the mini-player takes it back, as the promotion did.
export function followFloatingMiniPlayer(on) {
  const grid = guideState.instance;
  if (!grid) return;
  // The slot, black without its pinned picture, says where the picture is.
  grid.setSlotNotice(on && !isMiniPlayerActive() ? t("guide.slot_in_pip") : null);
  if (isMiniPlayerActive()) return;
  // The channel as the close of the full player takes it back into the slot; a film or an episode
  // is no channel.
  const channel = on && !state.nowPlaying ? (state.streams?.[state.currentLiveIndex] ?? null) : null;
  if (!channel || !guideVisible()) {
    grid.clearNowPlaying();
    return;
  }
  const ts = state.activeTimeshift;
  const sameChannel = ts && String(ts.stream?.stream_id) === String(channel.stream_id);
  showInPanel(channel, sameChannel ? ts.program : null);
}

eventApi
  .listen("pip-state-changed", (event) => followFloatingMiniPlayer(event?.payload === true))
  .catch((err) => console.debug("[guide] listen", err));
eventApi.listen("mpv-page-up", () => zap(-1)).catch((err) => console.debug("[guide] listen", err));
eventApi.listen("mpv-page-down", () => zap(1)).catch((err) => console.debug("[guide] listen", err));
document.addEventListener("epg-mapping:applied", () => {
  refreshGuideGrid().catch((err) => console.warn("[guide] mapping", err));
});
optional(
  scheduled,
  "onScheduledChanged",
)?.(() => {
  if (guideVisible()) refreshGuideGrid().catch((err) => console.warn("[guide] scheduled", err));
});
