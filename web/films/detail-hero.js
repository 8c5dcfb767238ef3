// The full-window detail panel of a film or a series: picture, facts, synopsis, credits and buttons, completed
// from the provider's details once they arrive.
import { invoke } from "../lib/app-state.js";
import { t, formatDecimal } from "../lib/i18n.js";
import { detectQuality, padNum } from "../lib/utils.js";
import { cachedImg } from "../lib/img-cache.js";
import * as resume from "../watched/resume-controller.js";
import * as watched from "../watched/watched-helpers.js";

// The video service's trailer addresses, and the watch address a bare video id becomes.
const TRAILER_PREFIXES = ["https://www.youtube.com/", "https://youtu.be/", "https://m.youtube.com/"];
const TRAILER_WATCH = "https://www.youtube.com/watch?v=";
const TRAILER_ID = /^[A-Za-z0-9_-]{6,15}$/;
const CAST_NAMES = 6;

let sequence = 0;
let keyHandler = null;

const byId = (id) => document.getElementById(id);
const text = (value) => (value === undefined || value === null ? "" : String(value));
const firstText = (...values) => values.map(text).find((v) => v.trim() !== "") ?? "";

// ---- Facts --------------------------------------------------------------------------------------------------

export function heroYear(item, info = {}) {
  const details = text(info.releasedate).slice(0, 4) || text(info.year);
  return details || text(item?.releaseDate).slice(0, 4) || text(item?.year);
}

export function heroGenre(item, info = {}) {
  const genre = firstText(info.genre, item?.genre);
  return genre
    .split(/[,/]/)
    .map((part) => part.trim())
    .filter(Boolean)
    .slice(0, 2)
    .join(" • ");
}

export function heroFacts(item, info = {}) {
  return [
    heroYear(item, info),
    heroGenre(item, info),
    firstText(info.duration, item?.episode_run_time),
    detectQuality(item?.name || item?.title),
  ].filter(Boolean);
}

export function heroRating(item, info = {}) {
  const value = parseFloat(firstText(info.rating, item?.rating).replace(",", "."));
  return Number.isFinite(value) && value > 0 ? `★ ${formatDecimal(value, 1)} / 10` : "";
}

// A trailer address of the video service, or null: only its own secure addresses and bare video ids.
export function trailerAddress(value) {
  const v = text(value).trim();
  if (TRAILER_PREFIXES.some((prefix) => v.startsWith(prefix))) return v;
  if (TRAILER_ID.test(v)) return TRAILER_WATCH + encodeURIComponent(v);
  return null;
}

const isWebAddress = (value) => typeof value === "string" && /^https?:\/\//.test(value);

export function heroBackdrop(item, info = {}, firstShowingOfFilm = false) {
  for (const list of [info.backdrop_path, item?.backdrop_path]) {
    if (!Array.isArray(list)) continue;
    const found = list.find(isWebAddress);
    if (found) return found;
  }
  if (firstShowingOfFilm) return null;
  const fallback = firstText(info.movie_image, item?.cover, item?.stream_icon);
  return isWebAddress(fallback) ? fallback : null;
}

// ---- Series: which episode the main button plays ----------------------------------------------------------

// Watched marks and saved progress of the user's episodes, by episode id as text.
const userMarks = (seriesId) => ({
  watched: (id) => watched.isEpisodeWatched?.(text(seriesId), id) === true,
  progress: (id) => resume.resumeProgress?.("series", id) ?? null,
});

// {mode: "resume" | "next" | "replay" | "none", target}
export function seriesResumeTarget(series, details, marks = userMarks(series?.series_id)) {
  const list = resume.flattenSeriesEpisodes(details);
  if (list.length === 0) return { mode: "none", target: null };
  const idOf = ({ episode }) => text(episode?.id);
  const started = list.find((entry) => {
    const p = marks.progress(idOf(entry));
    return typeof p === "number" && p >= 0.02 && p < 0.95 && !marks.watched(idOf(entry));
  });
  if (started) return { mode: "resume", target: started };
  const next = list.find((entry) => !marks.watched(idOf(entry)));
  if (next) return { mode: "next", target: next };
  return { mode: "replay", target: list[0] };
}

export function episodeCode(seasonNumber, episode) {
  const season = seasonNumber > 0 ? `S${padNum(seasonNumber)}` : "";
  const num = parseInt(episode?.episode_num, 10);
  return { season, episode: Number.isFinite(num) ? `E${padNum(num)}` : "" };
}

// ---- Panel ---------------------------------------------------------------------------------------------------------

