// The icon picker of the personal live lists: the built-in library, the user's imported SVG icons
// (import and delete) and a short free text. It answers a stored icon form, "" for no icon, or null.
import { invoke } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";
import { thematicKeys, flagKeys, keyToStorage, userIconToStorage } from "./icons-folder.js";
import {
  iconHtml,
  setCustomIcons,
  upsertCustomIcon,
  removeCustomIcon,
  customIconList,
  customIconHtml,
} from "./icons-render.js";
import { askText } from "../lib/text-prompt.js";
import { el } from "../lib/utils.js";

const MAX_SVG_BYTES = 64 * 1024;
const MAX_TEXT_CHARS = 8;
const I18N_PREFIX = "[i18n]";

let closeOpenPicker = null;

// `answer`: the pending answer of "custom_icon_list", when the caller has asked for it already.
export async function bootstrapCustomIcons(answer = invoke("custom_icon_list")) {
  try {
    setCustomIcons(await answer);
  } catch (err) {
    console.error("[icons] list", err);
  }
}

// "[i18n]key|detail" becomes that key's text with the detail as {err}; other texts stay as they are.
export function describeIconError(err) {
  const text = String(err?.message ?? err ?? "");
  if (!text.startsWith(I18N_PREFIX)) return text;
  const body = text.slice(I18N_PREFIX.length);
  const bar = body.indexOf("|");
  const key = bar < 0 ? body : body.slice(0, bar);
  const detail = bar < 0 ? "" : body.slice(bar + 1);
  const translated = t(key, { err: detail });
  return translated === key ? text : translated;
}

function iconCell(html, title, selected, onPick) {
  const cell = el("button", "icon-picker__cell");
  cell.type = "button";
  cell.title = title;
  cell.setAttribute("aria-label", title);
  cell.innerHTML = html;
  cell.classList.toggle("is-selected", selected);
  cell.addEventListener("click", onPick);
  return cell;
}

function librarySection(titleKey, keys, current, resolve) {
  const section = el("section", "icon-picker__section");
  section.append(el("h4", "icon-picker__section-title", t(titleKey)));
  const grid = el("div", "icon-picker__grid");
  for (const key of keys) {
    const stored = keyToStorage(key);
    grid.append(
      iconCell(iconHtml(key), t(`settings.live_list_icon_label.${key}`), current === stored, () => resolve(stored)),
    );
  }
  section.append(grid);
  return section;
}

function readFileText(file) {
  if (typeof file.text === "function") return file.text();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ""));
    reader.onerror = () => reject(reader.error);
    reader.readAsText(file);
  });
}

export async function importSvgFile(file) {
  if (!file) return null;
  if (file.size > MAX_SVG_BYTES) {
    window.alert(t("custom_icons.error.too_large"));
    return null;
  }
  let svg;
  try {
    svg = await readFileText(file);
  } catch (err) {
    window.alert(`${t("custom_icons.error.read_failed")}\n${err?.message ?? err}`);
    return null;
  }
  const suggested =
    String(file.name ?? "")
      .replace(/\.svg$/i, "")
      .trim() || "icon";
  const name = await askText(t("settings.live_list_icon_import_name_prompt"), suggested);
  if (!name) return null;
  try {
    const icon = await invoke("custom_icon_add", { name, svg });
    upsertCustomIcon(icon);
    return icon;
  } catch (err) {
    window.alert(describeIconError(err));
    return null;
  }
}

