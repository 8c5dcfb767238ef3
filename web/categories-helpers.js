// Stand-in: offers the names that the main page imports so that the boot runs through; the real category editing module
// replaces this file.

import { state } from "./app-state.js";

export function applyOverrides(categories) {
  return categories ?? [];
}

export function countHiddenCats() {
  return 0;
}

export function hiddenStreamSet(catId) {
  return state.hiddenStreams.get(String(catId)) ?? null;
}
