// The series panel's main button names the episode the user is at once playback ends, however it ends:
// on the real main page, the player behind the fake shell.
import { test } from "node:test";
import assert from "node:assert/strict";
import { bootMainPage, settle, waitFor } from "../helpers.js";

const SERIES = { series_id: 77, name: "Promesse éternelle (2001)", cover: "" };
const EPISODES = [1, 2, 3].map((n) => ({
  id: `90${n}`,
  episode_num: n,
  title: `Épisode ${n}`,
  container_extension: "mkv",
}));
const label = () => document.getElementById("detail-hero-resume-next-label").textContent;

// How playback ends, as the pages hear it: the close button of the video window and the end of an
// episode both come as "overlay-close-player"; an action of the failure page as "player-error-action".
const ENDINGS = [
  { name: "closed, or played to its end", event: "overlay-close-player", payload: null },
  { name: "an action of the failure page", event: "player-error-action", payload: { action: "refresh_catalog" } },
];

test("after E2 was watched and E3 closed at 0:16, the open series panel offers to resume E3", async (t) => {
  for (const ending of ENDINGS) {
    const page = await bootMainPage(t, {
      stored: { "ui.lang": "fr", "onboarding.wizard_done": "1" },
      extraHandlers: {
        xtream_get_series_info: () => ({ episodes: { 1: EPISODES } }),
        player_get_state: () => ({ active: true, position: 16, duration: 600 }),
        close_player: () => null,
        watched_set_episode: () => null,
        app_focus_main_window: () => null,
      },
    });
    window.focus = () => {};
    const { state } = await page.module("lib/app-state.js");
    state.credentials = { server: "http://127.0.0.1:9", username: "u", password: "p" };
    const films = await page.module("films/vod-series-controller.js");
    films.openSeriesHeroFromMain(SERIES);
    await waitFor(() => label() === "Lire S01E01", "the panel's first button");

    // From the seasons dialog: E2 played to its end, then the countdown started E3.
    const watched = await page.module("watched/watched-helpers.js");
    await watched.setEpisodeWatched("77", "902", true);
    state.nowPlaying = {
      kind: "series",
      id: "903",
      seriesId: "77",
      episodeId: "903",
      seriesTitle: SERIES.name,
      season: 1,
      episode: 3,
      title: "Épisode 3",
    };
    await globalThis.__ZEPHYRIX__.emit(ending.event, ending.payload);
    await waitFor(() => label() === "Reprendre S01E03", `${ending.name}: the button follows`);
    assert.equal(page.shell.calls.filter((c) => c.cmd === "close_player").length, 1, ending.name);
    await settle();
    t.mock.timers.reset();
  }
});
