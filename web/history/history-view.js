// The History view's entry points. `pushHistoryForPlayback` records each play for the history; the page
// itself (list, filters, clearing) is still a stand-in that shows nothing.
import { appCtx } from "../lib/app-context.js";
import { state } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";
import { maybeClean } from "../lib/utils.js";
import { pushHistory } from "./history-controller.js";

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

function episodeEntry(episode, context) {
  const series = openSeries(context);
  const season = twoDigits(context?.seasonNumber);
  const number = twoDigits(episode?.episode_num);
  const labels = [];
  if (season !== null) labels.push(t("modal.series_season_label", { n: season }));
  if (number !== null) labels.push(t("modal.series_episode_fallback", { n: number }));
  const cover = series?.cover || series?.stream_icon || episode?.info?.movie_image || null;
  return {
    kind: "series",
    id: episode?.id,
    title: maybeClean(context?.seriesName || t("fallback.series"), "series"),
    subtitle: labels.length > 0 ? labels.join(" · ") : null,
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

export async function renderHistoryView() {}

export async function handleHistoryClear() {}

export function handleHistoryFilterClick() {}
