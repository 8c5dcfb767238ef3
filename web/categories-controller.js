// Stand-in: offers the names that the Settings view calls so that the page loads; the real category editing module
// replaces this file.

export function refreshCleanUI() {}

export async function saveCleanSettings() {}

export function showCleanPreview() {}
