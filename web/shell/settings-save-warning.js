// The back end keeps the settings in memory and writes them to their file after each change; a write
// that fails (a full disk, a folder that cannot be written) is told here, once for a run of failures,
// so that nobody takes a change kept in memory only for a saved one. The next change and the quit try
// again.
import { eventApi } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";
import { showAppToast } from "../lib/app-toast.js";

export const SETTINGS_SAVE_FAILED_EVENT = "settings-save-failed";

export function initSettingsSaveWarning() {
  return eventApi
    .listen(SETTINGS_SAVE_FAILED_EVENT, ({ payload }) => {
      const file = typeof payload?.file === "string" && payload.file ? payload.file : "settings.json";
      const err = typeof payload?.reason === "string" ? payload.reason : "";
      console.error("[storage] settings save failed", file, err);
      showAppToast({
        title: t("status.settings_save_failed_title"),
        message: t("status.settings_save_failed", { file, err }),
        variant: "warning",
        persistent: true,
      });
    })
    .catch((err) => console.warn("[storage] listen settings-save-failed", err));
}
