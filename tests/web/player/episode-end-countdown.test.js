// The end of an episode while its next one counts down: the real main page, the player behind the
// fake shell. The player's own end comes as "overlay-close-player" with {ended: true}; the user's
// close as the same event without it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { bootMainPage, settle, waitFor } from "../helpers.js";

const SERIES = { seriesName: "Promesse éternelle (2001)", seriesId: 77, seriesCover: null, seasonNumber: 1 };
const episode = (n) => ({ id: `90${n}`, episode_num: n, title: `Épisode ${n}`, container_extension: "mkv" });

const CASES = [
  { name: "the end during the countdown", payload: { ended: true }, shown: true, plays: true },
  { name: "the end after the countdown was cancelled", payload: { ended: true }, shown: true, dismissed: true },
  { name: "the end before the countdown", payload: { ended: true }, shown: false },
  { name: "the user's close during the countdown", payload: null, shown: true },
];

test("an episode that ends while its next one counts down goes on to it; any other end closes", async (t) => {
  for (const c of CASES) {
    const page = await bootMainPage(t, {
      stored: { "ui.lang": "fr", "onboarding.wizard_done": "1" },
      extraHandlers: {
        play_stream: () => null,
        player_show_overlay: () => null,
        player_update_adjacency: () => null,
        player_get_state: () => ({ active: true, position: 40, duration: 40 }),
        xtream_get_series_info: () => ({ episodes: { 1: [1, 2, 3, 4].map(episode) } }),
        close_player: () => null,
        app_focus_main_window: () => null,
      },
    });
    const { state } = await page.module("lib/app-state.js");
    state.credentials = { server: "http://127.0.0.1:9", username: "u", password: "p" };
    state.nowPlaying = {
      kind: "series",
      id: "902",
      seriesId: "77",
      episodeId: "902",
      season: 1,
      episode: 2,
      nextEpisode: { episode: episode(3), context: SERIES },
      nextPopupShown: c.shown,
      dismissedNext: c.dismissed === true,
    };
    const calls = page.shell.calls;
    const plays = () => calls.filter((x) => x.cmd === "play_stream").map((x) => x.args.url);
    const closes = () => calls.filter((x) => x.cmd === "close_player").length;

    await globalThis.__ZEPHYRIX__.emit("overlay-close-player", c.payload);
    if (c.plays) {
      await waitFor(() => plays().length === 1, `${c.name}: the next episode starts`);
      assert.match(plays()[0], /\/series\/u\/p\/903\.mkv$/, c.name);
      await waitFor(() => state.nowPlaying?.episodeId === "903", `${c.name}: E3 is the episode playing`);
      // The countdown reaches zero a moment later, in the overlay: E3 has started, nothing more.
      await globalThis.__ZEPHYRIX__.emit("overlay-next-episode-play");
      await settle();
      assert.equal(plays().length, 1, `${c.name}: the late answer starts nothing`);
      assert.equal(closes(), 0, c.name);
    } else {
      await waitFor(() => closes() === 1, `${c.name}: the player closes`);
      assert.deepEqual(plays(), [], c.name);
    }
    await settle();
    t.mock.timers.reset();
  }
});

// The other order: the countdown's zero starts the next episode, and the end of the episode before
// comes while that start is on its way (its `play_stream` held here). That end belongs to the episode
// being replaced: it closes nothing, and the next episode plays. An end that comes once the next
// episode plays is its own, and closes the player.
test("the end of an episode that comes after the countdown started the next one closes nothing", async (t) => {
  let releasePlay;
  const page = await bootMainPage(t, {
    stored: { "ui.lang": "fr", "onboarding.wizard_done": "1" },
    extraHandlers: {
      play_stream: () => new Promise((resolve) => (releasePlay = () => resolve(null))),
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
  state.nowPlaying = {
    kind: "series",
    id: "902",
    seriesId: "77",
    episodeId: "902",
    season: 1,
    episode: 2,
    nextEpisode: { episode: episode(3), context: SERIES },
    nextPopupShown: true,
    dismissedNext: false,
  };
  const calls = page.shell.calls;
  const plays = () => calls.filter((x) => x.cmd === "play_stream").map((x) => x.args.url);
  const closes = () => calls.filter((x) => x.cmd === "close_player").length;

  await globalThis.__ZEPHYRIX__.emit("overlay-next-episode-play");
  await waitFor(() => plays().length === 1, "the next episode is on its way");
  await globalThis.__ZEPHYRIX__.emit("overlay-close-player", { ended: true });
  await settle();
  assert.equal(closes(), 0, "the end of E2 closes nothing while E3 starts");
  releasePlay();
  await waitFor(() => state.nowPlaying?.episodeId === "903", "E3 is the episode playing");
  await settle();
  assert.deepEqual(plays().length, 1);
  assert.match(plays()[0], /\/series\/u\/p\/903\.mkv$/);
  assert.equal(closes(), 0, "E3 plays on");

  // E3's own end, with no countdown running: the player closes.
  state.nowPlaying.nextPopupShown = false;
  await globalThis.__ZEPHYRIX__.emit("overlay-close-player", { ended: true });
  await waitFor(() => closes() === 1, "E3's end closes the player");
  await settle();
  t.mock.timers.reset();
});
