// Stand-in: offers the names that the main page imports so that the boot runs through; the real Favourites view module
// replaces this file.

export async function renderFavoritesView() {}

export function handleFavFilterClick() {}
