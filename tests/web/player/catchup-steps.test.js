// The previous and next programme steps of a catch-up channel: each step plays one programme further
// and tells the overlay which programme plays, and a step forward onto the programme on air is live.
import { test, describe, beforeEach, afterEach, mock } from "node:test";
import assert from "node:assert/strict";
import { installDom, installShell, installFetch, storeHandlers, settle } from "../helpers.js";

installDom();
const shell = installShell(storeHandlers({ "ui.lang": "fr" }).handlers);
installFetch();
const i18n = await import("../../../web/lib/i18n.js");
await i18n.loadI18n();
const { state } = await import("../../../web/lib/app-state.js");
const player = await import("../../../web/player/player-controller.js");
const { appCtx } = await import("../../../web/lib/app-context.js");

const NOW = 1_900_000_000;
const HOUR = 3600;
const b64 = (text) => Buffer.from(text, "utf8").toString("base64");
const channel = { stream_id: 7, name: "Une", epg_channel_id: "une.fr", tv_archive: 1, tv_archive_duration: "7" };
// Four programmes, the last one on air.
const programmes = ["Matin", "Midi", "Après-midi", "Soir"].map((title, i) => ({
  channelId: "une.fr",
  start: NOW - (4 - i) * HOUR + 600,
  stop: NOW - (3 - i) * HOUR + 600,
  title,
  desc: "",
}));

let plays;
let overlays;

function lastOverlay() {
  return overlays.at(-1);
}

// What the player shows after a step: the programme the overlay names, where catch-up started, and
// whether the live address was played.
function shown() {
  const o = lastOverlay();
  return {
    title: o.epgNowTitle,
    start: o.epgNowStart,
    timeshiftStart: o.timeshiftStart,
    live: plays.at(-1).includes("/live/"),
  };
}

beforeEach(() => {
  mock.timers.enable({ apis: ["Date"], now: NOW * 1000 });
  plays = [];
  overlays = [];
  state.credentials = { server: "http://127.0.0.1:9", username: "u", password: "p" };
  state.streams = [channel];
  state.currentLiveIndex = 0;
  state.activeTimeshift = null;
  state.livePlayingStreamId = 7;
  state.lastLiveEpg = null;
  state.xmltvEpgByChannel = new Map([["une.fr", programmes]]);
  Object.assign(shell.handlers, {
    play_stream: ({ url }) => {
      plays.push(url);
      return null;
    },
    player_show_overlay: ({ metadata }) => {
      overlays.push(metadata);
      return null;
    },
    player_get_state: () => ({ active: false }),
    // The provider's short guide names the programme on air.
    xtream_get_short_epg: () => ({
      epg_listings: [
        {
          title: b64("Soir"),
          start_timestamp: String(programmes[3].start),
          stop_timestamp: String(programmes[3].stop),
        },
      ],
    }),
    sync_set_last_channel: () => null,
    sync_run_now: () => null,
  });
});

afterEach(() => {
  player.destroyLiveBridge?.();
  mock.timers.reset();
});

