// Stand-in: offers the names that the main page imports so that the boot runs through; the real account sign-in module
// replaces this file.

export function initLoginModal() {}

export function openLoginModal() {}
