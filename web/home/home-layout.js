// The Home layout: the order and visibility of the three rows and of their sub-rails, and how many cards each
// sub-rail shows. Stored as compact JSON under "ui.home_layout"; a stored document is merged with the known
// kinds, so that a document of an older or newer version still gives every row and sub-rail once.
import { invoke } from "../lib/app-state.js";

const STORAGE_KEY = "ui.home_layout";

export const ROW_KINDS = Object.freeze(["live", "movie", "series"]);

export const SUBRAILS_BY_ROW = Object.freeze({
  live: Object.freeze(["recent", "fav"]),
  movie: Object.freeze(["resume", "fav", "recent"]),
  series: Object.freeze(["resume", "fav", "recent"]),
});

export const TILE_COUNT_MIN = 1;
export const TILE_COUNT_MAX = 10;

const DEFAULT_TILE_COUNTS = Object.freeze({ "live.recent": 2, "live.fav": 5 });
const OTHER_TILE_COUNT = 3;

export function defaultTileCount(rowKind, subKind) {
  return DEFAULT_TILE_COUNTS[`${rowKind}.${subKind}`] ?? OTHER_TILE_COUNT;
}

// The element of one row and of one sub-rail's section on the Home page.
export function rowElementId(rowKind) {
  return `home-row-${rowKind}`;
}

export function sectionElementId(rowKind, subKind) {
  if (rowKind === "live") return subKind === "recent" ? "home-section-live" : "home-section-live-fav";
  return `home-section-${rowKind}-${subKind}`;
}

function clampCount(value) {
  return Math.min(TILE_COUNT_MAX, Math.max(TILE_COUNT_MIN, Math.round(value)));
}

const isCount = (value) => typeof value === "number" && Number.isFinite(value);

export function defaultHomeLayout() {
  return {
    version: 1,
    rows: ROW_KINDS.map((kind) => ({
      kind,
      hidden: false,
      subRails: SUBRAILS_BY_ROW[kind].map((sub) => ({
        kind: sub,
        hidden: false,
        tileCount: defaultTileCount(kind, sub),
      })),
    })),
  };
}

// Known kinds in stored order, each once, then the missing ones in default order.
function mergeKinds(stored, known, build) {
  const seen = new Set();
  const merged = [];
  for (const item of Array.isArray(stored) ? stored : []) {
    const kind = item?.kind;
    if (!known.includes(kind) || seen.has(kind)) continue;
    seen.add(kind);
    merged.push(build(kind, item));
  }
  for (const kind of known) if (!seen.has(kind)) merged.push(build(kind, null));
  return merged;
}

export function mergeHomeLayout(stored) {
  if (!stored || typeof stored !== "object" || !Array.isArray(stored.rows)) return defaultHomeLayout();
  return {
    version: 1,
    rows: mergeKinds(stored.rows, ROW_KINDS, (kind, row) => ({
      kind,
      hidden: Boolean(row?.hidden),
      subRails: mergeKinds(row?.subRails, SUBRAILS_BY_ROW[kind], (sub, rail) => ({
        kind: sub,
        hidden: Boolean(rail?.hidden),
        tileCount: isCount(rail?.tileCount) ? clampCount(rail.tileCount) : defaultTileCount(kind, sub),
      })),
    })),
  };
}

export async function loadHomeLayout() {
  try {
    const text = await invoke("storage_get", { key: STORAGE_KEY });
    if (typeof text !== "string" || text === "") return defaultHomeLayout();
    return mergeHomeLayout(JSON.parse(text));
  } catch (err) {
    console.warn("[home-layout] load failed", err);
    return defaultHomeLayout();
  }
}

export async function saveHomeLayout(layout) {
  try {
    await invoke("storage_set", { key: STORAGE_KEY, value: JSON.stringify(mergeHomeLayout(layout)) });
  } catch (err) {
    console.warn("[home-layout] save failed", err);
  }
}

