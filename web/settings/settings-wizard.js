// The first-run wizard: at the first entry into the application it asks for the interface
// language, the player's audio mix and whether the catalogue is refreshed at every start.
// Finishing or skipping marks it done for good; the About section can reset that mark.
import { invoke } from "../lib/app-state.js";
import { getCurrentLang, setLang } from "../lib/i18n.js";

const COMPLETED_KEY = "wizard.completed";
const AUDIO_KEY = "audio.preset";
const STARTUP_SYNC_KEY = "library.sync_on_startup";

let bound = false;
// Those waiting for the dialog to go (the account's sign-in is offered only after it).
let closedWaiters = [];

function byId(id) {
  return document.getElementById(id);
}

function isTrue(value) {
  return value === "1" || value === "true";
}

async function readSetting(key) {
  try {
    return await invoke("storage_get", { key });
  } catch {
    return null;
  }
}

async function markCompleted() {
  try {
    await invoke("storage_set", { key: COMPLETED_KEY, value: "1" });
  } catch (err) {
    console.warn("[wizard] persist completed", err);
  }
}

function hideWizard() {
  const modal = byId("wizard-modal");
  if (modal) modal.hidden = true;
  const waiters = closedWaiters;
  closedWaiters = [];
  for (const resolve of waiters) resolve();
}

// Resolves once the wizard is not on screen: at once when it is not shown.
export function wizardClosed() {
  const modal = byId("wizard-modal");
  if (!modal || modal.hidden) return Promise.resolve();
  return new Promise((resolve) => closedWaiters.push(resolve));
}

export async function showWizardIfNeeded() {
  let completed;
  try {
    completed = await invoke("storage_get", { key: COMPLETED_KEY });
  } catch (err) {
    // When the mark cannot be read, not asking again is the lesser evil.
    console.warn("[wizard] check completed", err);
    return;
  }
  if (isTrue(completed)) return;
  const [preset, startupSync] = await Promise.all([readSetting(AUDIO_KEY), readSetting(STARTUP_SYNC_KEY)]);
  const lang = byId("wizard-lang");
  if (lang) lang.value = getCurrentLang();
  const audio = byId("wizard-audio");
  if (audio) audio.value = preset || "auto";
  const sync = byId("wizard-startup-sync");
  if (sync) sync.checked = isTrue(startupSync);
  const modal = byId("wizard-modal");
  if (modal) modal.hidden = false;
}

async function finishWizard() {
  const currentLang = getCurrentLang();
  const lang = byId("wizard-lang")?.value || currentLang;
  const preset = byId("wizard-audio")?.value || "auto";
  const startupSync = Boolean(byId("wizard-startup-sync")?.checked);
  // Best effort: each write goes its own way and a failed one does not keep the wizard open.
  await Promise.allSettled([
    setLang(lang),
    invoke("storage_set", { key: AUDIO_KEY, value: preset }),
    invoke("player_set_audio_preset", { preset }),
    invoke("storage_set", { key: STARTUP_SYNC_KEY, value: startupSync ? "1" : "0" }),
  ]);
  const audioSelect = byId("audio-preset");
  if (audioSelect) audioSelect.value = preset;
  await markCompleted();
  hideWizard();
  // Texts already drawn are not translated again, so a new language needs a fresh page.
  if (lang !== currentLang) window.location.reload();
}

async function skipWizard() {
  await markCompleted();
  hideWizard();
}

export function initSettingsWizard() {
  if (bound) return;
  bound = true;
  byId("btn-wizard-finish")?.addEventListener("click", () => finishWizard());
  byId("btn-wizard-skip")?.addEventListener("click", () => skipWizard());
}
