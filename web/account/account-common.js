// Small helpers shared by the account pages.
import { t } from "../lib/i18n.js";

// The language that the account server writes its e-mails in: the web view's own language (its
// first two letters), not the interface language the user chose; French when the view has none.
export function requestLocale() {
  const lang = String(globalThis.navigator?.language ?? "");
  return lang.slice(0, 2) || "fr";
}

// A rejected command carries its error text; anything else thrown is shown by its message.
export function errorText(err) {
  if (typeof err === "string") return err;
  if (err === null || err === undefined) return "";
  return err.message ?? String(err);
}

// The account commands fail with "code: message" or "code: message [detail]"; the leading code
// ("unknown" when there is none).
export function errorCode(err) {
  return /^([a-z_]+):/.exec(errorText(err))?.[1] ?? "unknown";
}

// The page's own sentence for a failure on the way to the account server (no answer, or an
// answer that is not the server's: a captive portal's page, a body cut off by a time-out), or
// null for anything else. The command's text only says what went wrong to whoever looks into it:
// it goes below the sentence (`showErrorLine`).
export function transportSentence(err) {
  const code = errorCode(err);
  if (code === "network") return t("account.errors.network_error");
  if (code === "invalid_response") return t("account.errors.invalid_response");
  return null;
}

// An error line: the sentence, and the technical detail on a line of its own below it.
export function showErrorLine(line, sentence, detail = null) {
  line.hidden = false;
  line.replaceChildren(sentence);
  if (!detail) return;
  const small = document.createElement("small");
  small.className = "auth-error-detail";
  small.textContent = detail;
  line.append(small);
}

// A toast for a failed account action: the sentence as title, the command's text as message.
export function failureToast(err) {
  return {
    title: transportSentence(err) ?? t("account.errors.network_error"),
    message: errorText(err),
    variant: "danger",
  };
}
