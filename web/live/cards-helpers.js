// What the browsing pages add to their cards: the favourite badge and the right-click menu of favourites
// and resume positions, the up and down buttons of the favourites, the live card's hide button and the
// badge of a channel's category.
import { appCtx } from "../lib/app-context.js";
import { invoke } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";
import { menuAction, showMenu } from "../lib/context-menu.js";
import * as favorites from "../favorites/favorites-controller.js";
import * as resume from "../watched/resume-controller.js";
import * as history from "../history/history-controller.js";
import { isStreamHiddenIn, resolveLiveCategoryName, setStreamHidden } from "../categories/categories-helpers.js";

function isFavourite(kind, id) {
  try {
    return Boolean(favorites.isFavorite?.(kind, id));
  } catch {
    return false;
  }
}

// Every badge of that item on the page, whichever view drew it.
export function syncFavoriteBadges(kind, id, active) {
  for (const badge of document.querySelectorAll(".card-fav-badge")) {
    if (badge.dataset.favKind === String(kind) && badge.dataset.favId === String(id)) {
      badge.classList.toggle("active", Boolean(active));
    }
  }
}

// The badge only shows the state: the favourite changes through the card's menu.
export function attachFavButton(card, descriptor) {
  const badge = document.createElement("span");
  badge.className = "card-fav-badge";
  badge.textContent = "♡";
  badge.setAttribute("aria-hidden", "true");
  badge.dataset.favKind = String(descriptor?.kind ?? "");
  badge.dataset.favId = String(descriptor?.id ?? "");
  const refresh = () => badge.classList.toggle("active", isFavourite(descriptor?.kind, descriptor?.id));
  refresh();
  card.append(badge);
  return refresh;
}

function cardButton(className, text, title) {
  const btn = document.createElement("button");
  btn.type = "button";
  btn.className = className;
  btn.textContent = text;
  btn.title = title;
  btn.setAttribute("aria-label", title);
  return btn;
}

export function attachMoveButtons(card, { onUp, onDown, isFirst, isLast }) {
  const box = document.createElement("div");
  box.className = "card-move";
  for (const [text, key, action, disabled] of [
    ["▲", "card_action.move_up", onUp, isFirst],
    ["▼", "card_action.move_down", onDown, isLast],
  ]) {
    const btn = cardButton("card-move-btn", text, t(key));
    btn.disabled = Boolean(disabled);
    btn.addEventListener("click", (e) => {
      e.stopPropagation();
      action?.();
    });
    box.append(btn);
  }
  card.append(box);
}

export function attachHideButton(card, categoryId, stream, initiallyHidden) {
  const btn = initiallyHidden
    ? cardButton("card-hide-btn active", "👁", t("live_menu.unhide_channel"))
    : cardButton("card-hide-btn", "✕", t("live_menu.hide_channel"));
  btn.addEventListener("click", async (e) => {
    e.stopPropagation();
    const hidden = isStreamHiddenIn(categoryId, stream?.stream_id);
    if (await setStreamHidden(categoryId, stream?.stream_id, !hidden)) appCtx.refreshLiveGrid?.();
  });
  card.append(btn);
}

// The channel's category under the name the user gave it; none for a category that is not loaded or that
// the provider has deleted.
export function makeLiveCategoryBadge(categoryId) {
  const name = resolveLiveCategoryName(categoryId);
  if (!name) return null;
  const badge = document.createElement("span");
  badge.className = "card-cat-badge";
  badge.textContent = name;
  badge.title = name;
  return badge;
}

// ---- Favourite menu ------------------------------------------------------------------------------

const PROGRESS_BARS = ".media-card-progress, .history-card-progress";
const missing = (v) => v === undefined || v === null || v === "";

let closeOpen = null;

function viewShown(name) {
  const view = document.getElementById(`view-${name}`);
  return Boolean(view && !view.hidden);
}

// Providers write season and episode numbers as numbers or as text; the synchronised positions take
// whole numbers.
function wholeNumber(...values) {
  for (const value of values) {
    if (missing(value)) continue;
    const n = Number.parseInt(String(value), 10);
    if (Number.isFinite(n)) return n;
  }
  return 0;
}

