// Interface language: detection, the translation tables, lookup with French as the fallback,
// plural forms, the pass over the static markup, and back-end error texts of the form "[i18n]key".
import { shellInvoke, setShellTranslator } from "./shell-api.js";

export const SUPPORTED_LANGS = ["fr", "en", "de", "es", "it", "pt", "ru"];

// The locale that dates, times and numbers take in each interface language.
const LOCALES = { fr: "fr-FR", en: "en-GB", de: "de-DE", es: "es-ES", it: "it-IT", pt: "pt-PT", ru: "ru-RU" };

const I18N_PREFIX = "[i18n]";
const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

let currentLang = "fr";
let activeTable = {};
let frenchTable = {};

async function detectLang() {
  try {
    const stored = await shellInvoke("storage_get", { key: "ui.lang" });
    if (SUPPORTED_LANGS.includes(stored)) return stored;
  } catch {
    // An unreadable store falls back to the web view's own language.
  }
  const webLang = String(globalThis.navigator?.language ?? "").toLowerCase();
  return SUPPORTED_LANGS.find((code) => webLang.startsWith(code)) ?? "en";
}

async function fetchTable(code) {
  const res = await fetch(`i18n/${code}.json`);
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  // A missing table is answered with the main page, which fails here as JSON.
  return JSON.parse(await res.text());
}

export async function loadI18n() {
  activeTable = {};
  frenchTable = {};
  // The French table is every language's fallback: asked for while the language is read.
  const french = fetchTable("fr");
  french.catch(() => {});
  currentLang = await detectLang();
  // Screen readers, hyphenation and spell checking read the language from the document.
  if (globalThis.document?.documentElement) document.documentElement.lang = currentLang;
  const own = currentLang === "fr" ? french : fetchTable(currentLang);
  own.catch(() => {});
  try {
    frenchTable = await french;
    activeTable = await own;
  } catch (err) {
    console.warn("[i18n] chargement échoué :", err);
  }
}

export function getCurrentLang() {
  return currentLang;
}

export function getLocale() {
  return LOCALES[currentLang] ?? "en-GB";
}

// A number written with `digits` decimals as the interface language writes it ("15,9" in German and
// French, "15.9" in English).
const decimalFormats = new Map();

export function formatDecimal(value, digits = 1) {
  const key = `${getLocale()}|${digits}`;
  let format = decimalFormats.get(key);
  if (!format) {
    format = new Intl.NumberFormat(getLocale(), { minimumFractionDigits: digits, maximumFractionDigits: digits });
    decimalFormats.set(key, format);
  }
  return format.format(value);
}

export async function setLang(lang) {
  if (!SUPPORTED_LANGS.includes(lang)) return;
  try {
    await shellInvoke("storage_set", { key: "ui.lang", value: lang });
  } catch (err) {
    console.warn("[i18n] save lang", err);
  }
}

// The text and the language it is written in: a key missing from the chosen table is French.
function lookup(key) {
  const own = activeTable[key];
  if (own !== undefined && own !== null) return { text: own, lang: currentLang };
  const french = frenchTable[key];
  if (french !== undefined && french !== null) return { text: french, lang: "fr" };
  return undefined;
}

