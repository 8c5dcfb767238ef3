// Stream and catch-up addresses, the short guide, the guide's gap filling and live zapping.
process.env.TZ = "Europe/Paris";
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
const live = await import("../../../web/player/live-controller.js");

const b64 = (text) => Buffer.from(text, "utf8").toString("base64");
// Local wall-clock time of the test's zone, in Unix seconds.
const local = (y, mo, d, h, mi) => Math.floor(new Date(y, mo - 1, d, h, mi).getTime() / 1000);

afterEach(() => mock.timers.reset());

describe("stream addresses", () => {
  const creds = { server: "http://127.0.0.1:8080//", username: "a b", password: "p&1'é/?" };
  const cases = [
    ["live without extension", { stream_id: 42 }, "live", "http://127.0.0.1:8080/live/a%20b/p%261'%C3%A9%2F%3F/42.ts"],
    [
      "live with its own extension",
      { stream_id: "7", container_extension: "m3u8" },
      "live",
      "/live/a%20b/p%261'%C3%A9%2F%3F/7.m3u8",
    ],
    ["film without extension", { stream_id: 9 }, "movie", "/movie/a%20b/p%261'%C3%A9%2F%3F/9.mp4"],
    ["film with its own extension", { stream_id: 9, container_extension: "MKV" }, "movie", "/9.mkv"],
    ["episode without extension", { id: "1001" }, "series", "/series/a%20b/p%261'%C3%A9%2F%3F/1001.mkv"],
    [
      "episode with its own extension",
      { id: 5, container_extension: "avi" },
      "series",
      "/series/a%20b/p%261'%C3%A9%2F%3F/5.avi",
    ],
    ["an unknown extension gives the kind's own", { stream_id: 3, container_extension: "php?x=1" }, "movie", "/3.mp4"],
    [
      "a stream id cannot leave its segment",
      { stream_id: "../../x" },
      "live",
      "/live/a%20b/p%261'%C3%A9%2F%3F/..%2F..%2Fx.ts",
    ],
    ["the kind defaults to live", { stream_id: 1 }, undefined, "/live/a%20b/p%261'%C3%A9%2F%3F/1.ts"],
  ];
  for (const [name, record, kind, want] of cases) {
    test(name, () => {
      state.credentials = creds;
      const url = player.buildStreamUrl(record, kind);
      assert.ok(url.startsWith("http://127.0.0.1:8080/"), url);
      assert.ok(url.endsWith(want), `${url} should end with ${want}`);
    });
  }
});

describe("catch-up addresses", () => {
  const creds = { server: "http://127.0.0.1:9/", username: "u", password: "p w" };
  const start = local(2026, 3, 7, 20, 0);
  const stop = local(2026, 3, 7, 21, 0);
  const cases = [
    ["asked at 22:30: the tail through now is longer", local(2026, 3, 7, 22, 30), 390],
    ["asked at 20:10: the tail through now is longer than the programme", local(2026, 3, 7, 20, 10), 250],
    ["asked before the start: the programme's length", local(2026, 3, 7, 10, 0), 240],
  ];
  for (const [name, now, minutes] of cases) {
    test(name, () => {
      mock.timers.enable({ apis: ["Date"], now: now * 1000 });
      assert.equal(
        live.buildTimeshiftUrl(creds, 42, start, stop),
        `http://127.0.0.1:9/streaming/timeshift.php?username=u&password=p%20w&stream=42&start=2026-03-07:20-00&duration=${minutes}`,
      );
    });
  }
  test("a long programme and missing credentials", () => {
    mock.timers.enable({ apis: ["Date"], now: start * 1000 });
    const url = live.buildTimeshiftUrl({ server: "http://127.0.0.1:9" }, 1, start, start + 6 * 3600 + 1);
    assert.match(url, /username=&password=&stream=1&start=2026-03-07:20-00&duration=361$/);
  });
});

describe("short guide", () => {
  const entry = (title, start, stop) => ({
    title: b64(title),
    start_timestamp: String(start),
    stop_timestamp: String(stop),
  });

  test("Base64 titles", () => {
    const cases = [
      [b64("Journal de 20 h — météo"), "Journal de 20 h — météo"],
      [b64("Новости"), "Новости"],
      ["", ""],
      ["pas du base64 !", "pas du base64 !"],
      [Buffer.from([0xff, 0xfe, 0x41]).toString("base64"), Buffer.from([0xff, 0xfe, 0x41]).toString("base64")],
    ];
    for (const [input, want] of cases) assert.equal(live.decodeBase64Utf8(input), want, input);
  });

  test("now is the last entry on air, next the first after now, no fallback", () => {
    const now = 1_000_000;
    const listings = [
      entry("old", now - 7200, now - 3600),
      entry("on air A", now - 600, now + 600),
      { title: b64("broken"), start_timestamp: "x", stop_timestamp: "0" },
      entry("on air B", now - 60, now + 60),
      entry("later", now + 3600, now + 7200),
      entry("soon", now + 600, now + 1200),
    ];
    const { now: current, next } = live.splitEpgNowNext(listings, now);
    assert.equal(live.decodeBase64Utf8(current.title), "on air B");
    assert.equal(live.decodeBase64Utf8(next.title), "later");
    const future = live.splitEpgNowNext([entry("later", now + 10, now + 20)], now);
    assert.equal(future.now, null);
    assert.deepEqual(live.splitEpgNowNext(undefined, now), { now: null, next: null });
  });
});

