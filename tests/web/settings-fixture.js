// Shared set-up of the Settings page tests: a jsdom document holding the real Settings fragment,
// a fake command bridge with an in-memory settings store, and the real translation tables.
import { readFileSync, existsSync } from "node:fs";
import { JSDOM, VirtualConsole } from "jsdom";

const WEB_DIR = new URL("../../web/", import.meta.url);
let freshCounter = 0;

export function readWeb(path) {
  return readFileSync(new URL(path, WEB_DIR), "utf8");
}

function setGlobal(name, value) {
  Object.defineProperty(globalThis, name, { value, configurable: true, writable: true });
}

// Builds a document whose body holds `html` and makes it the global one. `reloads()` counts page
// reloads, which jsdom reports as a navigation it cannot perform.
export function installDom(html = "") {
  const virtualConsole = new VirtualConsole();
  let reloads = 0;
  virtualConsole.on("jsdomError", (err) => {
    if (/navigation/i.test(err.message)) reloads += 1;
    else console.error(err);
  });
  const dom = new JSDOM(`<!doctype html><html><body>${html}</body></html>`, {
    url: "http://localhost/index.html",
    virtualConsole,
  });
  for (const name of ["window", "document", "CustomEvent", "Event", "HTMLElement", "Node"]) {
    setGlobal(name, dom.window[name]);
  }
  return { dom, document: dom.window.document, reloads: () => reloads };
}

// The Settings fragment inside its view, as the boot leaves it, plus the dialogs it drives.
export function settingsPageHtml(extra = "") {
  return `<section id="view-settings" class="view view-settings">${readWeb("view-settings.html")}</section>${extra}`;
}

// The body of the real main page as the boot leaves it: the Settings fragment inside its view and
// the dialogs appended.
export function mainPageHtml() {
  const index = readWeb("index.html");
  const body = index.slice(index.indexOf("<body>") + "<body>".length, index.lastIndexOf("</body>"));
  const stub = /<section id="view-settings"([^>]*)><\/section>/;
  if (!stub.test(body)) throw new Error("index.html has no empty Settings view");
  const withSettings = body.replace(
    stub,
    (_, attrs) => `<section id="view-settings"${attrs}>${readWeb("view-settings.html")}</section>`,
  );
  return withSettings + readWeb("modals.html");
}

// A fake of the shell's script interface. `handlers` answer commands (a thrown error or a
// rejected promise is the command's failure); the storage commands default to an in-memory store.
export function installBridge(handlers = {}) {
  const calls = [];
  const store = new Map();
  const defaults = {
    storage_get: ({ key }) => (store.has(key) ? store.get(key) : null),
    storage_set: ({ key, value }) => {
      store.set(key, value);
      return null;
    },
    storage_delete: ({ key }) => {
      store.delete(key);
      return null;
    },
  };
  const bridge = {
    calls,
    store,
    handlers,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
  };
  setGlobal("__ZEPHYRIX__", {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      const handler = handlers[cmd] ?? defaults[cmd];
      if (!handler) return Promise.reject(`Command ${cmd} not found`);
      return Promise.resolve().then(() => handler(args ?? {}));
    },
    listen: async () => () => {},
    emit: async () => {},
  });
  return bridge;
}

// Loads the real translation tables through the page's own loader, with `lang` as the stored choice.
export async function loadTranslations(lang = "fr") {
  setGlobal("fetch", async (path) => {
    const url = new URL(String(path), WEB_DIR);
    if (!existsSync(url)) return { ok: false, status: 404, text: async () => "" };
    return { ok: true, status: 200, text: async () => readFileSync(url, "utf8") };
  });
  const saved = globalThis.__ZEPHYRIX__;
  setGlobal("__ZEPHYRIX__", {
    invoke: async (cmd) => (cmd === "storage_get" ? lang : null),
    listen: async () => () => {},
    emit: async () => {},
  });
  const i18n = await import(new URL("lib/i18n.js", WEB_DIR));
  await i18n.loadI18n();
  setGlobal("__ZEPHYRIX__", saved);
  return i18n;
}

// A module of web/ with its own private state, so that each case starts as a fresh page would.
export function importFresh(name) {
  freshCounter += 1;
  return import(new URL(`${name}?fresh=${freshCounter}`, WEB_DIR));
}

// Lets every pending promise chain and queued task run.
export async function settle(rounds = 3) {
  for (let i = 0; i < rounds; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

export function click(el) {
  el.dispatchEvent(new window.MouseEvent("click", { bubbles: true }));
}

export function change(el) {
  el.dispatchEvent(new window.Event("change", { bubbles: true }));
}
