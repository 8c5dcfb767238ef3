// Saving a text the user exports (a backup, a profile) as a file: the back end writes it into the user's
// download folder under a name that replaces nothing there and answers the file's full path, which the page
// shows, so that the user knows where to find it. A write that fails rejects with its reason.
import { invoke } from "./app-state.js";
import { t, translateError } from "./i18n.js";

// A refused write rejects with an Error whose message is in the interface language and names the
// folder the file was meant for.
export async function saveExport(text, fileName) {
  try {
    return await invoke("app_save_export", { fileName, text });
  } catch (err) {
    throw new Error(translateError(err instanceof Error ? err.message : err));
  }
}

// The sentence added to an export's message: where the file went.
export function savedToText(path) {
  return t("status.export_saved_to", { path });
}
