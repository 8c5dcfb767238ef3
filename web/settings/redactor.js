// Masking of user names, hosts and logins in what the pages show, for screenshots and copied logs.
// The toggle lives in the settings store ("ui.redact_sensitive_data") and is read once at start;
// the Interface settings reload the page after changing it, so drawn lists follow.
import { invoke } from "../lib/app-state.js";

const STORE_KEY = "ui.redact_sensitive_data";
const MASK = "***";
const BULLET = "•";
const MAX_BULLETS = 8;

// Query parameters whose value is a user name, then those whose value is a secret: a name is a run
// of word characters and hyphens from a word boundary, compared without case.
const USER_PARAM = /\b([\w-]*(?:username|user|login|email|mail))=[^&\s]*/gi;
const SECRET_PARAM = /\b([\w-]*(?:password|passwd|pass|pwd|secret|token|auth))=[^&\s]*/gi;
// Stream and catch-up addresses carry the login as path segments: /live/USER/PASS/123.ts.
const PATH_LOGIN = /\/(live|movie|series|timeshift)\/[^/?#\s]+\/[^/?#\s]+\//gi;

let active = false;

export function isFlagText(value) {
  return value === "1" || value === "true";
}

export async function initRedactor() {
  try {
    active = isFlagText(await invoke("storage_get", { key: STORE_KEY }));
  } catch (err) {
    console.warn("[redactor] load", err);
    active = false;
  }
  return active;
}

export function isRedactionActive() {
  return active;
}

export async function setRedactionEnabled(enabled) {
  active = Boolean(enabled);
  try {
    await invoke("storage_set", { key: STORE_KEY, value: active ? "1" : "0" });
  } catch (err) {
    console.warn("[redactor] persist", err);
  }
  return active;
}

function maskUrl(text) {
  return text
    .replace(USER_PARAM, (_, name) => `${name}=${MASK}`)
    .replace(SECRET_PARAM, (_, name) => `${name}=${MASK}`)
    .replace(PATH_LOGIN, (_, kind) => `/${kind}/${MASK}/${MASK}/`);
}

function maskWord(text) {
  const chars = Array.from(text);
  if (chars.length <= 3) return MASK;
  const bullets = BULLET.repeat(Math.min(chars.length - 2, MAX_BULLETS));
  return `${chars[0]}${bullets}${chars[chars.length - 1]}`;
}

// Always masks, whatever the toggle: the form used by `redact` while it is on.
export function maskValue(value, kind) {
  if (value === null || value === undefined || value === "") return value;
  const text = String(value);
  if (kind === "url" || (kind === undefined && /^https?:\/\//i.test(text))) return maskUrl(text);
  return maskWord(text);
}

export function redact(value, kind) {
  if (!active) return value;
  return maskValue(value, kind);
}

// A copy of a login with the user name and password masked; the server is kept.
export function redactCreds(creds) {
  if (!creds || typeof creds !== "object") return creds;
  return {
    ...creds,
    username: maskValue(creds.username, "username"),
    password: creds.password ? MASK : creds.password,
  };
}

function maskForLog(value) {
  if (typeof value === "string") return maskValue(value);
  if (value && typeof value === "object" && ("username" in value || "password" in value)) return redactCreds(value);
  return value;
}

export function safeLog(level, label, ...values) {
  const write = typeof console[level] === "function" ? console[level] : console.log;
  write.call(console, label, ...(active ? values.map(maskForLog) : values));
}
