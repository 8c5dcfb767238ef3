// The right-click menu of a category in any rail: hide or show it, rename it, give it back its
// provider's name. Live lists and the favourites, history and "all" entries have no such menu.
import { state } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";
import { setOverride } from "./categories-controller.js";
import { isFavListCategory } from "./live-lists-controller.js";
import { menuElement, menuAction, showMenu } from "../lib/context-menu.js";
import { askText } from "../lib/text-prompt.js";

const NO_MENU_IDS = new Set(["__favorites", "__history", "__all"]);

let closeOpen = null;

function providerCategories(kind) {
  if (kind === "movie") return state.vod.categories ?? [];
  if (kind === "series") return state.series.categories ?? [];
  return state.categories ?? [];
}

function providerName(kind, catId) {
  const found = providerCategories(kind).find((cat) => String(cat?.category_id) === catId);
  return found ? String(found.category_name ?? "") : "";
}

export function closeCategoryContextMenu() {
  closeOpen?.();
  closeOpen = null;
}

export function openCategoryContextMenu(x, y, kind, cat) {
  closeCategoryContextMenu();
  const rawId = cat?.category_id;
  if (rawId === undefined || rawId === null || rawId === "") return;
  const catId = String(rawId);
  if (NO_MENU_IDS.has(catId)) return;
  if (kind === "live" && isFavListCategory(catId)) return;

  const override = state.overrides[kind]?.[catId] ?? null;
  const hidden = Boolean(override?.hidden);
  const customName = String(override?.customName ?? "");
  const shown = String(cat.category_name ?? "");

  const menu = menuElement(shown || t("cat_menu.title"));
  const act = (work) => () => {
    closeCategoryContextMenu();
    work();
  };
  menu.append(
    menuAction(
      t(hidden ? "cat_menu.unhide" : "cat_menu.hide"),
      act(() => setOverride(kind, catId, { hidden: !hidden, customName })),
    ),
    menuAction(
      t("cat_menu.rename"),
      act(async () => {
        const answer = await askText(t("cat_menu.rename_prompt"), customName || shown);
        if (answer === null) return;
        const name = answer === "" || answer === providerName(kind, catId) ? "" : answer;
        setOverride(kind, catId, { hidden, customName: name });
      }),
    ),
  );
  if (customName !== "") {
    menu.append(
      menuAction(
        t("cat_menu.reset_name"),
        act(() => setOverride(kind, catId, { hidden, customName: "" })),
      ),
    );
  }
  const close = showMenu(menu, x, y, () => {
    if (closeOpen === close) closeOpen = null;
  });
  closeOpen = close;
}
