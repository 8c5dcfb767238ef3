// A list that failed reloads once the provider answers again; one that fails again at its retry
// (its own request times out while the provider answers the rest) waits longer each time rather
// than being fetched again at every request the provider answers.
import { test, beforeEach, afterEach, mock } from "node:test";
import assert from "node:assert/strict";
import { installDom, installShell, installFetch, storeHandlers, settle } from "../helpers.js";

installDom();
const shell = installShell(storeHandlers({ "ui.lang": "fr" }).handlers);
installFetch();
const i18n = await import("../../../web/lib/i18n.js");
await i18n.loadI18n();
const { state, invoke } = await import("../../../web/lib/app-state.js");
const utils = await import("../../../web/lib/utils.js");
const answers = await import("../../../web/lib/provider-answers.js");

const SERVER = "http://127.0.0.1:9";
const T0 = 1_900_000_000_000;
let films;
let filmFetches;

// The films page: its list fails while `films.fails`, and shows its error with a retry.
async function loadFilms(grid) {
  filmFetches += 1;
  await Promise.resolve();
  if (films.fails) utils.setLoadError(grid, "Operation timed out", () => loadFilms(grid));
  else grid.replaceChildren(document.createTextNode("42 films"));
}

// A zap: a request that the provider answers.
async function zap() {
  await invoke("xtream_get_short_epg", { creds: state.credentials, streamId: 1 });
  await settle();
}

beforeEach(() => {
  mock.timers.enable({ apis: ["Date"], now: T0 });
  state.credentials = { server: SERVER, username: "u", password: "p" };
  shell.handlers.xtream_get_short_epg = () => ({ epg_listings: [] });
  films = { fails: true };
  filmFetches = 0;
});

afterEach(() => mock.timers.reset());

const at = (ms) => mock.timers.setTime(T0 + ms);

test("a list that keeps failing is retried once per back-off, not at every answer", async () => {
  const grid = document.body.appendChild(document.createElement("div"));
  await loadFilms(grid);
  const first = answers.FIRST_BACKOFF_MS;
  // When each zap happens, and how many times the list has then been fetched in all.
  const steps = [
    [0, 2, "the first answer retries the list"],
    [1_000, 2, "a zap during the back-off"],
    [first - 1, 2, "a zap just before its end"],
    [first, 3, "the first answer after the back-off"],
    [first + 1_000, 3, "the wait has doubled"],
    [2 * first, 3, "the wait has doubled"],
    [3 * first, 4, "after the doubled wait"],
  ];
  for (const [when, fetched, what] of steps) {
    at(when);
    await zap();
    assert.equal(filmFetches, fetched, `${what} (${when} ms)`);
  }
  films.fails = false;
  at(10 * first);
  await zap();
  assert.equal(grid.textContent, "42 films");
  assert.equal(filmFetches, 5);
  await zap();
  assert.equal(filmFetches, 5, "a list that loaded is not fetched again");
});

test("a list that loaded at its retry starts afresh at its next failure", async () => {
  const grid = document.body.appendChild(document.createElement("div"));
  await loadFilms(grid);
  await zap();
  await zap();
  assert.equal(filmFetches, 2, "retried once, failed again, now waiting");
  films.fails = false;
  at(answers.FIRST_BACKOFF_MS);
  await zap();
  assert.equal(filmFetches, 3);
  films.fails = true;
  await loadFilms(grid);
  await zap();
  assert.equal(filmFetches, 5, "the new failure is retried at the next answer, with no wait");
  at(2 * answers.FIRST_BACKOFF_MS);
  await zap();
  assert.equal(filmFetches, 6, "its retry failed: the first wait again, not a doubled one");
});

test("a list waits with its latest retry only; another provider's answer retries nothing", async () => {
  const grid = document.body.appendChild(document.createElement("div"));
  await loadFilms(grid);
  await loadFilms(grid);
  answers.noteProviderAnswered("http://127.0.0.2:9");
  await settle();
  assert.equal(filmFetches, 2);
  answers.noteProviderAnswered(`${SERVER}/`);
  await settle();
  assert.equal(filmFetches, 3);
  await zap();
  assert.equal(filmFetches, 3, "its retry failed: it waits its back-off");
});
