// What the two levels of the "Catégories" section of the settings share: the section's view state,
// the small element builders of its rows, and the redraw of whichever level is open.
import { t } from "../lib/i18n.js";
import { debounce } from "../lib/utils.js";

const SEARCH_DELAY_MS = 250;

export const view = {
  kind: "live",
  level: 1,
  currentCatId: null,
  currentCatName: null,
  streams: [],
  streamsLoading: false,
  catSearch: "",
  streamSearch: "",
};

export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

export function button(text, className, onClick, title) {
  const b = el("button", `btn btn-sm ${className}`, text);
  b.type = "button";
  if (title) {
    b.title = title;
    b.setAttribute("aria-label", title);
  }
  b.addEventListener("click", onClick);
  return b;
}

// The up and down buttons of one row of an ordered list.
export function makeMoveButtons(idx, getOrder, onReorder) {
  const move = (delta) => () => {
    const order = [...getOrder()];
    const to = idx + delta;
    if (to < 0 || to >= order.length) return;
    [order[idx], order[to]] = [order[to], order[idx]];
    onReorder(order);
  };
  const length = getOrder().length;
  const up = button("▲", "btn-secondary settings-move-btn", move(-1), t("settings.cats.move_up"));
  up.disabled = idx === 0;
  const down = button("▼", "btn-secondary settings-move-btn", move(1), t("settings.cats.move_down"));
  down.disabled = idx >= length - 1;
  const box = el("span", "settings-move");
  box.append(up, down);
  return box;
}

export function visibilitySwitch(visible, onChange) {
  const label = el("label", "settings-switch");
  const box = el("input");
  box.type = "checkbox";
  box.checked = visible;
  const setTitle = () => {
    label.title = t(box.checked ? "cat_modal.toggle_visible" : "cat_modal.toggle_hidden");
  };
  setTitle();
  box.addEventListener("change", () => {
    setTitle();
    onChange(box.checked);
  });
  label.append(box);
  return label;
}

export function searchField(placeholderKey, value, onInput) {
  const field = el("input", "settings-cats-search");
  field.type = "search";
  field.placeholder = t(placeholderKey);
  field.value = value;
  field.addEventListener(
    "input",
    debounce(() => onInput(field.value), SEARCH_DELAY_MS),
  );
  return field;
}

let renderSection = () => {};

// The first level registers the drawing of the section when it loads.
export function setSectionRenderer(fn) {
  renderSection = fn;
}

export function renderRoot() {
  renderSection();
}
