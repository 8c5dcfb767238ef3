// The automatic sign-in at start with the saved login, and the offline view shown when the
// provider cannot be reached: retry, type another login, or switch to another saved source.
import { invoke, state } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";
import { showView, enterApp, setFormStatus, showAppShell, hideAppShell } from "./app-shell.js";
import { isRefusedLogin, sourceLine } from "../settings/settings-controller.js";
import { errorText } from "../lib/utils.js";

const byId = (id) => document.getElementById(id);

// The login that failed, kept for "Réessayer"; null outside offline mode.
let offlineCreds = null;
let bound = false;

function welcomeWithError(message) {
  hideAppShell();
  showView("welcome");
  setFormStatus(message, "error");
  const submit = byId("xt-submit");
  if (submit) submit.disabled = false;
}

// `connecting`: the provider's answer to these credentials, when it was asked for earlier.
export async function attemptAutoResume(creds, connecting = invoke("xtream_connect", { creds })) {
  let answer;
  try {
    answer = await connecting;
  } catch (err) {
    await showOfflineView({ err, creds });
    return;
  }
  if (isRefusedLogin(answer)) {
    welcomeWithError(t("status.login_bad_creds"));
    return;
  }
  state.credentials = creds;
  await enterApp();
}

function sourceRow(source, activeId) {
  const li = document.createElement("li");
  li.className = "offline-source-row";
  const info = document.createElement("div");
  info.className = "offline-source-info";
  const name = document.createElement("div");
  name.className = "offline-source-name";
  name.textContent = source.name ?? "";
  const line = document.createElement("div");
  line.className = "offline-source-line";
  line.textContent = sourceLine(source, false);
  info.append(name, line);
  li.append(info);
  if (source.id === activeId) {
    const badge = document.createElement("span");
    badge.className = "source-badge-active";
    badge.textContent = t("settings.source_badge_active");
    li.append(badge);
  } else {
    const btn = document.createElement("button");
    btn.type = "button";
    btn.className = "btn btn-primary btn-sm offline-source-activate";
    btn.textContent = t("settings.source_action_activate");
    btn.addEventListener("click", async () => {
      try {
        await invoke("sources_set_active", { id: source.id });
      } catch (err) {
        console.warn("[offline] set active", err);
        return;
      }
      window.location.reload();
    });
    li.append(btn);
  }
  return li;
}

async function renderOfflineSources() {
  const block = byId("offline-sources");
  const list = byId("offline-sources-list");
  let file = null;
  try {
    file = await invoke("sources_list");
  } catch (err) {
    console.warn("[offline] sources", err);
  }
  const sources = Array.isArray(file?.sources) ? file.sources : [];
  if (sources.length <= 1) {
    if (block) block.hidden = true;
    list?.replaceChildren();
    return;
  }
  list?.replaceChildren(...sources.map((s) => sourceRow(s, file?.active ?? null)));
  if (block) block.hidden = false;
}

function showOfflineError(err) {
  const el = byId("offline-error");
  if (el) el.textContent = t("status.login_failed", { err: errorText(err) });
}

export async function showOfflineView({ err, creds } = {}) {
  offlineCreds = creds ?? null;
  showOfflineError(err);
  await renderOfflineSources();
  byId("app-nav")?.classList.add("offline-mode");
  showAppShell();
  showView("offline");
}

export function hideOfflineView() {
  offlineCreds = null;
  byId("app-nav")?.classList.remove("offline-mode");
}

function typeOtherLogin() {
  hideOfflineView();
  hideAppShell();
  showView("welcome");
  byId("xtream-form")?.reset();
  setFormStatus("");
  const submit = byId("xt-submit");
  if (submit) submit.disabled = false;
}

async function retry() {
  if (!offlineCreds) {
    typeOtherLogin();
    return;
  }
  const btn = byId("offline-retry");
  if (btn) btn.disabled = true;
  const el = byId("offline-error");
  if (el) el.textContent = t("offline.retrying");
  const creds = offlineCreds;
  try {
    const answer = await invoke("xtream_connect", { creds });
    if (isRefusedLogin(answer)) {
      hideOfflineView();
      welcomeWithError(t("status.login_bad_creds"));
      return;
    }
    state.credentials = creds;
    hideOfflineView();
    await enterApp();
  } catch (err) {
    showOfflineError(err);
  } finally {
    if (btn) btn.disabled = false;
  }
}

export function bindOfflineView() {
  if (bound) return;
  bound = true;
  byId("offline-retry")?.addEventListener("click", () => retry());
  byId("offline-other-creds")?.addEventListener("click", () => typeOtherLogin());
}
