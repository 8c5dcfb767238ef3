// The category actions behind the settings pages and the menus: one override, all categories of a
// kind hidden or shown, parentheses stripped from names, names or order reset, the title clean
// settings with their preview, and the automatic rename rules of one live category.
import { invoke, state } from "../lib/app-state.js";
import { appCtx } from "../lib/app-context.js";
import { t, translateError } from "../lib/i18n.js";
import { $ } from "../lib/utils.js";
import { cleanTitle } from "../lib/cleaner.js";
import { detectAffixes, applyRenameRules } from "./rename-it.js";
import { getOverride, saveCategoryOrder, tellCategoriesNotSaved } from "./categories-helpers.js";

const CLEAN_TOKEN = /^[A-Za-z0-9+\-_]{2,32}$/;
const MAX_CLEAN_TOKENS = 50;
const PREVIEW_ITEMS = 5;
const RENAME_EXAMPLES = 3;

const KIND_SUFFIX = { movie: "movie", series: "series" };

function kindKey(prefix, kind) {
  return `${prefix}_${KIND_SUFFIX[kind] ?? "live"}`;
}

function reload() {
  return appCtx.loadCategoryOverrides?.();
}

function rawCategories(kind) {
  if (kind === "movie") return state.vod.categories ?? [];
  if (kind === "series") return state.series.categories ?? [];
  return state.categories ?? [];
}

export async function setOverride(kind, categoryId, data) {
  const value = { hidden: Boolean(data?.hidden), customName: String(data?.customName ?? "") };
  try {
    await invoke("categories_set_override", { kind, categoryId: String(categoryId), data: value });
  } catch (err) {
    tellCategoriesNotSaved("override", err);
    return;
  }
  const map = (state.overrides[kind] ??= {});
  if (!value.hidden && value.customName === "") delete map[String(categoryId)];
  else map[String(categoryId)] = value;
  if (kind === "live") {
    appCtx.refreshRailForKind?.("live");
    if (state.categories.length > 0) appCtx.renderGuideRail?.();
  } else {
    appCtx.refreshRailForKind?.(kind);
  }
}

export async function bulkHidden(kind, hidden) {
  const ids = rawCategories(kind).map((c) => String(c.category_id));
  try {
    await invoke("categories_bulk_hidden", { kind, categoryIds: ids, hidden: Boolean(hidden) });
    await reload();
  } catch (err) {
    tellCategoriesNotSaved("bulk hidden", err);
  }
}

function shownCategoryName(kind, cat) {
  return getOverride(kind, cat?.category_id)?.customName || cat?.category_name || "";
}

async function sendOverridesBulk(kind, entries) {
  try {
    await invoke("categories_set_overrides_bulk", { kind, entries });
    await reload();
  } catch (err) {
    tellCategoriesNotSaved("overrides", err);
  }
}

export async function stripParensFromCategoryNames(kind, rawCats) {
  if (!window.confirm(t(kindKey("confirm.strip_parens", kind)))) return;
  const entries = {};
  for (const cat of rawCats ?? []) {
    const name = shownCategoryName(kind, cat);
    const stripped = name
      .replace(/\s*\([^)]*\)\s*/g, " ")
      .replace(/\s+/g, " ")
      .trim();
    if (stripped === "" || stripped === name) continue;
    entries[String(cat.category_id)] = {
      hidden: getOverride(kind, cat.category_id)?.hidden === true,
      customName: stripped,
    };
  }
  if (Object.keys(entries).length === 0) return;
  await sendOverridesBulk(kind, entries);
}

export async function resetCustomNames(kind) {
  if (!window.confirm(t(kindKey("confirm.reset_custom_names", kind)))) return;
  const entries = {};
  for (const [id, o] of Object.entries(state.overrides[kind] ?? {})) {
    entries[id] = { hidden: o?.hidden === true, customName: "" };
  }
  if (Object.keys(entries).length === 0) return;
  await sendOverridesBulk(kind, entries);
}

export async function resetCategoryOrder(kind) {
  await saveCategoryOrder(kind, []);
  appCtx.refreshRailForKind?.(kind);
}

// ---- Title clean settings ---------------------------------------------------------------------

export function parseCleanTokens(text) {
  return String(text ?? "")
    .split(/[,;\r\n]/)
    .map((s) => s.trim())
    .filter((s) => CLEAN_TOKEN.test(s))
    .slice(0, MAX_CLEAN_TOKENS);
}

