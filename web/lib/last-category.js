// The last category opened in each section, so that a section reopens where the user left it.
import { invoke } from "./app-state.js";

const SCOPES = new Set(["live", "vod", "series", "guide"]);
const KEY_PREFIX = "ui.last_category.";

export async function saveLastCategory(scope, catId) {
  if (!SCOPES.has(scope) || catId === null || catId === undefined) return;
  try {
    await invoke("storage_set", { key: `${KEY_PREFIX}${scope}`, value: String(catId) });
  } catch (err) {
    console.warn("[last-category] save", err);
  }
}

export async function loadLastCategory(scope) {
  if (!SCOPES.has(scope)) return null;
  try {
    const value = await invoke("storage_get", { key: `${KEY_PREFIX}${scope}` });
    return typeof value === "string" && value !== "" ? value : null;
  } catch (err) {
    console.warn("[last-category] load", err);
    return null;
  }
}

export function findCategoryById(categories, catId) {
  return (categories ?? []).find((c) => String(c?.category_id) === String(catId)) ?? null;
}

export async function pickLandingCategory(scope, categories) {
  if (!Array.isArray(categories) || categories.length === 0) return null;
  const saved = await loadLastCategory(scope);
  return (saved !== null && findCategoryById(categories, saved)) || categories[0];
}
