// Settings › Home: a clickable miniature of the Home view. Each row label, sub-rail chip and shortcut opens a
// small menu to move it, hide or show it, change the row's colour or set how many cards a sub-rail shows.
// Every change is stored at once and shown on Home without a restart.
import { invoke } from "../lib/app-state.js";
import { appCtx } from "../lib/app-context.js";
import { t } from "../lib/i18n.js";
import {
  ROW_KINDS,
  SUBRAILS_BY_ROW,
  TILE_COUNT_MIN,
  TILE_COUNT_MAX,
  loadHomeLayout,
  saveHomeLayout,
  defaultHomeLayout,
  applyHomeLayoutToDom,
  getTileCount,
  moveRow,
  toggleRow,
  moveSubRail,
  toggleSubRail,
  setSubRailTileCount,
} from "./home-layout.js";
import { getRowColor, setRowColor } from "./home-rail-colors.js";

export { ROW_KINDS, SUBRAILS_BY_ROW };

export const HOME_RENDER_DEBOUNCE_MS = 150;

// The event that the settings navigation fires on every change of section.
const SECTION_CHANGE_EVENT = "settings:section-change";

const SHORTCUT_KEYS = Object.freeze({ guide: "ui.home_guide_hidden", dvr: "ui.home_dvr_hidden" });
const SHORTCUTS = Object.freeze(["guide", "dvr"]);

const ROW_LABEL_KEYS = Object.freeze({
  live: "home.label.live",
  movie: "home.label.movies",
  series: "home.label.series",
});

const editor = {
  layout: defaultHomeLayout(),
  shortcuts: { guide: false, dvr: false },
  menu: null,
  renderTimer: null,
  initialised: false,
};

const byId = (id) => document.getElementById(id);

const isHiddenFlag = (value) => value === "1" || value === "true";

async function readShortcutFlag(kind) {
  try {
    return isHiddenFlag(await invoke("storage_get", { key: SHORTCUT_KEYS[kind] }));
  } catch {
    return false;
  }
}

export function applyShortcutFlagsToHome(flags = editor.shortcuts) {
  const guide = byId("home-shortcut-guide");
  if (guide) guide.hidden = Boolean(flags.guide);
  const dvr = byId("home-shortcut-dvr");
  if (dvr) dvr.hidden = Boolean(flags.dvr);
  const group = document.querySelector("#view-home .home-row-label-right-group");
  if (group) group.hidden = Boolean(flags.guide && flags.dvr);
}

// ---- Home re-render ---------------------------------------------------------------------------------------

function scheduleHomeRender() {
  clearTimeout(editor.renderTimer);
  editor.renderTimer = setTimeout(() => {
    editor.renderTimer = null;
    Promise.resolve()
      .then(() => appCtx.renderHomeView?.())
      .catch((err) => console.warn("[home-layout] re-render home", err));
  }, HOME_RENDER_DEBOUNCE_MS);
}

async function commitLayout(layout) {
  editor.layout = layout;
  await saveHomeLayout(layout);
  applyHomeLayoutToDom(layout);
  renderMiniature();
  scheduleHomeRender();
}

// ---- Menus --------------------------------------------------------------------------------------------------

function onOutsidePointer(event) {
  if (editor.menu && !editor.menu.element.contains(event.target)) closeMenu();
}

function onMenuKey(event) {
  if (event.key === "Escape") closeMenu();
}

export function closeMenu() {
  const open = editor.menu;
  if (!open) return;
  editor.menu = null;
  clearTimeout(open.listenTimer);
  document.removeEventListener("click", onOutsidePointer, true);
  document.removeEventListener("keydown", onMenuKey, true);
  open.element.remove();
}

function menuItem(label, action, { disabled = false } = {}) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "home-preview-menu-item";
  button.setAttribute("role", "menuitem");
  button.textContent = label;
  button.disabled = disabled;
  button.addEventListener("click", (event) => {
    event.stopPropagation();
    closeMenu();
    Promise.resolve()
      .then(action)
      .catch((err) => console.warn("[home-layout] menu", err));
  });
  return button;
}

