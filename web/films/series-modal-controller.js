// The series dialog: the seasons of one series, their episodes with progress and watched marks, the menus
// that mark episodes and seasons watched, and playback of the chosen episode.
import { invoke, state } from "../lib/app-state.js";
import { t, translateError } from "../lib/i18n.js";
import { maybeClean, setEmptyMessage } from "../lib/utils.js";
import { cachedImg } from "../lib/img-cache.js";
import * as resume from "../watched/resume-controller.js";
import * as watched from "../watched/watched-helpers.js";
import { playStream } from "../player/player-controller.js";

const MENU_MARGIN = 8;

export const modalState = {
  currentSeries: null,
  episodesByKey: null,
  currentSeasonNumber: null,
  focusEpisodeId: null,
};

const byId = (id) => document.getElementById(id);
const text = (value) => (value === undefined || value === null ? "" : String(value));
const seasonNumber = (key) => parseInt(key, 10) || 0;
let openCount = 0;

function seriesIdText() {
  return text(modalState.currentSeries?.series_id);
}

function seasonEpisodes(key) {
  const list = modalState.episodesByKey?.[key];
  return Array.isArray(list) ? list : [];
}

function isWatched(episode) {
  return watched.isEpisodeWatched?.(seriesIdText(), text(episode?.id)) === true;
}

function seasonStats(key) {
  const list = seasonEpisodes(key);
  return { watched: list.filter(isWatched).length, total: list.length };
}

async function historyFocus(seriesId) {
  try {
    const raw = await invoke("storage_get", { key: "history.entries" });
    const entries = typeof raw === "string" ? JSON.parse(raw) : raw;
    if (!Array.isArray(entries)) return null;
    const entry = entries.find((e) => e?.kind === "series" && text(e?.replay?.seriesId) === seriesId);
    return entry ? text(entry.id) : null;
  } catch {
    return null;
  }
}

async function focusEpisodeOf(series) {
  const seriesId = text(series?.series_id);
  const playing = state.nowPlaying;
  if (playing?.kind === "series" && text(playing.seriesId) === seriesId) return text(playing.episodeId ?? playing.id);
  return historyFocus(seriesId);
}

// ---- Season rail ----------------------------------------------------------------------------------------------

function seasonLabel(button, key) {
  const { watched: seen, total } = seasonStats(key);
  const label = document.createElement("span");
  label.textContent = t("modal.series_season_label", { n: key });
  button.replaceChildren(label);
  if (total > 0) {
    const count = document.createElement("span");
    count.className = "season-count";
    count.textContent = `${seen}/${total}`;
    button.append(" ", count);
  }
  button.classList.toggle("is-complete", total > 0 && seen === total);
}

function refreshSeasonButton(key) {
  const button = byId("season-rail")?.querySelector(`[data-season="${CSS.escape(key)}"]`);
  if (button) seasonLabel(button, key);
}

function renderSeasons(keys, initial) {
  const rail = byId("season-rail");
  rail.replaceChildren();
  for (const key of keys) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "season-btn";
    button.dataset.season = key;
    seasonLabel(button, key);
    button.addEventListener("click", () => showSeason(key));
    button.addEventListener("contextmenu", (e) => {
      e.preventDefault();
      openSeasonMenu(e.clientX, e.clientY, key);
    });
    rail.append(button);
  }
  showSeason(initial);
}

function showSeason(key) {
  modalState.currentSeasonNumber = seasonNumber(key);
  for (const button of byId("season-rail").querySelectorAll(".season-btn")) {
    const active = button.dataset.season === key;
    button.classList.toggle("active", active);
    if (active) button.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }
  renderEpisodes(key);
}

// ---- Episodes ------------------------------------------------------------------------------------------------

function episodeContext(key) {
  const series = modalState.currentSeries;
  return {
    seriesName: series?.name ?? "",
    seriesId: series?.series_id ?? null,
    seriesCover: series?.cover || series?.stream_icon || null,
    seasonNumber: seasonNumber(key),
  };
}

