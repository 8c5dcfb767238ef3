// Stand-in: offers the names that the main page imports so that the boot runs through; the real player module
// replaces this file.

export async function playStream() {}

export async function flushLiveResume() {}

export async function zapLive() {}

export async function jumpProgramPrev() {}

export async function jumpProgramNext() {}

export async function seekToCatchup() {}

export async function returnToLive() {}

export async function playNextEpisodeFromPopup() {}

export async function playPrevEpisodeFromOverlay() {}

export async function playNextEpisodeFromOverlay() {}
