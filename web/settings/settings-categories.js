// The "Catégories" section of the settings, first level: the categories of one kind (Direct, Films,
// Séries) with their visibility, name and order, and the actions over all of them. It owns the view
// state that the second level (the items of one category, settings-streams.js) shares.
import { invoke, state } from "../lib/app-state.js";
import { appCtx } from "../lib/app-context.js";
import { t } from "../lib/i18n.js";
import { normalizeSearch } from "../lib/utils.js";
import { getOverride, sortByCategoryOrder, saveCategoryOrder } from "../categories/categories-helpers.js";
import {
  setOverride,
  bulkHidden,
  stripParensFromCategoryNames,
  resetCustomNames,
  resetCategoryOrder,
} from "../categories/categories-controller.js";
import { openLevel2, renderLevel2 } from "./settings-streams.js";
import {
  view,
  el,
  button,
  makeMoveButtons,
  visibilitySwitch,
  searchField,
  renderRoot,
  setSectionRenderer,
} from "./settings-categories-view.js";

const TABS = [
  ["live", "modal.cat_tab_live"],
  ["movie", "modal.cat_tab_movie"],
  ["series", "modal.cat_tab_series"],
];
const CATEGORY_COMMANDS = {
  live: "xtream_get_live_categories",
  movie: "xtream_get_vod_categories",
  series: "xtream_get_series_categories",
};

const root = () => document.getElementById("settings-categories-root");

export function kindCategories(kind) {
  if (kind === "movie") return state.vod.categories ?? [];
  if (kind === "series") return state.series.categories ?? [];
  return state.categories ?? [];
}

function storeKindCategories(kind, cats) {
  if (kind === "movie") state.vod.categories = cats;
  else if (kind === "series") state.series.categories = cats;
  else state.categories = cats;
}

async function ensureKindCategories(kind) {
  if (kindCategories(kind).length > 0 || !state.credentials) return;
  try {
    const answer = await invoke(CATEGORY_COMMANDS[kind], { creds: state.credentials });
    storeKindCategories(kind, Array.isArray(answer) ? answer : []);
  } catch (err) {
    console.error("[settings-cats] categories", err);
  }
}

function shownName(kind, cat) {
  return getOverride(kind, cat.category_id)?.customName || String(cat.category_name ?? "");
}

function startRename(nameEl, kind, cat, redraw) {
  const shown = shownName(kind, cat);
  const field = el("input", "settings-cat-rename");
  field.type = "text";
  field.value = shown;
  let finished = false;
  const finish = async (commit) => {
    if (finished) return;
    finished = true;
    const text = field.value.trim();
    if (commit && text !== shown) {
      const provider = String(cat.category_name ?? "");
      const hidden = getOverride(kind, cat.category_id)?.hidden === true;
      await setOverride(kind, cat.category_id, { hidden, customName: text === provider ? "" : text });
    }
    redraw();
  };
  field.addEventListener("keydown", (event) => {
    if (event.key === "Enter") finish(true);
    else if (event.key === "Escape") finish(false);
  });
  field.addEventListener("blur", () => finish(true));
  nameEl.replaceWith(field);
  field.focus();
  field.select();
}

function categoryRow(kind, cat, idx, ordered, searching, redraw) {
  const override = getOverride(kind, cat.category_id);
  const hidden = override?.hidden === true;
  const custom = String(override?.customName ?? "");
  const row = el("div", "settings-cat-row");
  row.dataset.categoryId = String(cat.category_id);
  row.classList.toggle("is-hidden", hidden);

  if (searching) {
    row.append(el("span", "settings-move settings-move--placeholder"));
  } else {
    row.append(
      makeMoveButtons(
        idx,
        () => ordered.map((c) => String(c.category_id)),
        async (order) => {
          await saveCategoryOrder(kind, order);
          if (typeof appCtx.refreshRailForKind === "function") appCtx.refreshRailForKind(kind);
          redraw();
        },
      ),
    );
  }
  row.append(
    visibilitySwitch(!hidden, async (visible) => {
      await setOverride(kind, cat.category_id, { hidden: !visible, customName: custom });
      redraw();
    }),
  );
  const name = el("button", "settings-cat-name", shownName(kind, cat));
  name.type = "button";
  name.addEventListener("click", () => openLevel2(String(cat.category_id), shownName(kind, cat)));
  const nameBox = el("span", "settings-cat-label");
  nameBox.append(name);
  if (custom !== "") {
    nameBox.append(
      el("span", "settings-cat-original", t("cat_modal.original_label", { name: cat.category_name ?? "" })),
    );
  }
  row.append(
    nameBox,
    button(
      "✎",
      "btn-secondary settings-cat-rename-btn",
      () => startRename(name, kind, cat, redraw),
      t("cat_modal.action_rename"),
    ),
  );
  if (hidden || custom !== "") {
    row.append(
      button(t("cat_modal.action_reset"), "btn-secondary settings-cat-reset", async () => {
        await setOverride(kind, cat.category_id, { hidden: false, customName: "" });
        redraw();
      }),
    );
  }
  return row;
}

