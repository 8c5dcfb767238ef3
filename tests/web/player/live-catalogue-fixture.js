// One provider's live catalogue for the tests of channels started outside the Live page: two
// categories, channel 2 listed in both (with catch-up in "FR | Sport"), and a short guide that
// names each channel's programme and the next one.
import { settle, waitFor } from "../helpers.js";

export const NOW = 1_900_000_000;

const b64 = (text) => Buffer.from(text, "utf8").toString("base64");

export const CATEGORIES = [
  { category_id: "10", category_name: "FR | Généraliste" },
  { category_id: "20", category_name: "FR | Sport" },
];

const record = (id, name, category, extra = {}) => ({
  stream_id: id,
  name,
  stream_icon: `http://127.0.0.1:9/${id}.png`,
  category_id: category,
  epg_channel_id: `${id}.fr`,
  ...extra,
});

export const PROVIDER = {
  10: [record(1, "FR | TF1", "10"), record(2, "FR | France 2", "10")],
  20: [
    record(31, "FR | Équipe", "20"),
    record(2, "FR | France 2", "20", { tv_archive: 1, tv_archive_duration: "7" }),
    record(33, "FR | Sport+", "20"),
  ],
};

// What the player was asked to play and to show since the answers were made, or since the last
// start through `shownAfter`.
export const seen = { plays: [], overlays: [] };

// The provider's answers and the player's.
export function catalogueAnswers() {
  seen.plays = [];
  seen.overlays = [];
  return {
    // A fresh copy per answer, as the back end answers.
    xtream_get_live_streams: ({ categoryId }) => structuredClone(PROVIDER[categoryId] ?? []),
    xtream_get_short_epg: ({ streamId }) => ({
      epg_listings: [
        { title: b64(`Direct ${streamId}`), start_timestamp: String(NOW - 600), stop_timestamp: String(NOW + 600) },
        { title: b64(`Ensuite ${streamId}`), start_timestamp: String(NOW + 600), stop_timestamp: String(NOW + 1800) },
      ],
    }),
    play_stream: ({ url }) => {
      seen.plays.push(url);
      return null;
    },
    player_show_overlay: ({ metadata }) => {
      seen.overlays.push(metadata);
      return null;
    },
    player_get_state: () => ({ active: false }),
    sync_set_last_channel: () => null,
    sync_run_now: () => null,
  };
}

// What the player shows once it knows what it plays after `start`.
export async function shownAfter(start) {
  seen.overlays = [];
  seen.plays = [];
  await start();
  // Live, the short guide's programme; in catch-up, the moment played (the short guide tells of now).
  await waitFor(() => seen.overlays.some((o) => o.epgNowTitle || o.timeshiftStart), "the overlay with the programme");
  await settle();
  return { overlay: seen.overlays.at(-1), url: seen.plays.at(-1) };
}
