// The programme guide as a time grid: a header with the mini-player slot and the now-playing
// panel, the quick-navigation bar, the bands of days and half hours, and one row per channel with
// its programmes placed on a time axis under a fixed "now" line. Only the rows near the viewport,
// and in them only the blocks near the visible hours, exist in the document. The grid calls no
// command: its data comes through `setData` and every action goes out through the callbacks.
import { t } from "../lib/i18n.js";
import { cachedImg } from "../lib/img-cache.js";
import { makePlaceholder, normalizeSearch, el } from "../lib/utils.js";
import { createGuideQuickNav } from "./guide-quick-nav.js";
import { createDatesBar } from "./guide-dates-bar.js";
import { createNowPlayingPanel } from "./guide-now-playing.js";
import { hasCatchupSupport } from "../player/live-controller.js";
import { formatWhen, formatHourMinute, fromSeconds } from "../lib/time-format.js";

export const DEFAULT_SCALE = 6;
export const ROW_HEIGHT = 64;
export const CHANNEL_COLUMN = 200;
const NOW_RATIO = 0.65;
const ROW_BUFFER = 6;
const CLICK_DELAY_MS = 250;
const MIN_BLOCK_WIDTH = 12;
const BLOCK_GUTTER = 2;
const TEXT_MIN_SECONDS = 15 * 60;
const SEARCH_MIN_CHARS = 2;
const SEARCH_DELAY_MS = 200;
const SEARCH_GATHER = 400;
const SEARCH_SHOWN = 200;
const RESULT_MAX_WIDTH = 560;
const RESULT_MIN_WIDTH = 200;
const FLASH_MS = 1600;
const MINUTE_MS = 60000;
const WHEEL_STEP = 8;
const WHEEL_STEP_FAST = 48;
const MIN_VIEWPORT = 400;
const DAY = 86400;

function nowSecs() {
  return Math.floor(Date.now() / 1000);
}

function hm(ts) {
  return formatHourMinute(fromSeconds(ts));
}

export function guideIdOf(channel) {
  return channel?.epg_channel_id || channel?.epgChannelId || "";
}

// Where a programme's block stands on an axis from `axisStart` to `axisEnd` (Unix seconds) at
// `scale` px per minute: null when less than a minute of it lies on the axis.
export function blockGeometry(program, axisStart, axisEnd, scale) {
  const start = Math.max(program.start, axisStart);
  const stop = Math.min(program.stop, axisEnd);
  const minutes = (stop - start) / 60;
  if (!(minutes >= 1)) return null;
  const left = ((start - axisStart) / 60) * scale;
  // The minimum width never reaches past the axis' end: the grid could then be scrolled beyond it.
  const room = ((axisEnd - start) / 60) * scale;
  return {
    left,
    width: Math.min(room, Math.max(MIN_BLOCK_WIDTH, minutes * scale - BLOCK_GUTTER)),
    withText: program.stop - program.start >= TEXT_MIN_SECONDS,
  };
}

// The reminder of a programme of a channel, as the reminders keep it.
export function reminderEntry(channel, program) {
  return {
    channelId: guideIdOf(channel),
    streamId: channel.stream_id,
    channelName: channel.name ?? "",
    programTitle: program.title ?? "",
    start: program.start,
    stop: program.stop,
    channel,
  };
}

export function programStatus(program, now) {
  if (program.start <= now && now < program.stop) return "live";
  if (program.stop <= now) return "past";
  return "future";
}

// Programmes whose normalised title holds the query, walking channels then programmes in order and
// gathering at most 400; those on now first, then future ones by start, then past ones latest first.
export function searchPrograms(channels, programsOf, query, now) {
  const q = normalizeSearch(query.trim());
  const found = [];
  outer: for (const channel of channels) {
    for (const program of programsOf(channel)) {
      if (!normalizeSearch(program.title ?? "").includes(q)) continue;
      found.push({ channel, program, status: programStatus(program, now) });
      if (found.length >= SEARCH_GATHER) break outer;
    }
  }
  const rank = { live: 0, future: 1, past: 2 };
  found.sort((a, b) => {
    if (rank[a.status] !== rank[b.status]) return rank[a.status] - rank[b.status];
    if (a.status === "future") return a.program.start - b.program.start;
    if (a.status === "past") return b.program.start - a.program.start;
    return 0;
  });
  return found.slice(0, SEARCH_SHOWN);
}