function renderList(listEl) {
  const kind = view.kind;
  const ordered = sortByCategoryOrder(kindCategories(kind), kind);
  const query = normalizeSearch(view.catSearch);
  const searching = query !== "";
  const shown = searching ? ordered.filter((cat) => normalizeSearch(shownName(kind, cat)).includes(query)) : ordered;
  listEl.replaceChildren();
  if (shown.length === 0) {
    listEl.append(el("p", "settings-cats-empty", t(searching ? "settings.cats.empty_search" : "cat_modal.empty")));
    return;
  }
  const redraw = () => renderList(listEl);
  shown.forEach((cat, idx) => listEl.append(categoryRow(kind, cat, idx, ordered, searching, redraw)));
}

function renderLevel1(host) {
  const tabs = el("div", "settings-cats-tabs");
  tabs.setAttribute("role", "tablist");
  for (const [kind, key] of TABS) {
    const tab = button(t(key), "btn-secondary settings-cats-tab", () => {
      view.kind = kind;
      view.level = 1;
      view.currentCatId = null;
      view.catSearch = "";
      renderRoot();
    });
    tab.dataset.kind = kind;
    tab.classList.toggle("active", kind === view.kind);
    tab.setAttribute("role", "tab");
    tabs.append(tab);
  }
  const list = el("div", "settings-cats-list");
  const after = (work) => async () => {
    await work();
    renderList(list);
  };
  const kind = view.kind;
  const toolbar = el("div", "settings-cats-toolbar");
  toolbar.append(
    searchField("settings.cats.search_placeholder", view.catSearch, (text) => {
      view.catSearch = text;
      renderList(list);
    }),
    button(
      t("modal.cat_show_all"),
      "btn-secondary",
      after(() => bulkHidden(kind, false)),
    ),
    button(
      t("modal.cat_hide_all"),
      "btn-secondary",
      after(() => bulkHidden(kind, true)),
    ),
    button(
      t("modal.cat_strip_parens"),
      "btn-secondary",
      after(() => stripParensFromCategoryNames(kind, kindCategories(kind))),
      t("modal.cat_strip_parens_title"),
    ),
    button(
      t("modal.cat_reset_names"),
      "btn-secondary",
      after(() => resetCustomNames(kind)),
    ),
    button(
      t("modal.cat_reset_order"),
      "btn-secondary",
      after(async () => {
        if (window.confirm(t("confirm.reset_cat_order"))) await resetCategoryOrder(kind);
      }),
    ),
  );
  host.append(tabs, toolbar, list);
  renderList(list);
}

function renderSection() {
  const host = root();
  if (!host) return;
  host.replaceChildren();
  if (view.level === 2) renderLevel2(host);
  else renderLevel1(host);
}

setSectionRenderer(renderSection);

// Offered here too: the section's state and its redraw.
export { view, renderRoot };

export async function renderCategoriesSection() {
  if (typeof appCtx.loadCategoryOverrides === "function") await appCtx.loadCategoryOverrides();
  if (view.level === 1) await ensureKindCategories(view.kind);
  renderRoot();
}

export function initSettingsCategories() {
  document.addEventListener("settings:section-change", (event) => {
    if (event.detail?.name === "categories") renderCategoriesSection();
  });
}