describe("guide gap filling", () => {
  const hour = 3600;
  const now = 1_800_000_000 + 1234; // not on a whole hour
  const windowStart = Math.floor((now - 7 * 86400) / hour) * hour;
  const windowEnd = now + 86400;

  test("a channel without programmes: whole hours from the window start up to now + 24 h", () => {
    mock.timers.enable({ apis: ["Date"], now: now * 1000 });
    const filled = live.fillEpgGaps({}, [], "ch");
    assert.equal(filled[0].start, windowStart);
    assert.equal(filled.at(-1).stop, windowEnd);
    for (let i = 0; i < filled.length; i += 1) {
      const b = filled[i];
      assert.equal(b.title, "Pas d'information");
      assert.equal(b.channelId, "ch");
      if (i > 0) assert.equal(b.start, filled[i - 1].stop);
      if (i < filled.length - 1) assert.equal(b.stop % hour, 0);
    }
  });

  test("a gap from 20:45 to 22:10 is cut at whole hours; programmes stay as they are", () => {
    mock.timers.enable({ apis: ["Date"], now: now * 1000 });
    const base = Math.floor(now / hour) * hour - 10 * hour; // a whole hour before now
    const a = { channelId: "ch", start: base - hour, stop: base + 45 * 60, title: "A" };
    const b = { channelId: "ch", start: base + 2 * hour + 10 * 60, stop: base + 3 * hour, title: "B" };
    const old = { channelId: "ch", start: windowStart - 2 * hour, stop: windowStart, title: "old" };
    const late = { channelId: "ch", start: windowEnd, stop: windowEnd + hour, title: "late" };
    const filled = live.fillEpgGaps({}, [late, b, old, a], "ch");
    const from = filled.findIndex((p) => p === a);
    assert.deepEqual(
      filled.slice(from, from + 5).map((p) => [p.title, p.start - base, p.stop - base]),
      [
        ["A", -hour, 45 * 60],
        ["Pas d'information", 45 * 60, hour],
        ["Pas d'information", hour, 2 * hour],
        ["Pas d'information", 2 * hour, 2 * hour + 10 * 60],
        ["B", 2 * hour + 10 * 60, 3 * hour],
      ],
    );
    assert.ok(!filled.includes(old) && !filled.includes(late));
    assert.equal(filled.at(-1).stop, windowEnd);
  });
});

describe("zapping", () => {
  let played;
  beforeEach(() => {
    played = [];
    state.credentials = { server: "http://127.0.0.1:9", username: "u", password: "p" };
    state.activeTimeshift = null;
    state.livePlayingStreamId = null;
    Object.assign(shell.handlers, {
      play_stream: ({ url }) => {
        played.push(url.split("/").at(-1));
        return null;
      },
      player_show_overlay: () => null,
      player_get_state: () => ({ active: false }),
      xtream_get_short_epg: () => ({ epg_listings: [] }),
    });
    state.streams = [1, 2, 3, 4, 5, 6].map((id) => ({ stream_id: id, name: `C${id}` }));
    state.currentCategoryId = "9";
    state.hiddenStreams = new Map([["9", new Set([2, 3, 4])]]);
    state.hiddenStreamsVer += 1;
    state.showHiddenStreams = new Map();
  });

  const cases = [
    ["forward over three hidden channels", 0, +1, false, ["5.ts"]],
    ["forward with the hidden channels shown", 0, +1, true, ["2.ts"]],
    ["backward over hidden channels", 4, -1, false, ["1.ts"]],
    ["forward from the last channel does nothing", 5, +1, false, []],
    ["backward from the first does nothing", 0, -1, false, []],
    ["nothing when no channel is on screen", -1, +1, false, []],
  ];
  for (const [name, index, delta, showHidden, want] of cases) {
    test(name, async () => {
      state.currentLiveIndex = index;
      state.showHiddenStreams.set("9", showHidden);
      await player.zapLive(delta);
      await settle();
      assert.deepEqual(played, want);
    });
  }

  test("the overlay of the channel zapped to carries its name and place", async () => {
    state.currentLiveIndex = 0;
    state.currentCategoryName = "Infos";
    state.streams[4]._displayName = "Cinq";
    await player.zapLive(+1);
    await settle();
    const overlay = shell.calls.filter((c) => c.cmd === "player_show_overlay").at(-1).args.metadata;
    assert.equal(overlay.title, "Cinq");
    assert.equal(overlay.category, "Infos");
    assert.deepEqual(
      [overlay.channelIndex, overlay.channelTotal, overlay.hasPrev, overlay.hasNext],
      [5, 6, true, true],
    );
    assert.equal(state.currentLiveIndex, 4);
    assert.equal(state.livePlayingStreamId, 5);
  });
});