function openMenu(anchor, children) {
  closeMenu();
  const element = document.createElement("div");
  element.className = "home-preview-menu";
  element.setAttribute("role", "menu");
  element.append(...children);
  const box = anchor.getBoundingClientRect();
  element.style.left = `${Math.round(box.left)}px`;
  element.style.top = `${Math.round(box.bottom + 4)}px`;
  document.body.append(element);
  element.querySelector("button:not(:disabled)")?.focus();
  // One tick later, so that the click that opened the menu does not close it.
  const listenTimer = setTimeout(() => {
    document.addEventListener("click", onOutsidePointer, true);
    document.addEventListener("keydown", onMenuKey, true);
  }, 0);
  editor.menu = { element, listenTimer };
  return element;
}

function openRowMenu(anchor, row, index) {
  const last = editor.layout.rows.length - 1;
  openMenu(anchor, [
    menuItem(t("view.settings.home.menu_move_up"), () => commitLayout(moveRow(editor.layout, row.kind, -1)), {
      disabled: index === 0,
    }),
    menuItem(t("view.settings.home.menu_move_down"), () => commitLayout(moveRow(editor.layout, row.kind, +1)), {
      disabled: index === last,
    }),
    menuItem(t("view.settings.home.menu_change_color"), () => pickRowColor(row.kind)),
    menuItem(t(row.hidden ? "view.settings.home.menu_show" : "view.settings.home.menu_hide"), () =>
      commitLayout(toggleRow(editor.layout, row.kind)),
    ),
  ]);
}

// The stepper changes the count in place: the menu stays open for further clicks.
function tileStepper(rowKind, subKind) {
  const box = document.createElement("div");
  box.className = "home-preview-stepper";
  const label = document.createElement("span");
  label.className = "home-preview-stepper-label";
  label.textContent = t("view.settings.home.menu_tile_count_label");
  const stepButton = (step, text, ariaKey) => {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "home-preview-stepper-btn";
    button.dataset.step = String(step);
    button.textContent = text;
    button.setAttribute("aria-label", t(ariaKey));
    return button;
  };
  const minus = stepButton(-1, "−", "view.settings.home.menu_tile_count_minus_aria");
  const value = document.createElement("span");
  value.className = "home-preview-stepper-value";
  const plus = stepButton(1, "+", "view.settings.home.menu_tile_count_plus_aria");
  const show = () => {
    const count = getTileCount(editor.layout, rowKind, subKind);
    value.textContent = String(count);
    minus.disabled = count <= TILE_COUNT_MIN;
    plus.disabled = count >= TILE_COUNT_MAX;
  };
  for (const button of [minus, plus]) {
    button.addEventListener("click", (event) => {
      event.stopPropagation();
      const count = getTileCount(editor.layout, rowKind, subKind) + Number(button.dataset.step);
      const next = setSubRailTileCount(editor.layout, rowKind, subKind, count);
      if (next === editor.layout) return;
      editor.layout = next;
      show();
      saveHomeLayout(next);
      scheduleHomeRender();
    });
  }
  show();
  box.append(label, minus, value, plus);
  return box;
}

function openSubRailMenu(anchor, row, rail, index) {
  const last = row.subRails.length - 1;
  openMenu(anchor, [
    menuItem(
      t("view.settings.home.menu_move_left"),
      () => commitLayout(moveSubRail(editor.layout, row.kind, rail.kind, -1)),
      { disabled: index === 0 },
    ),
    menuItem(
      t("view.settings.home.menu_move_right"),
      () => commitLayout(moveSubRail(editor.layout, row.kind, rail.kind, +1)),
      { disabled: index === last },
    ),
    tileStepper(row.kind, rail.kind),
    menuItem(t(rail.hidden ? "view.settings.home.menu_show" : "view.settings.home.menu_hide"), () =>
      commitLayout(toggleSubRail(editor.layout, row.kind, rail.kind)),
    ),
  ]);
}

async function setShortcutHidden(kind, hidden) {
  try {
    await invoke("storage_set", { key: SHORTCUT_KEYS[kind], value: hidden ? "1" : "0" });
  } catch (err) {
    console.warn("[home-layout] persist shortcut", err);
  }
  editor.shortcuts = { ...editor.shortcuts, [kind]: hidden };
  applyShortcutFlagsToHome();
  renderMiniature();
}

function openShortcutMenu(anchor, kind) {
  const hidden = editor.shortcuts[kind];
  openMenu(anchor, [
    menuItem(t(hidden ? "view.settings.home.menu_show" : "view.settings.home.menu_hide"), () =>
      setShortcutHidden(kind, !hidden),
    ),
  ]);
}