function findRow(layout, rowKind) {
  return layout?.rows?.find((row) => row.kind === rowKind) ?? null;
}

function findSubRail(layout, rowKind, subKind) {
  return findRow(layout, rowKind)?.subRails?.find((rail) => rail.kind === subKind) ?? null;
}

export function getTileCount(layout, rowKind, subKind) {
  const count = findSubRail(layout, rowKind, subKind)?.tileCount;
  return isCount(count) ? clampCount(count) : defaultTileCount(rowKind, subKind);
}

// ---- Pure changers: each answers a new document, or the input itself when nothing can change. ----

function moved(list, index, delta) {
  const target = index + delta;
  if (index < 0 || target < 0 || target >= list.length) return null;
  const next = list.slice();
  const [item] = next.splice(index, 1);
  next.splice(target, 0, item);
  return next;
}

function withRow(layout, rowKind, change) {
  const index = layout?.rows?.findIndex((row) => row.kind === rowKind) ?? -1;
  if (index < 0) return layout;
  const row = change(layout.rows[index]);
  if (row === layout.rows[index]) return layout;
  const rows = layout.rows.slice();
  rows[index] = row;
  return { ...layout, rows };
}

function withSubRail(layout, rowKind, subKind, change) {
  return withRow(layout, rowKind, (row) => {
    const index = row.subRails.findIndex((rail) => rail.kind === subKind);
    if (index < 0) return row;
    const rail = change(row.subRails[index]);
    if (rail === row.subRails[index]) return row;
    const subRails = row.subRails.slice();
    subRails[index] = rail;
    return { ...row, subRails };
  });
}

export function moveRow(layout, kind, delta) {
  const rows = moved(layout?.rows ?? [], layout?.rows?.findIndex((row) => row.kind === kind) ?? -1, delta);
  return rows ? { ...layout, rows } : layout;
}

export function toggleRow(layout, kind) {
  return withRow(layout, kind, (row) => ({ ...row, hidden: !row.hidden }));
}

export function moveSubRail(layout, rowKind, subKind, delta) {
  return withRow(layout, rowKind, (row) => {
    const subRails = moved(
      row.subRails,
      row.subRails.findIndex((rail) => rail.kind === subKind),
      delta,
    );
    return subRails ? { ...row, subRails } : row;
  });
}

export function toggleSubRail(layout, rowKind, subKind) {
  return withSubRail(layout, rowKind, subKind, (rail) => ({ ...rail, hidden: !rail.hidden }));
}

export function setSubRailTileCount(layout, rowKind, subKind, count) {
  if (!isCount(count)) return layout;
  const tileCount = clampCount(count);
  return withSubRail(layout, rowKind, subKind, (rail) =>
    rail.tileCount === tileCount ? rail : { ...rail, tileCount },
  );
}

// ---- Page ----

function markUserHidden(el, hidden) {
  if (hidden) el.dataset.userHidden = "1";
  else delete el.dataset.userHidden;
}

// Moves the rows and sections into layout order and marks what the user hid. Moving keeps the elements'
// handlers, and `data-user-hidden` never touches the `hidden` attribute that the render sets from content.
export function applyHomeLayoutToDom(layout) {
  const view = document.getElementById("view-home");
  if (!view) return;
  for (const row of layout?.rows ?? []) {
    const rowEl = document.getElementById(rowElementId(row.kind));
    if (!rowEl) continue;
    view.append(rowEl);
    markUserHidden(rowEl, row.hidden);
    for (const rail of row.subRails ?? []) {
      const section = document.getElementById(sectionElementId(row.kind, rail.kind));
      if (!section) continue;
      rowEl.append(section);
      markUserHidden(section, rail.hidden);
    }
    if (row.kind === "live") {
      const group = rowEl.querySelector(".home-row-label-right-group");
      if (group) rowEl.append(group);
    }
  }
}