function thumbnail(episode) {
  const box = document.createElement("div");
  box.className = "episode-thumb";
  const url = text(episode?.info?.movie_image).trim();
  if (!/^https?:\/\//i.test(url)) return box;
  const img = document.createElement("img");
  img.loading = "lazy";
  img.referrerPolicy = "no-referrer";
  img.alt = "";
  img.addEventListener("error", () => img.remove(), { once: true });
  img.src = cachedImg(url);
  box.append(img);
  return box;
}

function fillRow(row, episode) {
  row.classList.toggle("is-watched", isWatched(episode));
  row.querySelector(".episode-watched").hidden = !isWatched(episode);
  const progress = resume.resumeProgress?.("series", text(episode?.id));
  const bar = row.querySelector(".episode-progress");
  bar.hidden = !(typeof progress === "number" && progress > 0);
  bar.firstChild.style.width = bar.hidden ? "0" : `${Math.round(progress * 100)}%`;
}

function episodeTitle(episode) {
  const num = text(episode?.episode_num) || "?";
  return maybeClean(text(episode?.title), "episode") || t("modal.series_episode_fallback", { n: num });
}

function renderEpisodes(key) {
  const list = byId("episode-list");
  list.replaceChildren();
  let focused = null;
  for (const episode of seasonEpisodes(key)) {
    const row = document.createElement("div");
    row.className = "episode-row";
    row.dataset.episodeId = text(episode?.id);
    const num = document.createElement("span");
    num.className = "episode-num";
    num.textContent = t("modal.series_episode_num", { n: text(episode?.episode_num) || "?" });
    const title = document.createElement("span");
    title.className = "episode-title";
    title.textContent = episodeTitle(episode);
    const badge = document.createElement("span");
    badge.className = "episode-watched";
    badge.textContent = "✓";
    const bar = document.createElement("div");
    bar.className = "episode-progress";
    bar.append(document.createElement("div"));
    const body = document.createElement("div");
    body.className = "episode-body";
    body.append(num, title, badge, bar);
    row.append(thumbnail(episode), body);
    fillRow(row, episode);
    row.addEventListener("click", () => {
      closeSeriesModal();
      playStream(episode, "series", episodeContext(key));
    });
    row.addEventListener("contextmenu", (e) => {
      e.preventDefault();
      openEpisodeMenu(e.clientX, e.clientY, key, episode);
    });
    if (modalState.focusEpisodeId !== null && row.dataset.episodeId === modalState.focusEpisodeId) {
      row.classList.add("is-focus");
      focused = row;
    }
    list.append(row);
  }
  focused?.scrollIntoView?.({ block: "center" });
}

function refreshRows(key) {
  if (seasonNumber(key) !== modalState.currentSeasonNumber) return;
  const rows = byId("episode-list").querySelectorAll(".episode-row");
  for (const row of rows) {
    const episode = seasonEpisodes(key).find((e) => text(e?.id) === row.dataset.episodeId);
    if (episode) fillRow(row, episode);
  }
}

// ---- Menus -----------------------------------------------------------------------------------------------------

let menuEl = null;

function closeMenu() {
  menuEl?.remove();
  menuEl = null;
  document.removeEventListener("mousedown", onOutside, true);
  document.removeEventListener("keydown", onMenuKey, true);
}

function onOutside(e) {
  if (menuEl && !menuEl.contains(e.target)) closeMenu();
}

function onMenuKey(e) {
  if (e.key !== "Escape") return;
  e.stopPropagation();
  closeMenu();
}

function openMenu(x, y, title, entries) {
  closeMenu();
  menuEl = document.createElement("div");
  menuEl.className = "context-menu series-menu";
  if (title) {
    const head = document.createElement("div");
    head.className = "context-menu-title";
    head.textContent = title;
    menuEl.append(head);
  }
  for (const [label, action] of entries) {
    const item = document.createElement("button");
    item.type = "button";
    item.className = "context-menu-item";
    item.textContent = label;
    item.addEventListener("click", () => {
      closeMenu();
      action();
    });
    menuEl.append(item);
  }
  document.body.append(menuEl);
  const rect = menuEl.getBoundingClientRect();
  const maxX = window.innerWidth - rect.width - MENU_MARGIN;
  const maxY = window.innerHeight - rect.height - MENU_MARGIN;
  menuEl.style.left = `${Math.max(MENU_MARGIN, Math.min(x, maxX))}px`;
  menuEl.style.top = `${Math.max(MENU_MARGIN, Math.min(y, maxY))}px`;
  document.addEventListener("mousedown", onOutside, true);
  document.addEventListener("keydown", onMenuKey, true);
}

async function mark(key, episodes, seen) {
  const ids = episodes.map((e) => text(e?.id));
  try {
    if (ids.length === 1) await watched.setEpisodeWatched(seriesIdText(), ids[0], seen);
    else await watched.setEpisodesWatchedBulk(seriesIdText(), ids, seen);
  } catch (err) {
    console.warn("[series] watched", err);
  }
  refreshSeasonButton(key);
  refreshRows(key);
}

// The episodes from the season's first up to `episode`, when marking them all makes sense.
export function untilHereEpisodes(list, episode, watchedFn) {
  const index = list.indexOf(episode);
  if (index <= 0 || watchedFn(episode)) return null;
  const upTo = list.slice(0, index + 1);
  return upTo.some((e) => !watchedFn(e)) ? upTo : null;
}

function openEpisodeMenu(x, y, key, episode) {
  const entries = [];
  if (isWatched(episode)) entries.push([t("series_menu.mark_unwatched"), () => mark(key, [episode], false)]);
  else entries.push([t("series_menu.mark_watched"), () => mark(key, [episode], true)]);
  const upTo = untilHereEpisodes(seasonEpisodes(key), episode, isWatched);
  if (upTo) entries.push([t("series_menu.mark_until_here"), () => mark(key, upTo, true)]);
  openMenu(x, y, episodeTitle(episode), entries);
}

function openSeasonMenu(x, y, key) {
  const list = seasonEpisodes(key);
  if (list.length === 0) return;
  const all = list.every(isWatched);
  openMenu(x, y, t("modal.series_season_label", { n: key }), [
    [t(all ? "series_menu.unmark_season" : "series_menu.mark_season"), () => mark(key, list, !all)],
  ]);
}

// ---- Dialog ----------------------------------------------------------------------------------------------------

export async function openSeriesModal(series) {
  const opening = ++openCount;
  Object.assign(modalState, { currentSeries: series, episodesByKey: null, currentSeasonNumber: null });
  modalState.focusEpisodeId = null;
  const dialog = byId("series-modal");
  byId("series-modal-title").textContent = maybeClean(series?.name || "", "series") || t("fallback.series");
  setEmptyMessage(byId("season-rail"), t("fallback.loading"));
  byId("episode-list").replaceChildren();
  dialog.hidden = false;
  const focus = await focusEpisodeOf(series);
  if (opening !== openCount) return;
  modalState.focusEpisodeId = focus;
  let details;
  try {
    details = await invoke("xtream_get_series_info", {
      creds: state.credentials,
      seriesId: parseInt(series?.series_id, 10),
    });
  } catch (err) {
    if (opening === openCount)
      setEmptyMessage(byId("season-rail"), t("modal.series_error", { err: translateError(err?.message ?? err) }), {
        error: true,
      });
    return;
  }
  if (opening !== openCount || dialog.hidden) return;
  const episodes = details?.episodes;
  modalState.episodesByKey = episodes && typeof episodes === "object" && !Array.isArray(episodes) ? episodes : {};
  const keys = Object.keys(modalState.episodesByKey).sort((a, b) => seasonNumber(a) - seasonNumber(b));
  if (keys.length === 0) {
    setEmptyMessage(byId("season-rail"), t("modal.series_no_episode"));
    return;
  }
  const holding = keys.find((k) => seasonEpisodes(k).some((e) => text(e?.id) === focus));
  renderSeasons(keys, holding ?? keys[0]);
}

export function closeSeriesModal() {
  openCount++;
  closeMenu();
  const dialog = byId("series-modal");
  if (dialog) dialog.hidden = true;
}
