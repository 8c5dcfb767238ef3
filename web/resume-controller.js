// Stand-in: offers the names that the main page imports so that the boot runs through; the real resume positions module
// replaces this file.

export async function hydrateResumeCache() {}

export async function flushResumeTracking() {}

export async function stopNextEpisodeWatcher() {}

export async function applyRemoteMediaStates() {}

export function stopCatchupChainWatcher() {}

export function dismissNextEpisodePopup() {}
