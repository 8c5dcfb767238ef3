// The page over the video window: what is playing, the transport controls, the clock, the
// mini-player, fullscreen and close buttons. It drives the engine by commands and asks the main
// window's player controller, by "overlay-" events, for whatever needs the catalogue or the guide.
// Everything hides after 4 s without activity (controls, cursor and the video window's title bar).
import { shellInvoke, shellListen, shellEmit } from "../lib/shell-api.js";
import { loadI18n, applyI18nToDOM, t, getLocale } from "../lib/i18n.js";
import { loadThemePref, onThemeChange } from "../lib/theme-prefs.js";
import { loadClock12hPref, getClock12h, onClock12hChange } from "../lib/clock-prefs.js";
import { cachedImg } from "../lib/img-cache.js";
import { formatWhen, formatHourMinute as hourMinute, fromSeconds } from "../lib/time-format.js";
import { initOverlayExtras } from "./overlay-extras.js";
import { initSeekBurst } from "./overlay-seek-burst.js";
import { initOverlayErrorBanner } from "./overlay-error-banner.js";
import { initOverlayShape } from "./overlay-shape.js";

export const HIDE_DELAY_MS = 4000;
export const POLL_MS = 500;
export const CLOCK_MS = 15000;
// How long this page's own change of fullscreen outweighs the state the engine reports: the window
// manager applies it a moment after the command returns. Past that, a window manager that refused
// it has the last word.
const FULLSCREEN_SETTLE_MS = 3000;
const PIP_BORDER = 8;

