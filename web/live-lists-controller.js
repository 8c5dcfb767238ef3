// Stand-in: offers the names that the main page imports so that the boot runs through; the real personal live lists module
// replaces this file.

export function onChange() {
  return () => {};
}

export function hydrateFromData() {}
