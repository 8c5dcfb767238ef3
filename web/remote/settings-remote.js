// The Remote section of Settings: switches the LAN remote control on and off, shows the address,
// the PIN with its countdown and the pairing QR code, makes a new PIN, and lists and revokes the
// paired phones. It also switches the server on again at start when the user left it on.
//
// The back end owns every state; this page keeps only its timers and the last remaining PIN
// lifetime it read, and re-reads the status every five seconds while the section is shown.
import { invoke } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";
import { isOnScreen } from "../lib/utils.js";
import { formatWhen, fromSeconds } from "../lib/time-format.js";

export const POLL_MS = 5000;
export const COUNTDOWN_MS = 1000;
export const COPY_FEEDBACK_MS = 2000;
export const ENABLED_KEY = "remote.enabled";

const K = "view.settings.remote.";
const SECTION_CHANGE_EVENT = "settings:section-change";
const NONE = "—";

let initialised = false;
let pollTimer = null;
let countdownTimer = null;
// The PIN's remaining seconds as the back end last told them, and when (Date.now()).
let pinSeconds = 0;
let pinReadAt = 0;
// Each status message gets a number; the copy feedback clears only its own message.
let statusSerial = 0;
// Each switch of the box gets a number, and `switching` counts those asked and not yet done. A
// status read that overlaps a switch describes the server before or during it (still on, then "not
// active" for its clients while it stops): its answer, or its failure, is dropped, and the last
// switch's own read afterwards tells what became of it.
let switchSerial = 0;
let switching = 0;
// The switches run one after another, in the order the box was clicked: an "off" may wait a
// moment for the phones' requests to end, and an "on" clicked meanwhile must come after it, both
// on the server and in the stored setting. A switch whose turn comes after a newer click is
// skipped: the last click is what runs, what is stored and what the box shows.
let switchQueue = Promise.resolve();

function byId(id) {
  return document.getElementById(id);
}

function errorText(err) {
  return err?.message ?? String(err);
}

function setStatus(text, isError) {
  const el = byId("remote-status");
  if (!el) return 0;
  el.textContent = text;
  el.classList.toggle("error", Boolean(isError));
  statusSerial += 1;
  return statusSerial;
}

function showError(err) {
  setStatus(t("alert.error_prefix", { err: errorText(err) }), true);
}

// Minutes, a colon and two-digit seconds inside the translated line; empty at 0 or below.
export function formatPinTtl(seconds) {
  if (!(seconds > 0)) return "";
  const minutes = Math.floor(seconds / 60);
  const rest = String(seconds % 60).padStart(2, "0");
  return t(`${K}pin_ttl`, { time: `${minutes}:${rest}` });
}

// The QR codes are the back end's own SVG text; they are parsed as SVG, never as page markup.
function putSvg(container, text) {
  const doc = new window.DOMParser().parseFromString(text, "image/svg+xml");
  const svg = doc.documentElement;
  if (!svg || svg.nodeName !== "svg") {
    container.replaceChildren();
    return false;
  }
  container.replaceChildren(document.importNode(svg, true));
  return true;
}

function stopCountdown() {
  if (countdownTimer !== null) clearInterval(countdownTimer);
  countdownTimer = null;
}

function remainingSeconds() {
  const elapsed = Math.floor((Date.now() - pinReadAt) / 1000);
  return Math.max(0, pinSeconds - elapsed);
}

function tick() {
  const remaining = remainingSeconds();
  const ttl = byId("remote-pin-ttl");
  if (ttl) ttl.textContent = formatPinTtl(remaining);
  if (remaining <= 0) {
    stopCountdown();
    const pin = byId("remote-pin");
    if (pin) pin.textContent = NONE;
  }
}

function startCountdown() {
  stopCountdown();
  tick();
  if (remainingSeconds() > 0) countdownTimer = setInterval(tick, COUNTDOWN_MS);
}

function clearPin() {
  stopCountdown();
  byId("remote-pin").textContent = NONE;
  byId("remote-pin-ttl").textContent = "";
  byId("remote-qr-wrap").hidden = true;
}

