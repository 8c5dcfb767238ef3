// A text field hidden while it holds the focus (a dialog closed with Escape or by the page itself,
// a panel hidden under the caret) keeps the engine's caret alive in it: the page is then drawn
// again twice a second for as long as the window stays open, with nothing on screen changing.
// When a part of the page is hidden, the focus and the caret it held are released.

function releaseWithin(part) {
  const active = document.activeElement;
  if (active && active !== document.body && part.contains(active)) active.blur();
  const selection = document.getSelection();
  if (selection.rangeCount > 0 && part.contains(selection.anchorNode)) selection.removeAllRanges();
}

// Watches the `hidden` attribute under `root` (the page's body) for as long as the page lives.
export function releaseFocusOfHiddenParts(root = document.body) {
  const observer = new MutationObserver((records) => {
    for (const { target } of records) if (target.hidden) releaseWithin(target);
  });
  observer.observe(root, { subtree: true, attributes: true, attributeFilter: ["hidden"] });
  return observer;
}
