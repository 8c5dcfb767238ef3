// Stand-in: offers the names that the main page imports so that the boot runs through; the real film and series detail view module
// replaces this file.

export function closeDetailHero() {}
