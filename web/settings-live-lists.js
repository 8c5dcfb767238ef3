// Stand-in: offers the names that the Settings view calls so that the page loads; the real personal live lists section module
// replaces this file.

export async function handleLiveListCreate() {}

export function renderLiveListsSettings() {}