function setBackdrop(url, seq) {
  const el = byId("detail-hero-backdrop");
  if (!el) return;
  if (!url) return;
  const address = cachedImg(url);
  const img = new Image();
  img.referrerPolicy = "no-referrer";
  img.onload = () => {
    if (seq !== sequence) return;
    el.classList.add("is-fading");
    requestAnimationFrame(() => {
      el.style.backgroundImage = `url("${address.replace(/["\\\n\r]/g, "")}")`;
      requestAnimationFrame(() => el.classList.remove("is-fading"));
    });
  };
  img.src = address;
}

function fillFacts(item, info) {
  const meta = byId("detail-hero-meta");
  meta?.replaceChildren(
    ...heroFacts(item, info).flatMap((fact, i) => {
      const span = document.createElement("span");
      span.textContent = fact;
      if (i === 0) return [span];
      const dot = document.createElement("span");
      dot.className = "detail-hero-dot";
      dot.textContent = "·";
      return [dot, span];
    }),
  );
  const rating = byId("detail-hero-rating");
  if (rating) rating.textContent = heroRating(item, info);
  const plot = byId("detail-hero-plot");
  if (plot) plot.textContent = firstText(info.plot, info.description, item?.plot);
  const extra = byId("detail-hero-extra");
  if (!extra) return;
  const lines = [];
  const director = firstText(info.director, item?.director);
  if (director) lines.push([t("detail_hero.director"), director]);
  const cast = firstText(info.cast, item?.cast)
    .split(",")
    .map((name) => name.trim())
    .filter(Boolean)
    .slice(0, CAST_NAMES)
    .join(", ");
  if (cast) lines.push([t("detail_hero.cast"), cast]);
  const country = text(info.country).trim();
  if (country) lines.push([t("detail_hero.country"), country]);
  extra.replaceChildren(
    ...lines.map(([label, value]) => {
      const line = document.createElement("div");
      const strong = document.createElement("strong");
      strong.textContent = label;
      line.append(strong, " ", value);
      return line;
    }),
  );
}

function setFavoriteButton(active) {
  byId("detail-hero-fav")?.classList.toggle("active", active);
  const icon = byId("detail-hero-fav-icon");
  if (icon) icon.textContent = active ? "♥" : "♡";
  const label = byId("detail-hero-fav-label");
  if (label) label.textContent = active ? t("detail_hero.fav_remove") : t("detail_hero.fav");
}

function replaceButton(id) {
  const old = byId(id);
  if (!old) return null;
  const fresh = old.cloneNode(true);
  old.replaceWith(fresh);
  return fresh;
}

function showTrailer(item, info) {
  const btn = replaceButton("detail-hero-trailer");
  if (!btn) return;
  const address = trailerAddress(firstText(info.youtube_trailer, item?.youtube_trailer));
  btn.hidden = address === null;
  if (address)
    btn.addEventListener("click", () =>
      invoke("open_external_url", { url: address }).catch((err) => console.warn("[hero] trailer", err)),
    );
}

function openPanel(item, kind, ctx) {
  const seq = ++sequence;
  const panel = byId("detail-hero");
  if (!panel) return seq;
  const title = ctx.maybeClean?.(item?.name || item?.title || "", kind) || item?.name || item?.title || "";
  byId("detail-hero-kind").textContent = t(kind === "movie" ? "detail_hero.kind_movie" : "detail_hero.kind_series");
  byId("detail-hero-title").textContent = title || t("fallback.untitled");
  const backdrop = byId("detail-hero-backdrop");
  if (backdrop) backdrop.style.backgroundImage = "";
  fillFacts(item, {});
  setBackdrop(heroBackdrop(item, {}, kind === "movie"), seq);
  showTrailer(item, {});

  const fav = replaceButton("detail-hero-fav");
  const id = kind === "movie" ? item?.stream_id : item?.series_id;
  setFavoriteButton(ctx.isFavorite?.(kind, id) === true);
  fav?.addEventListener("click", async () => {
    try {
      const active = await ctx.toggleFavorite?.(item, kind);
      setFavoriteButton(active === true);
      fav.classList.remove("pulse");
      void fav.offsetWidth;
      fav.classList.add("pulse");
    } catch (err) {
      console.warn("[hero] favourite", err);
    }
  });

  panel.hidden = false;
  panel.classList.remove("is-open");
  void panel.offsetWidth;
  panel.classList.add("is-open");
  replaceButton("detail-hero-close")?.addEventListener("click", closeDetailHero);
  if (keyHandler) document.removeEventListener("keydown", keyHandler);
  keyHandler = (e) => {
    if (e.key !== "Escape") return;
    const dialog = byId("series-modal");
    if (dialog && !dialog.hidden) return;
    closeDetailHero();
  };
  document.addEventListener("keydown", keyHandler);
  return seq;
}

