// Stand-in: offers the names that the pages load on demand, so that they find no history yet; the real history
// module replaces this file.

export async function loadHistory() {
  return [];
}

export async function updateLiveHistoryEntry() {}
