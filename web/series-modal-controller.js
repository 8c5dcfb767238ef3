// Stand-in: offers the names that the main page imports so that the boot runs through; the real series dialog module
// replaces this file.

export const modalState = { currentSeries: null };

export function closeSeriesModal() {
  const dialog = document.getElementById("series-modal");
  if (dialog) dialog.hidden = true;
}

export async function openSeriesModal() {}
