// Which synchronised position a record or a removal of the pages names. The account's server and the
// synchronised store keep one position per media id, which the back end makes from the title alone for a
// film, and from the series' title, the series id, the season and the episode number for an episode
// (docs/sync.md, "Media ids"). The title enters it lower-cased, with every run of characters other than
// ASCII letters and digits as one space, trimmed: "Voyage rouge (1972)" and "VOYAGE ROUGE 1972" name one
// position, as do two copies of one film that a catalogue lists under two ids.

// The title as the media id takes it. JavaScript's lower-case mapping is Unicode's full default one, as
// the back end's: "İ" gives "i" and a combining dot, the Kelvin sign "k".
export function mediaTitleKey(title) {
  return String(title ?? "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, " ")
    .trim();
}

const part = (value) => (value === undefined || value === null ? "" : String(value));

// The position named by the payload of `sync_record_movie_position` or `sync_remove_movie_position`
// (kind "movie"), or of their episode forms (kind "series"); their year is always null.
export function positionKey(kind, payload) {
  if (kind === "movie") return `movie|${mediaTitleKey(payload?.title)}`;
  const { series_title, series_id, season, episode } = payload ?? {};
  return ["series_episode", mediaTitleKey(series_title), part(series_id), part(season), part(episode)].join("|");
}
