// The colour of each Home row's label, published as the style variable "--home-row-<kind>-color" on the
// document root. A stored colour is "#" and six hexadecimal digits; anything else means "no choice".
import { invoke } from "../lib/app-state.js";

export const DEFAULT_ROW_COLORS = Object.freeze({ live: "#2A0AFF", movie: "#5B95C5", series: "#00E5FF" });

const KINDS = Object.keys(DEFAULT_ROW_COLORS);
const HEX_COLOR = /^#[0-9a-f]{6}$/i;

const chosen = new Map();

const keyOf = (kind) => `ui.home_row_color.${kind}`;

export function isRowColor(value) {
  return typeof value === "string" && HEX_COLOR.test(value);
}

function publish(kind, color) {
  document.documentElement.style.setProperty(`--home-row-${kind}-color`, color);
}

export async function initHomeRailColors() {
  const values = await Promise.all(
    KINDS.map((kind) =>
      invoke("storage_get", { key: keyOf(kind) }).catch((err) => {
        console.warn("[home-rail-colors] load", err);
        return null;
      }),
    ),
  );
  chosen.clear();
  KINDS.forEach((kind, i) => {
    if (isRowColor(values[i])) chosen.set(kind, values[i]);
    publish(kind, getRowColor(kind));
  });
}

export function getRowColor(kind) {
  return chosen.get(kind) ?? DEFAULT_ROW_COLORS[kind] ?? "";
}

export async function setRowColor(kind, hex) {
  if (!KINDS.includes(kind) || !isRowColor(hex)) return;
  chosen.set(kind, hex);
  publish(kind, hex);
  try {
    await invoke("storage_set", { key: keyOf(kind), value: hex });
  } catch (err) {
    console.warn("[home-rail-colors] save", err);
  }
}

export async function resetRowColors() {
  chosen.clear();
  for (const kind of KINDS) publish(kind, DEFAULT_ROW_COLORS[kind]);
  try {
    await Promise.all(KINDS.map((kind) => invoke("storage_set", { key: keyOf(kind), value: "" })));
  } catch (err) {
    console.warn("[home-rail-colors] reset", err);
  }
}

export function hasAnyOverride() {
  return chosen.size > 0;
}
