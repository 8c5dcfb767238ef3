// The sign-in dialog of the main window: a magic link by e-mail (the default), e-mail and password,
// a field for the code that the browser shows when a link does not reach the program, a forgotten
// password link and the browser sign-in with Google.
//
// The dialog follows the account events: it closes when a sign-in completes or a saved login is
// restored, opens when the account is signed out, announces links as they arrive, and asks the user
// before a sign-in link that nobody started here is used.
import { invoke, eventApi } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";
import { showAppToast } from "../lib/app-toast.js";
import {
  requestLocale,
  errorText,
  errorCode,
  transportSentence,
  showErrorLine,
  failureToast,
} from "./account-common.js";
import { openSetPasswordModal } from "./set-password-modal.js";

export const MAGIC_RESEND_COOLDOWN_S = 60;
export const PASSWORD_SETUP_OFFERED_KEY = "auth.password_setup_offered";
export const PASSWORD_SETUP_DELAY_MS = 600;
const COOLDOWN_TICK_MS = 1000;
const MIN_CODE_LENGTH = 16;
const BUSY_LABEL = "…";

let modal = null;
let el = {};
let listenerHandles = [];
let cooldownTimer = null;
let cooldownLeft = 0;

function byId(id) {
  return document.getElementById(id);
}

// ---- Errors -----------------------------------------------------------------------------------

// The account commands fail with "code: message" or "code: message [detail]", where the detail is
// the server's own error code; the user sees a translated text for the codes that have one.
export function mapErrorMessage(error) {
  const text = errorText(error);
  const code = errorCode(text);
  const detail = /\[([a-z_]+)\]/.exec(text)?.[1] ?? null;
  if (detail === "invalid_credentials") return t("account.errors.invalid_credentials");
  if (detail === "rate_limited" || code === "rate_limited") return t("account.errors.rate_limited");
  if (detail === "invalid_email") return t("account.errors.invalid_email");
  if (detail?.startsWith("password_")) {
    const key = `account.errors.${detail}`;
    const own = t(key);
    return own === key ? t("account.errors.password_invalid") : own;
  }
  return transportSentence(text) ?? text;
}

// The sentence, with the command's own text below it when the sentence stands for a failure on
// the way to the server.
function showError(line, error) {
  showErrorLine(line, mapErrorMessage(error), transportSentence(error) ? errorText(error) : null);
}

// ---- Opening and closing ----------------------------------------------------------------------

export function openLoginModal() {
  if (!modal) return;
  modal.hidden = false;
  window.requestAnimationFrame(() => el.magicEmail?.focus());
}

export function closeLoginModal() {
  if (!modal) return;
  modal.hidden = true;
  el.magicInfo.hidden = true;
  if (cooldownTimer !== null) stopResendCooldown();
}

function switchTab(target) {
  const tabs = { magic: [el.tabMagic, el.formMagic], password: [el.tabPassword, el.formPassword] };
  for (const [name, [tab, form]] of Object.entries(tabs)) {
    const chosen = name === target;
    tab.classList.toggle("active", chosen);
    tab.setAttribute("aria-selected", chosen ? "true" : "false");
    form.hidden = !chosen;
  }
}

// ---- Magic link -------------------------------------------------------------------------------

function showCooldown() {
  el.resendHint.textContent = t("account.login.resend_in", { n: cooldownLeft });
  el.magicSubmit.textContent = t("account.login.resend_in_short", { n: cooldownLeft });
}

function stopResendCooldown() {
  if (cooldownTimer !== null) clearInterval(cooldownTimer);
  cooldownTimer = null;
  cooldownLeft = 0;
  el.magicSubmit.disabled = false;
  el.magicSubmit.textContent = t("account.login.send_link");
  el.resendHint.textContent = "";
}

function startResendCooldown() {
  if (cooldownTimer !== null) clearInterval(cooldownTimer);
  cooldownLeft = MAGIC_RESEND_COOLDOWN_S;
  el.magicSubmit.disabled = true;
  showCooldown();
  cooldownTimer = setInterval(() => {
    cooldownLeft -= 1;
    if (cooldownLeft > 0) showCooldown();
    else stopResendCooldown();
  }, COOLDOWN_TICK_MS);
}

