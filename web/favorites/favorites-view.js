// The Favourites view: the favourite channels, films and series as a grid of cards, with a kind filter. A card
// plays its channel or opens its film or series; a favourite that synchronisation brought in without a match in
// the catalogue (no provider item) shows its initial and does nothing.
import { appCtx } from "../lib/app-context.js";
import { t } from "../lib/i18n.js";
import { setEmptyMessage } from "../lib/utils.js";
import { prefetchImages } from "../lib/img-cache.js";
import { cardPicture, countText, kindBadge, pictureAddress, progressBar } from "../lib/library-cards.js";
import { getFavorites } from "./favorites-controller.js";

export const favView = { kind: "all" };

const KINDS = new Set(["all", "live", "movie", "series"]);

const byId = (id) => document.getElementById(id);

function hiddenChannel(entry) {
  return entry.kind === "live" && appCtx.isStreamHiddenAnywhere?.(entry.id) === true;
}

function open(entry) {
  const item = entry.data;
  if (!item) return;
  if (entry.kind === "live") appCtx.playLiveChannel?.(item);
  else if (entry.kind === "movie") appCtx.openMovieHero?.(item);
  else if (entry.kind === "series") appCtx.openSeriesHero?.(item);
}

function rerender() {
  renderFavoritesView().catch((err) => console.warn("[favorites] render", err));
}

function buildCard(entry) {
  const title = entry.title || t("fallback.untitled");
  const card = document.createElement("div");
  card.className = "channel-card library-card";
  card.title = title;
  card.append(kindBadge(entry.kind), cardPicture(entry.coverUrl, title));
  const name = document.createElement("div");
  name.className = "channel-name";
  name.textContent = title;
  card.append(name);
  const bar = progressBar(entry.kind, entry.id);
  if (bar) card.append(bar);

  const descriptor = {
    kind: entry.kind,
    id: entry.id,
    title: entry.title,
    coverUrl: entry.coverUrl,
    data: entry.data ?? null,
  };
  appCtx.attachFavButton?.(card, descriptor);
  card.addEventListener("click", () => open(entry));
  if (entry.kind === "live" && entry.data) {
    card.addEventListener("contextmenu", (event) => {
      event.preventDefault();
      event.stopPropagation();
      appCtx.openLiveListMenu?.(event.clientX, event.clientY, entry.data, entry.data.category_id, {
        onChange: rerender,
      });
    });
  } else {
    appCtx.attachFavContextMenu?.(card, descriptor, rerender);
  }
  return card;
}

function markChips() {
  for (const chip of document.querySelectorAll(".fav-filter-btn")) {
    chip.classList.toggle("active", chip.dataset.favKind === favView.kind);
  }
}

export async function renderFavoritesView() {
  const grid = byId("favorites-grid");
  if (!grid) return;
  markChips();
  const entries = getFavorites(favView.kind === "all" ? undefined : favView.kind).filter((e) => !hiddenChannel(e));
  const count = byId("favorites-count");
  if (count) count.textContent = countText(entries.length, "favorites.count");
  if (entries.length === 0) {
    setEmptyMessage(grid, t("grid.empty_favorites"));
    return;
  }
  prefetchImages(entries.map((e) => e.coverUrl).filter((u) => pictureAddress(u)));
  const cards = document.createDocumentFragment();
  for (const entry of entries) cards.append(buildCard(entry));
  grid.replaceChildren(cards);
}

export function handleFavFilterClick(event) {
  const kind = event?.currentTarget?.dataset?.favKind;
  if (!KINDS.has(kind)) return;
  favView.kind = kind;
  rerender();
}
