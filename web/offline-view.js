// Stand-in: offers the names that the main page imports so that the boot runs through; the real offline view module
// replaces this file.

import { showView } from "./app-shell.js";

// Without the provider pages a saved login cannot be checked: the welcome form shows it pre-filled.
export async function attemptAutoResume() {
  showView("welcome");
}

export function bindOfflineView() {}
