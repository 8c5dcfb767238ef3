// Shared set-up of the recording page tests: the real main page body (Settings fragment and
// dialogs included) in a fresh document, a fake shell that records commands and delivers events,
// the real translation tables, and a fresh module graph per page so that each case starts with the
// empty caches of a new window.
import { register } from "node:module";
import { installDom, installShell, installFetch, storeHandlers, settle, readWebFile } from "../helpers.js";
import { mainPageHtml } from "../settings-fixture.js";

register(new URL("../module-spies.mjs", import.meta.url), { data: { modules: [] } });

let run = 0;

export const CREDS = { server: "http://127.0.0.1:8080/", username: "jo@home", password: "p/w d" };

// Loads a page with `handlers` answering the commands; `lang` is the stored interface language.
export async function loadPage({ handlers = {}, lang = "fr", credentials = CREDS } = {}) {
  installDom(`<!DOCTYPE html><html><head></head><body>${mainPageHtml()}</body></html>`);
  const store = storeHandlers({ "ui.lang": lang });
  const shell = installShell({
    ...store.handlers,
    "plugin:notification|is_permission_granted": () => true,
    "plugin:notification|request_permission": () => "granted",
    "plugin:notification|notify": () => null,
    player_pinned_hide: () => null,
    player_pinned_show: () => null,
    tray_set_tooltip: () => null,
    ...handlers,
  });
  installFetch();
  run += 1;
  const page = run;
  const mod = (name) => import(`../../../web/${name}?page=${page}`);
  const i18n = await mod("lib/i18n.js");
  await i18n.loadI18n();
  const { state } = await mod("lib/app-state.js");
  state.credentials = credentials;
  const { appCtx } = await mod("lib/app-context.js");
  appCtx.buildStreamUrl = (await mod("player/player-controller.js")).buildStreamUrl;
  appCtx.refreshTrayTooltip = (await mod("shell/tray-status.js")).refreshTrayTooltip;
  const calls = (cmd) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  const notices = () => calls("plugin:notification|notify").map((a) => a.options);
  const emit = async (name, payload) => {
    await globalThis.__ZEPHYRIX__.emit(name, payload);
    await settle();
  };
  return { shell, state, appCtx, mod, calls, notices, emit };
}

export const byId = (id) => document.getElementById(id);

export function click(el) {
  el.dispatchEvent(new window.MouseEvent("click", { bubbles: true, cancelable: true }));
}

export function change(el) {
  el.dispatchEvent(new window.Event("change", { bubbles: true }));
}

export function shown(id) {
  const el = byId(id);
  return Boolean(el) && !el.hidden;
}

export { settle };

// Puts the page's own style sheets in the document, so that what is drawn above what (the stacking
// levels of the dialogs) is the page's.
export async function addStyleSheets(...files) {
  for (const file of files) {
    const style = document.createElement("style");
    style.textContent = await readWebFile(file);
    document.head.append(style);
  }
}
