// Stand-in: offers the names that the main page imports so that the boot runs through; the real Guide view module
// replaces this file.

export const guideState = { instance: null, loaded: false };

export async function demoteFullToGuideMini() {
  return false;
}

export async function ensureXmltvLoaded() {}

export async function openGuideView() {}

export async function teardownMiniPlayer() {}

export async function prefetchGuideInitialCategory() {}

export async function refreshGuideGrid() {}

export async function playCatchupInGuideMini() {}

export async function selectGuideCategory() {}

export function renderGuideRail() {}