export function searchHeadText(count) {
  if (count === 0) return t("guide.search.none");
  const text = count === 1 ? t("guide.search.result_one") : t("guide.search.result_many", { count });
  return count >= SEARCH_SHOWN ? `${text}${t("guide.search.max_suffix")}` : text;
}

function dayWord(ts, now) {
  const day = (x) => {
    const d = new Date(x * 1000);
    d.setHours(0, 0, 0, 0);
    return d.getTime();
  };
  const diff = Math.round((day(ts) - day(now)) / (DAY * 1000));
  if (diff === 0) return t("guide.search.today");
  if (diff === 1) return t("guide.quicknav.tomorrow");
  if (diff === -1) return t("guide.quicknav.yesterday");
  try {
    return formatWhen(fromSeconds(ts), { weekday: "short", day: "numeric", month: "short" });
  } catch {
    return "";
  }
}

function localeTime(ts) {
  return hm(ts);
}

function listOf(map, key) {
  if (!map || !key) return [];
  const list = typeof map.get === "function" ? map.get(key) : map[key];
  return Array.isArray(list) ? list : [];
}

// The latest end among the first i+1 programmes of a list sorted by start, kept per list: it only
// grows, so the first programme that may still be on at a time is found by bisection, however long
// the programmes before it last.
const reachOf = new WeakMap();
function reaches(list) {
  let reach = reachOf.get(list);
  if (!reach || reach.length !== list.length) {
    reach = [];
    let most = -Infinity;
    for (const p of list) {
      most = Math.max(most, Number(p?.stop) || -Infinity);
      reach.push(most);
    }
    reachOf.set(list, reach);
  }
  return reach;
}

