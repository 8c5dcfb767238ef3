// The page's own dialog that asks for one line of text (a list's name, a category's new name): it
// answers the trimmed text (empty when the user emptied the field), or null when the user cancels
// (Annuler, Escape, a click beside the card). One dialog at a time: a new question cancels the open
// one.
import { t } from "./i18n.js";

let openDialog = null;

function element(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

export function askText(title, value = "") {
  openDialog?.finish(null);
  return new Promise((resolve) => {
    const modal = element("div", "modal text-prompt-modal");
    modal.setAttribute("role", "dialog");
    modal.setAttribute("aria-modal", "true");
    const titleId = "text-prompt-title";
    modal.setAttribute("aria-labelledby", titleId);
    const backdrop = element("div", "modal-backdrop");
    const card = element("form", "modal-card modal-card--text-prompt");
    const header = element("div", "modal-header");
    const heading = element("h2", "", title);
    heading.id = titleId;
    header.append(heading);
    const body = element("div", "modal-body");
    const input = element("input", "text-prompt-input");
    input.type = "text";
    input.value = value ?? "";
    input.setAttribute("aria-labelledby", titleId);
    body.append(input);
    const actions = element("div", "modal-actions");
    const cancel = element("button", "btn btn-secondary text-prompt-cancel", t("common.cancel"));
    cancel.type = "button";
    cancel.dataset.modalDismiss = "";
    const ok = element("button", "btn btn-primary text-prompt-ok", t("common.ok"));
    ok.type = "submit";
    actions.append(cancel, ok);
    card.append(header, body, actions);
    modal.append(backdrop, card);

    const dialog = {
      finish(answer) {
        if (openDialog === dialog) openDialog = null;
        document.removeEventListener("keydown", onKey, true);
        modal.remove();
        resolve(answer);
      },
    };
    const onKey = (event) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      dialog.finish(null);
    };
    card.addEventListener("submit", (event) => {
      event.preventDefault();
      dialog.finish(input.value.trim());
    });
    cancel.addEventListener("click", () => dialog.finish(null));
    backdrop.addEventListener("click", () => dialog.finish(null));
    document.addEventListener("keydown", onKey, true);
    openDialog = dialog;
    document.body.append(modal);
    input.focus();
    input.select?.();
  });
}
