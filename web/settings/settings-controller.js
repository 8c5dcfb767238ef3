// The Settings section of the provider sources: the list with each source's last check, the add and
// edit dialog (filled from a pasted M3U address), activation, deletion and the bulk status refresh.
// Every change of the active source ends in a full page reload, so that nothing of the previous
// provider survives.
import { invoke } from "../lib/app-state.js";
import { appCtx } from "../lib/app-context.js";
import { t } from "../lib/i18n.js";
import { redact } from "./redactor.js";
import {
  DIAGNOSTICS_UPDATED_EVENT,
  loadSourceDiagnosticStatus,
  openDiagnosticsModal,
  renderSourceStatusBlock,
  runQuietDiagnostic,
  stripScheme,
} from "./diagnostics-controller.js";
import { errorText } from "../lib/utils.js";

const LOADING_FLAG = "zephyrix-show-loading";
const FOCUS_DELAY_MS = 50;

export const sourcesState = { items: [], activeId: null, editingId: null };

const byId = (id) => document.getElementById(id);

// Whether the desktop's keyring answers, and so keeps the login (true when that cannot be told).
// Without it (no Secret Service on this desktop) the login the user signs in with lasts until the
// program closes.
export async function keyringKeepsLogins() {
  try {
    return (await invoke("sources_keyring_state"))?.available !== false;
  } catch (err) {
    console.warn("[sources] keyring", err);
    return true;
  }
}

// Puts the text of `key` in `el` and keeps the key for the page's next translation pass.
export function showKeyedText(el, key, text) {
  el.setAttribute("data-i18n", key);
  el.textContent = text;
}

async function showCredsState() {
  const kept = await keyringKeepsLogins();
  const el = byId("creds-state");
  if (!el) return;
  if (kept) showKeyedText(el, "view.settings.creds_state", t("view.settings.creds_state"));
  else showKeyedText(el, "view.settings.creds_state_memory", t("view.settings.creds_state_memory"));
}

export function isRefusedLogin(answer) {
  const auth = answer?.user_info?.auth;
  return auth === 0 || auth === "0";
}

// "user @ host": the user name and the server without its scheme.
export function sourceLine(source, mask = true) {
  const user = source?.username ?? "";
  const host = stripScheme(source?.server);
  return mask ? `${redact(user, "username")} @ ${redact(host, "host")}` : `${user} @ ${host}`;
}

function reloadPage() {
  window.location.reload();
}

function setStatus(el, text, type = "") {
  if (!el) return;
  el.textContent = text;
  el.className = type ? `form-status ${type}` : "form-status";
}

function button(label, className, onClick, title) {
  const btn = document.createElement("button");
  btn.type = "button";
  btn.className = className;
  btn.textContent = label;
  if (title) btn.title = title;
  btn.addEventListener("click", onClick);
  return btn;
}

async function renderSourcesList() {
  const list = byId("sources-list");
  if (!list) return;
  if (sourcesState.items.length === 0) {
    const empty = document.createElement("li");
    empty.className = "sources-empty";
    empty.textContent = t("settings.sources_empty");
    list.replaceChildren(empty);
    return;
  }
  const summaries = await Promise.all(sourcesState.items.map((s) => loadSourceDiagnosticStatus(s.id)));
  const rows = sourcesState.items.map((source, i) => {
    const active = source.id === sourcesState.activeId;
    const li = document.createElement("li");
    li.className = active ? "source-row active" : "source-row";
    li.dataset.sourceId = source.id;

    const main = document.createElement("div");
    main.className = "source-row-main";
    const info = document.createElement("div");
    info.className = "source-row-info";
    const name = document.createElement("div");
    name.className = "source-row-name";
    name.textContent = source.name ?? "";
    if (active) {
      const badge = document.createElement("span");
      badge.className = "source-badge-active";
      badge.textContent = t("settings.source_badge_active");
      name.append(" ", badge);
    }
    const line = document.createElement("div");
    line.className = "source-row-line";
    line.textContent = sourceLine(source);
    info.append(name, line);

    const actions = document.createElement("div");
    actions.className = "source-row-actions";
    if (!active) {
      actions.append(
        button(t("settings.source_action_activate"), "btn btn-primary btn-sm source-activate", () =>
          activateFromList(source),
        ),
      );
    }
    actions.append(
      button(t("settings.source_action_edit"), "btn btn-secondary btn-sm source-edit", () => openSourceModal(source)),
      button(t("settings.source_action_diagnose"), "btn btn-secondary btn-sm source-diagnose", () =>
        openDiagnosticsModal(source),
      ),
      button(
        "✕",
        "btn btn-secondary btn-sm source-delete",
        () => deleteSource(source),
        t("settings.source_delete_title"),
      ),
    );
    main.append(info, actions);
    li.append(main);
    const status = renderSourceStatusBlock(source, summaries[i]);
    if (status) li.append(status);
    return li;
  });
  list.replaceChildren(...rows);
}

