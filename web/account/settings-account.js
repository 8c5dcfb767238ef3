// The Account section of Settings: who is signed in, this computer, when the account was created,
// the account's devices with a revoke button each, and the password, sign-out and forget actions;
// signed out, the way to the sign-in dialog.
//
// All account state lives in the back end: every drawing asks for it afresh, on mounting, every
// 30 seconds while the section is on screen and on every account event. Everything that comes from
// outside (e-mail, device names, versions, countries, error texts) is set as text.
import { invoke, eventApi } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";
import { isOnScreen } from "../lib/utils.js";
import { formatWhen, fromSeconds } from "../lib/time-format.js";
import { showAppToast } from "../lib/app-toast.js";
import { errorText, failureToast } from "./account-common.js";
import { openLoginModal } from "./login.js";
import { openSetPasswordModal } from "./set-password-modal.js";

export const REFRESH_MS = 30000;
const SECTION_CHANGE_EVENT = "settings:section-change";
const NONE = "—";
const FINGERPRINT_NAME_LENGTH = 12;

let container = null;
let refreshTimer = null;
let followsSections = false;
let stopListening = null;
// Drawings may overlap (timer, event, action): only the one started last may draw, so that a slow
// answer read before a sign-out never brings the signed-in view back.
let renderSerial = 0;

function node(tag, className, text) {
  const element = document.createElement(tag);
  if (className) element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
}

function button(labelKey, className, onClick) {
  const element = node("button", `account-btn${className ? ` ${className}` : ""}`, t(labelKey));
  element.type = "button";
  element.addEventListener("click", onClick);
  return element;
}

// ---- Times ------------------------------------------------------------------------------------

// How long ago a Unix-seconds time was; empty for none. A time in the future reads as "just now".
export function formatRelative(seconds, nowMs = Date.now()) {
  if (!seconds) return "";
  const d = Math.floor(nowMs / 1000) - seconds;
  if (d < 60) return t("account.settings.just_now");
  if (d < 3600) return t("account.settings.minutes_ago", { n: Math.floor(d / 60) });
  if (d < 86400) return t("account.settings.hours_ago", { n: Math.floor(d / 3600) });
  return t("account.settings.days_ago", { n: Math.floor(d / 86400) });
}

// A Unix-seconds date in the interface language: two-digit day, short month, full year.
export function formatDate(seconds) {
  return formatWhen(fromSeconds(seconds), { day: "2-digit", month: "short", year: "numeric" }) || NONE;
}

// ---- Actions ----------------------------------------------------------------------------------

function actionFailed(err) {
  showAppToast(failureToast(err));
}

// Asks first; a cancelled question does nothing. A failed command leaves the view as it is.
async function confirmThen(question, run) {
  if (!window.confirm(question)) return;
  try {
    await run();
  } catch (err) {
    actionFailed(err);
  }
}

function logout() {
  return confirmThen(t("account.settings.confirm_logout"), async () => {
    await invoke("auth_logout");
    showAppToast({ title: t("account.settings.logged_out"), variant: "info" });
    await render();
  });
}

function logoutOthers() {
  return confirmThen(t("account.settings.confirm_logout_all"), async () => {
    const n = await invoke("auth_logout_all");
    showAppToast({ title: t("account.settings.logged_out_others", { n }), variant: "success" });
    await render();
  });
}

function revoke(device, name) {
  return confirmThen(t("account.settings.confirm_revoke", { name }), async () => {
    await invoke("device_revoke", { id: device.id });
    showAppToast({ title: t("account.settings.device_revoked", { name }), variant: "success" });
    await render();
  });
}

function forgetDevice() {
  return confirmThen(t("account.forget_device.confirm"), async () => {
    await invoke("auth_forget_device");
    showAppToast({
      title: t("account.forget_device.success"),
      message: t("account.forget_device.success_msg"),
      variant: "info",
    });
    await render();
    openLoginModal();
  });
}

async function setPassword() {
  await openSetPasswordModal();
  await render();
}

// ---- Drawing ----------------------------------------------------------------------------------

export function deviceName(device) {
  return device?.hostname_hint || String(device?.fingerprint ?? "").slice(0, FINGERPRINT_NAME_LENGTH);
}

function platformLabel(platform) {
  return platform ? platform.charAt(0).toUpperCase() + platform.slice(1) : NONE;
}