// First index of a list sorted by start from which a programme may end after `ts`.
export function firstEndingAfter(list, ts) {
  const reach = reaches(list);
  let lo = 0;
  let hi = reach.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (reach[mid] <= ts) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

const nextFrame = (fn) =>
  typeof globalThis.requestAnimationFrame === "function" ? globalThis.requestAnimationFrame(fn) : setTimeout(fn, 16);

export function createGuide(options) {
  const {
    container,
    windowHours = 192,
    hoursBeforeNow = 168,
    onProgramClick,
    onProgramContextMenu,
    onChannelPlay,
    onChannelPlayFullscreen,
    onChannelContextMenu,
    onReminderToggle,
    isReminderActive,
    findActiveScheduled,
    onScheduledCancel,
    onPromoteToFullscreen,
    onSearchDropdownOpen,
    onSearchDropdownClose,
    onRefreshEpg,
    channelBadge,
    playingProgramsOf,
  } = options;

  let windowStart = 0;
  let scale = DEFAULT_SCALE;
  let channels = [];
  let programsByChannel = new Map();
  let searchQuery = "";
  let activeStreamId = null;
  let activeCategoryId = null;
  const drawnRows = new Map();
  let drawnSpan = null;
  let framePending = false;
  const cleanups = [];

  container.replaceChildren();
  container.classList.add("guide-root");

  const programsOf = (channel) => listOf(programsByChannel, guideIdOf(channel));
  const axisSeconds = () => windowHours * 3600;
  const axisEnd = () => windowStart + axisSeconds();
  const axisWidth = () => windowHours * 60 * scale;
  const xOf = (ts) => ((ts - windowStart) / 60) * scale;

  // Header: mini-player slot and now-playing panel.
  const header = el("div", "guide-header");
  const miniplayerSlot = el("div", "guide-miniplayer-slot");
  const promote = el("button", "guide-promote-btn", "⛶");
  promote.type = "button";
  promote.title = t("guide.promote_to_fullscreen_title");
  promote.hidden = true;
  promote.addEventListener("click", () => onPromoteToFullscreen?.());
  // Said in the slot while the picture plays in the floating mini-player instead.
  const slotNotice = el("div", "guide-slot-notice");
  slotNotice.hidden = true;
  miniplayerSlot.append(promote, slotNotice);
  // The panel describes the channel playing, which need not be in the category on screen.
  const panel = createNowPlayingPanel({ programsOf: playingProgramsOf ?? programsOf });
  header.append(miniplayerSlot, panel.el);

  const quickNav = createGuideQuickNav({
    onJump: (ts, ratio) => scrollToTimestamp(ts, ratio),
    onRefresh: typeof onRefreshEpg === "function" ? () => onRefreshEpg() : null,
    onScale: (hours) => setHoursVisible(hours),
  });
  const status = el("div", "guide-status");
  const statusText = el("span", "guide-status-text");
  status.append(statusText);

  const datesBar = createDatesBar();
  const timeBand = el("div", "guide-band guide-time-band");
  const timeCorner = el("div", "guide-band-corner");
  const timeViewport = el("div", "guide-band-viewport");
  const timeTrack = el("div", "guide-band-track");
  const nowDot = el("div", "guide-now-dot");
  timeViewport.append(timeTrack);
  timeBand.append(timeCorner, timeViewport);

  const scroller = el("div", "guide-scroll");
  const canvas = el("div", "guide-canvas");
  const nowLine = el("div", "guide-now-line");
  canvas.append(nowLine);
  scroller.append(canvas);

  container.append(header, quickNav.el, status, datesBar.el, timeBand, scroller);

  // Search box, in the host given or in the status line.
  const searchBox = el("input", "guide-search-input");
  searchBox.type = "search";
  searchBox.placeholder = t("guide.search.placeholder");
  searchBox.setAttribute("aria-label", t("guide.search.placeholder"));
  (options.searchHost ?? status).append(searchBox);
  const results = el("div", "guide-search-results");
  results.hidden = true;
  document.body.append(results);
  let resultItems = [];
  let selected = -1;
  let searchTimer = null;

  function viewportWidth() {
    return Math.max(MIN_VIEWPORT, scroller.clientWidth - CHANNEL_COLUMN);
  }

  function recomputeWindowStart() {
    windowStart = Math.floor(nowSecs() / 60) * 60 - hoursBeforeNow * 3600;
  }

  function drawTimeBand() {
    timeTrack.style.width = `${axisWidth()}px`;
    const marks = [];
    const end = axisEnd();
    let mark = Math.ceil(windowStart / 1800) * 1800;
    for (let i = 0; i <= windowHours * 2 && mark < end; i++, mark += 1800) {
      const m = el("div", "guide-half-hour", hm(mark));
      m.style.left = `${xOf(mark)}px`;
      m.style.width = `${30 * scale}px`;
      marks.push(m);
    }
    nowDot.style.left = `${hoursBeforeNow * 60 * scale}px`;
    timeTrack.replaceChildren(...marks, nowDot);
    datesBar.render(windowStart, end, scale, nowSecs());
  }

  function sizeCanvas() {
    canvas.style.width = `${CHANNEL_COLUMN + axisWidth()}px`;
    canvas.style.height = `${channels.length * ROW_HEIGHT}px`;
    nowLine.style.left = `${CHANNEL_COLUMN + hoursBeforeNow * 60 * scale}px`;
  }

  function channelCell(channel) {
    const cell = el("div", "guide-channel-cell");
    if (hasCatchupSupport(channel)) cell.classList.add("has-catchup");
    const name = channel?.name ?? "";
    const icon = String(channel?.stream_icon ?? "").trim();
    if (icon) {
      const img = document.createElement("img");
      img.className = "channel-logo";
      img.alt = "";
      img.loading = "lazy";
      img.addEventListener("error", () => img.remove(), { once: true });
      img.src = cachedImg(icon);
      cell.append(img);
    } else {
      cell.append(makePlaceholder(name));
    }
    cell.append(el("span", "guide-channel-name", name));
    const badge = typeof channelBadge === "function" ? channelBadge(channel) : null;
    if (badge) cell.append(badge);
    return cell;
  }

  function block(channel, program, geo, now, query) {
    const b = el("div", `guide-block ${programStatus(program, now)}`);
    b.style.left = `${geo.left}px`;
    b.style.width = `${geo.width}px`;
    // Cut by the axis' end below the minimum width: without its padding, the box keeps that width.
    if (geo.width < MIN_BLOCK_WIDTH) b.classList.add("sliver");
    const title = program.title ?? "";
    const from = hm(program.start);
    const to = hm(program.stop);
    b.title = `${title}\n${from} – ${to}`;
    if (query && normalizeSearch(title).includes(query)) b.classList.add("matched");
    if (geo.withText) {
      b.append(el("span", "guide-block-time", `${from}–${to}`));
      b.append(el("span", "guide-block-title", title));
    }
    if (program.start > now) {
      const gid = guideIdOf(channel);
      if (typeof isReminderActive === "function" && typeof onReminderToggle === "function" && gid) {
        if (isReminderActive(gid, program.start)) {
          const bell = el("span", "guide-block-badge guide-reminder-bell", "🔔");
          bell.title = t("guide.reminder.cancel_hint");
          bell.dataset.action = "reminder";
          b.append(bell);
        }
      }
      if (typeof findActiveScheduled === "function" && typeof onScheduledCancel === "function") {
        if (findActiveScheduled(channel.stream_id, program.start)) {
          // The whole block is marked, where the badge at its end may lie off screen.
          b.classList.add("scheduled");
          const rec = el("span", "guide-block-badge guide-scheduled-badge", "⏺");
          rec.title = t("guide.scheduled.cancel_hint");
          rec.dataset.action = "scheduled";
          b.append(rec);
        }
      }
    }
    b.guideProgram = program;
    return b;
  }

  // The blocks of one row over the drawn time span.
  function fillRow(row) {
    const channel = channels[row.index];
    const list = programsOf(channel);
    const [spanFrom, spanTo] = drawnSpan;
    const from = Math.max(windowStart, spanFrom);
    const to = Math.min(axisEnd(), spanTo);
    const now = nowSecs();
    const query = searchQuery.length >= SEARCH_MIN_CHARS ? normalizeSearch(searchQuery) : "";
    const frag = document.createDocumentFragment();
    // Programmes are sorted by start; one that began long before the span may still reach into it.
    for (let i = firstEndingAfter(list, from); i < list.length; i++) {
      const p = list[i];
      if (p.start >= to) break;
      if (p.stop <= from) continue;
      const geo = blockGeometry(p, windowStart, axisEnd(), scale);
      if (geo) frag.append(block(channel, p, geo, now, query));
    }
    row.programs.replaceChildren(frag);
  }

  // The row's element is given back for the caller to put in the document.
  function buildRow(index) {
    const channel = channels[index];
    const rowEl = el("div", "guide-row");
    rowEl.style.top = `${index * ROW_HEIGHT}px`;
    rowEl.dataset.index = String(index);
    if (activeStreamId !== null && String(channel.stream_id) === activeStreamId) rowEl.classList.add("is-playing");
    const programs = el("div", "guide-row-programs");
    rowEl.append(channelCell(channel), programs);
    const row = { index, el: rowEl, programs };
    fillRow(row);
    drawnRows.set(index, row);
    return rowEl;
  }

  // The time span of the blocks to draw: one viewport either side of the visible hours.
  function wantedSpan(left, vw) {
    return [windowStart + ((left - vw) / scale) * 60, windowStart + ((left + 2 * vw) / scale) * 60];
  }

  function spanCovers(left, vw) {
    if (!drawnSpan) return false;
    const visFrom = windowStart + ((left - vw / 4) / scale) * 60;
    const visTo = windowStart + ((left + 1.25 * vw) / scale) * 60;
    return drawnSpan[0] <= Math.max(visFrom, windowStart) && Math.min(visTo, axisEnd()) <= drawnSpan[1];
  }

  function updateRows(force = false) {
    // Every measure is read before anything is written, so that the frame lays out once.
    const left = scroller.scrollLeft;
    const vw = viewportWidth();
    const top = scroller.scrollTop;
    const height = scroller.clientHeight || ROW_HEIGHT * 10;
    if (force || !spanCovers(left, vw)) {
      drawnSpan = wantedSpan(left, vw);
      for (const row of drawnRows.values()) fillRow(row);
    }
    const first = Math.max(0, Math.floor(top / ROW_HEIGHT) - ROW_BUFFER);
    const last = Math.min(channels.length - 1, Math.floor((top + height) / ROW_HEIGHT) + ROW_BUFFER);
    for (const [index, row] of drawnRows) {
      if (index < first || index > last) {
        row.el.remove();
        drawnRows.delete(index);
      }
    }
    const built = document.createDocumentFragment();
    for (let i = first; i <= last; i++) if (!drawnRows.has(i)) built.append(buildRow(i));
    canvas.append(built);
  }

  function redrawAll() {
    for (const row of drawnRows.values()) row.el.remove();
    drawnRows.clear();
    sizeCanvas();
    drawTimeBand();
    updateRows(true);
    followScroll();
    showScaleInUse();
  }

  function showScaleInUse() {
    quickNav.showHours(viewportWidth() / (scale * 60));
  }

  function followScroll(x = scroller.scrollLeft) {
    timeTrack.style.transform = `translateX(${-x}px)`;
    datesBar.setScroll(x);
  }

  function scheduleUpdate() {
    if (framePending) return;
    framePending = true;
    nextFrame(() => {
      framePending = false;
      const x = scroller.scrollLeft;
      updateRows();
      followScroll(x);
      showScaleInUse();
    });
  }

  function scrollToTimestamp(ts, ratio) {
    const x = xOf(ts) - ratio * viewportWidth();
    scroller.scrollLeft = Math.max(0, x);
    followScroll();
    updateRows();
  }

  function setHoursVisible(hours) {
    if (![3, 4, 5, 6].includes(hours)) return;
    const vw = viewportWidth();
    const centre = windowStart + ((scroller.scrollLeft + vw / 2) / scale) * 60;
    scale = vw / (hours * 60);
    redrawAll();
    scrollToTimestamp(centre, 0.5);
  }

  function markPlayingRows() {
    for (const row of drawnRows.values()) {
      const channel = channels[row.index];
      row.el.classList.toggle("is-playing", activeStreamId !== null && String(channel.stream_id) === activeStreamId);
    }
  }

  function railItems() {
    const view = container.closest(".view") ?? document;
    return view.querySelectorAll(".category-rail [data-category-id]");
  }

  function refreshPlayingCategoryHighlight() {
    for (const item of railItems()) {
      item.classList.toggle(
        "is-playing-cat",
        activeCategoryId !== null && activeCategoryId !== "" && item.dataset.categoryId === activeCategoryId,
      );
    }
  }

  function centreRow(index) {
    const target = index * ROW_HEIGHT - (scroller.clientHeight - ROW_HEIGHT) / 2;
    scroller.scrollTop = Math.max(0, target);
  }

  // `keepPlace`: the same list drawn again (a reminder set, the player back from full screen):
  // the view stays on the rows and the time it showed.
  function setData(newChannels, programMap, { keepPlace = false } = {}) {
    const kept = keepPlace
      ? { top: scroller.scrollTop, leftTime: windowStart + (scroller.scrollLeft / scale) * 60 }
      : null;
    channels = Array.isArray(newChannels) ? newChannels : [];
    programsByChannel = programMap ?? new Map();
    recomputeWindowStart();
    // The view is placed before the rows are built, so that they are built once, where they show.
    const place = () => {
      if (kept) {
        scroller.scrollTop = kept.top;
        scroller.scrollLeft = Math.max(0, xOf(kept.leftTime));
        return;
      }
      const index = activeStreamId === null ? -1 : channels.findIndex((c) => String(c.stream_id) === activeStreamId);
      if (index >= 0) centreRow(index);
      else scroller.scrollTop = 0;
      scroller.scrollLeft = Math.max(0, xOf(nowSecs()) - NOW_RATIO * viewportWidth());
    };
    for (const row of drawnRows.values()) row.el.remove();
    drawnRows.clear();
    sizeCanvas();
    drawTimeBand();
    place();
    updateRows(true);
    followScroll();
    panel.refresh();
    // Once laid out (the view may have been hidden until now), place it again.
    nextFrame(() => {
      place();
      followScroll();
      updateRows();
      showScaleInUse();
    });
  }

  function setNowPlaying({ channel, categoryName, program }) {
    const id = channel?.stream_id === undefined || channel?.stream_id === null ? null : String(channel.stream_id);
    const changed = id !== activeStreamId;
    activeStreamId = id;
    activeCategoryId =
      channel?.category_id === undefined || channel?.category_id === null ? null : String(channel.category_id);
    panel.set({ channel, categoryName, program });
    markPlayingRows();
    refreshPlayingCategoryHighlight();
    if (changed) {
      const index = channels.findIndex((c) => String(c.stream_id) === id);
      if (index >= 0) {
        centreRow(index);
        updateRows();
      }
    }
  }

  function clearNowPlaying() {
    activeStreamId = null;
    activeCategoryId = null;
    panel.clear();
    markPlayingRows();
    refreshPlayingCategoryHighlight();
  }

  function navigateChannel(direction) {
    if (channels.length === 0) return;
    const n = channels.length;
    const current = activeStreamId === null ? -1 : channels.findIndex((c) => String(c.stream_id) === activeStreamId);
    let index;
    if (current < 0) index = direction > 0 ? 0 : n - 1;
    else index = (current + (direction > 0 ? 1 : -1) + n) % n;
    const top = index * ROW_HEIGHT;
    const height = scroller.clientHeight;
    if (top - ROW_HEIGHT < scroller.scrollTop) scroller.scrollTop = Math.max(0, top - ROW_HEIGHT);
    else if (top + 2 * ROW_HEIGHT > scroller.scrollTop + height) scroller.scrollTop = top + 2 * ROW_HEIGHT - height;
    updateRows();
    onChannelPlay?.(channels[index]);
  }

  // Clicks on the rows: channel cells wait for a possible double click, blocks act at once.
  let clickTimer = null;
  function rowOf(target) {
    const rowEl = target.closest(".guide-row");
    if (!rowEl) return null;
    return channels[Number(rowEl.dataset.index)] ?? null;
  }
  canvas.addEventListener("click", (e) => {
    const channel = rowOf(e.target);
    if (!channel) return;
    const badge = e.target.closest(".guide-block-badge");
    const blockEl = e.target.closest(".guide-block");
    if (badge && blockEl) {
      e.stopPropagation();
      const program = blockEl.guideProgram;
      if (badge.dataset.action === "reminder") {
        onReminderToggle?.(reminderEntry(channel, program));
        badge.remove();
      } else {
        const entry = findActiveScheduled?.(channel.stream_id, program.start);
        if (entry) onScheduledCancel?.(entry);
      }
      return;
    }
    if (blockEl) {
      onProgramClick?.({ channel, program: blockEl.guideProgram });
      return;
    }
    if (e.target.closest(".guide-channel-cell")) {
      clearTimeout(clickTimer);
      clickTimer = setTimeout(() => {
        clickTimer = null;
        onChannelPlay?.(channel);
      }, CLICK_DELAY_MS);
    }
  });
  canvas.addEventListener("dblclick", (e) => {
    const channel = rowOf(e.target);
    if (!channel || !e.target.closest(".guide-channel-cell")) return;
    clearTimeout(clickTimer);
    clickTimer = null;
    onChannelPlayFullscreen?.(channel);
  });
  canvas.addEventListener("contextmenu", (e) => {
    const channel = rowOf(e.target);
    if (!channel) return;
    e.preventDefault();
    const blockEl = e.target.closest(".guide-block");
    if (blockEl) onProgramContextMenu?.(e, { channel, program: blockEl.guideProgram });
    else if (e.target.closest(".guide-channel-cell")) onChannelContextMenu?.(e, channel);
  });

  scroller.addEventListener("scroll", scheduleUpdate, { passive: true });
  let resizeObserver = null;
  if (typeof globalThis.ResizeObserver === "function") {
    resizeObserver = new ResizeObserver(() => scheduleUpdate());
    resizeObserver.observe(scroller);
  }

  // Panning on the bands: drag 1:1, wheel by 8 px a unit (48 with Shift).
  for (const band of [datesBar.el, timeBand]) {
    let dragX = null;
    band.addEventListener("mousedown", (e) => {
      if (e.button !== 0) return;
      dragX = e.clientX;
      e.preventDefault();
    });
    const move = (e) => {
      if (dragX === null) return;
      scroller.scrollLeft -= e.clientX - dragX;
      dragX = e.clientX;
    };
    const up = () => {
      dragX = null;
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    cleanups.push(() => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    });
    band.addEventListener(
      "wheel",
      (e) => {
        e.preventDefault();
        const delta = e.deltaY !== 0 ? e.deltaY : e.deltaX;
        const units = e.deltaMode === 0 ? Math.sign(delta) * Math.max(1, Math.abs(delta) / 40) : delta;
        scroller.scrollLeft += units * (e.shiftKey ? WHEEL_STEP_FAST : WHEEL_STEP);
      },
      { passive: false },
    );
  }

  // Programme search.
  function setDropdown(open) {
    if (results.hidden === !open) return;
    results.hidden = !open;
    if (open) onSearchDropdownOpen?.();
    else onSearchDropdownClose?.();
  }

  function placeResults() {
    const box = searchBox.getBoundingClientRect();
    const room = window.innerWidth - box.left - 20;
    results.style.left = `${box.left}px`;
    results.style.top = `${box.bottom + 6}px`;
    results.style.width = `${Math.max(RESULT_MIN_WIDTH, Math.min(room, RESULT_MAX_WIDTH))}px`;
  }

  function markSelected() {
    resultItems.forEach((item, i) => item.classList.toggle("selected", i === selected));
    resultItems[selected]?.scrollIntoView?.({ block: "nearest" });
  }

  function runSearch() {
    const query = searchBox.value.trim();
    searchQuery = query;
    updateRows(true);
    if (query.length < SEARCH_MIN_CHARS) {
      resultItems = [];
      setDropdown(false);
      return;
    }
    const now = nowSecs();
    const found = searchPrograms(channels, programsOf, query, now);
    const nodes = [el("div", "guide-search-head", searchHeadText(found.length))];
    resultItems = found.map(({ channel, program, status: st }) => {
      const item = el("div", "guide-search-item");
      item.append(el("span", `guide-search-dot is-${st}`));
      const text = el("div", "guide-search-text");
      text.append(el("div", "guide-search-title", program.title || t("guide.untitled")));
      text.append(
        el(
          "div",
          "guide-search-meta",
          `${channel.name || "?"} · ${dayWord(program.start, now)} ${localeTime(program.start)}–${localeTime(program.stop)}`,
        ),
      );
      item.append(text);
      item.addEventListener("mousedown", (e) => e.preventDefault());
      item.addEventListener("click", () => choose(channel, program));
      return item;
    });
    selected = -1;
    results.replaceChildren(...nodes, ...resultItems);
    placeResults();
    setDropdown(true);
    resultItemsData = found;
  }
  let resultItemsData = [];

  function choose(channel, program) {
    setDropdown(false);
    const index = channels.indexOf(channel);
    if (index < 0) return;
    centreRow(index);
    const mid = xOf((Math.max(program.start, windowStart) + Math.min(program.stop, axisEnd())) / 2);
    scroller.scrollLeft = Math.max(0, mid - viewportWidth() / 2);
    followScroll();
    updateRows(true);
    const row = drawnRows.get(index);
    const target = row && [...row.programs.children].find((b) => b.guideProgram === program);
    if (target) {
      target.classList.add("flash");
      setTimeout(() => target.classList.remove("flash"), FLASH_MS);
    }
  }

  searchBox.addEventListener("input", () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(runSearch, SEARCH_DELAY_MS);
  });
  searchBox.addEventListener("focus", () => {
    if (searchBox.value.trim().length >= SEARCH_MIN_CHARS) runSearch();
  });
  searchBox.addEventListener("keydown", (e) => {
    if (e.key === "Escape") {
      e.preventDefault();
      if (searchBox.value) clearSearch();
      else setDropdown(false);
    } else if ((e.key === "ArrowDown" || e.key === "ArrowUp") && !results.hidden && resultItems.length > 0) {
      e.preventDefault();
      const n = resultItems.length;
      selected = e.key === "ArrowDown" ? (selected + 1) % n : (selected - 1 + n) % n;
      markSelected();
    } else if (e.key === "Enter" && !results.hidden && resultItemsData.length > 0) {
      e.preventDefault();
      const pick = resultItemsData[selected >= 0 ? selected : 0];
      choose(pick.channel, pick.program);
    }
  });
  const outside = (e) => {
    if (results.hidden) return;
    if (e.target === searchBox || results.contains(e.target)) return;
    setDropdown(false);
  };
  document.addEventListener("mousedown", outside);
  cleanups.push(() => document.removeEventListener("mousedown", outside));

  function clearSearch() {
    clearTimeout(searchTimer);
    searchBox.value = "";
    resultItems = [];
    resultItemsData = [];
    setDropdown(false);
    if (searchQuery) {
      searchQuery = "";
      updateRows(true);
    }
  }

  // The axis slides under the now line as each minute of the clock begins: the line stands for
  // the minute now, as the programmes marked on air do; a timer of its own phase would leave the
  // line up to a minute behind them.
  let minuteTimer = null;
  function slideAtNextMinute() {
    minuteTimer = setTimeout(
      () => {
        slideAtNextMinute();
        quickNav.rebuildDays();
        if (channels.length === 0) return;
        const left = scroller.scrollLeft;
        recomputeWindowStart();
        drawTimeBand();
        updateRows(true);
        scroller.scrollLeft = left;
        followScroll();
        panel.refresh();
      },
      MINUTE_MS - (Date.now() % MINUTE_MS),
    );
  }
  slideAtNextMinute();

  recomputeWindowStart();
  sizeCanvas();
  drawTimeBand();

  return {
    miniplayerSlot,
    showPromoteButton: (show) => {
      promote.hidden = !show;
    },
    // `text`: what the slot says, null for nothing.
    setSlotNotice: (text) => {
      slotNotice.textContent = text ?? "";
      slotNotice.hidden = !text;
    },
    setData,
    // Draws the rows again with the same data (the channel badges changed).
    redraw: () => redrawAll(),
    setStatus: (text) => {
      statusText.textContent = text ?? "";
    },
    setRefreshing: (busy) => quickNav.setRefreshing(busy),
    clearSearch,
    setNowPlaying,
    clearNowPlaying,
    nowPlaying: () => panel.current()?.channel ?? null,
    refreshNowPlaying: () => panel.refresh(),
    refreshPlayingCategoryHighlight,
    navigateChannel,
    setHoursVisible,
    scrollToTimestamp,
    destroy() {
      clearTimeout(minuteTimer);
      clearTimeout(searchTimer);
      clearTimeout(clickTimer);
      resizeObserver?.disconnect();
      for (const fn of cleanups) fn();
      panel.destroy();
      results.remove();
    },
  };
}
