// The History view: what was played, newest first, as a grid of cards with a kind filter; a card plays its
// item again, a channel where the user left it in a programme when the channel keeps an archive. The history
// card is also Home's. `pushHistoryForPlayback` records each play.
import { appCtx } from "../lib/app-context.js";
import { state } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";
import { maybeClean, setEmptyMessage } from "../lib/utils.js";
import { prefetchImages } from "../lib/img-cache.js";
import { cardPicture, countText, kindBadge, pictureAddress, progressBar } from "../lib/library-cards.js";
import {
  clearHistory,
  formatRelativeTime,
  loadHistory,
  pushHistory,
  removeHistoryEntry,
} from "./history-controller.js";

const known = (v) => v !== undefined && v !== null && v !== "";

// "5" and 5 as "05"; longer numbers stay whole; null for an unknown number.
function twoDigits(value) {
  const n = Number.parseInt(String(value ?? ""), 10);
  return Number.isFinite(n) && n >= 0 ? String(n).padStart(2, "0") : null;
}

function liveCategoryId(stream) {
  const id = stream?.category_id;
  if (!known(id)) return null;
  const text = String(id);
  return text.startsWith("__") || text.startsWith("favlist_") ? null : text;
}

function liveEntry(stream) {
  const shown = typeof appCtx.liveDisplayName === "function" ? appCtx.liveDisplayName(stream) : null;
  return {
    kind: "live",
    id: stream?.stream_id,
    title: shown || stream?.name || t("fallback.channel"),
    subtitle: state.currentCategoryName || null,
    categoryId: liveCategoryId(stream),
    coverUrl: stream?.stream_icon || null,
    replay: { stream },
  };
}

function movieEntry(stream) {
  return {
    kind: "movie",
    id: stream?.stream_id,
    title: maybeClean(stream?.name || stream?.title || t("fallback.movie"), "movie"),
    coverUrl: stream?.stream_icon || stream?.cover || null,
    replay: { stream },
  };
}

// The series open in the series page, when it is the series of this episode.
function openSeries(context) {
  const series = typeof appCtx.currentSeries === "function" ? appCtx.currentSeries() : null;
  if (!series) return null;
  if (known(context?.seriesId) && known(series.series_id) && String(series.series_id) !== String(context.seriesId)) {
    return null;
  }
  return series;
}

// An episode's season and number ("Season 02 · Episode 05") in the interface language, or null when
// neither is known. Made each time a card is drawn, from the numbers the entry keeps, so that a change
// of language reaches the entries already stored.
function episodeLabels(episode, context) {
  const season = twoDigits(context?.seasonNumber);
  const number = twoDigits(episode?.episode_num);
  const labels = [];
  if (season !== null) labels.push(t("modal.series_season_label", { n: season }));
  if (number !== null) labels.push(t("modal.series_episode_fallback", { n: number }));
  return labels.length > 0 ? labels.join(" · ") : null;
}

// The line under a card's name: for an episode, its labels made now (an entry stored by an earlier
// version keeps a text in the language of its day, shown only when it holds no numbers); otherwise
// the stored subtitle, a category name from the provider.
function subtitleOf(entry) {
  if (entry?.kind === "series") {
    const labels = episodeLabels(entry.replay?.episode, entry.replay?.context);
    if (labels !== null) return labels;
  }
  return entry?.subtitle;
}

function episodeEntry(episode, context) {
  const series = openSeries(context);
  const cover = series?.cover || series?.stream_icon || episode?.info?.movie_image || null;
  return {
    kind: "series",
    id: episode?.id,
    title: maybeClean(context?.seriesName || t("fallback.series"), "series"),
    // Made when the card is drawn, in the language of that moment (`subtitleOf`).
    subtitle: null,
    detail: maybeClean(episode?.title, "episode") || null,
    coverUrl: cover,
    replay: { episode, context, seriesCover: cover, seriesId: series?.series_id ?? context?.seriesId ?? null },
  };
}

