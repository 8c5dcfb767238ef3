// Carries the player's failure reports to the main window's pages: the actions chosen in the
// overlay's error banner, the failures that arrive while the video plays pinned inside the guide
// (the overlay is hidden then, so a toast over the guide shows them), and the automatic remedies.
import { invoke, eventApi, state } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";
import { showAppToast } from "../lib/app-toast.js";
import { appCtx } from "../lib/app-context.js";
import { showGuideErrorToast } from "./guide-error-toast.js";
import { noteProviderAnswered } from "../lib/provider-answers.js";
import { isMiniPlayerActive } from "./miniplayer-controller.js";

let started = false;
let refreshCatalogue = null;

function miniPlayerActive() {
  try {
    return isMiniPlayerActive() === true;
  } catch {
    return false;
  }
}

// The page's focus alone does not raise a window that sits behind another program: the back end
// asks the window manager to activate the main window as well.
function focusMainWindow() {
  try {
    window.focus();
  } catch (err) {
    console.warn("[player-error-bridge] focus", err);
  }
  invoke("app_focus_main_window").catch((err) => console.warn("[player-error-bridge] app_focus_main_window", err));
}

// The name shown for the current login: its host, "Source active" when there is none.
export function sourceNameFromServer(server) {
  const name = String(server ?? "")
    .replace(/^https?:\/\//i, "")
    .split("/")[0];
  return name || t("settings.source_active_fallback");
}

function openDiagnosticsForCurrentLogin() {
  const creds = state.credentials;
  // Told by a notice in the page: a dialog would hold the page, and every request of the phone with
  // it, until someone at the desktop answered.
  if (!creds || !creds.server) {
    showAppToast({ title: t("player_error.msg.unknown"), variant: "warning" });
    return;
  }
  appCtx.openDiagnosticsModal?.({
    name: sourceNameFromServer(creds.server),
    server: creds.server,
    username: creds.username ?? "",
    password: creds.password ?? "",
  });
}

// The failure page's actions close the player as its close button does, so that the pages' playback
// ends with it (the position saved, the series panel's episode brought up to date).
async function closePlayer() {
  if (typeof appCtx.teardownPlayer === "function") await appCtx.teardownPlayer();
  else await invoke("close_player");
}

export async function dispatchPlayerErrorAction(action) {
  try {
    await closePlayer();
  } catch (err) {
    console.warn("[player-error-bridge] close_player", err);
  }
  focusMainWindow();
  switch (action) {
    case "diagnose":
    case "check_network":
      openDiagnosticsForCurrentLogin();
      break;
    case "check_credentials":
      showAppToast({
        title: t("player_error.action.check_credentials"),
        message: t("player_error.settings_sources_path"),
        variant: "warning",
      });
      break;
    case "refresh_catalog":
      if (typeof refreshCatalogue === "function") {
        try {
          await refreshCatalogue();
        } catch (err) {
          console.warn("[player-error-bridge] refresh catalogue", err);
        }
      } else {
        console.warn("[player-error-bridge] no catalogue refresh given");
      }
      break;
    default:
      console.warn("[player-error-bridge] unhandled action:", action);
      break;
  }
}

function onRemedy(payload) {
  if (payload === "hwdec_auto_disabled") {
    showAppToast({
      title: t("auto_remediation.hwdec_title"),
      message: t("auto_remediation.hwdec_msg"),
      variant: "success",
    });
  } else if (payload === "vpn_warning") {
    showAppToast({
      title: t("auto_remediation.vpn_title"),
      message: t("auto_remediation.vpn_msg"),
      variant: "warning",
      actions: [
        {
          label: t("auto_remediation.vpn_diagnose"),
          primary: true,
          onClick: () => dispatchPlayerErrorAction("diagnose"),
        },
      ],
    });
  }
}

export async function initPlayerErrorBridge(options = {}) {
  if (started) return;
  started = true;
  refreshCatalogue = options.onRefreshCatalog ?? options.onRefreshCatalogue ?? null;
  try {
    await eventApi.listen("player-error-action", ({ payload }) => {
      if (payload && payload.action) dispatchPlayerErrorAction(payload.action);
    });
    await eventApi.listen("mpv-playback-failure", ({ payload }) => {
      if (!miniPlayerActive()) return;
      showGuideErrorToast(payload, { onDetails: () => dispatchPlayerErrorAction("diagnose") });
      focusMainWindow();
    });
    await eventApi.listen("auto-remediation-applied", ({ payload }) => onRemedy(payload));
    // A stream that plays is the provider answering: lists it failed to give load again.
    await eventApi.listen("mpv-playback-started", ({ payload }) => noteProviderAnswered(payload?.origin));
  } catch (err) {
    console.warn("[player-error-bridge] listen failed:", err);
  }
}
