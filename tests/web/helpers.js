// Shared set-up of the page-module tests: a jsdom document installed as the globals the modules use,
// a fake of the shell's injected interface that records every call, and a fetch that serves the real
// files of web/.
import { JSDOM } from "jsdom";
import { readFile } from "node:fs/promises";
import { readFileSync } from "node:fs";
import { register } from "node:module";
import { fileURLToPath } from "node:url";
import path from "node:path";

export const WEB_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../web");

const WINDOW_GLOBALS = [
  "document",
  "localStorage",
  "sessionStorage",
  "HTMLElement",
  "Node",
  "Event",
  "CustomEvent",
  "KeyboardEvent",
  "MouseEvent",
  "MutationObserver",
];

export function installDom(html = "<!DOCTYPE html><html><head></head><body></body></html>", { lang = "fr-FR" } = {}) {
  const dom = new JSDOM(html, { url: "http://localhost/", pretendToBeVisual: true });
  const w = dom.window;
  globalThis.window = w;
  for (const name of WINDOW_GLOBALS) globalThis[name] = w[name];
  Object.defineProperty(w.navigator, "language", { value: lang, configurable: true });
  Object.defineProperty(globalThis, "navigator", { value: w.navigator, configurable: true, writable: true });
  return dom;
}

// `handlers` maps a command name to a function of its arguments; a command without a handler
// rejects like an unknown command of the real dispatcher.
export function installShell(handlers = {}) {
  const calls = [];
  const emitted = [];
  const listeners = new Map();
  globalThis.__ZEPHYRIX__ = {
    windowLabel: "main",
    invoke(cmd, args) {
      calls.push({ cmd, args });
      const handler = handlers[cmd];
      if (!handler) return Promise.reject(`commande inconnue : ${cmd}`);
      try {
        return Promise.resolve(handler(args));
      } catch (err) {
        return Promise.reject(err);
      }
    },
    listen(name, fn) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(fn);
      return Promise.resolve(() => listeners.get(name).delete(fn));
    },
    emit(name, payload) {
      emitted.push({ name, payload });
      for (const fn of listeners.get(name) ?? []) fn({ event: name, payload });
      return Promise.resolve();
    },
  };
  return { calls, emitted, listeners, handlers };
}

// A settings store behind storage_get / storage_set, as the back end answers them.
export function storeHandlers(initial = {}) {
  const store = new Map(Object.entries(initial));
  return {
    store,
    handlers: {
      storage_get: ({ key }) => (store.has(key) ? store.get(key) : null),
      storage_set: ({ key, value }) => {
        store.set(key, value);
        return null;
      },
    },
  };
}

