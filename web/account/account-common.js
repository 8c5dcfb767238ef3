// Small helpers shared by the account pages.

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