async function onSubmitMagicLink(event) {
  event.preventDefault();
  const email = el.magicEmail.value.trim();
  if (!email) return;
  el.magicError.hidden = true;
  el.magicSubmit.disabled = true;
  el.magicSubmit.textContent = BUSY_LABEL;
  try {
    await invoke("auth_request_magic_link", { email, locale: requestLocale() });
  } catch (err) {
    showError(el.magicError, err);
    el.magicSubmit.disabled = false;
    el.magicSubmit.textContent = t("account.login.send_link");
    return;
  }
  el.magicInfo.hidden = false;
  startResendCooldown();
}

async function onSubmitPasteCode() {
  const code = el.pasteToken.value.trim();
  if (code.length < MIN_CODE_LENGTH) {
    el.pasteError.hidden = false;
    el.pasteError.textContent = t("account.errors.invalid_code");
    return;
  }
  el.pasteError.hidden = true;
  el.pasteSubmit.disabled = true;
  el.pasteSubmit.textContent = BUSY_LABEL;
  try {
    // The command announces the sign-in with "logged_in", which closes the dialog.
    await invoke("auth_complete_magic_link", { refreshToken: code });
  } catch (err) {
    showError(el.pasteError, err);
  } finally {
    el.pasteSubmit.disabled = false;
    el.pasteSubmit.textContent = t("account.login.paste_code_submit");
  }
}

// ---- Password ---------------------------------------------------------------------------------

async function onSubmitPasswordLogin(event) {
  event.preventDefault();
  const email = el.pwEmail.value.trim();
  const password = el.pwPassword.value;
  if (!email || !password) return;
  el.pwError.hidden = true;
  try {
    await invoke("auth_password_login", { email, password });
  } catch (err) {
    showError(el.pwError, err);
    return;
  }
  closeLoginModal();
  showWelcome();
  // The back end announces no password sign-in: the other pages learn it from this event.
  eventApi.emit("auth-state-changed", "logged_in_password").catch(() => {});
}

async function onClickForgotPassword(event) {
  event.preventDefault();
  const email = el.pwEmail.value.trim();
  if (!email) {
    showAppToast({ title: t("account.errors.email_required"), variant: "warning" });
    return;
  }
  try {
    await invoke("auth_password_reset_request", { email, locale: requestLocale() });
    showAppToast({ title: t("account.login.reset_sent"), variant: "success" });
  } catch (err) {
    showAppToast(failureToast(err));
  }
}

// ---- Browser sign-in --------------------------------------------------------------------------

async function onClickOAuthGoogle() {
  try {
    await invoke("auth_open_oauth_url", { provider: "google" });
    showAppToast({
      title: t("account.login.oauth_browser_opened"),
      message: t("account.login.oauth_return_msg"),
      variant: "info",
    });
  } catch (err) {
    showAppToast(failureToast(err));
  }
}

// ---- After a sign-in --------------------------------------------------------------------------

// The welcome names the account now signed in, so that a sign-in to another account than the one
// the user meant is seen at once.
async function showWelcome() {
  let email = null;
  try {
    email = (await invoke("auth_get_state"))?.email ?? null;
  } catch {
    // Without the state the welcome still comes, without the address.
  }
  const title = email ? t("account.login.welcome_account", { email }) : t("account.login.welcome");
  showAppToast({ title, variant: "success" });
}

function readOffered() {
  try {
    return sessionStorage.getItem(PASSWORD_SETUP_OFFERED_KEY);
  } catch {
    return null;
  }
}

function markOffered() {
  try {
    sessionStorage.setItem(PASSWORD_SETUP_OFFERED_KEY, "1");
  } catch {
    // Without session storage the offer may come again after a later sign-in: nothing is lost.
  }
}

// Offers a password once per session of the window, to accounts that have no other way back in
// than a new link. The flag is set before asking, so that a failing check is not repeated.
async function offerPasswordSetup() {
  if (readOffered() === "1") return;
  markOffered();
  let needed;
  try {
    needed = await invoke("auth_check_password_setup_needed");
  } catch {
    return;
  }
  if (needed !== true) return;
  setTimeout(() => openSetPasswordModal(), PASSWORD_SETUP_DELAY_MS);
}

// ---- Account events ---------------------------------------------------------------------------

