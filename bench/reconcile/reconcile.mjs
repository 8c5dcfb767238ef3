// The merge of the synchronised favourites and film positions into the main window's stores, against a
// large film catalogue: 5,000 synchronised favourites and 10,000 film positions against 100,000 loaded
// films, run through the page modules themselves over an in-memory settings store.
//
// Prints the medians of 7 runs, each on fresh page stores: `reconcile_ms` (the favourites merge) and
// `bridge_ms` (the position bridge, history entries included) with the catalogue's title indexes built;
// `first_reconcile_ms` and `first_bridge_ms`, the first merges after a catalogue load, which the load's
// preparation of the indexes has left built; `prepare_ms`, that preparation's whole time, and
// `prepare_slice_max_ms`, the longest the page stays busy in one of its slices; `unprepared_reconcile_ms`,
// a first merge that comes before the preparation ran, and so builds the indexes itself.
//
// Usage: node bench/reconcile/reconcile.mjs [films] [favourites] [positions]
import { performance } from "node:perf_hooks";

const FILMS = Number(process.argv[2] ?? 100_000);
const FAVOURITES = Number(process.argv[3] ?? 5_000);
const POSITIONS = Number(process.argv[4] ?? 10_000);
const RUNS = 7;

const settings = new Map();
let favouriteRows = [];
let positionRows = [];
const commands = {
  storage_get: ({ key }) => settings.get(key) ?? null,
  storage_set: ({ key, value }) => {
    settings.set(key, value);
    return null;
  },
  storage_delete: ({ key }) => {
    settings.delete(key);
    return null;
  },
  storage_list: ({ prefix }) => [...settings].filter(([k]) => k.startsWith(prefix)),
  sync_list_favorites: () => favouriteRows,
  sync_list_media_states: () => positionRows,
};
globalThis.__ZEPHYRIX__ = {
  windowLabel: "main",
  invoke: (cmd, args) => (commands[cmd] ? Promise.resolve(commands[cmd](args)) : Promise.reject(`unknown ${cmd}`)),
  listen: () => Promise.resolve(() => {}),
  emit: () => Promise.resolve(),
};

const web = new URL("../../web/", import.meta.url);
const { state } = await import(new URL("lib/app-state.js", web));
const { appCtx } = await import(new URL("lib/app-context.js", web));
const favourites = await import(new URL("favorites/favorites-controller.js", web));
const resume = await import(new URL("watched/resume-controller.js", web));
const history = await import(new URL("history/history-controller.js", web));
const { prepareTitleIndexes } = await import(new URL("lib/title-match.js", web));
appCtx.changeHistory = history.changeHistory;

// Film names as providers write them: a title, often a tag, a quality and a year.
const words = ["Le", "Retour", "Nuit", "Ombre", "Dernier", "Voyage", "Secret", "Maison", "Guerre", "Amour", "Ciel"];
const films = [];
for (let i = 0; i < FILMS; i += 1) {
  const title = `${words[i % 11]} ${words[(i * 7) % 11]} ${i}`;
  const decorated = i % 3 === 0 ? `${title} : Partie ${i % 5} (MULTI) FHD ${1990 + (i % 35)}` : title;
  films.push({ stream_id: 100_000 + i, name: decorated, stream_icon: `http://img/${i}.jpg` });
}
state.vod.allItems = films;
state.series.allItems = [];
state.streams = [];

const now = Math.floor(Date.now() / 1000);
const hintOf = (i) => {
  const title = `${words[i % 11]} ${words[(i * 7) % 11]} ${i}`;
  // A third exact, a third shorter than the local title, a third unknown here.
  if (i % 3 === 1) return title;
  if (i % 3 === 0) return title;
  return `Inconnu ${i}`;
};
for (let n = 0; n < FAVOURITES; n += 1) {
  const i = (n * 17) % FILMS;
  favouriteRows.push({
    media_id: `fav${n}`,
    kind: "movie",
    title_hint: hintOf(i),
    added_at: now - n,
    removed_at: n % 10 === 9 ? now : null,
  });
}
for (let n = 0; n < POSITIONS; n += 1) {
  const i = (n * 13) % FILMS;
  positionRows.push({
    media_id: `pos${n}`,
    kind: "movie",
    title_hint: hintOf(i),
    position_ms: 600_000,
    duration_ms: 6_000_000,
    updated_at: now - n,
    last_played_at: null,
    removed_at: n % 20 === 19 ? now : null,
  });
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const figures = {
  first_reconcile: [],
  first_bridge: [],
  reconcile: [],
  bridge: [],
  prepare: [],
  slice: [],
  unprepared: [],
};

async function timed(name, fn) {
  const t0 = performance.now();
  await fn();
  figures[name].push(performance.now() - t0);
}

async function freshStores() {
  settings.clear();
  state.resumeCache = new Map();
  await favourites.hydrateFavorites();
}

// The catalogue's title indexes built as a load builds them, timer turn by timer turn; gives the longest turn.
async function prepared(pool) {
  const realSetTimeout = globalThis.setTimeout;
  let longest = 0;
  globalThis.setTimeout = (fn, delay, ...args) =>
    realSetTimeout(() => {
      const t0 = performance.now();
      fn(...args);
      longest = Math.max(longest, performance.now() - t0);
    }, delay);
  try {
    await timed("prepare", () => prepareTitleIndexes(pool));
  } finally {
    globalThis.setTimeout = realSetTimeout;
  }
  figures.slice.push(longest);
}

let merged = 0;
let resumeKeys = 0;
const info = console.info;
console.info = () => {};
for (let run = 0; run < RUNS; run += 1) {
  // A fresh catalogue array, as after a new load of the films.
  state.vod.allItems = films.slice();
  await freshStores();
  await prepared(state.vod.allItems);
  await timed("first_reconcile", () => favourites.applyRemoteFavorites(state));
  await timed("first_bridge", () => resume.applyRemoteMediaStates());
  await freshStores();
  await timed("reconcile", () => favourites.applyRemoteFavorites(state));
  await timed("bridge", () => resume.applyRemoteMediaStates());
  merged = favourites.getFavorites().length;
  resumeKeys = [...settings.keys()].filter((k) => k.startsWith("resume.")).length;
  // A merge that comes before the load's preparation had its turn.
  state.vod.allItems = films.slice();
  await freshStores();
  await timed("unprepared", () => favourites.applyRemoteFavorites(state));
}
console.info = info;
const ms = (name) => median(figures[name]).toFixed(1);
console.log(
  `films=${FILMS} favourites=${FAVOURITES} positions=${POSITIONS} merged_favourites=${merged} resume_keys=${resumeKeys}`,
);
console.log(`reconcile_ms=${ms("reconcile")} bridge_ms=${ms("bridge")}`);
console.log(
  `first_reconcile_ms=${ms("first_reconcile")} first_bridge_ms=${ms("first_bridge")} (after the load's preparation)`,
);
console.log(
  `prepare_ms=${ms("prepare")} prepare_slice_max_ms=${ms("slice")} unprepared_reconcile_ms=${ms("unprepared")}`,
);
