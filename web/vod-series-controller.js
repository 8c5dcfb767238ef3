// Stand-in: offers the names that the main page imports so that the boot runs through; the real Films and Series views module
// replaces this file.

export async function loadVodCategories() {}

export async function loadSeriesCategories() {}

export async function selectVodCategory() {}

export async function selectSeriesCategory() {}

export function refreshVodGrid() {}

export function refreshSeriesGrid() {}

export function clearCategoryItemsCache() {}