// A duration: m:ss, or h:mm:ss from one hour ("0:00" for anything that is not a number ≥ 0).
export function formatDuration(seconds) {
  const n = Number(seconds);
  if (seconds === null || seconds === undefined || !Number.isFinite(n) || n < 0) return "0:00";
  const total = Math.floor(n);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const ss = String(s).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${ss}` : `${m}:${ss}`;
}

// A Unix time as local hours and minutes on the user's clock ("" for 0 or none).
export function formatHourMinute(unixSecs) {
  if (!unixSecs) return "";
  return hourMinute(fromSeconds(unixSecs));
}

// The clock: two-digit hours and minutes, 12- or 24-hour.
export function formatClock(date, twelveHour, locale) {
  return hourMinute(date, { locale, twelveHour });
}

export function formatDate(date, locale) {
  return formatWhen(date, { weekday: "short", day: "2-digit", month: "short" }, { locale });
}

// Where a press on the mini-player acts: the edge or corner within 8 pixels of the border
// (resize), or null in the middle (move). x, y relative to the window, which the page covers.
export function pipHitEdge(width, height, x, y) {
  const left = x < PIP_BORDER;
  const right = x >= width - PIP_BORDER;
  const top = y < PIP_BORDER;
  const bottom = y >= height - PIP_BORDER;
  if (top) return left ? "top-left" : right ? "top-right" : "top";
  if (bottom) return left ? "bottom-left" : right ? "bottom-right" : "bottom";
  if (left) return "left";
  if (right) return "right";
  return null;
}

const state = {
  metadata: null,
  isFullscreen: false,
  // When this page changed fullscreen, while the window manager has not shown it yet (null once it
  // has): a state read meanwhile tells the state from before it.
  fullscreenChangedAt: null,
  // The last state poll sent before this page's own latest change of fullscreen: its answer, and
  // those of older polls, tell the state from before the change.
  fullscreenChangedAfterPoll: 0,
  isPip: false,
  // The engine's last state said paused.
  paused: false,
  recState: null,
  hideTimer: null,
  isDragging: false,
  cursorVisibleState: true,
  chromeVisibleState: true,
  lastState: null,
  // What the seek bar was last drawn for: the playback it shows (`seekBarKey`) and whether it was
  // drawn as a programme's bar of times (live) or a film's bar of positions.
  seekDrawnFor: null,
};

const els = {};
let extras = null;
let seekBurst = null;
let banner = null;

function logFailure(what) {
  return (err) => console.warn(`[overlay] ${what}`, err);
}

function invoke(cmd, args) {
  return shellInvoke(cmd, args).catch((err) => {
    logFailure(cmd)(err);
    throw err;
  });
}

function fire(cmd, args) {
  invoke(cmd, args).catch(() => {});
}

function emit(name, payload) {
  shellEmit(name, payload).catch(logFailure(name));
}

const isLive = () => state.metadata?.kind === "live";
const isSeries = () => state.metadata?.kind === "series";
const inTimeshift = () => isLive() && typeof state.metadata?.timeshiftStart === "number";
const nowSecs = () => Math.floor(Date.now() / 1000);

// The back end may run two commands of one kind in either order: each carries a number that
// grows with every command sent, and the back end drops one older than the last it applied.
let lastSeq = 0;
const nextSeq = () => ++lastSeq;

function setCursorVisible(visible) {
  if (state.cursorVisibleState === visible) return;
  state.cursorVisibleState = visible;
  fire("player_overlay_cursor_visible", { visible, seq: nextSeq() });
}

function setChromeVisible(visible) {
  if (state.chromeVisibleState === visible) return;
  state.chromeVisibleState = visible;
  fire("player_set_chrome_visible", { visible, seq: nextSeq() });
}

// Nothing is drawn that nobody sees: while the controls are hidden, the playback is paused or the
// window is out of sight, the page is "still" and its endless animations stop (the live dot's
// pulse alone kept the page's process drawing a tenth of a core over a live picture).
function updateStill() {
  const still =
    els.content.classList.contains("hidden") ||
    els.content.style.display === "none" ||
    state.paused ||
    document.visibilityState === "hidden";
  document.documentElement.classList.toggle("still", still);
}

function hideNow() {
  els.content.classList.add("hidden");
  document.documentElement.classList.add("cursor-hidden");
  setCursorVisible(false);
  setChromeVisible(false);
  updateStill();
}

function revealControls() {
  els.content.classList.remove("hidden");
  document.documentElement.classList.remove("cursor-hidden");
  setCursorVisible(true);
  setChromeVisible(true);
  clearTimeout(state.hideTimer);
  state.hideTimer = null;
  updateStill();
}

export function showOverlay() {
  revealControls();
  if (extras?.isPopupOpen() || banner?.isBannerOpen()) return;
  state.hideTimer = setTimeout(() => {
    state.hideTimer = null;
    hideNow();
  }, HIDE_DELAY_MS);
}

export function keepVisible() {
  revealControls();
}

function setHidden(el, hidden) {
  el.hidden = Boolean(hidden);
}

function setTitle(el, key) {
  el.title = t(key);
  el.setAttribute("data-i18n-title", key);
}

function applyMetadata(m) {
  state.metadata = m && typeof m === "object" ? m : null;
  const meta = state.metadata ?? {};
  const live = isLive();
  const series = isSeries();
  const shift = inTimeshift();
  els.title.textContent = meta.title ?? "";
  els.subtitle.textContent = meta.subtitle ?? "";
  els.detail.textContent = meta.detail ?? "";
  els.category.textContent = live && meta.category ? meta.category : "";
  setHidden(els.category, !(live && meta.category));
  if (live && meta.logoUrl) {
    els.logo.src = cachedImg(meta.logoUrl);
    els.logo.hidden = false;
  } else {
    els.logo.removeAttribute("src");
    els.logo.hidden = true;
  }

  if (live && meta.epgNowTitle) {
    const start = formatHourMinute(meta.epgNowStart);
    els.epgNow.textContent = start ? `${meta.epgNowTitle} · ${start}` : meta.epgNowTitle;
    els.epgNow.hidden = false;
  } else {
    els.epgNow.textContent = "";
    els.epgNow.hidden = true;
  }
  // A live channel's "Next" line keeps its place while it is empty: the short guide fills it a moment
  // after the controls show, and the row above it must not move under a click meanwhile.
  if (live && meta.epgNextTitle) {
    const start = formatHourMinute(meta.epgNextStart);
    const next = t("overlay.next_label");
    els.epgNext.textContent = start ? `${next} · ${start} — ${meta.epgNextTitle}` : `${next} — ${meta.epgNextTitle}`;
  } else {
    els.epgNext.textContent = "";
  }
  els.epgNext.hidden = !live;
  els.epgNext.classList.toggle("is-empty", !(live && meta.epgNextTitle));

  setHidden(els.liveBadge, !live);
  els.liveBadge.classList.toggle("inactive", shift);
  setTitle(els.liveBadge, shift ? "overlay.live_resume_direct" : "overlay.live_direct");

  setHidden(els.progPrev, !(live || series));
  setHidden(els.progNext, !(live || series));
  if (live) {
    els.progPrev.disabled = !meta.hasCatchup;
    els.progNext.disabled = !shift;
  } else if (series) {
    els.progPrev.disabled = !meta.hasPrev;
    els.progNext.disabled = !meta.hasNext;
  }
  setTitle(els.progPrev, series ? "overlay.episode_prev" : "overlay.program_prev");
  setTitle(els.progNext, series ? "overlay.episode_next" : "overlay.program_next");

  setHidden(els.chUp, !live);
  setHidden(els.chDown, !live);
  els.chUp.disabled = !meta.hasNext;
  els.chDown.disabled = !meta.hasPrev;

  setHidden(els.rec, !live);
  if (!live && state.recState) {
    state.recState = null;
    renderRec();
  }

  if (live) {
    els.back10.disabled = !meta.hasCatchup && !shift;
    els.fwd10.disabled = !shift;
    els.restart.disabled = !meta.hasCatchup || !Number.isFinite(meta.epgNowStart);
  } else {
    els.back10.disabled = false;
    els.fwd10.disabled = false;
    els.restart.disabled = false;
  }
}

async function readMetadata() {
  try {
    applyMetadata(await shellInvoke("player_get_metadata"));
  } catch (err) {
    logFailure("player_get_metadata")(err);
    return;
  }
  // The bar follows the description at once: a film's bar left under a live channel until the next
  // poll would be read as times.
  if (state.lastState) renderProgress(state.lastState);
}

function renderRec() {
  const recording = Boolean(state.recState);
  els.rec.classList.toggle("is-recording", recording);
  setTitle(els.rec, recording ? "overlay.rec_stop" : "overlay.rec_start");
  els.recTime.hidden = !recording;
  if (recording) {
    els.recTime.textContent = formatDuration(Math.max(0, nowSecs() - Number(state.recState.startedAt || 0)));
  } else {
    els.recTime.textContent = "";
  }
}

function renderFullscreen() {
  els.fullscreen.classList.toggle("is-fullscreen", state.isFullscreen);
  els.fullscreen.classList.toggle("ov-btn-active", state.isFullscreen);
  setTitle(els.fullscreen, state.isFullscreen ? "overlay.fullscreen_exit" : "overlay.fullscreen_enter");
}

function renderPip() {
  els.pip.classList.toggle("is-pip", state.isPip);
  els.pip.classList.toggle("ov-btn-active", state.isPip);
  setTitle(els.pip, state.isPip ? "overlay.pip_exit" : "overlay.pip_enter");
  document.documentElement.classList.toggle("is-pip", state.isPip);
}

function setSeekFill() {
  const min = Number(els.seek.min) || 0;
  const max = Number(els.seek.max) || 0;
  const value = Number(els.seek.value) || 0;
  const pct = max > min ? ((value - min) / (max - min)) * 100 : 0;
  els.seek.style.setProperty("--seek-progress", `${Math.min(100, Math.max(0, pct))}%`);
}

// What a seek bar stands for in a description: what plays and, live, the stretch of time the bar spans.
function seekBarKey(meta) {
  if (!meta) return "";
  const live = meta.kind === "live";
  return JSON.stringify([
    meta.kind,
    meta.title,
    live ? [meta.timeshiftStart, meta.epgNowStart, meta.epgNowStop] : null,
  ]);
}

function renderProgress(s) {
  const meta = state.metadata ?? {};
  if (!state.isDragging) state.seekDrawnFor = { key: seekBarKey(state.metadata), live: isLive() };
  if (isLive()) {
    const start = meta.epgNowStart;
    const stop = meta.epgNowStop;
    if (Number.isFinite(start) && Number.isFinite(stop) && stop > start) {
      const raw = inTimeshift() ? meta.timeshiftStart + (Number(s.position) || 0) : nowSecs();
      const cursor = Math.min(stop, Math.max(start, raw));
      els.seek.disabled = !meta.hasCatchup;
      if (!state.isDragging) {
        els.seek.min = String(start);
        els.seek.max = String(stop);
        els.seek.value = String(cursor);
        els.timeCurrent.textContent = formatHourMinute(start);
        els.timeTotal.textContent = formatHourMinute(stop);
      }
    } else {
      els.seek.disabled = true;
      if (!state.isDragging) {
        els.seek.min = "0";
        els.seek.max = "100";
        els.seek.value = "0";
        els.timeCurrent.textContent = "";
        els.timeTotal.textContent = "";
      }
    }
  } else {
    els.seek.disabled = false;
    if (!state.isDragging) {
      const duration = Number(s.duration);
      els.seek.min = "0";
      els.seek.max = String(duration > 0 ? duration : 100);
      els.seek.value = String(Number(s.position) || 0);
      els.timeCurrent.textContent = formatDuration(s.position);
      els.timeTotal.textContent = duration > 0 ? formatDuration(duration) : "--:--";
    }
  }
  setSeekFill();
}

function renderInfo(s) {
  const w = Number(s.videoWidth);
  const h = Number(s.videoHeight);
  if (!(w > 0 && h > 0)) {
    els.info.hidden = true;
    return;
  }
  els.info.hidden = false;
  els.infoRes.textContent = `${w}×${h}`;
  els.infoCodec.textContent = s.videoCodec ?? "";
  const fps = Number(s.videoFps);
  els.infoFps.textContent = fps > 0 ? `${Math.round(fps)}fps` : "";
  els.infoAudio.textContent = s.audioChannels ?? "";
}

// `asked`: the number of the poll that read `fullscreen`.
function takeFullscreenState(fullscreen, asked) {
  if (asked <= state.fullscreenChangedAfterPoll) return;
  if (state.fullscreenChangedAt !== null) {
    const settled = fullscreen === state.isFullscreen;
    if (!settled && Date.now() - state.fullscreenChangedAt < FULLSCREEN_SETTLE_MS) return;
    state.fullscreenChangedAt = null;
  }
  if (fullscreen === state.isFullscreen) return;
  state.isFullscreen = fullscreen;
  renderFullscreen();
}

// Polls are numbered as they are sent. The back end answers them side by side, so a slow machine
// may answer an older one after a newer: it is dropped, as a newer state is already shown (an older
// "not fullscreen" taken last would make Esc close the player in fullscreen).
let pollsSent = 0;
let pollTaken = 0;

async function poll() {
  const asked = ++pollsSent;
  let s;
  try {
    s = await shellInvoke("player_get_state");
  } catch {
    return;
  }
  if (asked < pollTaken) return;
  pollTaken = asked;
  if (!s || !s.active) return;
  state.lastState = s;
  renderInfo(s);
  renderProgress(s);
  els.play.classList.toggle("is-playing", !s.paused);
  state.paused = Boolean(s.paused);
  updateStill();
  if (typeof s.fullscreen === "boolean") takeFullscreenState(s.fullscreen, asked);
  if (s.paused) keepVisible();
  extras?.refreshTracks();
  if (state.recState) renderRec();
}

function drawClock() {
  const now = new Date();
  els.clock.textContent = formatClock(now, getClock12h(), getLocale());
  els.date.textContent = formatDate(now, getLocale());
}

// Actions of the buttons (the keys go through them, so a disabled button does nothing).
function seekStep(delta) {
  seekBurst?.note(delta);
  const meta = state.metadata ?? {};
  if (!isLive() || inTimeshift()) {
    fire("player_seek_relative", { delta });
    return;
  }
  if (!meta.hasCatchup || delta > 0) return;
  emit("overlay-live-seek", { target: nowSecs() - 10, stop: meta.epgNowStop ?? null });
}

function restart() {
  const meta = state.metadata ?? {};
  if (!isLive()) {
    fire("player_restart");
    return;
  }
  if (meta.hasCatchup && Number.isFinite(meta.epgNowStart)) {
    emit("overlay-live-seek", { target: meta.epgNowStart, stop: meta.epgNowStop ?? null });
  }
}

async function toggleRec() {
  try {
    if (state.recState) {
      await invoke("player_rec_stop");
      state.recState = null;
    } else {
      const name = String(state.metadata?.title ?? "").trim() || t("fallback.channel");
      state.recState = await invoke("player_rec_start", { channelName: name, streamId: null });
    }
  } catch {
    try {
      state.recState = await shellInvoke("player_rec_status");
    } catch (err) {
      logFailure("player_rec_status")(err);
    }
  }
  renderRec();
}

async function toggleFullscreen() {
  // Taken at once, so that a key pressed before the command returns (Esc) acts on the new state.
  const before = state.isFullscreen;
  const next = state.isPip || !before;
  state.isFullscreen = next;
  state.fullscreenChangedAt = Date.now();
  state.fullscreenChangedAfterPoll = pollsSent;
  try {
    if (state.isPip) {
      await invoke("player_toggle_pip", { targetFullscreen: true });
      state.isPip = false;
    } else {
      await invoke("player_set_fullscreen", { enable: next });
    }
  } catch {
    state.isFullscreen = before;
    state.fullscreenChangedAt = null;
    return;
  }
  renderPip();
  renderFullscreen();
}

async function togglePip() {
  try {
    state.isPip = Boolean(await invoke("player_toggle_pip", {}));
  } catch {
    return;
  }
  renderPip();
}

function closePlayer() {
  els.content.style.display = "none";
  document.documentElement.classList.add("cursor-hidden");
  setCursorVisible(false);
  updateStill();
  emit("overlay-close-player");
}

function bindButton(el, action) {
  el.addEventListener("click", (event) => {
    event.stopPropagation();
    if (el.disabled) return;
    showOverlay();
    action();
  });
}

function press(el) {
  if (!el.hidden && !el.disabled) el.click();
}

function onKey(event) {
  showOverlay();
  const live = isLive();
  const programmeNav = live || isSeries();
  switch (event.key) {
    case " ":
    case "k":
      event.preventDefault();
      press(els.play);
      break;
    case "ArrowLeft":
      press(programmeNav ? els.progPrev : els.back10);
      break;
    case "ArrowRight":
      press(programmeNav ? els.progNext : els.fwd10);
      break;
    case "PageUp":
      press(live ? els.chDown : els.progPrev);
      break;
    case "PageDown":
      press(live ? els.chUp : els.progNext);
      break;
    case "f":
    case "F":
      event.preventDefault();
      press(els.fullscreen);
      break;
    case "p":
    case "P":
      event.preventDefault();
      press(els.pip);
      break;
    case "Escape":
      // Esc leaves fullscreen first; out of fullscreen it closes the player.
      if (extras?.isPopupOpen()) extras.closePopups();
      else if (state.isFullscreen && !state.isPip) press(els.fullscreen);
      else press(els.close);
      break;
    default:
      break;
  }
}

// In the mini-player the page covers the whole window: a press outside the controls moves the
// window, one on its border resizes it.
function onPipPress(event) {
  if (!state.isPip || event.button !== 0) return;
  if (event.target.closest("button, input, .ov-popup, .ov-next-ep, .ov-error-banner")) return;
  const edge = pipHitEdge(window.innerWidth, window.innerHeight, event.clientX, event.clientY);
  if (edge) fire("player_start_resize", { edge });
  else fire("player_start_drag");
}

// Whether the bar, as the user moves it, still shows the playback described: a bar drawn for another
// description (a film's bar of positions drawn before the overlay learnt that a catch-up plays, the
// programme of a channel since left) acts on nothing.
function seekBarCurrent() {
  return state.seekDrawnFor !== null && state.seekDrawnFor.key === seekBarKey(state.metadata);
}

function bindSeekBar() {
  const preview = () => {
    const v = Number(els.seek.value);
    els.timeCurrent.textContent = state.seekDrawnFor?.live ? formatHourMinute(v) : formatDuration(v);
    setSeekFill();
  };
  els.seek.addEventListener("pointerdown", () => {
    if (!els.seek.disabled) state.isDragging = true;
  });
  els.seek.addEventListener("input", () => {
    if (els.seek.disabled) return;
    state.isDragging = true;
    preview();
  });
  els.seek.addEventListener("change", () => {
    if (els.seek.disabled) return;
    state.isDragging = false;
    const value = Number(els.seek.value);
    if (!seekBarCurrent()) {
      if (state.lastState) renderProgress(state.lastState);
    } else if (state.seekDrawnFor.live) {
      emit("overlay-live-seek", { target: Math.round(value), stop: state.metadata?.epgNowStop ?? null });
    } else {
      fire("player_seek_absolute", { position: value });
    }
    showOverlay();
  });
}

function collectElements() {
  const byId = (id) => document.getElementById(id);
  Object.assign(els, {
    root: byId("ov-root"),
    content: byId("ov-content"),
    logo: byId("ov-logo"),
    title: byId("ov-title"),
    category: byId("ov-category"),
    subtitle: byId("ov-subtitle"),
    detail: byId("ov-detail"),
    epgNow: byId("ov-epg-now"),
    epgNext: byId("ov-epg-next"),
    info: byId("ov-info"),
    infoRes: byId("ov-info-res"),
    infoCodec: byId("ov-info-codec"),
    infoFps: byId("ov-info-fps"),
    infoAudio: byId("ov-info-audio"),
    clock: byId("ov-clock"),
    date: byId("ov-date"),
    pip: byId("ov-btn-pip"),
    fullscreen: byId("ov-btn-fullscreen"),
    close: byId("ov-btn-close"),
    play: byId("ov-btn-play"),
    back10: byId("ov-btn-back10"),
    fwd10: byId("ov-btn-fwd10"),
    progPrev: byId("ov-btn-prog-prev"),
    progNext: byId("ov-btn-prog-next"),
    chUp: byId("ov-btn-ch-up"),
    chDown: byId("ov-btn-ch-down"),
    rec: byId("ov-btn-rec"),
    recTime: byId("ov-rec-time"),
    restart: byId("ov-btn-restart"),
    liveBadge: byId("ov-live-badge"),
    seek: byId("ov-seek"),
    timeCurrent: byId("ov-time-current"),
    timeTotal: byId("ov-time-total"),
    mute: byId("ov-btn-mute"),
    volume: byId("ov-volume"),
    volumeValue: byId("ov-volume-value"),
    audio: byId("ov-btn-audio"),
    subs: byId("ov-btn-subs"),
    audioPopup: byId("ov-popup-audio"),
    subsPopup: byId("ov-popup-subs"),
    audioList: byId("ov-audio-list"),
    subsList: byId("ov-subs-list"),
    nextEp: byId("ov-next-ep"),
    nextEpTimer: byId("ov-next-ep-timer"),
    nextEpName: byId("ov-next-ep-name"),
    nextEpBar: byId("ov-next-ep-bar"),
    nextEpPlay: byId("ov-next-ep-play"),
    nextEpCancel: byId("ov-next-ep-cancel"),
  });
}

function bindControls() {
  bindButton(els.play, () => fire("toggle_pause"));
  bindButton(els.restart, restart);
  bindButton(els.back10, () => seekStep(-10));
  bindButton(els.fwd10, () => seekStep(10));
  bindButton(els.rec, toggleRec);
  bindButton(els.progPrev, () => emit(isSeries() ? "overlay-series-prev" : "overlay-live-prog-prev"));
  bindButton(els.progNext, () => emit(isSeries() ? "overlay-series-next" : "overlay-live-prog-next"));
  bindButton(els.chUp, () => emit("overlay-live-next"));
  bindButton(els.chDown, () => emit("overlay-live-prev"));
  bindButton(els.fullscreen, toggleFullscreen);
  bindButton(els.pip, togglePip);
  bindButton(els.close, closePlayer);
  bindButton(els.liveBadge, () => {
    if (inTimeshift()) emit("overlay-live-return");
  });
  bindSeekBar();
  document.addEventListener("mousemove", () => showOverlay());
  document.addEventListener("click", () => showOverlay());
  document.addEventListener("mousedown", onPipPress);
  document.addEventListener("keydown", onKey);
  document.addEventListener("visibilitychange", updateStill);
}

export async function startOverlay() {
  collectElements();
  const translations = loadI18n();
  extras = initOverlayExtras({ els, showOverlay, keepVisible });
  banner = initOverlayErrorBanner({ contentEl: els.content, showOverlay, keepVisible, ready: translations });
  seekBurst = initSeekBurst({
    rightEl: document.getElementById("ov-seek-burst-fwd"),
    leftEl: document.getElementById("ov-seek-burst-back"),
  });
  bindControls();
  // The controls come hidden in the markup and show only now that they act: a click on a
  // control drawn before its handler is bound would do nothing.
  showOverlay();
  initOverlayShape({ send: (rects) => shellInvoke("player_overlay_shape", { rects, seq: nextSeq() }) });
  await translations;
  applyI18nToDOM();
  await loadThemePref();
  onThemeChange().catch(logFailure("theme"));
  shellListen("overlay-refresh", () => {
    readMetadata();
    showOverlay();
  }).catch(logFailure("overlay-refresh"));
  // The player's keys pressed while the video window holds the keyboard.
  shellListen("player-key", (event) => {
    const key = event?.payload?.key;
    if (typeof key === "string") onKey({ key, preventDefault() {} });
  }).catch(logFailure("player-key"));
  // The pointer moved over the video while the window is cut to its bars (no compositor).
  shellListen("player-pointer-moved", () => showOverlay()).catch(logFailure("player-pointer-moved"));
  shellListen("pip-state-changed", (event) => {
    state.isPip = Boolean(event?.payload);
    renderPip();
  }).catch(logFailure("pip-state-changed"));
  await readMetadata();
  await loadClock12hPref();
  drawClock();
  // The programme's times were drawn before the stored clock choice was known.
  if (getClock12h()) applyMetadata(state.metadata);
  // The programme's times follow the clock's choice at once, as the clock does.
  onClock12hChange(() => {
    drawClock();
    applyMetadata(state.metadata);
  }).catch(logFailure("clock"));
  try {
    state.recState = await shellInvoke("player_rec_status");
  } catch (err) {
    logFailure("player_rec_status")(err);
  }
  renderRec();
  renderFullscreen();
  renderPip();
  setInterval(drawClock, CLOCK_MS);
  setInterval(poll, POLL_MS);
  showOverlay();
}

if (globalThis.document?.getElementById("ov-root")) startOverlay();
