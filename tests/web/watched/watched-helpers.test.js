import { test, describe, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom, installShell } from "../helpers.js";

installDom();
let answers = {};
const shell = installShell({
  watched_get_all: () => answers.getAll(),
  watched_set_episode: (args) => answers.setEpisode(args),
  watched_set_bulk: (args) => answers.setBulk(args),
});
const { state } = await import("../../../web/lib/app-state.js");
const watched = await import("../../../web/watched/watched-helpers.js");

const snapshot = () => Object.fromEntries([...state.watchedEpisodes].map(([k, v]) => [k, [...v].sort()]));
const quiet = () => {
  const warn = console.warn;
  console.warn = () => {};
  return () => (console.warn = warn);
};

beforeEach(() => {
  shell.calls.length = 0;
  answers = {
    getAll: () => ({ version: 1, episodes: { 9: ["9101", 9102], 10: "x" } }),
    setEpisode: () => null,
    setBulk: () => null,
  };
  state.watchedEpisodes = new Map();
});

describe("hydrate and reads", () => {
  test("the store's ids become strings; a value that is not a list an empty set; a failure keeps the cache", async () => {
    await watched.hydrateWatched();
    assert.deepEqual(snapshot(), { 9: ["9101", "9102"], 10: [] });
    assert.equal(watched.isEpisodeWatched(9, 9102), true);
    assert.equal(watched.isEpisodeWatched("9", "9103"), false);
    assert.equal(watched.isEpisodeWatched(null, "9101"), false);
    assert.deepEqual(watched.seasonWatchedStats("9", [{ id: 9101 }, { id: "9102" }, { id: "1" }]), {
      watched: 2,
      total: 3,
    });
    assert.deepEqual(watched.seasonWatchedStats("9", "x"), { watched: 0, total: 0 });

    answers.getAll = () => Promise.reject("boom");
    const restore = quiet();
    await watched.hydrateWatched();
    restore();
    assert.deepEqual(snapshot(), { 9: ["9101", "9102"], 10: [] });
  });
});

describe("changes", () => {
  test("a mark reaches the store with string ids; unmarking the last episode drops the series", async () => {
    await watched.setEpisodeWatched(9, 1, true);
    assert.deepEqual(shell.calls.at(-1), {
      cmd: "watched_set_episode",
      args: { seriesId: "9", episodeId: "1", watched: true },
    });
    assert.deepEqual(snapshot(), { 9: ["1"] });
    await watched.setEpisodeWatched("9", "1", false);
    assert.deepEqual(snapshot(), {});
    await watched.setEpisodeWatched("", "1", true);
    await watched.setEpisodesWatchedBulk("9", [], true);
    assert.equal(shell.calls.length, 2);
  });

  test("a refused mark puts the cache back and reaches the caller", async () => {
    state.watchedEpisodes = new Map([["9", new Set(["1"])]]);
    answers.setEpisode = () => Promise.reject("Trop d'épisodes vus pour cette série : > 5000");
    const restore = quiet();
    await assert.rejects(watched.setEpisodeWatched("9", "2", true), /Trop d'épisodes/);
    await assert.rejects(watched.setEpisodeWatched("9", "1", false), /Trop d'épisodes/);
    await assert.rejects(watched.setEpisodeWatched("8", "1", true), /Trop d'épisodes/);
    restore();
    assert.deepEqual(snapshot(), { 9: ["1"] });
  });

  test("a bulk change applies at once and is undone whole when refused", async () => {
    await watched.setEpisodesWatchedBulk(9, [1, 2, 3], true);
    assert.deepEqual(shell.calls.at(-1).args, { seriesId: "9", episodeIds: ["1", "2", "3"], watched: true });
    assert.deepEqual(snapshot(), { 9: ["1", "2", "3"] });

    answers.setBulk = () => Promise.reject("Trop d'épisodes vus pour cette série : 5003 > 5000");
    const restore = quiet();
    await assert.rejects(watched.setEpisodesWatchedBulk("9", ["4", "5"], true), /5003/);
    await assert.rejects(watched.setEpisodesWatchedBulk("9", ["1", "2", "3"], false), /5003/);
    await assert.rejects(watched.setEpisodesWatchedBulk("7", ["1"], true), /5003/);
    restore();
    assert.deepEqual(snapshot(), { 9: ["1", "2", "3"] });

    answers.setBulk = () => null;
    // One season unmarked in one call, its ids as numbers: the other season's episodes stay.
    state.watchedEpisodes.get("9").add("201");
    shell.calls.length = 0;
    await watched.setEpisodesWatchedBulk(9, [1, 2, 3], false);
    assert.deepEqual(shell.calls, [
      { cmd: "watched_set_bulk", args: { seriesId: "9", episodeIds: ["1", "2", "3"], watched: false } },
    ]);
    assert.deepEqual(snapshot(), { 9: ["201"] });
    await watched.setEpisodesWatchedBulk("9", ["201"], false);
    assert.deepEqual(snapshot(), {});
  });
});
