// A film or an episode that failed, restarted by Retry on the overlay's error banner, then ends: the
// real main page, the player behind the fake shell. The retry is the engine's own start of the last
// address, so the page never sees its answer: the engine numbers it above the start the page made,
// and its end comes as "overlay-close-player" with {ended: true} and that number. It is the end of
// what is on screen: the film's player closes, and an episode whose countdown runs goes on to the
// next one.
import { test } from "node:test";
import assert from "node:assert/strict";
import { bootMainPage, settle, waitFor } from "../helpers.js";

const SERIES = { seriesName: "Promesse éternelle (2001)", seriesId: 77, seriesCover: null, seasonNumber: 1 };
const episode = (n) => ({ id: `90${n}`, episode_num: n, title: `Épisode ${n}`, container_extension: "mkv" });
const FILM = { stream_id: 501, name: "Le Film", container_extension: "mkv" };

const CASES = [
  { name: "a film", start: (player) => player.playStream(FILM, "movie"), closes: true },
  {
    name: "an episode during its countdown",
    start: (player) => player.playStream(episode(2), "series", SERIES),
    countdown: true,
    next: /\/series\/u\/p\/903\.mkv$/,
  },
];

test("a film or an episode restarted by Retry ends as the playback on screen", async (t) => {
  for (const c of CASES) {
    // The page's start is the engine's playback 7; the banner's retry of it is playback 8.
    const page = await bootMainPage(t, {
      stored: { "ui.lang": "fr", "onboarding.wizard_done": "1" },
      extraHandlers: {
        play_stream: () => ({ generation: 7 }),
        player_show_overlay: () => null,
        player_update_adjacency: () => null,
        player_get_state: () => ({ active: true, position: 39, duration: 40 }),
        xtream_get_series_info: () => ({ episodes: { 1: [1, 2, 3].map(episode) } }),
        close_player: () => null,
        app_focus_main_window: () => null,
      },
    });
    const { state } = await page.module("lib/app-state.js");
    state.credentials = { server: "http://127.0.0.1:9", username: "u", password: "p" };
    const calls = page.shell.calls;
    const plays = () => calls.filter((x) => x.cmd === "play_stream").map((x) => x.args.url);
    const closes = () => calls.filter((x) => x.cmd === "close_player").length;

    const player = await page.module("player/player-controller.js");
    await c.start(player);
    await waitFor(() => state.nowPlaying !== null && state.nowPlaying !== undefined, `${c.name}: playing`);
    if (c.countdown) {
      await waitFor(() => state.nowPlaying?.nextEpisode, `${c.name}: the next episode is known`);
      state.nowPlaying.nextPopupShown = true;
    }
    assert.equal(plays().length, 1, c.name);

    await globalThis.__ZEPHYRIX__.emit("overlay-close-player", { ended: true, generation: 8 });
    if (c.closes) {
      await waitFor(() => closes() === 1, `${c.name}: the player closes`);
      assert.equal(plays().length, 1, `${c.name}: nothing more starts`);
    } else {
      await waitFor(() => plays().length === 2, `${c.name}: the next episode starts`);
      assert.match(plays()[1], c.next, c.name);
      assert.equal(closes(), 0, c.name);
    }
    await settle();
    t.mock.timers.reset();
  }
});