describe("programme steps in catch-up", () => {
  test("each step back plays the programme before and the overlay names it; steps forward end live", async () => {
    const steps = [
      [
        player.jumpProgramPrev,
        { title: "Après-midi", start: programmes[2].start, timeshiftStart: programmes[2].start, live: false },
      ],
      [
        player.jumpProgramPrev,
        { title: "Midi", start: programmes[1].start, timeshiftStart: programmes[1].start, live: false },
      ],
      [
        player.jumpProgramPrev,
        { title: "Matin", start: programmes[0].start, timeshiftStart: programmes[0].start, live: false },
      ],
      [
        player.jumpProgramNext,
        { title: "Midi", start: programmes[1].start, timeshiftStart: programmes[1].start, live: false },
      ],
      [
        player.jumpProgramNext,
        { title: "Après-midi", start: programmes[2].start, timeshiftStart: programmes[2].start, live: false },
      ],
      [player.jumpProgramNext, { title: "Soir", start: programmes[3].start, timeshiftStart: null, live: true }],
    ];
    for (const [step, want] of steps) {
      await step();
      await settle();
      assert.deepEqual(shown(), want, `after ${step.name} #${plays.length}`);
    }
    assert.equal(state.activeTimeshift, null);
  });

  test("a seek in the bar names the programme at the chosen moment", async () => {
    await player.seekToCatchup({ target: programmes[1].start + 900, stop: null });
    await settle();
    assert.deepEqual(shown(), {
      title: "Midi",
      start: programmes[1].start,
      timeshiftStart: programmes[1].start + 900,
      live: false,
    });
    await player.jumpProgramPrev();
    await settle();
    assert.equal(shown().title, "Matin");
  });

  test("without a guide, each step moves half an hour and the programme on air is not shown", async () => {
    state.xmltvEpgByChannel = new Map();
    await player.playStream(channel, "live");
    await settle();
    assert.equal(shown().title, "Soir", "live, the short guide names the programme on air");
    const starts = [];
    for (const step of [player.jumpProgramPrev, player.jumpProgramPrev, player.jumpProgramNext]) {
      await step();
      await settle();
      assert.equal(shown().title, null);
      starts.push(shown().timeshiftStart);
    }
    assert.deepEqual(starts, [NOW - 1800, NOW - 3600, NOW - 1800]);
    await player.jumpProgramNext();
    await settle();
    assert.equal(shown().live, true);
  });

  // A step back waits for the channel's guide; the user starts another channel meanwhile. The guide
  // that comes afterwards plays nothing: the channel chosen last plays on.
  test("a step whose guide comes after a newer start plays nothing", async () => {
    state.xmltvEpgByChannel = new Map();
    let release;
    appCtx.prefetchXmltvForChannels = () =>
      new Promise((resolve) => {
        release = () => {
          state.xmltvEpgByChannel.set("une.fr", programmes);
          resolve();
        };
      });
    try {
      const step = player.jumpProgramPrev();
      await settle();
      assert.ok(release, "the step waits for the guide");
      const other = { stream_id: 8, name: "Deux", tv_archive: 1 };
      await player.playStream(other, "live");
      release();
      await step;
      await settle();
      assert.deepEqual(plays, ["http://127.0.0.1:9/live/u/p/8.ts"]);
      assert.equal(state.activeTimeshift, null);
      assert.equal(lastOverlay().title, "Deux");
    } finally {
      appCtx.prefetchXmltvForChannels = null;
    }
  });
});

// The engine takes a start's address and answers a moment later; the user starts something else in
// between. The older start's answer, whichever order the two answers come in, describes nothing: no
// history entry, no overlay, no film or catch-up state of its own, so that the overlay never jumps
// back to what was left and its buttons never act on it.
describe("a newer start made between a start's play_stream and its answer", () => {
  const film = { stream_id: 55, name: "Heat", container_extension: "mp4" };
  const other = { stream_id: 8, name: "Deux", tv_archive: 1 };
  const OLDER = [
    { name: "a film", begin: () => player.playStream(film, "movie") },
    { name: "a catch-up step", begin: () => player.jumpProgramPrev() },
  ];
  test("the older start writes nothing of its own", async () => {
    for (const older of OLDER) {
      for (const order of [
        [0, 1],
        [1, 0],
      ]) {
        const name = `${older.name}, answers ${order}`;
        plays = [];
        overlays = [];
        state.activeTimeshift = null;
        state.nowPlaying = null;
        state.currentLiveIndex = 0;
        state.livePlayingStreamId = 7;
        const history = [];
        appCtx.pushHistoryForPlayback = (stream) => history.push(stream.name);
        const answers = [];
        shell.handlers.play_stream = ({ url }) =>
          new Promise((resolve) => answers.push(() => (plays.push(url), resolve(null))));
        try {
          const first = older.begin();
          await settle();
          assert.equal(answers.length, 1, `${name}: the older start is with the engine`);
          const second = player.playStream(other, "live");
          await settle();
          assert.equal(answers.length, 2, `${name}: the newer start is with the engine`);
          for (const i of order) {
            answers[i]();
            await settle();
          }
          await Promise.all([first, second]);
          await settle();
          assert.deepEqual(history, ["Deux"], `${name}: the history`);
          assert.deepEqual(
            overlays.map((o) => o.title),
            ["Deux", "Deux"],
            `${name}: the overlay`,
          );
          assert.equal(state.activeTimeshift, null, `${name}: no catch-up`);
          assert.equal(state.nowPlaying, null, `${name}: no film`);
          assert.equal(state.livePlayingStreamId, 8, name);
        } finally {
          appCtx.pushHistoryForPlayback = null;
        }
      }
    }
  });
});
