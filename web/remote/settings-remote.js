// Stand-in: offers the names that the Settings view calls so that the page loads; the real remote-control section module
// replaces this file.

export function initSettingsRemote() {}

export async function restoreRemoteOnBoot() {}