// fetch() relative to the page, answered from web/ on disk; `overrides` maps a path to a status
// code or to a text, to simulate a failing or altered file.
export function installFetch(overrides = {}) {
  const requested = [];
  globalThis.fetch = async (url) => {
    const rel = String(url).replace(/^\.?\//, "");
    requested.push(rel);
    const override = overrides[rel];
    if (typeof override === "number") return new Response("", { status: override });
    if (typeof override === "string") return new Response(override, { status: 200 });
    // Read synchronously so that a boot under test advances by promise callbacks alone.
    try {
      return new Response(readFileSync(path.join(WEB_DIR, rel), "utf8"), { status: 200 });
    } catch {
      return new Response("", { status: 404 });
    }
  };
  return requested;
}

export async function readWebFile(rel) {
  return readFile(path.join(WEB_DIR, rel), "utf8");
}

// Lets every pending promise callback run.
export async function settle(rounds = 20) {
  for (let i = 0; i < rounds; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

// The page modules of other subsystems that the main page's boot reaches; tests see their calls
// and may answer them (see module-spies.mjs).
const SPIED_MODULES = [
  "account/login.js",
  "settings/backup-controller.js",
  "recordings/dvr-controller.js",
  "favorites/favorites-controller.js",
  "guide/guide-view-controller.js",
  "watched/resume-controller.js",
  "films/series-modal-controller.js",
  "films/vod-series-controller.js",
];

const spyCalls = [];
const spyDoubles = new Map();
let hooksRegistered = false;

function registerPageHooks() {
  if (hooksRegistered) return;
  hooksRegistered = true;
  register(new URL("./module-spies.mjs", import.meta.url), { data: { modules: SPIED_MODULES } });
  globalThis.__zxSpy = (module, fn, original) =>
    function spy(...args) {
      spyCalls.push({ module, fn, args });
      const double = spyDoubles.get(`${module}#${fn}`);
      return (double ?? original).apply(this, args);
    };
}

export const spies = {
  // The argument lists of every call of `fn` of `module` since the last boot.
  callsOf: (module, fn) => spyCalls.filter((c) => c.module === module && c.fn === fn).map((c) => c.args),
  // Answers `fn` of `module` with `impl` until the next boot.
  answer: (module, fn, impl) => spyDoubles.set(`${module}#${fn}`, impl),
};

// Lets pending work run until `condition` holds (a module imported on first use arrives through
// the loader, later than a few promise turns); fails after a generous limit of real time.
export async function waitFor(condition, what, limitMs = 30000) {
  const end = performance.now() + limitMs;
  while (!(await condition())) {
    if (performance.now() > end) throw new Error(`still waiting: ${what}`);
    await new Promise((resolve) => setImmediate(resolve));
  }
}

let pageRun = 0;

// Loads the real main page (web/index.html) into a fresh document and runs its boot against a
// fake shell, as a new window would: every page module is evaluated afresh. Timers are mocked
// (the boot's delayed steps run on `t.mock.timers.tick`). `answers` maps "module#function" of
// a spied module to a double, in place before the boot starts.
export async function bootMainPage(
  t,
  {
    fetchOverrides = {},
    stored = {},
    extraHandlers = {},
    answers = {},
    timers = ["setTimeout", "setInterval"],
    now,
    // What the page's session storage holds when it loads: a reload keeps it.
    session = {},
  } = {},
) {
  registerPageHooks();
  spyCalls.length = 0;
  spyDoubles.clear();
  for (const [key, impl] of Object.entries(answers)) spyDoubles.set(key, impl);
  installDom(readFileSync(path.join(WEB_DIR, "index.html"), "utf8"));
  for (const [key, value] of Object.entries(session)) sessionStorage.setItem(key, value);
  const { handlers, store } = storeHandlers(stored);
  const shell = installShell({ ...handlers, ...extraHandlers });
  const requested = installFetch(fetchOverrides);
  t.mock.timers.enable(now === undefined ? { apis: timers } : { apis: timers, now });
  pageRun += 1;
  const run = pageRun;
  await import(`../../web/shell/main.js?page=${run}`);
  document.dispatchEvent(new window.Event("DOMContentLoaded"));
  await settle(60);
  return {
    shell,
    store,
    requested,
    // A module of this page load, the same instance that its boot uses.
    module: (name) => import(`../../web/${name}?page=${run}`),
  };
}

// Answers the page's own one-line text dialogs from `dialogs.answers`, in order (null or undefined
// cancels), and records each question in `dialogs.asked` as {kind: "prompt", text, value}. The
// browser's own prompt fails the test: the pages ask through their dialog.
export function answerTextDialogs(dialogs) {
  window.prompt = () => {
    throw new Error("window.prompt called: the page must use its own dialog");
  };
  new window.MutationObserver(() => {
    const modal = document.querySelector(".text-prompt-modal:not([data-answered])");
    if (!modal) return;
    modal.dataset.answered = "1";
    const input = modal.querySelector(".text-prompt-input");
    dialogs.asked.push({ kind: "prompt", text: modal.querySelector("h2").textContent, value: input.value });
    const answer = dialogs.answers.shift();
    if (answer === null || answer === undefined) {
      modal.querySelector(".text-prompt-cancel").click();
    } else {
      input.value = answer;
      modal.querySelector(".text-prompt-ok").click();
    }
  }).observe(document.body, { childList: true, subtree: true });
}

// Answers the page's own two-button questions (web/lib/choice-prompt.js) with `answer(question,
// keepLabel, actLabel)`: true clicks the action, false the button that keeps things as they are.
// The browser's box fails the test where the page asks through its dialog.
export function answerChoiceDialogs(answer) {
  new window.MutationObserver(() => {
    const modal = document.querySelector(".choice-prompt-modal:not([data-answered])");
    if (!modal) return;
    modal.dataset.answered = "1";
    const keep = modal.querySelector(".choice-prompt-keep");
    const act = modal.querySelector(".choice-prompt-act");
    const text = modal.querySelector(".choice-prompt-question").textContent;
    (answer(text, keep.textContent, act.textContent) ? act : keep).click();
  }).observe(document.body, { childList: true, subtree: true });
}
