// Stand-in: offers the names that the Settings view calls so that the page loads; the real recordings section module
// replaces this file.

export function initSettingsRecordings() {}
