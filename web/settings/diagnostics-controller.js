// The account check of a provider source: the dialog that runs it and shows its report as a list
// of checks, the short summary of each source's last run kept in the settings store, the quiet run
// of the sources list's bulk refresh, and the status line drawn under each source. It only
// reports: it never changes a source.
import { invoke } from "../lib/app-state.js";
import { t, translateError, formatDecimal } from "../lib/i18n.js";
import { formatRelativeTime } from "../lib/utils.js";
import { formatWhen, fromSeconds } from "../lib/time-format.js";
import { redact } from "./redactor.js";

export const DIAGNOSTICS_UPDATED_EVENT = "diagnostics:updated";
const SUMMARY_PREFIX = "diagnostics.";
const DAY_MS = 86_400_000;
const STALE_MS = 7 * DAY_MS;
const LEVELS = ["ok", "warn", "danger"];
const ICONS = { ok: "✓", error: "✗", info: "ℹ" };

const byId = (id) => document.getElementById(id);

// The source the dialog is open on; a run's answer counts only while it still is.
let currentSource = null;
let bound = false;

function errorText(err) {
  if (err instanceof Error) return err.message;
  return String(err ?? "");
}

// The server without its leading http:// or https://.
export function stripScheme(server) {
  return String(server ?? "").replace(/^https?:\/\//i, "");
}

// "—" for none; bytes below 1 KB; KB and MB with one decimal, GB with two (powers of 1024).
export function formatBytes(size) {
  if (size === null || size === undefined || !Number.isFinite(Number(size))) return "—";
  const n = Number(size);
  if (n < 1024) return t("common.size_b", { n });
  if (n < 1024 * 1024) return t("common.size_kb", { n: formatDecimal(n / 1024, 1) });
  if (n < 1024 * 1024 * 1024) return t("common.size_mb", { n: formatDecimal(n / (1024 * 1024), 1) });
  return t("common.size_gb", { n: formatDecimal(n / (1024 * 1024 * 1024), 2) });
}

// A back-end value as the page shows it: "[i18n]" texts translated, others as they came.
export function displayError(value) {
  if (value === null || value === undefined) return "";
  return typeof value === "string" ? translateError(value) : String(value);
}

function isEmpty(value) {
  return value === null || value === undefined || value === "";
}

export function makeSummary(report, now = Date.now()) {
  return {
    ok: report?.auth_ok === true,
    max_connections: report?.max_connections ?? null,
    active_connections: report?.active_connections ?? null,
    exp_date_unix: report?.exp_date_unix ?? null,
    status: report?.status ?? null,
    last_run_at_ms: now,
    last_error: report?.auth_error ?? null,
  };
}

async function storeSummary(source, summary) {
  if (!source?.id) return;
  try {
    await invoke("storage_set", { key: SUMMARY_PREFIX + source.id, value: JSON.stringify(summary) });
  } catch (err) {
    console.warn("[diagnostics] persist failed", err);
  }
}

export async function loadSourceDiagnosticStatus(sourceId) {
  try {
    const text = await invoke("storage_get", { key: SUMMARY_PREFIX + sourceId });
    if (text === null || text === undefined || text === "") return null;
    const summary = JSON.parse(text);
    return summary && typeof summary === "object" ? summary : null;
  } catch {
    return null;
  }
}

function credsOf(source) {
  return { server: source.server ?? "", username: source.username ?? "", password: source.password ?? "" };
}

export async function runQuietDiagnostic(source) {
  if (!source) return { ok: false, error: "no source" };
  try {
    const report = await invoke("xtream_run_diagnostics", { creds: credsOf(source) });
    await storeSummary(source, makeSummary(report));
    return { ok: report?.auth_ok === true, error: report?.auth_error ?? null };
  } catch (err) {
    const error = errorText(err);
    await storeSummary(source, makeSummary({ auth_ok: false, auth_error: error }));
    return { ok: false, error };
  }
}

// ---- Status block under a source --------------------------------------------------------------------

// The level and the parts of a summary's status line, newest rules last; `now` in milliseconds.
export function summaryStatus(summary, now = Date.now()) {
  if (!summary) return { level: "neutral", parts: [{ kind: "never" }] };
  if (summary.ok !== true) {
    return {
      level: "danger",
      parts: [{ kind: "failed", error: summary.last_error ?? null }],
      ts: summary.last_run_at_ms,
    };
  }
  let worst = 0;
  const raise = (level) => {
    worst = Math.max(worst, LEVELS.indexOf(level));
  };
  const parts = [];
  const expiry = Number(summary.exp_date_unix);
  if (!isEmpty(summary.exp_date_unix) && Number.isFinite(expiry) && expiry !== 0) {
    // "+ 0" turns the -0 of an expiry less than a day ago into 0.
    const days = Math.ceil((expiry * 1000 - now) / DAY_MS) + 0;
    if (days < 0) {
      parts.push({ kind: "expired" });
      raise("danger");
    } else {
      parts.push({ kind: "expires", days });
      if (days < 7) raise("danger");
      else if (days < 30) raise("warn");
    }
  }
  if (!isEmpty(summary.max_connections)) {
    parts.push({ kind: "connections", active: summary.active_connections ?? "?", max: summary.max_connections });
    if (/^\s*[+-]?\d+\s*$/.test(String(summary.max_connections)) && Number.parseInt(summary.max_connections, 10) === 1)
      raise("warn");
  }
  if (!isEmpty(summary.last_run_at_ms)) {
    parts.push({ kind: "ran", at: Number(summary.last_run_at_ms) });
    if (now - Number(summary.last_run_at_ms) > STALE_MS) raise("warn");
  }
  return { level: LEVELS[worst], parts };
}

function span(className, text) {
  const el = document.createElement("span");
  el.className = className;
  el.textContent = text;
  return el;
}

export function renderSourceStatusBlock(source, summary, now = Date.now()) {
  if (!source) return null;
  const block = document.createElement("div");
  const status = summaryStatus(summary, now);
  block.className = `source-row-status source-row-status--${status.level}`;
  const [first] = status.parts;
  if (first.kind === "never") {
    block.append(span("source-row-status-msg", `🔍 ${t("settings.source_status_never_run")}`));
    return block;
  }
  if (first.kind === "failed") {
    let text = `❌ ${t("settings.source_status_auth_failed")}`;
    if (!isEmpty(first.error)) text += ` · ${displayError(first.error)}`;
    block.append(span("source-row-status-msg", text));
    if (!isEmpty(status.ts)) {
      block.append(span("source-row-status-ts", `🔄 ${formatRelativeTime(Number(status.ts), now)}`));
    }
    return block;
  }
  status.parts.forEach((part, i) => {
    if (i > 0) block.append(span("source-row-status-sep", "·"));
    let text = "";
    if (part.kind === "expired") text = `⏱ ${t("settings.source_status_expired")}`;
    else if (part.kind === "expires") text = `⏱ ${t("settings.source_status_expires_in_days", { n: part.days })}`;
    else if (part.kind === "connections")
      text = `🔌 ${t("settings.source_status_connections", { active: part.active, max: part.max })}`;
    else text = `🔄 ${formatRelativeTime(part.at, now)}`;
    block.append(span("source-row-status-part", text));
  });
  return block;
}

// ---- The dialog ---------------------------------------------------------------------------------------

function row(status, label, { detail, error } = {}) {
  const el = document.createElement("div");
  el.className = `diagnostics-row diagnostics-row--${status}`;
  el.append(span("diagnostics-icon", ICONS[status] ?? ""), span("diagnostics-label", label));
  if (!isEmpty(detail)) el.append(span("diagnostics-detail", String(detail)));
  const shown = displayError(error);
  if (shown) el.append(span("diagnostics-error", shown));
  return el;
}

function localDate(unixSeconds) {
  if (isEmpty(unixSeconds)) return null;
  return formatWhen(fromSeconds(unixSeconds), { day: "2-digit", month: "2-digit", year: "numeric" }) || null;
}

// The report's rows in the order of the checks; only the login row when it failed.
export function reportRows(report) {
  if (report?.auth_ok !== true) {
    return [row("error", t("modal.diagnostics.check.auth"), { error: report?.auth_error })];
  }
  const rows = [];
  const user = isEmpty(report.username_echo)
    ? undefined
    : t("modal.diagnostics.detail.user", { user: redact(report.username_echo, "username") });
  rows.push(row("ok", t("modal.diagnostics.check.auth"), { detail: user }));

  const facts = [];
  if (!isEmpty(report.status)) facts.push(String(report.status));
  const expires = localDate(report.exp_date_unix);
  if (expires) facts.push(t("modal.diagnostics.detail.expires", { date: expires }));
  if (!isEmpty(report.max_connections)) {
    facts.push(
      t("modal.diagnostics.detail.connections", {
        active: report.active_connections ?? "?",
        max: report.max_connections,
      }),
    );
  }
  if (facts.length > 0)
    rows.push(row("info", t("modal.diagnostics.check.account_info"), { detail: facts.join(" · ") }));

  for (const [kind, key] of [
    ["m3u", "m3u"],
    ["xmltv", "xmltv"],
  ]) {
    const ok = report[`${kind}_ok`] === true;
    rows.push(
      row(ok ? "ok" : "error", t(`modal.diagnostics.check.${key}`), {
        detail: ok ? formatBytes(report[`${kind}_size`]) : undefined,
        error: report[`${kind}_error`],
      }),
    );
  }
  for (const kind of ["live", "vod", "series"]) {
    const count = report[`${kind}_count`];
    const ok = count !== null && count !== undefined;
    rows.push(
      row(ok ? "ok" : "error", t(`modal.diagnostics.check.${kind}_categories`), {
        detail: ok ? t("modal.diagnostics.detail.count_categories", { n: count }) : undefined,
        error: report[`${kind}_error`],
      }),
    );
  }
  for (const kind of ["vod", "series"]) {
    const ok = report[`${kind}_drilldown_ok`] === true;
    rows.push(
      row(ok ? "ok" : "error", t(`modal.diagnostics.check.${kind}_drilldown`), {
        error: report[`${kind}_drilldown_error`],
      }),
    );
  }
  if (!isEmpty(report.public_ip)) {
    rows.push(row("info", t("modal.diagnostics.check.public_ip"), { detail: redact(report.public_ip, "ip") }));
  }
  return rows;
}

function drawReport(result, report) {
  result.replaceChildren(...reportRows(report));
  if (report?.auth_ok !== true) return;
  const footer = document.createElement("div");
  footer.className = "diagnostics-footer";
  footer.textContent = t("modal.diagnostics.elapsed", { ms: report.elapsed_ms ?? 0 });
  result.append(footer);
}

async function runInDialog() {
  const source = currentSource;
  if (!source) return;
  const result = byId("diagnostics-result");
  const retry = byId("btn-diagnostics-retry");
  if (retry) retry.hidden = true;
  if (result) {
    const loading = document.createElement("div");
    loading.className = "diagnostics-loading";
    loading.textContent = t("modal.diagnostics.running");
    result.replaceChildren(loading);
  }
  let report;
  try {
    report = await invoke("xtream_run_diagnostics", { creds: credsOf(source) });
  } catch (err) {
    if (currentSource !== source) return;
    console.warn("[diagnostics] failed", err);
    result?.replaceChildren(row("error", t("modal.diagnostics.check.global_failure"), { error: errorText(err) }));
    if (retry) retry.hidden = false;
    return;
  }
  // The dialog was closed, or opened on another source, meanwhile: this answer is no one's.
  if (currentSource !== source) return;
  storeSummary(source, makeSummary(report));
  if (result) drawReport(result, report);
  if (retry) retry.hidden = false;
  if (source.id) {
    document.dispatchEvent(new CustomEvent(DIAGNOSTICS_UPDATED_EVENT, { detail: { sourceId: source.id } }));
  }
}

export function openDiagnosticsModal(source) {
  if (!source) return;
  currentSource = source;
  const modal = byId("diagnostics-modal");
  if (modal) modal.hidden = false;
  const target = byId("diagnostics-target");
  if (target) {
    target.textContent = t("modal.diagnostics.target", {
      name: redact(source.name ?? ""),
      server: redact(stripScheme(source.server), "host"),
    });
  }
  runInDialog();
}

export function closeDiagnosticsModal() {
  currentSource = null;
  const modal = byId("diagnostics-modal");
  if (modal) modal.hidden = true;
  byId("diagnostics-result")?.replaceChildren();
}

export function initDiagnostics() {
  if (bound) return;
  bound = true;
  for (const id of ["diagnostics-modal-close", "btn-diagnostics-close", "diagnostics-modal-backdrop"]) {
    byId(id)?.addEventListener("click", closeDiagnosticsModal);
  }
  byId("btn-diagnostics-retry")?.addEventListener("click", () => runInDialog());
}
