// Stand-in: offers the names that the main page imports so that the boot runs through; the real watched episodes module
// replaces this file.

export async function hydrateWatched() {}
