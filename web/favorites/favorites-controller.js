// Stand-in: offers the names that the main page imports so that the boot runs through; the real favourites module
// replaces this file.

export async function hydrateFavorites() {}

export async function applyRemoteFavorites() {}
