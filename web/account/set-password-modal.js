// The dialog that sets or changes the account password, with a strength meter and a link that mails
// a reset link to the signed-in address instead.
import { invoke } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";
import { showAppToast } from "../lib/app-toast.js";
import { requestLocale, errorText, transportSentence, showErrorLine } from "./account-common.js";

export const MIN_PASSWORD_LENGTH = 8;
const STRENGTH_KEYS = ["strength_weak", "strength_weak", "strength_medium", "strength_good", "strength_strong"];
// The server's refusals that have a text of their own, tested in this order; the first two are
// about the current password, so the focus goes back there.
const REFUSALS = [
  ["current_password_required", true],
  ["invalid_current_password", true],
  ["password_too_common", false],
  ["password_too_short", false],
];

let el = null;
let pendingClose = null;

function byId(id) {
  return document.getElementById(id);
}

// Characters, not UTF-16 units, so that a password of emoji is measured as the user sees it.
function charCount(text) {
  return Array.from(text).length;
}

// One point each for 8 and for 12 characters, both ASCII cases, a digit and any other character;
// at most 4.
export function scorePassword(password) {
  const text = String(password ?? "");
  const length = charCount(text);
  let score = 0;
  if (length >= 8) score += 1;
  if (length >= 12) score += 1;
  if (/[A-Z]/.test(text) && /[a-z]/.test(text)) score += 1;
  if (/[0-9]/.test(text)) score += 1;
  if (/[^A-Za-z0-9]/.test(text)) score += 1;
  return Math.min(score, 4);
}

function showError(text) {
  el.error.hidden = false;
  el.error.textContent = text;
}

// A failed command: the page's sentence with the command's text below it for a failure on the
// way to the server, else the command's text.
function showFailure(err) {
  const text = errorText(err);
  const sentence = transportSentence(text);
  if (sentence) showErrorLine(el.error, sentence, text);
  else showError(text);
}

function close(result) {
  el.modal.hidden = true;
  const resolve = pendingClose;
  pendingClose = null;
  resolve?.(result);
}

function updateStrength() {
  const password = el.pw1.value;
  if (!password) {
    el.strength.hidden = true;
    return;
  }
  const score = scorePassword(password);
  el.strength.hidden = false;
  el.strength.dataset.score = String(score);
  el.strength.textContent = t(`account.set_password.${STRENGTH_KEYS[score]}`);
}

function setSubmitReady() {
  el.submit.disabled = false;
  el.submit.textContent = t("account.set_password.confirm_btn");
}

async function onSubmit(event) {
  event.preventDefault();
  el.error.hidden = true;
  const password = el.pw1.value;
  if (charCount(password) < MIN_PASSWORD_LENGTH) {
    showError(t("account.errors.password_too_short"));
    return;
  }
  if (el.pw2.value !== password) {
    showError(t("account.set_password.no_match"));
    return;
  }
  el.submit.disabled = true;
  el.submit.textContent = "…";
  const args = { newPassword: password };
  if (el.current.value !== "") args.currentPassword = el.current.value;
  try {
    await invoke("auth_password_set", args);
  } catch (err) {
    const text = errorText(err);
    const refusal = REFUSALS.find(([code]) => text.includes(code));
    if (refusal) {
      showError(t(`account.errors.${refusal[0]}`));
      if (refusal[1]) el.current.focus();
    } else {
      showFailure(text);
    }
    setSubmitReady();
    return;
  }
  showAppToast({ title: t("account.settings.password_set_ok"), variant: "success" });
  close(true);
}

async function onForgotCurrent(event) {
  event.preventDefault();
  el.error.hidden = true;
  let email;
  try {
    email = (await invoke("auth_get_state"))?.email ?? "";
  } catch {
    showError(t("account.errors.network_error"));
    return;
  }
  if (!email) {
    showError(t("account.errors.email_required"));
    return;
  }
  try {
    await invoke("auth_password_reset_request", { email, locale: requestLocale() });
  } catch (err) {
    showFailure(err);
    return;
  }
  el.confirmationEmail.textContent = email;
  el.form.hidden = true;
  el.confirmation.hidden = false;
  el.confirmationOk.focus();
}

function bind() {
  const modal = byId("auth-set-password-modal");
  if (!modal) return false;
  el = {
    modal,
    form: byId("auth-set-password-form"),
    current: byId("auth-set-pw-current"),
    pw1: byId("auth-set-pw-1"),
    pw2: byId("auth-set-pw-2"),
    strength: byId("auth-pw-strength"),
    error: byId("auth-set-pw-error"),
    submit: byId("auth-set-pw-submit"),
    confirmation: byId("auth-set-pw-confirmation"),
    confirmationEmail: byId("auth-set-pw-confirmation-email"),
    confirmationOk: byId("auth-set-pw-confirmation-ok"),
  };
  el.form.addEventListener("submit", onSubmit);
  for (const id of ["auth-set-pw-skip", "auth-set-password-close", "auth-set-pw-confirmation-ok"]) {
    byId(id).addEventListener("click", () => close(false));
  }
  el.pw1.addEventListener("input", updateStrength);
  el.pw2.addEventListener("input", updateStrength);
  byId("auth-set-pw-forgot").addEventListener("click", onForgotCurrent);
  return true;
}

// Opens the dialog in its form state with empty fields. The promise says whether a password was
// set (true) or the dialog was closed without one (false).
export function openSetPasswordModal() {
  // The page's dialog is looked up once; a page that was replaced is looked up again.
  if (!el?.modal.isConnected && !bind()) return Promise.resolve(false);
  el.current.value = "";
  el.pw1.value = "";
  el.pw2.value = "";
  el.error.hidden = true;
  el.strength.hidden = true;
  setSubmitReady();
  el.form.hidden = false;
  el.confirmation.hidden = true;
  el.modal.hidden = false;
  window.requestAnimationFrame(() => el.current.focus());
  // A caller still waiting on an earlier opening learns that no password came of it.
  pendingClose?.(false);
  return new Promise((resolve) => {
    pendingClose = resolve;
  });
}
