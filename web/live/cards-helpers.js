// What the browsing pages add to their cards: the favourite badge, the up and down buttons of the
// favourites, and the live card's hide button.
import { appCtx } from "../lib/app-context.js";
import { t } from "../lib/i18n.js";
import * as favorites from "../favorites/favorites-controller.js";
import { isStreamHiddenIn, setStreamHidden } from "../categories/categories-helpers.js";

function isFavourite(kind, id) {
  try {
    return Boolean(favorites.isFavorite?.(kind, id));
  } catch {
    return false;
  }
}

// The live cards' badges and the film and series cards' heart.
export function syncFavoriteBadges(kind, id, active) {
  for (const badge of document.querySelectorAll(".card-fav-badge")) {
    if (badge.dataset.favKind === String(kind) && badge.dataset.favId === String(id)) {
      badge.classList.toggle("active", Boolean(active));
    }
  }
  for (const card of document.querySelectorAll(".media-card[data-kind][data-id]")) {
    if (card.dataset.kind === String(kind) && card.dataset.id === String(id)) {
      card.classList.toggle("is-favorite", Boolean(active));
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