function customSection(current, resolve) {
  const section = el("section", "icon-picker__section icon-picker__custom");
  const draw = () => {
    section.replaceChildren(el("h4", "icon-picker__section-title", t("settings.live_list_icon_section_custom")));
    const icons = customIconList();
    if (icons.length === 0) {
      section.append(el("p", "icon-picker__empty", t("settings.live_list_icon_custom_empty")));
    } else {
      const grid = el("div", "icon-picker__grid");
      for (const icon of icons) {
        const stored = userIconToStorage(icon.id);
        const wrap = el("div", "icon-picker__custom-cell");
        wrap.append(iconCell(customIconHtml(icon.id), icon.name, current === stored, () => resolve(stored)));
        const del = el("button", "icon-picker__delete", "✕");
        del.type = "button";
        del.title = t("settings.live_list_icon_custom_delete");
        del.addEventListener("click", async (event) => {
          event.stopPropagation();
          if (!window.confirm(t("settings.live_list_icon_custom_delete_confirm"))) return;
          try {
            await invoke("custom_icon_delete", { id: icon.id });
            removeCustomIcon(icon.id);
            draw();
          } catch (err) {
            window.alert(describeIconError(err));
          }
        });
        wrap.append(del);
        grid.append(wrap);
      }
      section.append(grid);
    }
    const input = el("input", "icon-picker__file");
    input.type = "file";
    input.accept = ".svg,image/svg+xml";
    input.hidden = true;
    input.addEventListener("change", async () => {
      const icon = await importSvgFile(input.files?.[0]);
      input.value = "";
      if (icon) draw();
    });
    const importBtn = el(
      "button",
      "btn btn-secondary btn-sm icon-picker__import",
      `📂 ${t("settings.live_list_icon_import")}`,
    );
    importBtn.type = "button";
    importBtn.addEventListener("click", () => input.click());
    section.append(importBtn, input);
  };
  draw();
  return section;
}

function footer(current, resolve) {
  const foot = el("div", "icon-picker__footer");
  const label = el("label", "icon-picker__text-label", t("settings.live_list_icon_text_label"));
  const field = el("input", "icon-picker__text");
  field.type = "text";
  field.maxLength = MAX_TEXT_CHARS;
  field.placeholder = t("settings.live_list_icon_text_placeholder");
  const isText = typeof current === "string" && current !== "" && !/^\s*(key|user):/.test(current);
  field.value = isText ? current : "";
  label.append(field);
  const apply = () => {
    const text = field.value.trim();
    if (text.length >= 1 && text.length <= MAX_TEXT_CHARS) resolve(text);
  };
  field.addEventListener("keydown", (event) => {
    if (event.key === "Enter") apply();
  });
  const button = (text, cls, onClick) => {
    const b = el("button", `btn btn-sm ${cls}`, text);
    b.type = "button";
    b.addEventListener("click", onClick);
    return b;
  };
  foot.append(
    label,
    button(t("settings.live_list_icon_text_apply"), "btn-primary icon-picker__apply", apply),
    button(t("settings.live_list_icon_clear"), "btn-secondary icon-picker__clear", () => resolve("")),
    button(t("common.cancel"), "btn-secondary icon-picker__cancel", () => resolve(null)),
  );
  return foot;
}

export function openIconPicker(currentIcon) {
  closeOpenPicker?.(null);
  return new Promise((resolvePromise) => {
    const current = typeof currentIcon === "string" ? currentIcon.trim() : "";
    const backdrop = el("div", "icon-picker-backdrop");
    const dialog = el("div", "icon-picker");
    dialog.setAttribute("role", "dialog");
    let done = false;
    const resolve = (value) => {
      if (done) return;
      done = true;
      closeOpenPicker = null;
      backdrop.remove();
      resolvePromise(value);
    };
    closeOpenPicker = resolve;
    backdrop.addEventListener("click", (event) => {
      if (event.target === backdrop) resolve(null);
    });
    dialog.append(
      el("h3", "icon-picker__title", t("settings.live_list_icon_picker_title")),
      librarySection("settings.live_list_icon_section_thematic", thematicKeys(), current, resolve),
      librarySection("settings.live_list_icon_section_flags", flagKeys(), current, resolve),
      customSection(current, resolve),
      footer(current, resolve),
    );
    backdrop.append(dialog);
    document.body.append(backdrop);
  });
}