async function fetchPairingQr() {
  const wrap = byId("remote-qr-wrap");
  try {
    const svg = await invoke("remote_get_pairing_qr");
    wrap.hidden = !(typeof svg === "string" && putSvg(byId("remote-qr"), svg));
  } catch (err) {
    console.warn("[remote] qr fetch", err);
    wrap.hidden = true;
  }
}

export async function applyStatus(status) {
  const enabled = Boolean(status?.enabled);
  byId("remote-toggle").checked = enabled;
  byId("remote-active-panel").hidden = !enabled;
  const withClients = enabled && status.clientCount > 0;
  byId("remote-reconnect-actions").hidden = !withClients;
  if (!withClients) byId("remote-url-qr-wrap").hidden = true;
  if (!enabled) {
    byId("remote-url").textContent = NONE;
    clearPin();
    return;
  }
  byId("remote-url").textContent = `http://${status.lanIp ?? NONE}:${status.port ?? NONE}/`;
  if (!status.pin) {
    clearPin();
    return;
  }
  byId("remote-pin").textContent = status.pin;
  pinSeconds = status.pinRemainingSeconds ?? 0;
  pinReadAt = Date.now();
  startCountdown();
  await fetchPairingQr();
}

export function pairedLine(pairedAt) {
  const date = (pairedAt && formatWhen(fromSeconds(pairedAt), { dateStyle: "short", timeStyle: "medium" })) || NONE;
  return t(`${K}paired_at`, { date });
}

function clientRow(client) {
  const row = document.createElement("div");
  row.className = "remote-client-row";
  const info = document.createElement("div");
  const name = document.createElement("div");
  name.className = "remote-client-name";
  // Names come from the phones: text only.
  name.textContent = client.name || NONE;
  const meta = document.createElement("div");
  meta.className = "remote-client-meta";
  meta.textContent = pairedLine(client.pairedAt);
  info.append(name, meta);
  const revoke = document.createElement("button");
  revoke.type = "button";
  revoke.className = "btn btn-secondary btn-sm";
  revoke.textContent = t(`${K}revoke`);
  revoke.addEventListener("click", () => revokeClient(client));
  row.append(info, revoke);
  return row;
}

export function renderClients(clients) {
  const list = byId("remote-clients-list");
  if (!list) return;
  if (!Array.isArray(clients) || clients.length === 0) {
    const empty = document.createElement("p");
    empty.className = "remote-clients-empty";
    empty.textContent = t(`${K}no_clients`);
    list.replaceChildren(empty);
    return;
  }
  list.replaceChildren(...clients.map(clientRow));
}

export async function refreshStatus() {
  if (switching > 0) return;
  const serial = switchSerial;
  const outdated = () => switching > 0 || serial !== switchSerial;
  try {
    const status = await invoke("remote_status");
    const clients = status?.enabled ? await invoke("remote_list_clients") : [];
    if (outdated()) return;
    await applyStatus(status);
    renderClients(clients);
  } catch (err) {
    if (!outdated()) showError(err);
  }
}

function stopPolling() {
  clearTimeout(pollTimer);
  pollTimer = null;
}

// The status is asked again only while the section is on screen: Settings left, or the window
// showing another page, the polling ends, and the next entry into the section starts it again.
function startPolling() {
  stopPolling();
  const step = () => {
    pollTimer = null;
    if (!isOnScreen(byId("remote-toggle"))) return;
    refreshStatus();
    pollTimer = setTimeout(step, POLL_MS);
  };
  pollTimer = setTimeout(step, POLL_MS);
}

async function revokeClient(client) {
  if (!window.confirm(t("confirm.remote_revoke", { name: client.name || NONE }))) return;
  try {
    await invoke("remote_revoke_client", { id: client.id });
  } catch (err) {
    showError(err);
    return;
  }
  await refreshStatus();
}

