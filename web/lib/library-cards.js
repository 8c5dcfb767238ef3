// The pieces of the cards that the Favourites, History and Home views share: the picture, the kind badge,
// the resume progress bar and the count above the grid.
import { appCtx } from "./app-context.js";
import { t } from "./i18n.js";
import { makePlaceholder } from "./utils.js";
import { cachedImg } from "./img-cache.js";

// Only web pictures, and only through the image cache; anything else gives "".
export function pictureAddress(url) {
  const text = String(url ?? "");
  return /^https?:\/\//i.test(text) ? cachedImg(text) : "";
}

// The picture, or the name's initial without one or when it fails to load.
export function cardPicture(url, name) {
  const address = pictureAddress(url);
  if (!address) return makePlaceholder(name);
  const img = document.createElement("img");
  img.className = "channel-logo";
  img.loading = "lazy";
  img.referrerPolicy = "no-referrer";
  img.alt = "";
  img.addEventListener("error", () => img.replaceWith(makePlaceholder(name)), { once: true });
  img.src = address;
  return img;
}

export function kindBadge(kind) {
  const badge = document.createElement("span");
  badge.className = `card-kind-badge card-kind-${kind}`;
  badge.textContent = kind === "live" || kind === "movie" || kind === "series" ? t(`history.kind_${kind}`) : "";
  return badge;
}

// The saved position of a film or episode, when it is worth a bar.
export function progressBar(kind, id) {
  if (kind !== "movie" && kind !== "series") return null;
  const ratio = appCtx.resumeProgress?.(kind, id);
  if (typeof ratio !== "number" || !(ratio > 0)) return null;
  const bar = document.createElement("div");
  bar.className = "history-card-progress";
  const fill = document.createElement("div");
  fill.style.width = `${Math.round(ratio * 100)}%`;
  bar.append(fill);
  return bar;
}

// "1 favorite", "2 favorites": the table's plural text of `key` for the count; none for nothing.
export function countText(count, key) {
  if (!(count > 0)) return "";
  return t(key, { count });
}
