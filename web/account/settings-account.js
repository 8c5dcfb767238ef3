// Stand-in: offers the names that the Settings view calls so that the page loads; the real account section module
// replaces this file.

export function mountSettingsAccount() {}
