// Stand-in: offers the names that the main page imports so that the boot runs through; the real History view module
// replaces this file.

export async function pushHistoryForPlayback() {}

export async function renderHistoryView() {}

export async function handleHistoryClear() {}

export function handleHistoryFilterClick() {}
