// How a list's icon is drawn: the library's line drawings and flags, the user's imported SVG icons
// (kept sanitised by the back end's store, so their text goes in as markup), and a free-text icon,
// which always goes in as text.
import { iconEmoji, isFlagKey, keyToStorage, userIconToStorage } from "./icons-folder.js";

const FOLDER_PATHS =
  '<path d="M20 20a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2h-7.9a2 2 0 0 1-1.69-.9L9.6 3.9A2 2 0 0 0 7.93 3H4a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2Z"/>';

// The drawing of each thematic key: the inside of a 24 x 24 view box, stroked with the text colour.
const DRAWINGS = new Map([
  ["folder", FOLDER_PATHS],
  ["tv", '<rect width="20" height="15" x="2" y="7" rx="2"/><path d="m17 2-5 5-5-5"/>'],
  [
    "film",
    '<rect width="18" height="18" x="3" y="3" rx="2"/><path d="M7 3v18M17 3v18M3 12h18M3 7.5h4M3 16.5h4M17 7.5h4M17 16.5h4"/>',
  ],
  ["music", '<path d="M9 18V5l12-2v13"/><circle cx="6" cy="18" r="3"/><circle cx="18" cy="16" r="3"/>'],
  [
    "news",
    '<path d="M4 22h16a2 2 0 0 0 2-2V4a2 2 0 0 0-2-2H8a2 2 0 0 0-2 2v16a2 2 0 0 1-2 2Zm0 0a2 2 0 0 1-2-2v-9c0-1.1.9-2 2-2h2"/><path d="M18 14h-8M15 18h-5M10 6h8v4h-8z"/>',
  ],
  [
    "refresh",
    '<path d="M3 12a9 9 0 0 1 9-9 9.75 9.75 0 0 1 6.74 2.74L21 8"/><path d="M21 3v5h-5"/><path d="M21 12a9 9 0 0 1-9 9 9.75 9.75 0 0 1-6.74-2.74L3 16"/><path d="M8 16H3v5"/>',
  ],
  [
    "gaming",
    '<path d="M6 11h4M8 9v4M15 12h.01M18 10h.01"/><path d="M17.3 5H6.7a4 4 0 0 0-4 3.6C2.6 9.4 2 14.5 2 16a3 3 0 0 0 3 3c1 0 1.5-.5 2-1l1.4-1.4A2 2 0 0 1 9.8 16h4.4a2 2 0 0 1 1.4.6L17 18c.5.5 1 1 2 1a3 3 0 0 0 3-3c0-1.5-.6-6.6-.7-7.4A4 4 0 0 0 17.3 5z"/>',
  ],
  [
    "sports",
    '<circle cx="12" cy="12" r="10"/><path d="m12 7 4 3-1.5 5h-5L8 10z"/><path d="M12 2v5M16 10l5-2M14.5 15l3 5M9.5 15l-3 5M8 10 3 8"/>',
  ],
  [
    "favorites",
    '<path d="M19 14c1.5-1.5 3-3.2 3-5.5A5.5 5.5 0 0 0 16.5 3c-1.8 0-3 .5-4.5 2-1.5-1.5-2.7-2-4.5-2A5.5 5.5 0 0 0 2 8.5c0 2.3 1.5 4 3 5.5l7 7z"/>',
  ],
  ["star", '<path d="m12 2 3.1 6.3 6.9 1-5 4.9 1.2 6.8L12 17.8 5.8 21l1.2-6.8-5-4.9 6.9-1z"/>'],
  [
    "trophy",
    '<path d="M6 9H4.5a2.5 2.5 0 0 1 0-5H6M18 9h1.5a2.5 2.5 0 0 0 0-5H18M4 22h16"/><path d="M10 14.7V17c0 .6-.5 1-1 1.2C7.9 18.8 7 20.2 7 22M14 14.7V17c0 .6.5 1 1 1.2 1.1.6 2 2 2 3.8"/><path d="M18 2H6v7a6 6 0 0 0 12 0z"/>',
  ],
  ["flag", '<path d="M4 15s1-1 4-1 5 2 8 2 4-1 4-1V3s-1 1-4 1-5-2-8-2-4 1-4 1zM4 22v-7"/>'],
  [
    "fire",
    '<path d="M8.5 14.5A2.5 2.5 0 0 0 11 12c0-1.4-.5-2-1-3-1.1-2.1-.2-4.1 2-6 .5 2.5 2 4.9 4 6.5s3 3.5 3 5.5a7 7 0 1 1-14 0c0-1.2.4-2.3 1-3a2.5 2.5 0 0 0 2.5 2.5z"/>',
  ],
  [
    "sparkles",
    '<path d="m12 3-1.9 5.8a2 2 0 0 1-1.3 1.3L3 12l5.8 1.9a2 2 0 0 1 1.3 1.3L12 21l1.9-5.8a2 2 0 0 1 1.3-1.3L21 12l-5.8-1.9a2 2 0 0 1-1.3-1.3z"/><path d="M5 3v4M19 17v4M3 5h4M17 19h4"/>',
  ],
  [
    "rocket",
    '<path d="M4.5 16.5c-1.5 1.3-2 5-2 5s3.7-.5 5-2c.7-.8.7-2.1-.1-2.9a2.2 2.2 0 0 0-2.9-.1z"/><path d="m12 15-3-3a22 22 0 0 1 2-4A12.9 12.9 0 0 1 22 2c0 2.7-.8 7.5-6 11a22.4 22.4 0 0 1-4 2z"/><path d="M9 12H4s.6-3 2-4c1.6-1.1 5 0 5 0M12 15v5s3-.6 4-2c1.1-1.6 0-5 0-5"/>',
  ],
  ["crown", '<path d="m2 4 3 12h14l3-12-6 7-4-7-4 7zM5 20h14"/>'],
  [
    "theater",
    '<path d="M3 4h9v6a4.5 4.5 0 0 1-9 0z"/><path d="M12 10h9v6a4.5 4.5 0 0 1-9 0"/><path d="M6 7h.01M9 7h.01M15 13h.01M18 13h.01M6 11c.5.6 2.5.6 3 0M15 17.5c.5-.6 2.5-.6 3 0"/>',
  ],
  ["trash", '<path d="M3 6h18M19 6v14a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2V6M8 6V4a2 2 0 0 1 2-2h4a2 2 0 0 1 2 2v2"/>'],
  [
    "radio",
    '<path d="M4.9 19.1C1 15.2 1 8.8 4.9 4.9M7.8 16.2a6 6 0 0 1 0-8.5M16.2 7.8a6 6 0 0 1 0 8.5M19.1 4.9c3.9 3.9 3.9 10.2 0 14.1"/><circle cx="12" cy="12" r="2"/>',
  ],
  [
    "headphones",
    '<path d="M3 14h3a2 2 0 0 1 2 2v3a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-7a9 9 0 0 1 18 0v7a2 2 0 0 1-2 2h-1a2 2 0 0 1-2-2v-3a2 2 0 0 1 2-2h3"/>',
  ],
  ["key", '<circle cx="7.5" cy="15.5" r="5.5"/><path d="m21 2-9.6 9.6M15.5 7.5l3 3L22 7l-3-3"/>'],
  ["calendar", '<rect width="18" height="18" x="3" y="4" rx="2"/><path d="M16 2v4M8 2v4M3 10h18"/>'],
  ["clock", '<circle cx="12" cy="12" r="10"/><path d="M12 6v6l4 2"/>'],
  ["globe", '<circle cx="12" cy="12" r="10"/><path d="M12 2a14.5 14.5 0 0 0 0 20 14.5 14.5 0 0 0 0-20M2 12h20"/>'],
  ["home", '<path d="m3 9 9-7 9 7v11a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/><path d="M9 22V12h6v10"/>'],
]);

