// The recorder's line of the Settings section "DVR": whether recordings can be made (the installed
// ffmpeg, the system's, or none), and the way to set it up from there, with the same commands as the
// "ffmpeg required" dialog: the download with its progress and its cancel, or the system's ffmpeg.
// The phone, which cannot set it up, sends the user here.
import { invoke, eventApi } from "../lib/app-state.js";
import { t, formatDecimal } from "../lib/i18n.js";
import { byId, errorText, setStatus } from "./dvr-common.js";

const MIB = 1024 * 1024;

let initialised = false;
// Told every status read here, so that the section's other parts (the entries that wait for ffmpeg)
// follow.
let onStatus = () => {};
// Only the newest read draws: an older answer, come late, would undo what a newer one showed.
let reads = 0;
// What the user started here and awaits: a download or the system's check.
let busy = false;
let lastStatus = null;

function show(id, on) {
  const el = byId(id);
  if (el) el.hidden = !on;
}

function status(text, type = "") {
  setStatus(byId("recordings-ffmpeg-status"), text, type);
}

function mib(bytes) {
  return formatDecimal(Math.max(0, Number(bytes) || 0) / MIB, 1);
}

function showProgress(pct, text) {
  show("recordings-ffmpeg-progress", true);
  const fill = byId("recordings-ffmpeg-progress-fill");
  if (fill) fill.style.width = `${pct}%`;
  const label = byId("recordings-ffmpeg-progress-text");
  if (label) label.textContent = text;
}

function hideProgress() {
  show("recordings-ffmpeg-progress", false);
  const fill = byId("recordings-ffmpeg-progress-fill");
  if (fill) fill.style.width = "0%";
  const label = byId("recordings-ffmpeg-progress-text");
  if (label) label.textContent = "";
}

// The system's ffmpeg is the one registered when its path is the one this build offers.
function usesSystem(s) {
  return typeof s?.systemExePath === "string" && s.systemExePath !== "" && s.exePath === s.systemExePath;
}

function stateText(s) {
  if (s?.installed === true) {
    const version = s.installedVersion ?? "";
    return usesSystem(s)
      ? t("view.settings.recordings.ffmpeg_system", { version, path: s.exePath })
      : t("view.settings.recordings.ffmpeg_installed", { version });
  }
  if (s?.downloadInProgress === true) return t("view.settings.recordings.ffmpeg_downloading");
  if (s?.downloadAvailable !== false || s?.systemExePath) return t("view.settings.recordings.ffmpeg_missing");
  return t("modal.ffmpeg.unavailable");
}

export function renderFfmpegSetup(s) {
  lastStatus = s;
  const line = byId("recordings-ffmpeg-state");
  const installed = s?.installed === true;
  if (line) {
    line.textContent = stateText(s);
    line.classList.toggle("is-missing", !installed);
  }
  const downloading = !installed && s?.downloadInProgress === true;
  const downloads = s?.downloadAvailable !== false;
  const system = !downloads && typeof s?.systemExePath === "string" && s.systemExePath !== "";
  show("btn-recordings-ffmpeg-download", !installed && !downloading && downloads);
  show("btn-recordings-ffmpeg-use-system", !installed && !downloading && system);
  show("btn-recordings-ffmpeg-cancel", downloading);
  for (const id of ["btn-recordings-ffmpeg-download", "btn-recordings-ffmpeg-use-system"]) {
    const button = byId(id);
    if (button) button.disabled = busy;
  }
  if (!downloading) hideProgress();
}

// Reads the status, draws it and hands it on; null when the read failed or a newer one came first.
export async function refreshFfmpegSetup() {
  const read = ++reads;
  let answer;
  try {
    answer = await invoke("ffmpeg_status");
  } catch (err) {
    console.warn("[recordings] ffmpeg status", err);
    if (read === reads) {
      const line = byId("recordings-ffmpeg-state");
      if (line) line.textContent = t("alert.error_prefix", { err: errorText(err) });
    }
    return null;
  }
  if (read !== reads) return null;
  renderFfmpegSetup(answer);
  try {
    onStatus(answer);
  } catch (err) {
    console.error("[recordings] ffmpeg status subscriber", err);
  }
  return answer;
}

async function download() {
  if (busy) return;
  busy = true;
  status(t("modal.ffmpeg.starting"));
  show("btn-recordings-ffmpeg-download", false);
  show("btn-recordings-ffmpeg-cancel", true);
  try {
    await invoke("ffmpeg_download");
    status(t("modal.ffmpeg.done"), "success");
  } catch (err) {
    const text = errorText(err);
    // The back end's cancel says "annulé" whatever the interface language.
    if (/annul/i.test(text)) status(t("modal.ffmpeg.cancelled"));
    else status(t("modal.ffmpeg.failed_detail", { err: text }), "error");
  } finally {
    busy = false;
  }
  await refreshFfmpegSetup();
}

async function useSystem() {
  if (busy) return;
  busy = true;
  const button = byId("btn-recordings-ffmpeg-use-system");
  if (button) button.disabled = true;
  status(t("modal.ffmpeg.system_checking"));
  const path = lastStatus?.systemExePath ?? "";
  try {
    const answer = await invoke("ffmpeg_use_system");
    status(
      t("modal.ffmpeg.system_used", { version: answer?.installedVersion ?? "", path: answer?.exePath ?? path }),
      "success",
    );
  } catch (err) {
    status(t("modal.ffmpeg.system_failed", { path, err: errorText(err) }), "error");
  } finally {
    busy = false;
  }
  await refreshFfmpegSetup();
}

function cancel() {
  invoke("ffmpeg_cancel_download").catch((err) => console.warn("[recordings] ffmpeg cancel", err));
}

// The progress of a download, started here or by the dialog.
function onProgress(event) {
  const p = event?.payload ?? {};
  if (p.phase === "download" || p.phase === "verify" || p.phase === "extract") {
    const done = Number(p.bytesDone) || 0;
    const total = Number(p.bytesTotal) || 0;
    const pct = Math.min(100, Math.round((100 * done) / Math.max(1, total)));
    let text = t("modal.ffmpeg.progress_extract");
    if (p.phase === "download") text = t("modal.ffmpeg.progress_download", { done: mib(done), total: mib(total), pct });
    else if (p.phase === "verify") text = t("modal.ffmpeg.progress_verify");
    showProgress(pct, text);
    show("btn-recordings-ffmpeg-download", false);
    show("btn-recordings-ffmpeg-use-system", false);
    show("btn-recordings-ffmpeg-cancel", true);
    return;
  }
  if (p.phase === "done" || p.phase === "cancelled" || p.phase === "error") refreshFfmpegSetup();
}

// `statusChanged`: called with each status read here.
export function initFfmpegSetup(statusChanged = () => {}) {
  onStatus = statusChanged;
  if (initialised) return;
  initialised = true;
  byId("btn-recordings-ffmpeg-download")?.addEventListener("click", download);
  byId("btn-recordings-ffmpeg-use-system")?.addEventListener("click", useSystem);
  byId("btn-recordings-ffmpeg-cancel")?.addEventListener("click", cancel);
  eventApi
    .listen("ffmpeg-download-progress", onProgress)
    .catch((err) => console.warn("[recordings] listen ffmpeg-download-progress", err));
}