// The system colour chooser opens on an invisible input placed off-screen; each value it reports is applied
// and stored at once, so that Home and the miniature follow while the user picks.
function pickRowColor(kind) {
  const input = document.createElement("input");
  input.type = "color";
  input.className = "home-preview-color-input";
  input.value = getRowColor(kind).toLowerCase();
  const apply = () => setRowColor(kind, input.value);
  input.addEventListener("input", apply);
  input.addEventListener("change", () => {
    apply();
    input.remove();
  });
  input.addEventListener("blur", () => input.remove());
  document.body.append(input);
  input.focus();
  input.click();
}

// ---- Miniature ---------------------------------------------------------------------------------------------

function markHidden(el, hidden) {
  if (hidden) el.dataset.userHidden = "1";
}

function previewButton(className, text, ariaKey, name) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = className;
  button.textContent = text;
  button.setAttribute("aria-label", t(ariaKey, { name }));
  button.setAttribute("aria-haspopup", "menu");
  return button;
}

function renderRow(row, index) {
  const line = document.createElement("div");
  line.className = `home-preview-row home-preview-row-${row.kind}`;
  line.dataset.rowKind = row.kind;
  markHidden(line, row.hidden);

  const name = t(ROW_LABEL_KEYS[row.kind]);
  const label = previewButton("home-row-label home-preview-label", name, "view.settings.home.row_menu_aria", name);
  // The turned text needs an element of its own inside the button (see styles-home.css).
  const text = document.createElement("span");
  text.className = "home-row-label-text";
  text.textContent = name;
  label.replaceChildren(text);
  label.addEventListener("click", (event) => {
    event.stopPropagation();
    openRowMenu(label, row, index);
  });
  line.append(label);

  const chips = document.createElement("div");
  chips.className = "home-preview-chips";
  row.subRails.forEach((rail, railIndex) => {
    const chipName = t(`view.settings.home.subrail.${row.kind}.${rail.kind}`);
    const chip = previewButton("home-preview-chip", chipName, "view.settings.home.subrail_menu_aria", chipName);
    chip.dataset.subKind = rail.kind;
    markHidden(chip, rail.hidden);
    const count = document.createElement("span");
    count.className = "home-preview-chip-count";
    count.textContent = String(getTileCount(editor.layout, row.kind, rail.kind));
    chip.append(" ", count);
    chip.addEventListener("click", (event) => {
      event.stopPropagation();
      openSubRailMenu(chip, row, rail, railIndex);
    });
    chips.append(chip);
  });
  line.append(chips);

  if (row.kind === "live") {
    const group = document.createElement("div");
    group.className = "home-preview-shortcuts";
    for (const kind of SHORTCUTS) {
      const shortcutName = t(`home.label.${kind}`);
      const button = previewButton(
        "home-preview-shortcut",
        shortcutName,
        "view.settings.home.shortcut_menu_aria",
        shortcutName,
      );
      button.dataset.shortcut = kind;
      markHidden(button, editor.shortcuts[kind]);
      button.addEventListener("click", (event) => {
        event.stopPropagation();
        openShortcutMenu(button, kind);
      });
      group.append(button);
    }
    line.append(group);
  }
  return line;
}

export function renderMiniature() {
  closeMenu();
  const root = byId("settings-home-layout-root");
  if (!root) return;
  const frame = document.createElement("div");
  frame.className = "home-preview";
  editor.layout.rows.forEach((row, index) => frame.append(renderRow(row, index)));
  const reset = document.createElement("button");
  reset.type = "button";
  reset.className = "home-preview-reset";
  reset.textContent = t("view.settings.home.layout_reset");
  // Colours and shortcuts are the user's other choices: the reset leaves them.
  reset.addEventListener("click", () => commitLayout(defaultHomeLayout()));
  frame.append(reset);
  root.replaceChildren(frame);
}

function homeSectionActive() {
  return Boolean(document.querySelector('.settings-nav-item.active[data-section="home"]'));
}

export async function initSettingsHomeLayout() {
  if (editor.initialised) return;
  editor.initialised = true;
  const [layout, guide, dvr] = await Promise.all([
    loadHomeLayout(),
    readShortcutFlag("guide"),
    readShortcutFlag("dvr"),
  ]);
  editor.layout = layout;
  editor.shortcuts = { guide, dvr };
  applyHomeLayoutToDom(layout);
  applyShortcutFlagsToHome();
  document.addEventListener(SECTION_CHANGE_EVENT, (event) => {
    if (event.detail?.name === "home") renderMiniature();
  });
  if (homeSectionActive()) renderMiniature();
}