// Records a play that has just started. The guide's mini-player hands a ready-made entry alone.
export async function pushHistoryForPlayback(stream, kind, context) {
  if (kind === undefined && stream && typeof stream.kind === "string" && stream.replay) return pushHistory(stream);
  if (kind === "live") return pushHistory(liveEntry(stream));
  if (kind === "movie") return pushHistory(movieEntry(stream));
  if (kind === "series") return pushHistory(episodeEntry(stream, context));
  return null;
}

// ---- Replay ------------------------------------------------------------------------------------------

export const LIVE_RESUME_MIN_POSITION = 30;
const DAY_SECS = 86_400;

function number(value) {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value !== "string" || value.trim() === "") return null;
  const n = Number(value);
  return Number.isFinite(n) ? n : null;
}

// Where a channel of the history starts again: in catch-up at the point reached in the programme the user
// left, or live (null) when the channel keeps no archive back to that programme's start, or when that
// programme is still on air and the user had not watched 30 seconds of it.
export function liveResumeContext(entry, now = Math.floor(Date.now() / 1000)) {
  const saved = entry?.replay?.liveResume;
  const program = saved?.program;
  const stream = entry?.replay?.stream;
  if (!program || appCtx.hasCatchupSupport?.(stream) !== true) return null;
  const start = number(program.start);
  const stop = number(program.stop);
  if (start === null || stop === null) return null;
  const days = Number.parseInt(String(stream?.tv_archive_duration ?? ""), 10);
  if (Number.isInteger(days) && days > 0 && start < now - days * DAY_SECS) return null;
  const position = number(saved.positionInProgram);
  if (now < stop && (position === null || position < LIVE_RESUME_MIN_POSITION)) return null;
  return { liveResume: { target: start + Math.max(0, position ?? 0), stopTs: stop, program: { ...program } } };
}

export function replayHistoryEntry(entry) {
  const replay = entry?.replay;
  const play = appCtx.playStream;
  if (entry?.kind === "live" && replay?.stream)
    return appCtx.playLiveChannel?.(replay.stream, liveResumeContext(entry));
  if (entry?.kind === "movie" && replay?.stream) return play?.(replay.stream, "movie");
  if (entry?.kind === "series" && replay?.episode) return play?.(replay.episode, "series", replay.context ?? null);
  console.warn("[history] entrée invalide", entry);
  return undefined;
}

// ---- Cards -------------------------------------------------------------------------------------------

function viewShown(name) {
  const view = document.getElementById(`view-${name}`);
  return Boolean(view && !view.hidden);
}

function afterChange() {
  if (viewShown("home")) Promise.resolve(appCtx.renderHomeView?.()).catch((err) => console.warn("[home]", err));
  if (viewShown("history")) renderHistoryView().catch((err) => console.warn("[history] render", err));
}

// What the card's favourite stands for. An episode's card stands for its series (the Favourites view, Home and
// the series' pseudo category open a series favourite as a series), while its resume position stays the
// episode's, named for synchronisation by the series id of the play and the episode's numbers.
export function historyFavorite(entry) {
  const replay = entry?.replay ?? {};
  const base = { kind: entry.kind, title: entry.title, coverUrl: entry.coverUrl ?? null, resumeKind: entry.kind };
  if (entry.kind !== "series") {
    return { ...base, id: entry.id, data: replay.stream ?? null, resumeId: entry.id };
  }
  const context = replay.context ?? {};
  const seriesId = replay.seriesId ?? context.seriesId;
  const known = seriesId !== undefined && seriesId !== null && seriesId !== "";
  return {
    ...base,
    id: known ? seriesId : entry.id,
    data: known
      ? { series_id: seriesId, name: context.seriesName || entry.title, cover: entry.coverUrl ?? null }
      : null,
    resumeId: entry.id,
    episode: {
      season: context.seasonNumber ?? replay.episode?.season,
      episode_num: replay.episode?.episode_num ?? replay.episode?.episode,
    },
    seriesId: context.seriesId ?? null,
    seriesTitle: context.seriesName || entry.title,
  };
}

async function removeFromHistory(entry) {
  await removeHistoryEntry(entry.kind, entry.id);
  afterChange();
}

