// The category that the user forces for the newly added films and series of Home; an empty text means
// "detect it by name".
import { invoke } from "../lib/app-state.js";

const KINDS = ["movie", "series"];
const overrides = new Map();

const keyOf = (kind) => `ui.home_recent_cat.${kind}`;

export async function initRecentOverrides() {
  await Promise.all(
    KINDS.map(async (kind) => {
      try {
        const value = await invoke("storage_get", { key: keyOf(kind) });
        if (typeof value === "string") overrides.set(kind, value);
      } catch (err) {
        console.warn("[home-recent-config] load", err);
      }
    }),
  );
}

export function getRecentOverride(kind) {
  return overrides.get(kind) ?? "";
}

export async function setRecentOverride(kind, categoryId) {
  if (!KINDS.includes(kind)) return;
  const value = categoryId === undefined || categoryId === null ? "" : String(categoryId);
  overrides.set(kind, value);
  try {
    await invoke("storage_set", { key: keyOf(kind), value });
  } catch (err) {
    console.warn("[home-recent-config] save", err);
  }
}
