// The "Mes listes" section of the settings: create, rename, give an icon, reorder, look into and delete
// the personal live lists. Every change goes through the live-lists cache, whose change redraws this.
import { t } from "../lib/i18n.js";
import { cachedImg } from "../lib/img-cache.js";
import { makePlaceholder, el } from "../lib/utils.js";
import {
  getLists,
  getList,
  createList,
  renameList,
  deleteList,
  reorderLists,
  removeStreamFromList,
  moveItemRel,
} from "./live-lists-controller.js";
import { autoIconKey, keyToStorage } from "./icons-folder.js";
import { renderIconForList } from "./icons-render.js";
import { openIconPicker } from "./icons-picker.js";
import { askText } from "../lib/text-prompt.js";
import { tellCategoriesNotSaved } from "./categories-helpers.js";

let openDetailId = null;

function actionButton(text, titleKey, onClick, disabled = false) {
  const b = el("button", "btn btn-secondary btn-sm live-list-row__action", text);
  b.type = "button";
  b.title = t(titleKey);
  b.setAttribute("aria-label", t(titleKey));
  b.disabled = disabled;
  b.addEventListener("click", onClick);
  return b;
}

function errorText(err) {
  return String(err?.message ?? err);
}

export async function handleLiveListCreate() {
  const name = await askText(t("prompt.list_create_title"), "");
  if (!name) return;
  const key = autoIconKey(name);
  try {
    await createList(name, key ? keyToStorage(key) : null);
  } catch (err) {
    window.alert(t("alert.list_create_failed", { err: errorText(err) }));
  }
}

async function moveList(index, delta) {
  const ids = getLists().map((list) => list.id);
  const to = index + delta;
  if (to < 0 || to >= ids.length) return;
  [ids[index], ids[to]] = [ids[to], ids[index]];
  try {
    await reorderLists(ids);
  } catch (err) {
    tellCategoriesNotSaved("live lists order", err);
  }
}

async function renameFromPrompt(list) {
  const name = await askText(t("prompt.list_rename_title"), list.name);
  if (!name || name === list.name.trim()) return;
  try {
    await renameList(list.id, name, list.icon);
  } catch (err) {
    window.alert(t("alert.list_rename_failed", { err: errorText(err) }));
  }
}

async function changeIcon(list) {
  const chosen = await openIconPicker(list.icon);
  if (chosen === null) return;
  try {
    await renameList(list.id, list.name, chosen === "" ? null : chosen);
  } catch (err) {
    window.alert(t("alert.list_rename_failed", { err: errorText(err) }));
  }
}

async function removeList(list) {
  if (!window.confirm(t("confirm.list_delete", { name: list.name }))) return;
  try {
    await deleteList(list.id);
  } catch (err) {
    window.alert(t("alert.list_delete_failed", { err: errorText(err) }));
  }
}

function channelLogo(item) {
  const placeholder = () => makePlaceholder(item.name);
  if (!item.streamIcon) return placeholder();
  const img = el("img", "live-list-detail__logo");
  img.alt = "";
  img.loading = "lazy";
  img.src = cachedImg(item.streamIcon);
  img.addEventListener("error", () => img.replaceWith(placeholder()), { once: true });
  return img;
}

function renderDetail(panel, listId) {
  const list = getList(listId);
  panel.replaceChildren();
  if (!list) return;
  if (list.items.length === 0) {
    panel.append(el("p", "live-list-detail__empty", t("live_list_detail.empty")));
    return;
  }
  const act = async (what, work) => {
    try {
      await work();
    } catch (err) {
      tellCategoriesNotSaved(`live list ${what}`, err);
    }
    renderDetail(panel, listId);
  };
  list.items.forEach((item, index) => {
    const row = el("div", "live-list-detail__row");
    row.dataset.streamId = String(item.streamId);
    row.append(
      actionButton(
        "▲",
        "settings.live_list_item_up",
        () => act("move", () => moveItemRel(list.id, item.streamId, -1)),
        index === 0,
      ),
      actionButton(
        "▼",
        "settings.live_list_item_down",
        () => act("move", () => moveItemRel(list.id, item.streamId, 1)),
        index === list.items.length - 1,
      ),
      channelLogo(item),
      el("span", "live-list-detail__name", item.name),
    );
    const remove = el("button", "btn btn-secondary btn-sm live-list-detail__remove", t("live_list_detail.remove"));
    remove.type = "button";
    remove.addEventListener("click", () => act("remove", () => removeStreamFromList(list.id, item.streamId)));
    row.append(remove);
    panel.append(row);
  });
}

function countText(count) {
  return count === 1 ? t("settings.live_list_count_one", { count }) : t("settings.live_list_count_many", { count });
}

export function renderLiveListsSettings() {
  const root = document.getElementById("live-lists-rows");
  if (!root) return;
  root.replaceChildren();
  const lists = getLists();
  if (lists.length === 0) {
    openDetailId = null;
    root.append(el("p", "live-lists-empty", t("settings.live_lists_empty")));
    return;
  }
  if (!lists.some((list) => list.id === openDetailId)) openDetailId = null;
  lists.forEach((list, index) => {
    const block = el("div", "live-list-block");
    const row = el("div", "live-list-row");
    row.dataset.listId = String(list.id);
    const icon = el("span", "live-list-row__icon");
    icon.innerHTML = renderIconForList(list.icon);
    const panel = el("div", "live-list-detail");
    panel.hidden = openDetailId !== list.id;
    if (!panel.hidden) renderDetail(panel, list.id);
    const view = actionButton(t("settings.live_list_action_view"), "settings.live_list_action_view_title", () => {
      const opening = openDetailId !== list.id;
      for (const other of root.querySelectorAll(".live-list-detail")) other.hidden = true;
      openDetailId = opening ? list.id : null;
      panel.hidden = !opening;
      if (opening) renderDetail(panel, list.id);
    });
    row.append(
      icon,
      el("span", "live-list-row__name", list.name),
      el("span", "live-list-row__count", countText(list.items.length)),
      actionButton("↑", "settings.live_list_action_up", () => moveList(index, -1), index === 0),
      actionButton("↓", "settings.live_list_action_down", () => moveList(index, 1), index === lists.length - 1),
      view,
      actionButton("✎", "settings.live_list_action_rename", () => renameFromPrompt(list)),
      actionButton("🎨", "settings.live_list_action_icon", () => changeIcon(list)),
      actionButton("🗑", "settings.live_list_action_delete", () => removeList(list)),
    );
    block.append(row, panel);
    root.append(block);
  });
}