const KEY_PREFIX = keyToStorage("");
const USER_PREFIX = userIconToStorage("");

export function escapeHtml(text) {
  return String(text).replace(
    /[&<>"']/g,
    (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c],
  );
}

function svgHtml(paths) {
  return (
    '<svg class="icon-folder-svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
    `stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${paths}</svg>`
  );
}

const FOLDER_HTML = svgHtml(DRAWINGS.get("folder"));

// The markup of one library icon; an unknown key draws the folder.
export function iconHtml(key) {
  const paths = DRAWINGS.get(key);
  if (paths) return svgHtml(paths);
  if (isFlagKey(key)) return `<span class="icon-folder-flag">${escapeHtml(iconEmoji(key))}</span>`;
  return FOLDER_HTML;
}

// ---- The user's imported icons, in the order they were added ---------------------------------

let customIcons = [];

function readIcon(meta) {
  if (!meta?.id || typeof meta.svg !== "string" || meta.svg === "") return null;
  return { id: String(meta.id), name: String(meta.name ?? ""), svg: meta.svg, addedMs: Number(meta.addedMs) || 0 };
}

export function setCustomIcons(list) {
  customIcons = (Array.isArray(list) ? list : [])
    .map(readIcon)
    .filter(Boolean)
    .sort((a, b) => a.addedMs - b.addedMs);
}

export function upsertCustomIcon(meta) {
  const icon = readIcon(meta);
  if (!icon) return;
  const at = customIcons.findIndex((known) => known.id === icon.id);
  if (at >= 0) customIcons[at] = icon;
  else customIcons.push(icon);
}

export function removeCustomIcon(id) {
  customIcons = customIcons.filter((icon) => icon.id !== String(id));
}

export function customIconList() {
  return customIcons.map((icon) => ({ ...icon }));
}

export function customIconHtml(id) {
  const icon = customIcons.find((known) => known.id === String(id));
  return icon ? `<span class="icon-folder-custom">${icon.svg}</span>` : null;
}

// ---- A stored icon --------------------------------------------------------------------------

export function renderIconForList(iconStr) {
  if (typeof iconStr !== "string" || iconStr === "") return FOLDER_HTML;
  const text = iconStr.trim();
  if (text.startsWith(USER_PREFIX)) return customIconHtml(text.slice(USER_PREFIX.length)) ?? FOLDER_HTML;
  if (text.startsWith(KEY_PREFIX)) return iconHtml(text.slice(KEY_PREFIX.length));
  return escapeHtml(iconStr);
}