export async function refreshSourcesState() {
  const credsState = showCredsState();
  try {
    const file = await invoke("sources_list");
    sourcesState.items = Array.isArray(file?.sources) ? file.sources : [];
    sourcesState.activeId = file?.active ?? null;
  } catch (err) {
    console.warn("[sources] list", err);
    sourcesState.items = [];
    sourcesState.activeId = null;
  }
  await Promise.all([renderSourcesList(), credsState]);
}

document.addEventListener(DIAGNOSTICS_UPDATED_EVENT, () => {
  if (sourcesState.items.length === 0) return;
  renderSourcesList().catch((err) => console.warn("[sources] redraw", err));
});

// ---- Activation -----------------------------------------------------------------------------------

async function activateAndReload(source) {
  if (source && source.id !== sourcesState.activeId) {
    try {
      await invoke("sources_set_active", { id: source.id });
    } catch (err) {
      console.warn("[sources] set active", err);
    }
  }
  if (source) {
    try {
      window.sessionStorage.setItem(LOADING_FLAG, "1");
    } catch {
      // Without session storage the next start simply shows no progress overlay.
    }
  }
  reloadPage();
}

async function activateFromList(source) {
  if (source.id === sourcesState.activeId) return;
  try {
    await invoke("sources_set_active", { id: source.id });
  } catch (err) {
    console.warn("[sources] set active", err);
    return;
  }
  reloadPage();
}

async function deleteSource(source) {
  if (!window.confirm(t("confirm.source_delete", { name: source.name ?? "" }))) return;
  const wasActive = source.id === sourcesState.activeId;
  try {
    await invoke("sources_remove", { id: source.id });
  } catch (err) {
    window.alert(t("alert.error_prefix", { err: errorText(err) }));
    return;
  }
  await refreshSourcesState();
  if (!wasActive) return;
  if (sourcesState.items.length === 0) {
    if (typeof appCtx.handleLogout === "function") await appCtx.handleLogout();
    return;
  }
  reloadPage();
}

// ---- Dialog -----------------------------------------------------------------------------------------

const FIELDS = [
  ["src-name", "name"],
  ["src-server", "server"],
  ["src-username", "username"],
  ["src-password", "password"],
];

export function openSourceModal(source) {
  sourcesState.editingId = source?.id ?? null;
  const title = byId("source-modal-title");
  if (title) title.textContent = t(source ? "modal.source_edit_title" : "modal.source_add_title");
  const m3u = byId("src-m3u-url");
  if (m3u) m3u.value = "";
  for (const [id, key] of FIELDS) {
    const input = byId(id);
    if (input) input.value = source?.[key] ?? "";
  }
  setStatus(byId("src-status"), "");
  const modal = byId("source-modal");
  if (modal) modal.hidden = false;
  setTimeout(() => byId("src-name")?.focus(), FOCUS_DELAY_MS);
}

