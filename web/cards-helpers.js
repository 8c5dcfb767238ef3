// Stand-in: offers the names that the main page imports so that the boot runs through; the real card decorations of the library pages module
// replaces this file.

export function attachFavButton() {
  return () => {};
}

export function attachHideButton() {}