export function openMovieHero(movie, ctx) {
  const seq = openPanel(movie, "movie", ctx);
  byId("detail-hero-resume-next").hidden = true;
  byId("detail-hero-seasons").hidden = true;
  const play = replaceButton("detail-hero-play");
  if (play) {
    play.hidden = false;
    play.querySelector("#detail-hero-play-label").textContent = t("detail_hero.play_movie");
    play.addEventListener("click", () => {
      closeDetailHero();
      ctx.onPlay?.(movie);
    });
  }
  const vodId = parseInt(movie?.stream_id, 10);
  if (!Number.isFinite(vodId)) return;
  invoke("xtream_get_vod_info", { creds: ctx.creds, vodId }).then(
    (answer) => {
      if (seq !== sequence) return;
      const info = answer?.info && typeof answer.info === "object" && !Array.isArray(answer.info) ? answer.info : {};
      fillFacts(movie, info);
      setBackdrop(heroBackdrop(movie, info), seq);
      showTrailer(movie, info);
    },
    (err) => console.warn("[hero] vod info", err),
  );
}

// The series whose panel is open, with its episodes: its main button is drawn again from the user's
// marks when playback ends, since the episode the user is at may have changed meanwhile.
let shownSeries = null;

function setResumeButton(series, details, ctx) {
  shownSeries = { seq: sequence, series, details, ctx };
  const btn = replaceButton("detail-hero-resume-next");
  if (!btn) return;
  const icon = btn.querySelector("#detail-hero-resume-next-icon");
  const label = btn.querySelector("#detail-hero-resume-next-label");
  const { mode, target } = seriesResumeTarget(series, details);
  btn.hidden = false;
  if (mode === "none") {
    btn.disabled = true;
    icon.textContent = "";
    label.textContent = t("detail_hero.series_no_episode");
    return;
  }
  btn.disabled = false;
  const code = episodeCode(target.seasonNumber, target.episode);
  icon.textContent = mode === "replay" ? "↻" : "▶";
  label.textContent =
    mode === "replay"
      ? t("detail_hero.series_replay")
      : t(mode === "resume" ? "detail_hero.series_resume" : "detail_hero.series_play_next", code);
  btn.addEventListener("click", () => {
    closeDetailHero();
    ctx.onPlayEpisode?.(target.episode, {
      seriesName: series?.name ?? "",
      seriesId: series?.series_id ?? null,
      seriesCover: series?.cover || series?.stream_icon || null,
      seasonNumber: target.seasonNumber,
    });
  });
}

export function openSeriesHero(series, ctx) {
  const seq = openPanel(series, "series", ctx);
  byId("detail-hero-play").hidden = true;
  const resumeBtn = replaceButton("detail-hero-resume-next");
  if (resumeBtn) {
    resumeBtn.hidden = false;
    resumeBtn.disabled = true;
    resumeBtn.querySelector("#detail-hero-resume-next-icon").textContent = "";
    resumeBtn.querySelector("#detail-hero-resume-next-label").textContent = t("detail_hero.series_loading");
  }
  const seasons = replaceButton("detail-hero-seasons");
  if (seasons) {
    seasons.hidden = false;
    seasons.textContent = t("detail_hero.play_series");
    seasons.addEventListener("click", () => ctx.onSeasons?.(series));
  }
  const seriesId = parseInt(series?.series_id, 10);
  if (!Number.isFinite(seriesId)) return;
  invoke("xtream_get_series_info", { creds: ctx.creds, seriesId }).then(
    (details) => {
      if (seq !== sequence) return;
      setResumeButton(series, details, ctx);
    },
    (err) => console.warn("[hero] series info", err),
  );
}

// Draws the open series panel's main button again (nothing when no series panel is open).
export function refreshSeriesHero() {
  const panel = byId("detail-hero");
  if (!shownSeries || shownSeries.seq !== sequence || !panel || panel.hidden) return;
  setResumeButton(shownSeries.series, shownSeries.details, shownSeries.ctx);
}

export function closeDetailHero() {
  shownSeries = null;
  sequence++;
  const panel = byId("detail-hero");
  if (panel) {
    panel.hidden = true;
    panel.classList.remove("is-open");
  }
  if (keyHandler) document.removeEventListener("keydown", keyHandler);
  keyHandler = null;
}
