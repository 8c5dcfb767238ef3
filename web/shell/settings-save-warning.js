// The back end keeps the settings in memory and writes them to their file after each change; a write
// that fails (a full disk, a folder that cannot be written) is told here, so that nobody takes a change
// kept in memory only for a saved one. The back end tells every failed save and the first save that
// works after them; a page that loads while saves fail (after a language change, a reload of the web
// process) asks where they stand, as their last event went out before it listened. One warning at a
// time: a new failure brings it back if the user closed it, a save that works takes it down.
import { eventApi, invoke } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";
import { showAppToast } from "../lib/app-toast.js";

export const SETTINGS_SAVE_STATE_EVENT = "settings-save-state";

let lastSeq = -1;
let closeWarning = null;

function showState(state) {
  if (!state || typeof state !== "object") return;
  const seq = Number(state.seq);
  // The answer to the page's question and an event may cross: the newer state stands.
  if (!Number.isFinite(seq) || seq <= lastSeq) return;
  lastSeq = seq;
  closeWarning?.();
  closeWarning = null;
  if (state.failing !== true) return;
  const file = typeof state.file === "string" && state.file ? state.file : "settings.json";
  const err = typeof state.reason === "string" ? state.reason : "";
  console.error("[storage] settings save failed", file, err);
  closeWarning = showAppToast({
    title: t("status.settings_save_failed_title"),
    message: t("status.settings_save_failed", { file, err }),
    variant: "warning",
    persistent: true,
  });
}

export async function initSettingsSaveWarning() {
  try {
    await eventApi.listen(SETTINGS_SAVE_STATE_EVENT, ({ payload }) => showState(payload));
  } catch (err) {
    console.warn("[storage] listen settings-save-state", err);
  }
  try {
    showState(await invoke("storage_save_state"));
  } catch (err) {
    console.warn("[storage] settings save state", err);
  }
}
