// The Hotkeys section of Settings: a read-only reference of the keyboard shortcuts, grouped by
// where they work. It binds no key itself; each shortcut is handled by the page named beside it.
import { t } from "../lib/i18n.js";

// Keys with a name are looked up when the table is drawn, in the chosen language; the others show
// as written. Alternatives are joined by the translated "or".
const SPACE = () => t("view.settings.hotkeys.key_space");
const ESCAPE = () => t("view.settings.hotkeys.key_escape");
const ENTER = () => t("view.settings.hotkeys.key_enter");

export const HOTKEY_CATEGORIES = Object.freeze([
  {
    titleKey: "view.settings.hotkeys.cat_player",
    // Handled by the overlay window's keyboard handler.
    actions: [
      { id: "play_pause", keys: [SPACE, "K"] },
      { id: "fullscreen", keys: ["F"] },
      // The arrows press the overlay's programme or episode buttons, or seek in a film: their
      // descriptions name those buttons by their own titles.
      {
        id: "left",
        keys: ["←"],
        descArgs: {
          live: "[i18n]overlay.program_prev",
          series: "[i18n]overlay.episode_prev",
          film: "[i18n]overlay.seek_back_10",
        },
      },
      {
        id: "right",
        keys: ["→"],
        descArgs: {
          live: "[i18n]overlay.program_next",
          series: "[i18n]overlay.episode_next",
          film: "[i18n]overlay.seek_fwd_10",
        },
      },
      { id: "chan_prev", keys: ["Page ↑"] },
      { id: "chan_next", keys: ["Page ↓"] },
      { id: "player_close", keys: [ESCAPE] },
    ],
  },
  {
    titleKey: "view.settings.hotkeys.cat_app",
    // Handled by the main page's keyboard handler.
    actions: [{ id: "app_fullscreen", keys: ["F11"] }],
  },
  {
    titleKey: "view.settings.hotkeys.cat_guide",
    // Handled by the Guide view and its search box.
    actions: [
      { id: "guide_chan_prev", keys: ["Page ↑", "↑"] },
      { id: "guide_chan_next", keys: ["Page ↓", "↓"] },
      { id: "guide_navigate", keys: ["↓", "↑"] },
      { id: "guide_validate", keys: [ENTER] },
      { id: "guide_close", keys: [ESCAPE] },
    ],
  },
  {
    titleKey: "view.settings.hotkeys.cat_modals",
    // Handled by the dialogs and menus that close on Escape.
    actions: [{ id: "modal_close", keys: [ESCAPE] }],
  },
]);

function element(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

function keysCell(keys) {
  const cell = element("td", "hotkeys-keys-cell");
  const group = element("span", "hotkeys-keys");
  keys.forEach((label, index) => {
    if (index > 0) group.append(element("span", "hotkeys-keys-sep", t("view.settings.hotkeys.or")));
    group.append(element("kbd", "hotkeys-key", typeof label === "function" ? label() : label));
  });
  cell.append(group);
  return cell;
}

export function initSettingsHotkeys() {
  const root = document.getElementById("settings-hotkeys-root");
  if (!root) return;
  root.replaceChildren();
  for (const category of HOTKEY_CATEGORIES) {
    const block = element("div", "hotkeys-category");
    block.append(element("h4", "hotkeys-category-title", t(category.titleKey)));
    const table = element("table", "hotkeys-table");
    const body = element("tbody");
    for (const action of category.actions) {
      const row = element("tr", "hotkeys-row");
      row.append(
        element("td", "hotkeys-action", t(`view.settings.hotkeys.action.${action.id}`)),
        keysCell(action.keys),
        element("td", "hotkeys-desc", t(`view.settings.hotkeys.desc.${action.id}`, action.descArgs)),
      );
      body.append(row);
    }
    table.append(body);
    block.append(table);
    root.append(block);
  }
}
