// Stand-in: offers the names that the Settings view calls so that the page loads; the real Settings dashboard module
// replaces this file.

export function initDashboardAutoRender() {}
