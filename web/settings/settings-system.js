// The System section of Settings: launch at login, start hidden, and what closing the main window
// does. The back end owns the three settings; this page shows them and writes each change at once.
import { invoke } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";

export const CLOSE_BEHAVIORS = Object.freeze(["exit", "tray-if-pending", "tray-always"]);
export const STATUS_CLEAR_MS = 3000;

let initialised = false;
// Each message gets a new number; a clearing timer only clears the message it was started for,
// so a newer message (even one with the same text) always stays its full time.
let statusSerial = 0;

function byId(id) {
  return document.getElementById(id);
}

export function showSystemStatus(key, kind = "success") {
  const el = byId("system-status");
  if (!el) return;
  const serial = ++statusSerial;
  el.classList.remove("success", "error");
  if (!key) {
    el.textContent = "";
    return;
  }
  el.textContent = t(key);
  el.classList.add(kind === "error" ? "error" : "success");
  setTimeout(() => {
    if (serial !== statusSerial) return;
    el.textContent = "";
    el.classList.remove("success", "error");
  }, STATUS_CLEAR_MS);
}

// The start-hidden choice only matters for a launch at login, so its row is greyed while launch
// at login is off; the box stays usable so the choice can be made beforehand.
function markStartHiddenRow(autostartOn) {
  const row = byId("system-start-hidden")?.closest("label");
  if (!row) return;
  row.toggleAttribute("data-disabled", !autostartOn);
}

function closeRadios() {
  return document.querySelectorAll('input[type="radio"][name="system-close-behavior"]');
}

export async function loadSystemState() {
  let settings;
  try {
    settings = await invoke("app_get_background_settings");
  } catch (err) {
    console.warn("[settings-system] load", err);
    showSystemStatus("view.settings.system.status_load_failed", "error");
    return;
  }
  const autostart = byId("system-autostart");
  if (autostart) {
    autostart.checked = Boolean(settings?.autostartEnabled);
    autostart.disabled = settings?.autostartSupported === false;
  }
  const startHidden = byId("system-start-hidden");
  if (startHidden) startHidden.checked = Boolean(settings?.startHidden);
  markStartHiddenRow(Boolean(settings?.autostartEnabled));
  const behavior = settings?.closeBehavior || "exit";
  for (const radio of closeRadios()) radio.checked = radio.value === behavior;
}

async function onAutostartChange(event) {
  const box = event.target;
  const enabled = box.checked;
  try {
    await invoke("app_set_autostart", { enabled });
    showSystemStatus("view.settings.system.status_saved");
    markStartHiddenRow(enabled);
  } catch (err) {
    console.warn("[settings-system] autostart", err);
    box.checked = !enabled;
    showSystemStatus("view.settings.system.status_autostart_failed", "error");
  }
}

async function onStartHiddenChange(event) {
  const box = event.target;
  const enabled = box.checked;
  try {
    await invoke("app_set_start_hidden", { enabled });
    showSystemStatus("view.settings.system.status_saved");
  } catch (err) {
    console.warn("[settings-system] start hidden", err);
    box.checked = !enabled;
    showSystemStatus("view.settings.system.status_save_failed", "error");
  }
}

async function onCloseBehaviorChange(event) {
  const radio = event.target;
  if (!radio.checked || !CLOSE_BEHAVIORS.includes(radio.value)) return;
  try {
    await invoke("app_set_close_behavior", { mode: radio.value });
    showSystemStatus("view.settings.system.status_saved");
  } catch (err) {
    console.warn("[settings-system] close behavior", err);
    showSystemStatus("view.settings.system.status_save_failed", "error");
    // Reloading puts the radio of the behaviour still in effect back.
    await loadSystemState();
  }
}

export async function initSettingsSystem() {
  if (initialised) return;
  initialised = true;
  byId("system-autostart")?.addEventListener("change", onAutostartChange);
  byId("system-start-hidden")?.addEventListener("change", onStartHiddenChange);
  for (const radio of closeRadios()) radio.addEventListener("change", onCloseBehaviorChange);
  await loadSystemState();
}
