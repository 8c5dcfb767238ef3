// Stand-in: offers the names that the Settings view calls so that the page loads; the real player diagnostics section module
// replaces this file.

export async function initPlayerDiagnostics() {}

export function bindLogViewerControls() {}
