// Stand-in: offers the names that the main page imports so that the boot runs through; the real Live view module
// replaces this file.

export async function loadCategories() {}

export async function selectCategory() {}

export function refreshLiveGrid() {}

export function renderLiveRail() {}