async function revokeAll() {
  if (!window.confirm(t("confirm.remote_revoke_all"))) return;
  try {
    await invoke("remote_revoke_all_clients");
  } catch (err) {
    showError(err);
    return;
  }
  await refreshStatus();
}

function onToggle(event) {
  const box = event.target;
  const wanted = box.checked;
  setStatus("", false);
  switchSerial += 1;
  switching += 1;
  const serial = switchSerial;
  switchQueue = switchQueue.then(() => runSwitch(box, wanted, serial));
  return switchQueue;
}

async function runSwitch(box, wanted, serial) {
  const latest = () => serial === switchSerial;
  let failed = false;
  try {
    if (!latest()) return;
    if (wanted) {
      await invoke("remote_enable", { port: null });
      await invoke("storage_set", { key: ENABLED_KEY, value: "1" });
      // A PIN is ready without a second click, but only while the box still says on: a PIN
      // nobody is shown must not be there to pair a phone.
      if (latest()) await invoke("remote_generate_pin");
    } else {
      await invoke("remote_disable");
      await invoke("storage_set", { key: ENABLED_KEY, value: "0" });
    }
  } catch (err) {
    // The steps done before the failure stay done; the box shows the state the user had. A
    // newer click runs next and tells its own outcome.
    failed = true;
    if (latest()) {
      showError(err);
      box.checked = !wanted;
    }
  } finally {
    switching -= 1;
  }
  if (failed || !latest()) return;
  await refreshStatus();
  startPolling();
}

async function newPin() {
  try {
    await invoke("remote_generate_pin");
  } catch (err) {
    showError(err);
    return;
  }
  await refreshStatus();
}

async function copyAddress() {
  const text = byId("remote-url")?.textContent.trim() ?? "";
  if (!text || text === NONE) return;
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // The clipboard refused: the address is shown so that it can be copied by hand.
    setStatus(text, false);
    return;
  }
  const serial = setStatus(t("settings.copy_feedback", { text }), false);
  setTimeout(() => {
    if (serial === statusSerial) setStatus("", false);
  }, COPY_FEEDBACK_MS);
}

async function toggleUrlQr() {
  const wrap = byId("remote-url-qr-wrap");
  if (!wrap.hidden) {
    wrap.hidden = true;
    return;
  }
  let svg;
  try {
    svg = await invoke("remote_get_url_qr");
  } catch (err) {
    showError(err);
    return;
  }
  if (typeof svg !== "string" || !putSvg(byId("remote-url-qr"), svg)) return;
  byId("remote-url-qr-text").textContent = byId("remote-url").textContent;
  wrap.hidden = false;
}

function onSectionChange(event) {
  if (event.detail?.name === "remote") {
    refreshStatus();
    startPolling();
  } else {
    stopPolling();
  }
}

export function initSettingsRemote() {
  if (initialised) return;
  initialised = true;
  byId("remote-toggle")?.addEventListener("change", onToggle);
  byId("btn-remote-generate-pin")?.addEventListener("click", newPin);
  byId("btn-remote-revoke-all")?.addEventListener("click", revokeAll);
  byId("btn-remote-copy-url")?.addEventListener("click", copyAddress);
  byId("btn-remote-show-url-qr")?.addEventListener("click", toggleUrlQr);
  document.addEventListener(SECTION_CHANGE_EVENT, onSectionChange);
}

// At start: the server comes back when the user left it on, without a PIN. A failure is only
// logged, so that it never holds up the Settings view.
// It takes its turn among the switches, and a click on the box made before its turn decides
// instead of it.
export function restoreRemoteOnBoot() {
  const serial = switchSerial;
  switchQueue = switchQueue.then(async () => {
    if (serial !== switchSerial) return;
    try {
      const value = await invoke("storage_get", { key: ENABLED_KEY });
      if (serial === switchSerial && (value === "1" || value === "true")) await invoke("remote_enable", { port: null });
    } catch (err) {
      console.warn("[remote] restore on boot", err);
    }
  });
  return switchQueue;
}
