// Stand-in: offers the names that the main page imports so that the boot runs through; the real custom icons picker module
// replaces this file.

export async function bootstrapCustomIcons() {}
