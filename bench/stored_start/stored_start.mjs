// A live channel started from a stored record (a Favourites, History or Home card, the phone), through
// the player page's modules themselves under node, the back end's answers made in memory: the time
// from the start to the `play_stream` command.
//
// Prints the medians of 15 starts each: `held_list_ms`, a channel whose category's list the page does
// not hold, while the provider takes `list_delay_ms` (1,500 ms by default) to answer that list;
// `list_at_hand_ms`, a channel of a category whose list the page already holds; `direct_ms`, the same
// channel given straight to `playStream`, as the Live page does. `held_list_max_ms` is the slowest of
// the first kind.
//
// Usage: node bench/stored_start/stored_start.mjs [list_delay_ms] [channels_in_category]
// ZX_WEB_DIR names another copy of web/ (an older version of the pages, to compare).
import { performance } from "node:perf_hooks";
import { pathToFileURL } from "node:url";

const LIST_DELAY_MS = Number(process.argv[2] ?? 1500);
const CHANNELS = Number(process.argv[3] ?? 500);
const RUNS = 15;

const categoryList = Array.from({ length: CHANNELS }, (_, i) => ({
  stream_id: 1000 + i,
  name: `FR | Chaîne ${i}`,
  stream_icon: `http://127.0.0.1:9/${i}.png`,
  category_id: "20",
  epg_channel_id: `c${i}.fr`,
  tv_archive: 1,
  tv_archive_duration: "7",
}));
// The stored copy of one channel of the category, as a favourite keeps it.
const stored = { stream_id: 1000 + Math.floor(CHANNELS / 2), name: "FR | Chaîne", category_id: "20" };

const settings = new Map();
let playedAt = null;
const commands = {
  storage_get: ({ key }) => settings.get(key) ?? null,
  storage_set: ({ key, value }) => {
    settings.set(key, value);
    return null;
  },
  xtream_get_live_streams: () =>
    new Promise((resolve) => setTimeout(() => resolve(structuredClone(categoryList)), LIST_DELAY_MS)),
  xtream_get_short_epg: () => ({ epg_listings: [] }),
  play_stream: () => {
    playedAt ??= performance.now();
    return null;
  },
  player_show_overlay: () => null,
  player_get_state: () => ({ active: false }),
  sync_set_last_channel: () => null,
  sync_run_now: () => null,
};
globalThis.__ZEPHYRIX__ = {
  windowLabel: "main",
  invoke: (cmd, args) => (commands[cmd] ? Promise.resolve(commands[cmd](args)) : Promise.reject(`unknown ${cmd}`)),
  listen: () => Promise.resolve(() => {}),
  emit: () => Promise.resolve(),
};

const web = process.env.ZX_WEB_DIR
  ? pathToFileURL(process.env.ZX_WEB_DIR.replace(/\/?$/, "/"))
  : new URL("../../web/", import.meta.url);
const { state } = await import(new URL("lib/app-state.js", web));
const player = await import(new URL("player/player-controller.js", web));
state.categories = [{ category_id: "20", category_name: "FR | Sport" }];

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// One start: the time to `play_stream`, once the whole start (list included) has ended.
async function timeStart(start) {
  playedAt = null;
  const begun = performance.now();
  await start();
  if (playedAt === null) throw new Error("nothing played");
  return playedAt - begun;
}

let login = 0;
function freshLogin() {
  login += 1;
  state.credentials = { server: `http://127.0.0.1:9/${login}`, username: "u", password: "p" };
}

const held = [];
const atHand = [];
const direct = [];
for (let i = 0; i < RUNS; i += 1) {
  // A login whose lists the page has never held: the provider's list is on its way.
  freshLogin();
  held.push(await timeStart(() => player.playLiveChannel(stored)));
  // The same login again: its category's list is at hand.
  atHand.push(await timeStart(() => player.playLiveChannel(stored)));
  direct.push(await timeStart(() => player.playStream(structuredClone(stored), "live")));
}

const fmt = (ms) => ms.toFixed(1);
console.log(`list_delay_ms=${LIST_DELAY_MS}`);
console.log(`channels=${CHANNELS}`);
console.log(`held_list_ms=${fmt(median(held))}`);
console.log(`held_list_max_ms=${fmt(Math.max(...held))}`);
console.log(`list_at_hand_ms=${fmt(median(atHand))}`);
console.log(`direct_ms=${fmt(median(direct))}`);