function checkbox(id) {
  return $(`#${id}`);
}

export function refreshCleanUI() {
  const c = state.clean;
  for (const [id, on] of [
    ["clean-auto-movies", c.autoMovies],
    ["clean-auto-series", c.autoSeries],
    ["clean-auto-episodes", c.autoEpisodes],
  ]) {
    const el = checkbox(id);
    if (el) el.checked = Boolean(on);
  }
  const paren = $("#clean-extra-paren");
  if (paren) paren.value = (c.extraParen ?? []).join(", ");
  const bare = $("#clean-extra-bare");
  if (bare) bare.value = (c.extraBare ?? []).join(", ");
}

function cleanFromForm() {
  return {
    autoMovies: Boolean(checkbox("clean-auto-movies")?.checked),
    autoSeries: Boolean(checkbox("clean-auto-series")?.checked),
    autoEpisodes: Boolean(checkbox("clean-auto-episodes")?.checked),
    extraParen: parseCleanTokens($("#clean-extra-paren")?.value),
    extraBare: parseCleanTokens($("#clean-extra-bare")?.value),
  };
}

function writePreview(text) {
  const el = $("#clean-preview");
  if (el) el.textContent = text;
}

export async function saveCleanSettings() {
  const clean = cleanFromForm();
  try {
    await invoke("categories_set_clean", { clean });
  } catch (err) {
    writePreview(t("alert.error_prefix", { err: translateError(err) }));
    return;
  }
  state.clean = clean;
  if (state.vod.currentCategoryId !== null && state.vod.currentCategoryId !== undefined) appCtx.refreshVodGrid?.();
  if (state.series.currentCategoryId !== null && state.series.currentCategoryId !== undefined) {
    appCtx.refreshSeriesGrid?.();
  }
  writePreview(t("clean.preview_save_ok"));
}

export function showCleanPreview() {
  const films = state.vod.items ?? [];
  const source = films.length > 0 ? films : (state.series.items ?? []);
  const items = source.slice(0, PREVIEW_ITEMS);
  if (items.length === 0) {
    writePreview(t("clean.preview_no_data"));
    return;
  }
  const paren = parseCleanTokens($("#clean-extra-paren")?.value);
  const bare = parseCleanTokens($("#clean-extra-bare")?.value);
  const lines = items.map((item) => {
    const raw = item?.name || item?.title || "";
    return `${raw}  →  ${cleanTitle(raw, paren, bare)}`;
  });
  writePreview(lines.join("\n"));
}

// ---- Automatic rename rules of one live category ----------------------------------------------

function renamePreview(detected, names) {
  const rules = [...detected.prefixes, ...detected.suffixes];
  const lines = [t("renameit.preview_intro")];
  for (const p of detected.prefixes) lines.push(t("renameit.preview_prefix", { affix: p.affix, count: p.count }));
  for (const s of detected.suffixes) lines.push(t("renameit.preview_suffix", { affix: s.affix, count: s.count }));
  lines.push(t("renameit.preview_examples"));
  for (const name of names.slice(0, RENAME_EXAMPLES)) {
    lines.push(`  "${name}"  →  "${applyRenameRules(name, rules)}"`);
  }
  lines.push(t("renameit.preview_apply"));
  return lines.join("\n");
}

export async function runRenameIt(catId) {
  try {
    const answer = await invoke("xtream_get_live_streams", { creds: state.credentials, categoryId: String(catId) });
    const names = (Array.isArray(answer) ? answer : []).map((s) => s?.name).filter((n) => typeof n === "string" && n);
    const detected = detectAffixes(names);
    if (detected.prefixes.length === 0 && detected.suffixes.length === 0) {
      window.alert(t("renameit.no_match", { count: names.length }));
      return;
    }
    if (!window.confirm(renamePreview(detected, names))) return;
    const rules = [...detected.prefixes, ...detected.suffixes].map(({ affix, type }) => ({ affix, type }));
    await invoke("categories_set_live_rename_rules", { categoryId: String(catId), rules });
    state.liveRenameRules[String(catId)] = rules;
    if (String(state.currentCategoryId) === String(catId) && state.streams.length > 0) appCtx.refreshLiveGrid?.();
  } catch (err) {
    window.alert(t("alert.error_prefix", { err: translateError(err) }));
  }
}
