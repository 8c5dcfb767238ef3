// Shared set-up of the account page tests: the real main page with its two account dialogs, the
// real French table, a fake shell whose events the test fires, and readers of what the page shows.
import { readFileSync } from "node:fs";
import path from "node:path";
import { installDom, installShell, settle, WEB_DIR } from "../helpers.js";
import { loadTranslations, importFresh } from "../settings-fixture.js";

export { settle, importFresh };

const INDEX_HTML = readFileSync(path.join(WEB_DIR, "index.html"), "utf8");

// A fresh main page: `handlers` answer commands (a thrown value is the command's error text),
// `confirms` answers the native confirmation box in order, and every question is kept.
export async function openPage({ handlers = {}, confirms = [] } = {}) {
  await loadTranslations("fr");
  installDom(INDEX_HTML);
  const shell = installShell(handlers);
  const asked = [];
  window.confirm = (text) => {
    asked.push(text);
    return confirms.shift() === true;
  };
  // Focus moves on the next frame; the tests look at it at once.
  window.requestAnimationFrame = (fn) => {
    fn();
    return 0;
  };
  // An event from the back end, to every listener of the page (not recorded as emitted by it).
  const fire = async (name, payload) => {
    for (const fn of shell.listeners.get(name) ?? []) await fn({ event: name, payload });
  };
  const commands = (cmd) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  return { shell, asked, fire, commands };
}

export function byId(id) {
  return document.getElementById(id);
}

export function toasts() {
  return [...document.querySelectorAll(".app-toast")].map((el) => ({
    variant: /app-toast--(\w+)/.exec(el.className)[1],
    title: el.querySelector(".app-toast-title").textContent,
    message: el.querySelector(".app-toast-message")?.textContent ?? null,
  }));
}

export function submit(form) {
  form.dispatchEvent(new window.Event("submit", { bubbles: true, cancelable: true }));
}

export function click(el) {
  el.dispatchEvent(new window.MouseEvent("click", { bubbles: true, cancelable: true }));
}

export function type(input, value) {
  input.value = value;
  input.dispatchEvent(new window.Event("input", { bubbles: true }));
}

// A command answer that the test settles when it chooses.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