export function renderDeviceRow(device) {
  const current = device?.is_current === true;
  const name = deviceName(device);
  const row = node("li", `account-device-row${current ? " is-current" : ""}`);
  const main = node("div", "account-device-main");
  const meta = [
    device.platform,
    device.last_app_version ? `v${device.last_app_version}` : "",
    device.last_ip_country,
    formatRelative(device.last_heartbeat_at),
  ].filter(Boolean);
  main.append(node("div", "account-device-name", name), node("div", "account-device-meta", meta.join(" · ")));
  row.append(main);
  if (current) {
    row.append(node("span", "account-device-badge", t("account.settings.this_device")));
  } else {
    const revokeBtn = node("button", "account-device-revoke", "×");
    revokeBtn.type = "button";
    revokeBtn.title = t("account.settings.revoke_device");
    revokeBtn.setAttribute("aria-label", t("account.settings.revoke_device"));
    revokeBtn.addEventListener("click", () => revoke(device, name));
    row.append(revokeBtn);
  }
  return row;
}

function infoRow(labelKey, value, muted) {
  const row = node("div", `account-info-row${muted ? " muted" : ""}`);
  row.append(node("span", "account-info-label", t(labelKey)), node("span", "account-info-value", value));
  return row;
}

function drawSignedOut(hasLocalState) {
  const section = node("div", "account-section");
  section.append(node("p", null, t("account.settings.not_logged_in")));
  const actions = node("div", "account-signed-out-actions");
  actions.append(button("account.settings.login_btn", "primary", () => openLoginModal()));
  if (hasLocalState) {
    const forget = button("account.forget_device.button", "danger", forgetDevice);
    forget.title = t("account.forget_device.hint_logged_out");
    actions.append(forget);
  }
  section.append(actions);
  container.replaceChildren(section);
}

function drawSignedIn(state, devices, summary) {
  const section = node("div", "account-section");
  const info = node("div", "account-info");
  info.append(infoRow("account.settings.email", state.email || NONE, false));
  if (state.device_platform || state.app_version) {
    const version = state.app_version ? ` • v${state.app_version}` : "";
    info.append(infoRow("account.settings.this_device", `${platformLabel(state.device_platform)}${version}`, true));
  }
  if (summary && summary.user_created_at) {
    info.append(infoRow("account.settings.created_at", formatDate(summary.user_created_at), true));
  }
  section.append(info);

  if (devices.length > 0) {
    const list = node("ul", "account-devices-list");
    list.append(...devices.map(renderDeviceRow));
    section.append(node("h4", "account-devices-title", t("account.settings.devices")), list);
  }

  const actions = node("div", "account-actions");
  actions.append(button("account.settings.set_password", "", setPassword));
  actions.append(button("account.settings.logout", "danger", logout));
  if (devices.length > 1) actions.append(button("account.settings.logout_all_others", "", logoutOthers));
  actions.append(button("account.forget_device.button", "danger", forgetDevice));
  section.append(actions);
  container.replaceChildren(section);
}

async function render() {
  if (!container) return;
  renderSerial += 1;
  const serial = renderSerial;
  let state;
  try {
    state = await invoke("auth_get_state");
  } catch (err) {
    if (serial !== renderSerial) return;
    container.replaceChildren(node("p", "auth-error", errorText(err)));
    return;
  }
  if (state?.logged_in !== true) {
    let hasLocalState = false;
    try {
      hasLocalState = (await invoke("auth_has_local_state")) === true;
    } catch (err) {
      console.warn("[account] auth_has_local_state failed:", err);
    }
    if (serial === renderSerial) drawSignedOut(hasLocalState);
    return;
  }
  const [listed, described] = await Promise.allSettled([invoke("devices_list"), invoke("auth_get_account_summary")]);
  if (listed.status === "rejected") console.warn("[account] devices_list failed:", listed.reason);
  if (described.status === "rejected") console.warn("[account] auth_get_account_summary failed:", described.reason);
  const devices = listed.status === "fulfilled" && Array.isArray(listed.value) ? listed.value : [];
  const summary = described.status === "fulfilled" ? (described.value ?? null) : null;
  if (serial === renderSerial) drawSignedIn(state, devices, summary);
}

// The 30 s drawing runs while the section is on screen; each entry into it draws and starts it again.
function startRefresh() {
  clearTimeout(refreshTimer);
  const step = () => {
    refreshTimer = null;
    if (!isOnScreen(container)) return;
    render();
    refreshTimer = setTimeout(step, REFRESH_MS);
  };
  refreshTimer = setTimeout(step, REFRESH_MS);
}

// Mounts the section into its element for the life of the window.
export async function mountSettingsAccount(element) {
  container = element;
  await render();
  startRefresh();
  if (!followsSections) {
    followsSections = true;
    document.addEventListener(SECTION_CHANGE_EVENT, (event) => {
      if (event.detail?.name !== "account" || container === null) return;
      render();
      startRefresh();
    });
  }
  if (stopListening) {
    try {
      stopListening();
    } catch {
      // A listener that is already gone needs no removal.
    }
    stopListening = null;
  }
  try {
    stopListening = await eventApi.listen("auth-state-changed", () => render());
  } catch (err) {
    console.warn("[account] listen auth-state-changed failed:", err);
  }
}