export function closeSourceModal() {
  const modal = byId("source-modal");
  if (modal) modal.hidden = true;
  sourcesState.editingId = null;
  const m3u = byId("src-m3u-url");
  if (m3u) m3u.value = "";
}

// An M3U address with both login parameters gives the server (its origin) and the login.
export function parseM3uUrl(text) {
  let url;
  try {
    url = new URL(String(text ?? "").trim());
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  const username = url.searchParams.get("username");
  const password = url.searchParams.get("password");
  if (!username || !password) return null;
  return { server: url.origin, username, password };
}

export function handleM3uUrlInput(event) {
  const parsed = parseM3uUrl(event?.target?.value);
  if (!parsed) return;
  for (const [id, key] of FIELDS.slice(1)) {
    const input = byId(id);
    if (input) input.value = parsed[key];
  }
}

function readForm() {
  return {
    name: (byId("src-name")?.value ?? "").trim(),
    server: (byId("src-server")?.value ?? "").trim(),
    username: (byId("src-username")?.value ?? "").trim(),
    password: byId("src-password")?.value ?? "",
  };
}

export async function handleSourceSubmit(event) {
  event?.preventDefault?.();
  const form = readForm();
  if (!form.name || !form.server || !form.username || !form.password) return;
  const status = byId("src-status");
  setStatus(status, t("status.source_verifying"));
  const creds = { server: form.server, username: form.username, password: form.password };
  try {
    const answer = await invoke("xtream_connect", { creds });
    if (isRefusedLogin(answer)) {
      setStatus(status, t("status.login_bad_creds"), "error");
      return;
    }
  } catch (err) {
    setStatus(status, t("status.source_check_failed", { err: errorText(err) }), "error");
    return;
  }

  const editingId = sourcesState.editingId;
  const previous = editingId ? sourcesState.items.find((s) => s.id === editingId) : null;
  const loginChanged =
    !!previous &&
    (previous.server !== form.server || previous.username !== form.username || previous.password !== form.password);
  const wasActive = !!editingId && editingId === sourcesState.activeId;
  try {
    if (editingId) {
      await invoke("sources_update", { source: { id: editingId, type: previous?.type || "xtream", ...form } });
    } else {
      await invoke("sources_add", { source: { id: "", type: "xtream", ...form } });
    }
  } catch (err) {
    setStatus(status, t("alert.error_prefix", { err: errorText(err) }), "error");
    return;
  }
  closeSourceModal();
  await refreshSourcesState();

  if (!editingId) {
    if (!window.confirm(t("confirm.source_load_after_create"))) return;
    const added = sourcesState.items.find((s) => s.server === form.server && s.username === form.username);
    await activateAndReload(added ?? null);
  } else if (wasActive && loginChanged) {
    if (!window.confirm(t("confirm.source_reload_after_edit"))) return;
    await activateAndReload(sourcesState.items.find((s) => s.id === editingId) ?? null);
  }
}

// ---- Bulk refresh -----------------------------------------------------------------------------------

export async function refreshAllSourcesStatus() {
  if (sourcesState.items.length === 0) return;
  const btn = byId("btn-sources-refresh-all");
  const bulk = byId("sources-bulk-status");
  const label = btn?.textContent ?? t("settings.source_action_refresh_all");
  if (btn) {
    btn.disabled = true;
    btn.textContent = t("settings.sources_refreshing");
  }
  setStatus(bulk, t("settings.sources_refreshing"));
  try {
    const results = await Promise.allSettled(sourcesState.items.map((s) => runQuietDiagnostic(s)));
    const ok = results.filter((r) => r.status === "fulfilled" && r.value?.ok === true).length;
    const failed = results.length - ok;
    setStatus(bulk, t("settings.sources_refresh_done", { ok, failed }), failed > 0 ? "warning" : "success");
    await renderSourcesList();
  } finally {
    if (btn) {
      btn.disabled = false;
      btn.textContent = label;
    }
  }
}
