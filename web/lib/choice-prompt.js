// The page's own yes-or-no question, whose two buttons say what each does ("Keep recording", "Stop
// recording"), where the browser's box offers only "Cancel" and "OK" and leaves the user to guess
// which of them cancels what. It answers true for the action, false for keeping things as they are
// (the keep button, Escape, a click beside the card). One question at a time: a new one answers the
// open one false.
let openQuestion = null;

function element(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

export function askChoice({ question, keepLabel, actLabel }) {
  openQuestion?.finish(false);
  return new Promise((resolve) => {
    const modal = element("div", "modal choice-prompt-modal");
    modal.setAttribute("role", "alertdialog");
    modal.setAttribute("aria-modal", "true");
    const textId = "choice-prompt-question";
    modal.setAttribute("aria-labelledby", textId);
    const backdrop = element("div", "modal-backdrop");
    const card = element("div", "modal-card modal-card--choice-prompt");
    const body = element("div", "modal-body");
    const text = element("p", "choice-prompt-question", question);
    text.id = textId;
    body.append(text);
    const actions = element("div", "modal-actions");
    const keep = element("button", "btn btn-secondary choice-prompt-keep", keepLabel);
    keep.type = "button";
    keep.dataset.modalDismiss = "";
    const act = element("button", "btn btn-primary choice-prompt-act", actLabel);
    act.type = "button";
    actions.append(keep, act);
    card.append(body, actions);
    modal.append(backdrop, card);

    const dialog = {
      finish(answer) {
        if (openQuestion === dialog) openQuestion = null;
        document.removeEventListener("keydown", onKey, true);
        modal.remove();
        resolve(answer);
      },
    };
    const onKey = (event) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      dialog.finish(false);
    };
    keep.addEventListener("click", () => dialog.finish(false));
    act.addEventListener("click", () => dialog.finish(true));
    backdrop.addEventListener("click", () => dialog.finish(false));
    document.addEventListener("keydown", onKey, true);
    openQuestion = dialog;
    document.body.append(modal);
    // The safe answer has the focus: Enter keeps things as they are.
    keep.focus();
  });
}
