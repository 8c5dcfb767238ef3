// Stand-in: offers the names that the main page imports so that the boot runs through; the real title cleaner module
// replaces this file.

export function cleanTitle(title) {
  return title;
}

export function cleanEpisodeTitle(title) {
  return title;
}
