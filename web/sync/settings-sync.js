// Stand-in: offers the names that the main page imports so that the boot runs through; the real synchronisation settings module
// replaces this file.

export async function bootstrapSync() {}
