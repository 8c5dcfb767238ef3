// Stand-in: offers the names that the main page imports so that the boot runs through; the real update flow module
// replaces this file.

export function checkForUpdates() {}
