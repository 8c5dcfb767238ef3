// Stand-in: offers the names that the Settings view calls so that the page loads; the real provider diagnostics module
// replaces this file.

export function initDiagnostics() {}
