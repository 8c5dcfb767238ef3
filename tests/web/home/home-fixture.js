// Shared set-up of the Home tests: the real main page in jsdom, a settings store behind the fake shell, and
// command answers that a test may replace. Each test starts from a fresh copy of the page's body.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { JSDOM } from "jsdom";
import { installDom, installShell, installFetch, storeHandlers, WEB_DIR } from "../helpers.js";

const page = readFileSync(path.join(WEB_DIR, "index.html"), "utf8");
const settingsFragment = readFileSync(path.join(WEB_DIR, "view-settings.html"), "utf8");
const pristine = new JSDOM(page).window.document;

installDom(page);
globalThis.requestAnimationFrame = (fn) => setTimeout(fn, 0);
globalThis.Image = window.Image;
globalThis.CSS = window.CSS ?? { escape: (s) => s };

// Each command answers from `answers`: a value, or a function of the arguments giving a value or a promise.
export const answers = {};
const { handlers: storeCommands, store } = storeHandlers();
export { store };
const commands = {
  ...storeCommands,
  storage_delete: ({ key }) => {
    store.delete(key);
    return null;
  },
  storage_list: ({ prefix }) => [...store].filter(([key]) => key.startsWith(prefix)),
};
export const shell = installShell(
  new Proxy(
    {},
    {
      get: (_, cmd) =>
        cmd in answers
          ? (args) => (typeof answers[cmd] === "function" ? answers[cmd](args) : answers[cmd])
          : commands[cmd],
    },
  ),
);
installFetch();

const i18n = await import("../../../web/lib/i18n.js");
await i18n.loadI18n();

// A fresh page body (with the Settings fragment in place), an empty store and no command answers.
export function resetPage(stored = {}) {
  document.body.replaceWith(document.importNode(pristine.body, true));
  document.getElementById("view-settings").innerHTML = settingsFragment;
  document.documentElement.removeAttribute("style");
  store.clear();
  for (const [key, value] of Object.entries(stored)) store.set(key, value);
  for (const key of Object.keys(answers)) delete answers[key];
  shell.calls.length = 0;
}

export async function until(condition, what) {
  const deadline = Date.now() + 20_000;
  // setImmediate, not setTimeout: some tests mock the timers.
  while (!condition() && Date.now() < deadline) await new Promise((resolve) => setImmediate(resolve));
  assert.ok(condition(), what);
}

export const byId = (id) => document.getElementById(id);

// Whether the page shows an element: neither it nor an ancestor inside the Home view is hidden by the
// render (`hidden`) or by the user's layout (`data-user-hidden`).
export function shown(id) {
  for (let el = byId(id); el && el.id !== "view-home"; el = el.parentElement) {
    if (el.hidden || el.dataset.userHidden === "1") return false;
  }
  return true;
}

export const json = (value) => JSON.stringify(value);
