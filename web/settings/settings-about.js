// The About section of Settings: version and build, the image cache's size with a button to empty
// it, the data and log folders, the wizard reset, the licence notice and the privacy page.
import { invoke } from "../lib/app-state.js";
import { t, formatDecimal } from "../lib/i18n.js";
import { SECTION_CHANGE_EVENT } from "./settings-nav.js";
import { NoticeReader, renderLicenceNotice } from "./licence-notice.js";

// The product's web site; the back end's allow-list of open_external_url holds the same origin.
export const PRODUCT_SITE_ORIGIN = "https://zephyrix.app";
export const PRIVACY_URL = `${PRODUCT_SITE_ORIGIN}/legal/privacy`;
export const CLEARED_FEEDBACK_MS = 1500;

const KIB = 1024;
const MIB = 1024 * 1024;

let initialised = false;
let licensesLoaded = false;

// Sizes are written as the interface language writes numbers, with its own unit.
export function formatBytes(value) {
  if (typeof value !== "number" || !Number.isFinite(value) || value < 0) return "—";
  if (value >= MIB) return t("view.settings.about.size_mb", { n: formatDecimal(value / MIB, 1) });
  if (value >= KIB) return t("view.settings.about.size_kb", { n: formatDecimal(value / KIB, 1) });
  return t("view.settings.about.size_b", { n: Math.trunc(value) });
}

function byId(id) {
  return document.getElementById(id);
}

function errorText(err) {
  if (typeof err === "string") return err;
  return err?.message ?? String(err);
}

function setStatus(text, kind) {
  const el = byId("about-status");
  if (!el) return;
  el.classList.remove("success", "error");
  el.textContent = text ?? "";
  if (text && kind) el.classList.add(kind);
}

function showError(err) {
  setStatus(t("alert.error_prefix", { err: errorText(err) }), "error");
}

let versionAnswer = null;

// The program's version and commit, asked once per page (a failure is not retried until the page
// reloads), shown in About and in the main page's footer.
export function showBuildVersion() {
  versionAnswer ??= Promise.all([invoke("app_get_version"), invoke("app_get_build_hash")]).then(
    ([version, build]) => ({ version, build }),
    (err) => {
      console.warn("[about] version fetch", err);
      return null;
    },
  );
  return versionAnswer.then((answer) => {
    if (!answer?.version) return;
    const { version, build } = answer;
    const versionEl = byId("about-version");
    if (versionEl) versionEl.textContent = `v${version}`;
    const buildEl = byId("about-build");
    if (buildEl && build) {
      buildEl.textContent = `· ${build}`;
      buildEl.title = t("view.settings.about.build_hash_title");
      buildEl.hidden = false;
    }
    const footer = byId("footer-version");
    if (footer) footer.textContent = build ? `v${version} · ${build}` : `v${version}`;
  });
}

export async function refreshImageCacheLine() {
  let stats;
  try {
    stats = await invoke("img_cache_stats");
  } catch (err) {
    console.warn("[about] image cache stats", err);
    return;
  }
  const cell = byId("about-image-cache-value");
  if (!cell) return;
  cell.textContent = t("view.settings.about.image_cache_value", {
    size: formatBytes(stats?.total_bytes),
    count: stats?.count ?? 0,
    quota: formatBytes(stats?.quota_bytes),
  });
}

async function clearImageCache(button) {
  setStatus("");
  try {
    await invoke("img_cache_clear");
  } catch (err) {
    showError(err);
    return;
  }
  await refreshImageCacheLine();
  // The first label is kept on the button, so that a click during the feedback restores it and
  // not the feedback text.
  if (button.dataset.idleLabel === undefined) button.dataset.idleLabel = button.textContent;
  button.textContent = t("view.settings.about.image_cache_cleared");
  button.disabled = true;
  setTimeout(() => {
    button.textContent = button.dataset.idleLabel;
    button.disabled = false;
  }, CLEARED_FEEDBACK_MS);
}

async function runCommand(command) {
  setStatus("");
  try {
    await invoke(command);
  } catch (err) {
    showError(err);
  }
}

async function resetWizard() {
  setStatus("");
  try {
    await invoke("storage_delete", { key: "wizard.completed" });
    setStatus(t("view.settings.about.reset_wizard_ok"), "success");
  } catch (err) {
    showError(err);
  }
}

const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

// The notice (megabytes of text) is asked for part after part: each crosses from the back end and
// is read in a moment, so the page draws its frames and answers in between; the list is laid out
// in a task of its own once the last part is read.
async function readNotice() {
  const reader = new NoticeReader();
  let empty = true;
  for (let part = 0, parts = 1; part < parts; part += 1) {
    const answer = await invoke("app_get_third_party_licenses", { part });
    if (typeof answer?.text !== "string" || !Number.isInteger(answer.parts)) throw new TypeError("notice part");
    parts = answer.parts;
    if (answer.text) empty = false;
    reader.feed(answer.text);
  }
  return empty ? null : reader.finish();
}

let licensesReading = null;

async function loadLicenses() {
  const text = byId("licenses-text");
  try {
    const notice = await readNotice();
    if (notice) {
      await nextTask();
      text?.replaceChildren(...renderLicenceNotice(notice, t("modal.licenses_hint")));
      licensesLoaded = true;
    }
  } catch (err) {
    // The flag stays unset so that the next opening asks again.
    if (text) text.textContent = t("alert.error_prefix", { err: errorText(err) });
  }
}

function openLicenses() {
  const modal = byId("licenses-modal");
  if (modal) modal.hidden = false;
  if (licensesLoaded || licensesReading) return;
  licensesReading = loadLicenses().finally(() => {
    licensesReading = null;
  });
}

function closeLicenses() {
  const modal = byId("licenses-modal");
  if (modal) modal.hidden = true;
}

async function openPrivacy() {
  setStatus("");
  try {
    await invoke("open_external_url", { url: PRIVACY_URL });
  } catch (err) {
    showError(err);
  }
}

function bindClick(id, handler) {
  const el = byId(id);
  if (el) el.addEventListener("click", () => handler(el));
}

export function initSettingsAbout() {
  if (initialised) return;
  initialised = true;
  bindClick("btn-about-image-cache-clear", clearImageCache);
  bindClick("btn-about-open-data", () => runCommand("app_open_app_data_dir"));
  bindClick("btn-about-open-logs", () => runCommand("app_open_log_dir"));
  bindClick("btn-about-reset-wizard", resetWizard);
  bindClick("btn-about-licenses", openLicenses);
  bindClick("btn-about-privacy", openPrivacy);
  bindClick("licenses-modal-close", closeLicenses);
  bindClick("licenses-modal-backdrop", closeLicenses);
  document.addEventListener(SECTION_CHANGE_EVENT, (event) => {
    if (event.detail?.name !== "about") return;
    showBuildVersion();
    refreshImageCacheLine();
  });
}
