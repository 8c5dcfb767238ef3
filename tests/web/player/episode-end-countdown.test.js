// The end of an episode while its next one counts down: the real main page, the player behind the
// fake shell. The player's own end comes as "overlay-close-player" with {ended: true}; the user's
// close as the same event without it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { bootMainPage, settle, waitFor } from "../helpers.js";

const emit = (name, payload) => globalThis.__ZEPHYRIX__.emit(name, payload);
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

// The countdown's zero starts E3, which was left at 0:32 of 0:40: its resume question opens in the
// main window, under the full-screen player. E2's own end comes while the question waits: nothing
// has replaced E2 yet, so its end closes the player (which uncovers the question) rather than leave
// an idle black player over it; the question, brought to the front, then starts E3 where it was left.
// An end that names a playback older than the one on screen is a replaced one's, and closes nothing.
test("the end of an episode while the next one's resume question waits closes the ended episode", async (t) => {
  let generation = 6;
  const page = await bootMainPage(t, {
    stored: {
      "ui.lang": "fr",
      "onboarding.wizard_done": "1",
      "resume.series.903": JSON.stringify({ position: 32, duration: 40 }),
    },
    extraHandlers: {
      // The engine numbers its starts: E2 is 7, E3 will be 8.
      play_stream: () => ({ generation: (generation += 1) }),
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
  const plays = () => calls.filter((x) => x.cmd === "play_stream").map((x) => x.args);
  const closes = () => calls.filter((x) => x.cmd === "close_player").length;
  const question = document.getElementById("resume-modal");

  const player = await page.module("player/player-controller.js");
  await player.playStream(episode(2), "series", SERIES);
  await waitFor(() => state.nowPlaying?.nextEpisode, "E2 knows its next episode");
  state.nowPlaying.nextPopupShown = true;

  await globalThis.__ZEPHYRIX__.emit("overlay-next-episode-play");
  await waitFor(() => !question.hidden, "E3's resume question");
  assert.ok(
    calls.some((x) => x.cmd === "app_focus_main_window"),
    "the main window comes to the front",
  );
  assert.equal(plays().length, 1, "E3 has not started: only E2 was played");

  // A late end of a playback replaced before E2 closes nothing.
  await globalThis.__ZEPHYRIX__.emit("overlay-close-player", { ended: true, generation: 6 });
  await settle();
  assert.equal(closes(), 0, "an older playback's end");

  await globalThis.__ZEPHYRIX__.emit("overlay-close-player", { ended: true, generation: 7 });
  await waitFor(() => closes() === 1, "E2's end closes the player");
  assert.equal(question.hidden, false, "the question still waits, now in sight");
  assert.equal(plays().length, 1, "the end starts nothing more");

  document.getElementById("btn-resume-play").click();
  await waitFor(() => plays().length === 2, "E3 starts");
  assert.match(plays()[1].url, /\/series\/u\/p\/903\.mkv$/);
  assert.equal(plays()[1].startSeconds, 32);
  await waitFor(() => state.nowPlaying?.episodeId === "903", "E3 is the episode playing");
  await settle();
  t.mock.timers.reset();
});

// ⏭ in the player onto E3, left half-way: its question waits, and meanwhile E2 is still what plays.
// Cancelled, E2 plays on as it was (its episode, its neighbours). Asked again while E2's countdown
// runs, E2's end closes the player: the question already chose what follows, the countdown starts
// nothing more.
test("a next episode's question leaves the episode playing as it was until it is answered", async (t) => {
  const page = await bootMainPage(t, {
    stored: {
      "ui.lang": "fr",
      "onboarding.wizard_done": "1",
      "resume.series.903": JSON.stringify({ position: 20, duration: 40 }),
    },
    extraHandlers: {
      play_stream: () => ({ generation: 3 }),
      player_show_overlay: () => null,
      player_update_adjacency: () => null,
      player_get_state: () => ({ active: true, position: 12, duration: 40 }),
      xtream_get_series_info: () => ({ episodes: { 1: [1, 2, 3].map(episode) } }),
      close_player: () => null,
      app_focus_main_window: () => null,
    },
  });
  const { state } = await page.module("lib/app-state.js");
  state.credentials = { server: "http://127.0.0.1:9", username: "u", password: "p" };
  const calls = page.shell.calls;
  const plays = () => calls.filter((x) => x.cmd === "play_stream").length;
  const closes = () => calls.filter((x) => x.cmd === "close_player").length;
  const question = document.getElementById("resume-modal");
  const player = await page.module("player/player-controller.js");
  await player.playStream(episode(2), "series", SERIES);
  await waitFor(() => state.nowPlaying?.nextEpisode, "E2 knows its next episode");

  await globalThis.__ZEPHYRIX__.emit("overlay-series-next");
  await waitFor(() => !question.hidden, "E3's resume question");
  document.getElementById("btn-resume-cancel").click();
  await settle();
  assert.equal(state.nowPlaying?.episodeId, "902", "E2 plays on");
  assert.equal(state.nowPlaying?.nextEpisode?.episode.id, "903", "with its neighbours");

  state.nowPlaying.nextPopupShown = true;
  await globalThis.__ZEPHYRIX__.emit("overlay-series-next");
  await waitFor(() => !question.hidden, "E3's resume question again");
  await globalThis.__ZEPHYRIX__.emit("overlay-close-player", { ended: true, generation: 3 });
  await waitFor(() => closes() === 1, "E2's end closes the player");
  assert.equal(plays(), 1, "only E2 was played");
  assert.equal(question.hidden, false, "the question waits for its answer");
  document.getElementById("btn-resume-cancel").click();
  await settle();
  t.mock.timers.reset();
});

// A start that has chosen what it plays replaces the playback from its beginning: the end of the
// episode on screen that comes while the next start is still on its way (reading where the next
// episode was left, reading the position to save, waiting for the engine's answer) is the end of a
// playback already replaced. It closes nothing, and what the start chose plays.
test("the end of an episode before the next start's play_stream closes nothing, at each await", async (t) => {
  const E3 = { url: /\/series\/u\/p\/903\.mkv$/, playing: (state) => state.nowPlaying?.episodeId === "903" };
  const channel = { stream_id: 5, name: "Arte" };
  const STARTS = [
    { name: "the countdown's zero", begin: () => emit("overlay-next-episode-play"), countdown: true, ...E3 },
    { name: "⏭ in the player", begin: () => emit("overlay-series-next"), ...E3 },
    {
      name: "a channel from the Live page",
      begin: (player) => player.playStream(channel, "live"),
      url: /\/live\/u\/p\/5\.ts$/,
      playing: (state) => String(state.livePlayingStreamId) === "5",
      channel: true,
    },
  ];
  const AWAITS = [
    {
      name: "reading where E3 was left",
      cmd: "storage_get",
      when: (args) => args?.key === "resume.series.903",
      episodeOnly: true,
    },
    { name: "reading E2's position", cmd: "player_get_state", when: () => true },
    { name: "the engine's answer", cmd: "play_stream", when: (args, s) => s.url.test(args?.url ?? "") },
  ];
  for (const s of STARTS) {
    for (const a of AWAITS) {
      if (a.episodeOnly && s.channel) continue;
      const name = `${s.name}, ${a.name}`;
      const page = await bootMainPage(t, {
        stored: { "ui.lang": "fr", "onboarding.wizard_done": "1" },
        extraHandlers: {
          play_stream: () => ({ generation: 1 }),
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
      await player.playStream(episode(2), "series", SERIES);
      await waitFor(() => state.nowPlaying?.nextEpisode, `${name}: E2 knows its next episode`);
      if (s.countdown) state.nowPlaying.nextPopupShown = true;

      // The start is held at its await until E2's end has been told.
      const answer = page.shell.handlers[a.cmd];
      const held = [];
      page.shell.handlers[a.cmd] = (args) =>
        a.when(args, s) ? new Promise((resolve) => held.push(() => resolve(answer(args)))) : answer(args);
      const started = s.begin(player);
      await waitFor(() => held.length > 0, `${name}: the start waits`);
      await emit("overlay-close-player", { ended: true, generation: 1 });
      await settle();
      page.shell.handlers[a.cmd] = answer;
      for (const release of held) release();
      await started;
      await waitFor(() => s.playing(state) || closes() > 0, `${name}: the start has run`);
      assert.equal(closes(), 0, `${name}: E2's end closes nothing`);
      await settle();
      assert.equal(closes(), 0, `${name}: E2's end closes nothing`);
      assert.ok(s.playing(state), `${name}: what the start chose plays`);
      assert.equal(plays().length, 2, name);
      assert.match(plays()[1], s.url, name);
      t.mock.timers.reset();
    }
  }
});

// An episode started in its last 30 s: its countdown is sent a second after the start, before the
// overlay's new page listens. The page tells when it does, and gets the countdown for the seconds
// left; a page that comes with no countdown running gets none.
test("an episode's countdown sent before the overlay's page listens reaches it once it does", async (t) => {
  const page = await bootMainPage(t, {
    stored: { "ui.lang": "fr", "onboarding.wizard_done": "1" },
    extraHandlers: {
      play_stream: () => ({ generation: 1 }),
      player_show_overlay: () => null,
      player_update_adjacency: () => null,
      player_get_state: () => ({ active: true, position: 25, duration: 40 }),
      xtream_get_series_info: () => ({ episodes: { 1: [1, 2, 3].map(episode) } }),
      close_player: () => null,
    },
  });
  const { state } = await page.module("lib/app-state.js");
  state.credentials = { server: "http://127.0.0.1:9", username: "u", password: "p" };
  const countdowns = () => page.shell.emitted.filter((e) => e.name === "overlay-show-next-episode");
  const player = await page.module("player/player-controller.js");

  await globalThis.__ZEPHYRIX__.emit("overlay-next-episode-ready");
  await settle();
  assert.equal(countdowns().length, 0, "no countdown before the episode plays");

  await player.playStream(episode(2), "series", SERIES);
  await waitFor(() => state.nowPlaying?.nextEpisode, "E2 knows its next episode");
  t.mock.timers.tick(1000);
  await waitFor(() => countdowns().length === 1, "the countdown is sent");
  assert.equal(countdowns()[0].payload.countdown, 15);

  await globalThis.__ZEPHYRIX__.emit("overlay-next-episode-ready");
  await waitFor(() => countdowns().length === 2, "the page that listens now gets it");
  const again = countdowns()[1].payload;
  assert.equal(again.name, countdowns()[0].payload.name);
  assert.ok(again.countdown >= 1 && again.countdown <= 15, `the seconds left: ${again.countdown}`);

  await globalThis.__ZEPHYRIX__.emit("overlay-next-episode-dismiss");
  await settle();
  await globalThis.__ZEPHYRIX__.emit("overlay-next-episode-ready");
  await settle();
  assert.equal(countdowns().length, 2, "a cancelled countdown is not sent again");
  await player.playStream(episode(3), "series", SERIES);
  t.mock.timers.reset();
});