export function buildHistoryCard(entry, options = {}) {
  const { hideKindBadge = false, hideRelativeTime = false, hideSubtitle = false } = options;
  const title = entry?.title || t("fallback.untitled");
  const card = document.createElement("div");
  card.className = "channel-card library-card history-card";
  card.title = entry?.title ?? "";
  if (!hideKindBadge) card.append(kindBadge(entry.kind));
  const stream = entry?.replay?.stream;
  if (hideKindBadge && entry.kind === "live") {
    const categoryId = stream?.category_id;
    const badge =
      categoryId !== undefined && categoryId !== null && categoryId !== ""
        ? appCtx.makeLiveCategoryBadge?.(categoryId)
        : null;
    if (badge) card.append(badge);
  }
  card.append(cardPicture(entry.coverUrl, title));
  const name = document.createElement("div");
  name.className = "channel-name";
  name.textContent = title;
  card.append(name);
  const meta = [hideSubtitle ? "" : subtitleOf(entry), hideRelativeTime ? "" : formatRelativeTime(entry.lastPlayed)]
    .filter((part) => typeof part === "string" && part !== "")
    .join(" · ");
  if (meta) {
    const line = document.createElement("div");
    line.className = "history-card-meta";
    line.textContent = meta;
    card.append(line);
  }
  const bar = progressBar(entry.kind, entry.id);
  if (bar) card.append(bar);
  card.addEventListener("click", () => {
    Promise.resolve(replayHistoryEntry(entry)).catch((err) => console.warn("[history] replay", err));
  });

  const favourite = historyFavorite(entry);
  appCtx.attachFavButton?.(card, favourite);
  if (entry.kind === "live" && stream) {
    card.addEventListener("contextmenu", (event) => {
      event.preventDefault();
      event.stopPropagation();
      appCtx.openLiveListMenu?.(event.clientX, event.clientY, stream, stream.category_id, {
        onRemoveFromHistory: () => removeFromHistory(entry),
        onChange: afterChange,
      });
    });
  } else {
    appCtx.attachFavContextMenu?.(card, favourite, afterChange, [
      { label: t("card_menu.remove_history"), handler: () => removeFromHistory(entry) },
    ]);
  }
  return card;
}

// ---- View --------------------------------------------------------------------------------------------

export const historyView = { kind: "all" };

const KINDS = new Set(["all", "live", "movie", "series"]);
let renderToken = 0;

function hiddenChannel(entry) {
  return entry?.kind === "live" && appCtx.isStreamHiddenAnywhere?.(entry.id) === true;
}

function markChips() {
  for (const chip of document.querySelectorAll(".history-filter-btn")) {
    chip.classList.toggle("active", chip.dataset.historyKind === historyView.kind);
  }
}

export async function renderHistoryView() {
  const grid = document.getElementById("history-grid");
  if (!grid) return;
  const token = ++renderToken;
  markChips();
  setEmptyMessage(grid, t("grid.loading"));
  const all = await loadHistory();
  // A later opening or filter drew meanwhile.
  if (token !== renderToken) return;
  const entries = all.filter(
    (e) => e && !hiddenChannel(e) && (historyView.kind === "all" || e.kind === historyView.kind),
  );
  const count = document.getElementById("history-count");
  if (count) count.textContent = countText(entries.length, "history.count");
  if (entries.length === 0) {
    setEmptyMessage(grid, t("grid.empty_history"));
    return;
  }
  prefetchImages(entries.map((e) => e.coverUrl).filter((u) => pictureAddress(u)));
  const cards = document.createDocumentFragment();
  for (const entry of entries) cards.append(buildHistoryCard(entry));
  grid.replaceChildren(cards);
}

export function handleHistoryFilterClick(event) {
  const kind = event?.currentTarget?.dataset?.historyKind;
  if (!KINDS.has(kind)) return;
  historyView.kind = kind;
  renderHistoryView().catch((err) => console.warn("[history] render", err));
}

export async function handleHistoryClear() {
  if (!window.confirm(t("confirm.history_clear"))) return;
  await clearHistory();
  await renderHistoryView();
  await appCtx.renderHomeView?.();
}
