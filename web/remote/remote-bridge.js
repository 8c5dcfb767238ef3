// Stand-in: offers the names that the main page imports so that the boot runs through; the real remote control module
// replaces this file.

export function initRemoteBridge() {}