// A count's words differ by language (Russian has one form for 1, 21, another for 2-4, 22-24, a
// third for 5-20): a table writes them as "{count, plural, one {# entry} other {# entries}}", with
// the branches its own language needs ("=0" for an exact number, "other" always), and "#" for the
// number in the language's own digits grouping.
const PLURAL_START = /\{([A-Za-z0-9_]+),\s*plural,/g;

function countOf(value) {
  return value === undefined || value === null || value === "" ? Number.NaN : Number(value);
}

function closingBrace(text, open) {
  let depth = 0;
  for (let at = open; at < text.length; at += 1) {
    if (text[at] === "{") depth += 1;
    else if (text[at] === "}" && --depth === 0) return at;
  }
  return -1;
}

// The branches of one plural block as a map, or null when the block is not well formed.
function pluralBranches(body) {
  const branches = new Map();
  let at = 0;
  while (at < body.length) {
    const match = /^\s*(=\d+|zero|one|two|few|many|other)\s*\{/.exec(body.slice(at));
    if (!match) return /^\s*$/.test(body.slice(at)) ? branches : null;
    const open = at + match[0].length - 1;
    const close = closingBrace(body, open);
    if (close < 0) return null;
    branches.set(match[1], body.slice(open + 1, close));
    at = close + 1;
  }
  return branches;
}

function choosePlurals(text, lang, args) {
  if (!text.includes("plural,")) return text;
  const start = new RegExp(PLURAL_START);
  let out = "";
  let from = 0;
  for (let match = start.exec(text); match; match = start.exec(text)) {
    const close = closingBrace(text, match.index);
    const count = countOf(args?.[match[1]]);
    const branches = close < 0 ? null : pluralBranches(text.slice(match.index + match[0].length, close));
    if (!branches || !Number.isFinite(count)) continue;
    const category = new Intl.PluralRules(LOCALES[lang] ?? lang).select(count);
    const chosen = branches.get(`=${count}`) ?? branches.get(category) ?? branches.get("other") ?? "";
    const number = new Intl.NumberFormat(LOCALES[lang] ?? lang).format(count);
    out += text.slice(from, match.index) + chosen.replaceAll("#", number);
    from = close + 1;
    start.lastIndex = from;
  }
  return out + text.slice(from);
}

export function t(key, args) {
  const found = lookup(key);
  let text;
  if (found === undefined) {
    const fallback = args?.defaultValue;
    text = fallback !== undefined && fallback !== null ? String(fallback) : key;
  } else {
    text = choosePlurals(found.text, found.lang, args);
  }
  if (!args) return text;
  // One pass from left to right: inserted values are never scanned again.
  return text.replace(PLACEHOLDER, (whole, name) => {
    const value = args[name];
    if (value === undefined || value === null) return whole;
    const str = String(value);
    return str.startsWith(I18N_PREFIX) ? t(str.slice(I18N_PREFIX.length)) : str;
  });
}

setShellTranslator(t);

// The system's reasons that the pages word themselves, by the number the back end gives them
// ("… : No space left on device (os error 28)").
const OS_REASON_KEYS = new Map([
  [1, "error.os_denied"],
  [13, "error.os_denied"],
  [28, "error.os_no_space"],
  [30, "error.os_read_only"],
  [122, "error.os_no_space"],
]);
const OS_ERROR = /\(os error (\d+)\)/;

function systemReasonText(str) {
  const found = OS_ERROR.exec(str);
  const key = found ? OS_REASON_KEYS.get(Number(found[1])) : undefined;
  return key ? t(key) : str;
}

// A back-end text shown on its own: "[i18n]key" becomes the key's text, and "[i18n]key {…}" the
// key's text with the arguments of the JSON object; a failure of the system the pages know is said
// in the interface language; anything else stays as it is.
export function translateError(text) {
  const str = String(text ?? "");
  if (!str.startsWith(I18N_PREFIX)) return systemReasonText(str);
  const rest = str.slice(I18N_PREFIX.length);
  const space = rest.indexOf(" ");
  if (space < 0) return t(rest);
  let args;
  try {
    args = JSON.parse(rest.slice(space + 1));
  } catch {
    return t(rest);
  }
  if (!args || typeof args !== "object") return t(rest.slice(0, space));
  const worded = {};
  for (const [name, value] of Object.entries(args)) {
    worded[name] = typeof value === "string" ? systemReasonText(value) : value;
  }
  return t(rest.slice(0, space), worded);
}

const DOM_ATTRIBUTES = [
  [
    "data-i18n",
    (el, text) => {
      el.textContent = text;
    },
  ],
  [
    "data-i18n-placeholder",
    (el, text) => {
      el.setAttribute("placeholder", text);
    },
  ],
  [
    "data-i18n-title",
    (el, text) => {
      el.setAttribute("title", text);
    },
  ],
  [
    "data-i18n-aria-label",
    (el, text) => {
      el.setAttribute("aria-label", text);
    },
  ],
];

export function applyI18nToDOM(root = document) {
  for (const [attr, apply] of DOM_ATTRIBUTES) {
    for (const el of root.querySelectorAll(`[${attr}]`)) {
      const key = el.getAttribute(attr);
      const text = t(key);
      // A key that no table holds keeps the French text written in the markup.
      if (text !== key) apply(el, text);
    }
  }
}