function onAuthStateChanged(event) {
  switch (event?.payload) {
    case "restored":
      closeLoginModal();
      break;
    case "logged_in":
      closeLoginModal();
      showWelcome();
      offerPasswordSetup();
      break;
    case "logged_out":
      openLoginModal();
      break;
    default:
      // "logged_in_password" comes from this dialog itself.
      break;
  }
}

function onDeepLinkReceived() {
  showAppToast({ title: t("account.login.processing_link"), variant: "info" });
}

// The back end's reason: a sign-in that failed, or a link whose question was answered too late.
const LINK_EXPIRED = "link_expired";

function onDeepLinkError(event) {
  const reason = event?.payload;
  showAppToast({
    title: t("account.errors.deep_link_failed"),
    message: reason === LINK_EXPIRED ? t("account.errors.deep_link_expired") : errorText(reason),
    variant: "danger",
  });
}

// A sign-in link arrived that this program was not waiting for, or that signs in another account
// than the one asked for (then named): it is used only once the user says so, so that a link sent
// by someone else never signs in, nor replaces a login, unnoticed.
export function confirmQuestion(payload) {
  const email = payload?.email;
  const account = payload?.account;
  if (account && email) return t("account.login.confirm_link_replace_account", { email, account });
  if (account) return t("account.login.confirm_link_account", { account });
  if (email) return t("account.login.confirm_link_replace", { email });
  return t("account.login.confirm_link");
}

async function onDeepLinkConfirm(event) {
  const question = confirmQuestion(event?.payload);
  const accept = window.confirm(question) === true;
  // Which link the user was asked about: a link that replaced it meanwhile is asked about in turn.
  const about = event?.payload?.question;
  try {
    await invoke("auth_deep_link_answer", Number.isSafeInteger(about) ? { accept, question: about } : { accept });
  } catch (err) {
    console.warn("[auth] auth_deep_link_answer failed:", err);
  }
}

async function setupAuthEventListeners() {
  for (const stop of listenerHandles) {
    try {
      stop();
    } catch {
      // A listener that is already gone needs no removal.
    }
  }
  listenerHandles = [];
  const wanted = [
    ["auth-state-changed", onAuthStateChanged],
    ["auth-deep-link-received", onDeepLinkReceived],
    ["auth-deep-link-error", onDeepLinkError],
    ["auth-deep-link-confirm", onDeepLinkConfirm],
  ];
  for (const [name, handler] of wanted) {
    try {
      listenerHandles.push(await eventApi.listen(name, handler));
    } catch (err) {
      console.warn(`[auth] listen ${name} failed:`, err);
    }
  }
}

// ---- Set-up -----------------------------------------------------------------------------------

export function initLoginModal() {
  const found = byId("auth-login-modal");
  if (!found || found === modal) return;
  modal = found;
  el = {
    tabMagic: byId("auth-tab-magic"),
    tabPassword: byId("auth-tab-password"),
    formMagic: byId("auth-form-magic"),
    formPassword: byId("auth-form-password"),
    magicEmail: byId("auth-magic-email"),
    magicSubmit: byId("auth-magic-submit"),
    magicInfo: byId("auth-magic-info"),
    resendHint: byId("auth-magic-resend-hint"),
    magicError: byId("auth-magic-error"),
    pasteToken: byId("auth-paste-token"),
    pasteSubmit: byId("auth-paste-submit"),
    pasteError: byId("auth-paste-error"),
    pwEmail: byId("auth-pw-email"),
    pwPassword: byId("auth-pw-password"),
    pwError: byId("auth-pw-error"),
  };
  el.tabMagic.addEventListener("click", () => switchTab("magic"));
  el.tabPassword.addEventListener("click", () => switchTab("password"));
  el.formMagic.addEventListener("submit", onSubmitMagicLink);
  el.formPassword.addEventListener("submit", onSubmitPasswordLogin);
  byId("auth-forgot-link").addEventListener("click", onClickForgotPassword);
  el.pasteSubmit.addEventListener("click", onSubmitPasteCode);
  // The code field sits in the link form: Enter there activates the code, not a new link.
  el.pasteToken.addEventListener("keydown", (event) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    onSubmitPasteCode();
  });
  byId("auth-oauth-google").addEventListener("click", onClickOAuthGoogle);
  byId("auth-login-close").addEventListener("click", closeLoginModal);
  setupAuthEventListeners();
}
