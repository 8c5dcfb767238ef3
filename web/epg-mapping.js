// Stand-in: offers the names that the Settings view calls so that the page loads; the real guide mapping module
// replaces this file.

export function initEpgMapping() {}
