// Stand-in: offers the names that the main page imports so that the boot runs through; the real first-run wizard module
// replaces this file.

export async function showWizardIfNeeded() {}

export function initSettingsWizard() {}