function resumeTarget(descriptor) {
  const kind = descriptor.resumeKind ?? descriptor.kind;
  const id = missing(descriptor.resumeId) ? descriptor.id : descriptor.resumeId;
  if ((kind !== "movie" && kind !== "series") || missing(id)) return null;
  return resume.resumeProgress?.(kind, id) != null ? { kind, id } : null;
}

// The position's removal for the user's other devices, named as the player recorded it: a film by the
// provider's own name (a card may show it cleaned), an episode by its series' name as the play had it, the
// series id of the play (when it had one) and its season and episode numbers. Nothing is sent while another
// copy of the film or episode here holds a position under the same synchronised position.
async function removeFromSync(descriptor, kind, id) {
  if (kind === "movie") {
    const title = descriptor.data?.name || descriptor.data?.title || descriptor.title;
    if (!title || (await history.positionHeldByAnotherCopy("movie", id, { title }))) return;
    await invoke("sync_remove_movie_position", { payload: { title, year: null } });
    return;
  }
  const episode = descriptor.episode ?? descriptor.data ?? {};
  const season = wholeNumber(episode.season, episode.season_num);
  const number = wholeNumber(episode.episode_num, episode.episode);
  const seriesTitle = descriptor.seriesTitle || descriptor.title;
  if (!seriesTitle || season <= 0 || number <= 0) return;
  const payload = {
    series_title: seriesTitle,
    year: null,
    series_id: missing(descriptor.seriesId) ? null : String(descriptor.seriesId),
    season,
    episode: number,
  };
  if (await history.positionHeldByAnotherCopy("series", id, payload)) return;
  await invoke("sync_remove_episode_position", { payload });
}

async function removeResume(card, descriptor, target) {
  try {
    await resume.clearResume(target.kind, target.id);
  } catch (err) {
    console.warn("[resume] clear", err);
    return;
  }
  for (const bar of card.querySelectorAll(PROGRESS_BARS)) bar.remove();
  try {
    await removeFromSync(descriptor, target.kind, target.id);
  } catch (err) {
    console.warn("[resume] sync_remove tombstone failed", err);
  }
  if (viewShown("home")) appCtx.renderHomeView?.();
}

async function toggleFromMenu(descriptor, onChange) {
  try {
    const { kind, id, title, coverUrl, data } = descriptor;
    const active = (await favorites.toggleFavorite({ kind, id, title, coverUrl, data })) === true;
    syncFavoriteBadges(kind, id, active);
    await onChange?.(active);
  } catch (err) {
    console.warn("[fav] toggle", err);
  }
}

export function closeFavContextMenu() {
  closeOpen?.();
  closeOpen = null;
}

function openFavMenu(x, y, card, descriptor, onChange, extraActions) {
  closeFavContextMenu();
  const menu = document.createElement("div");
  menu.className = "live-list-menu";
  menu.setAttribute("role", "menu");
  const action = (label, run) =>
    menu.append(
      menuAction(label, () => {
        closeFavContextMenu();
        run();
      }),
    );

  const favourite = isFavourite(descriptor.kind, descriptor.id);
  action(t(favourite ? "card_menu.remove_favorite" : "card_menu.add_favorite"), () =>
    toggleFromMenu(descriptor, onChange),
  );
  const target = resumeTarget(descriptor);
  if (target) action(t("card_menu.remove_resume"), () => removeResume(card, descriptor, target));
  for (const extra of extraActions ?? []) {
    if (typeof extra?.handler !== "function") continue;
    action(extra.label, async () => {
      try {
        await extra.handler();
      } catch (err) {
        console.warn("[menu] extra", err);
      }
    });
  }

  const close = showMenu(menu, x, y, () => {
    if (closeOpen === close) closeOpen = null;
  });
  closeOpen = close;
}

// `descriptor`: {kind, id, title, coverUrl, data} of the favourite, with, for a card that shows a resume
// position of another item than the favourite (an episode under its series), resumeKind and resumeId; an
// episode's card also gives `episode` (its season and episode numbers), and `seriesId` and `seriesTitle`, the
// series id and name under which its position was recorded. `extraActions`: [{label, handler}] after the card's own actions.
export function attachFavContextMenu(card, descriptor, onChange, extraActions) {
  card.addEventListener("contextmenu", (event) => {
    event.preventDefault();
    event.stopPropagation();
    openFavMenu(event.clientX, event.clientY, card, descriptor ?? {}, onChange, extraActions);
  });
}
