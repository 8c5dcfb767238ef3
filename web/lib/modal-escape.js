// Escape closes the dialog on top, whichever it is, as the shortcuts page says. A dialog closes by
// its own way out, so that what its owner does on closing (answering "cancel", keeping a recurring
// entry, showing the pinned player again) happens as with a click: the element marked
// `data-modal-dismiss`, else the close button of its header. A dialog with neither (the first-run
// wizard, which must not be left by a stray key) keeps the key from the page behind it.
// An open menu takes Escape first: it closes itself and leaves its dialog open.

const OPEN_MENU = '[role="menu"], .context-menu';

function stackLevel(modal) {
  const level = Number.parseInt(modal.ownerDocument.defaultView?.getComputedStyle(modal).zIndex ?? "", 10);
  return Number.isFinite(level) ? level : 0;
}

// The dialog the user sees on top: the highest stacking level, and among equals the last in page
// order. Page order alone is not enough: a question asked from within a dialog (the ffmpeg one, asked
// by the background-recording and manual-scheduling dialogs after it in the page) is drawn above it.
function topDialog(root) {
  let top = null;
  let topLevel = -Infinity;
  for (const modal of root.querySelectorAll(".modal")) {
    if (modal.hidden) continue;
    const level = stackLevel(modal);
    if (level >= topLevel) {
      top = modal;
      topLevel = level;
    }
  }
  return top;
}

// Closes the dialog on top; false when no dialog is open.
export function dismissTopDialog(root = document) {
  const dialog = topDialog(root);
  if (!dialog) return false;
  const way = dialog.querySelector("[data-modal-dismiss]") ?? dialog.querySelector(".modal-header .modal-close");
  if (way && !way.hidden && !way.disabled) way.click();
  return true;
}

const installedOn = new WeakSet();

// Listens before every other handler of the page, so that Escape never also closes what lies
// behind the dialog (the guide, a detail panel, the player).
export function closeDialogsOnEscape(target = window) {
  if (installedOn.has(target)) return;
  installedOn.add(target);
  target.addEventListener(
    "keydown",
    (event) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      if (document.querySelector(OPEN_MENU)) return;
      if (!dismissTopDialog()) return;
      event.preventDefault();
      event.stopPropagation();
    },
    true,
  );
}
