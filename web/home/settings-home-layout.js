// Stand-in: offers the names that the Settings view calls so that the page loads; the real Home layout editor module
// replaces this file.

export async function initSettingsHomeLayout() {}
