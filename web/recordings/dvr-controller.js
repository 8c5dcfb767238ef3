// Stand-in: offers the names that the main page imports so that the boot runs through; the real recording module
// replaces this file.

export function onJobsChanged() {
  return () => {};
}

export async function initDvrController() {}
