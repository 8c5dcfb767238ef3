// Background recordings from the main window: the running-jobs cache that the header pill and the
// DVR section read, the ffmpeg dialog (installation, or the system's ffmpeg in a build that pins no
// archive), the background-recording dialog with its start flow, and the desktop notification of a
// recording that ended on its own.
import { invoke, eventApi, state } from "../lib/app-state.js";
import { appCtx } from "../lib/app-context.js";
import { t, formatDecimal } from "../lib/i18n.js";
import { showAppToast } from "../lib/app-toast.js";
import { byId, nowSecs, errorText, setStatus, formatDuration, notifyDesktop } from "./dvr-common.js";

// A background job stops after four hours whatever it was asked.
export const MAX_JOB_SECS = 14400;
const PROGRAM_TAIL_SECS = 120;
const MIN_PROGRAM_SECS = 60;
const CUT_LIVE_SETTLE_MS = 600;
const MIB = 1024 * 1024;

// ---- Running jobs ---------------------------------------------------------------------------------

let jobs = [];
const jobSubscribers = new Set();

export function getActiveJobs() {
  return jobs.slice();
}

export function onJobsChanged(callback) {
  jobSubscribers.add(callback);
  return () => jobSubscribers.delete(callback);
}

function setJobs(list) {
  jobs = Array.isArray(list) ? list.slice() : [];
  for (const callback of [...jobSubscribers]) {
    try {
      callback(jobs.slice());
    } catch (err) {
      console.error("[dvr] jobs subscriber", err);
    }
  }
}

// ---- ffmpeg installation --------------------------------------------------------------------------

let ffmpegPending = null;
let progressListening = false;

function settleFfmpeg(value) {
  const resolve = ffmpegPending;
  ffmpegPending = null;
  resolve?.(value);
}

function closeFfmpegModal() {
  const modal = byId("ffmpeg-modal");
  if (modal) modal.hidden = true;
}

function showFfmpegProgress(pct, text) {
  const wrap = byId("ffmpeg-progress-wrap");
  if (wrap) wrap.hidden = false;
  const fill = byId("ffmpeg-progress-fill");
  if (fill) fill.style.width = `${pct}%`;
  const label = byId("ffmpeg-progress-text");
  if (label) label.textContent = text;
}

function mib(bytes) {
  return formatDecimal(Math.max(0, Number(bytes) || 0) / MIB, 1);
}

function onFfmpegProgress(event) {
  const p = event?.payload ?? {};
  const status = byId("ffmpeg-status");
  switch (p.phase) {
    case "download":
    case "verify":
    case "extract": {
      const done = Number(p.bytesDone) || 0;
      const total = Number(p.bytesTotal) || 0;
      const pct = Math.min(100, Math.round((100 * done) / Math.max(1, total)));
      let text = t("modal.ffmpeg.progress_extract");
      if (p.phase === "download") {
        text = t("modal.ffmpeg.progress_download", { done: mib(done), total: mib(total), pct });
      } else if (p.phase === "verify") {
        text = t("modal.ffmpeg.progress_verify");
      }
      showFfmpegProgress(pct, text);
      break;
    }
    case "done":
      setStatus(status, t("modal.ffmpeg.done"), "success");
      settleFfmpeg(true);
      closeFfmpegModal();
      break;
    case "cancelled":
      setStatus(status, t("modal.ffmpeg.cancelled"));
      settleFfmpeg(false);
      break;
    case "error":
      setStatus(
        status,
        p.message ? t("modal.ffmpeg.failed_detail", { err: String(p.message) }) : t("modal.ffmpeg.failed"),
        "error",
      );
      settleFfmpeg(false);
      break;
    default:
      break;
  }
}

async function listenFfmpegProgress() {
  if (progressListening) return;
  progressListening = true;
  try {
    await eventApi.listen("ffmpeg-download-progress", onFfmpegProgress);
  } catch (err) {
    progressListening = false;
    console.warn("[dvr] ffmpeg progress listen", err);
  }
}

// A build that pins no ffmpeg archive downloads nothing: it offers the system's ffmpeg, which one
// click checks and registers. Without either, nothing in the dialog could work: it only says so.
function showFfmpegMode(status) {
  const downloads = status?.downloadAvailable !== false;
  const systemPath = downloads ? null : (status?.systemExePath ?? null);
  const system = typeof systemPath === "string" && systemPath !== "";
  const show = (id, on) => {
    const el = byId(id);
    if (el) el.hidden = !on;
  };
  show("ffmpeg-title-download", downloads);
  show("ffmpeg-title-system", !downloads);
  show("ffmpeg-intro", downloads);
  show("ffmpeg-system-intro", !downloads);
  show("btn-ffmpeg-download", downloads);
  show("btn-ffmpeg-use-system", system);
  const intro = byId("ffmpeg-system-intro");
  if (intro)
    intro.textContent = system ? t("modal.ffmpeg.system_intro", { path: systemPath }) : t("modal.ffmpeg.unavailable");
  const use = byId("btn-ffmpeg-use-system");
  if (!use || !system) return;
  use.disabled = false;
  use.onclick = async () => {
    use.disabled = true;
    setStatus(byId("ffmpeg-status"), t("modal.ffmpeg.system_checking"));
    let answer;
    try {
      answer = await invoke("ffmpeg_use_system");
    } catch (err) {
      setStatus(
        byId("ffmpeg-status"),
        t("modal.ffmpeg.system_failed", { path: systemPath, err: errorText(err) }),
        "error",
      );
      use.disabled = false;
      return;
    }
    setStatus(byId("ffmpeg-status"), "");
    showAppToast({
      title: t("modal.ffmpeg.system_used", {
        version: answer?.installedVersion ?? "",
        path: answer?.exePath ?? systemPath,
      }),
      variant: "success",
    });
    closeFfmpegModal();
    settleFfmpeg(answer?.installed === true);
  };
}

function openFfmpegModal(status) {
  const modal = byId("ffmpeg-modal");
  if (!modal) return false;
  showFfmpegMode(status);
  const wrap = byId("ffmpeg-progress-wrap");
  if (wrap) wrap.hidden = true;
  const fill = byId("ffmpeg-progress-fill");
  if (fill) fill.style.width = "0%";
  const label = byId("ffmpeg-progress-text");
  if (label) label.textContent = "";
  setStatus(byId("ffmpeg-status"), "");
  const download = byId("btn-ffmpeg-download");
  const cancel = byId("btn-ffmpeg-cancel");
  if (download) {
    download.disabled = false;
    download.textContent = t("modal.ffmpeg.download");
    download.onclick = async () => {
      download.disabled = true;
      setStatus(byId("ffmpeg-status"), t("modal.ffmpeg.starting"));
      try {
        await invoke("ffmpeg_download");
      } catch (err) {
        setStatus(byId("ffmpeg-status"), t("modal.ffmpeg.failed_detail", { err: errorText(err) }), "error");
        settleFfmpeg(false);
      }
    };
  }
  const abandon = () => {
    invoke("ffmpeg_cancel_download").catch((err) => console.debug("[dvr] ffmpeg cancel", err));
    closeFfmpegModal();
    settleFfmpeg(false);
  };
  if (cancel) {
    cancel.textContent = t("modal.dvr.cancel");
    cancel.onclick = abandon;
  }
  const backdrop = byId("ffmpeg-modal-backdrop");
  if (backdrop) backdrop.onclick = abandon;
  modal.hidden = false;
  return true;
}

export async function ensureFfmpegInstalled() {
  let status;
  try {
    status = await invoke("ffmpeg_status");
  } catch (err) {
    console.error("[dvr] ffmpeg_status", err);
    return false;
  }
  if (status?.installed === true) return true;
  await listenFfmpegProgress();
  // One dialog at a time: an earlier wait ends unanswered.
  settleFfmpeg(false);
  return new Promise((resolve) => {
    ffmpegPending = resolve;
    if (!openFfmpegModal(status)) settleFfmpeg(false);
  });
}

// ---- Background-recording dialog -----------------------------------------------------------------

let startContext = null;
let lastDuration = String(MAX_JOB_SECS);

function toInt(value) {
  const n = Number.parseInt(String(value ?? ""), 10);
  return Number.isFinite(n) ? n : null;
}

// What a job started now records of a programme: up to its end plus two minutes, at least one
// minute, at most the four hours that a job runs.
export function programDurationSecs(program, now = nowSecs()) {
  const stop = Math.floor(Number(program?.stop) || 0);
  return Math.min(MAX_JOB_SECS, Math.max(MIN_PROGRAM_SECS, stop - now + PROGRAM_TAIL_SECS));
}

function setShown(id, shown) {
  const el = byId(id);
  if (el) el.hidden = !shown;
}

function closeStartModal() {
  setShown("dvr-start-modal", false);
  startContext = null;
}

function fillSourceSelect(others) {
  const select = byId("dvr-source");
  if (!select) return;
  select.replaceChildren(
    ...others.map((s) => {
      const option = document.createElement("option");
      option.value = String(s.id);
      option.textContent = String(s.name ?? s.id);
      return option;
    }),
  );
}

function fillStartModal(ctx) {
  const channel = byId("dvr-target-channel");
  if (channel) channel.textContent = ctx.channel?.name ? String(ctx.channel.name) : "—";
  const programEl = byId("dvr-target-program");
  if (programEl) programEl.textContent = ctx.program ? String(ctx.program.title ?? "") : "";
  setShown("dvr-target-program-row", Boolean(ctx.program));
  setStatus(byId("dvr-start-status"), "");
  const blocked = ctx.kase === "C";
  setShown("dvr-config-ab", !blocked);
  setShown("dvr-config-c", blocked);
  setShown("btn-dvr-start", !blocked);
  setShown("btn-dvr-add-source", blocked);
  setShown("btn-dvr-cut-live", blocked);
  const durationField = byId("dvr-duration")?.closest(".form-field") ?? byId("dvr-duration");
  if (durationField) durationField.hidden = Boolean(ctx.program);
  const duration = byId("dvr-duration");
  if (duration) duration.value = lastDuration;
  const info = byId("dvr-program-info");
  if (info) {
    info.hidden = !ctx.program;
    info.textContent = ctx.program
      ? t("modal.dvr.program_duration_info", { mins: Math.round(programDurationSecs(ctx.program) / 60) })
      : "";
  }
  setShown("dvr-source-row", ctx.kase === "B");
  fillSourceSelect(ctx.kase === "B" ? ctx.others : []);
}

export async function openDvrStartFlow(channel, program = null) {
  let account;
  try {
    account = await invoke("xtream_connect", { creds: state.credentials });
  } catch (err) {
    window.alert(t("modal.dvr.error_xtream", { err: errorText(err) }));
    return;
  }
  const info = account?.user_info ?? {};
  const maxConnections = toInt(info.max_connections);
  const activeCons = toInt(info.active_cons);
  let sources = [];
  try {
    const file = await invoke("sources_list");
    sources = Array.isArray(file?.sources) ? file.sources : [];
  } catch (err) {
    console.warn("[dvr] sources_list", err);
  }
  let active = null;
  try {
    active = await invoke("sources_get_active");
  } catch (err) {
    console.warn("[dvr] sources_get_active", err);
  }
  const others = sources.filter((s) => s && s.id !== active?.id);
  let kase = "C";
  if (maxConnections !== null && maxConnections >= 2) kase = "A";
  else if (others.length > 0) kase = "B";
  startContext = { channel, program: program ?? null, sources, others, maxConnections, activeCons, kase };
  fillStartModal(startContext);
  setShown("dvr-start-modal", true);
}

function recordingCredentials(ctx) {
  if (ctx.kase !== "B") return state.credentials;
  const id = byId("dvr-source")?.value ?? "";
  const source = ctx.others.find((s) => String(s.id) === id);
  if (!source) return null;
  return { server: source.server, username: source.username, password: source.password };
}

async function startRecording({ cutLive }) {
  const ctx = startContext;
  if (!ctx) return;
  const status = byId("dvr-start-status");
  setStatus(status, t("modal.dvr.starting"));
  // The dialog may be closed (or opened again for another channel) while ffmpeg is asked for or the
  // live is cut: what the user backed out of starts nothing.
  const installed = await ensureFfmpegInstalled();
  if (startContext !== ctx) return;
  if (!installed) {
    setStatus(status, t("modal.dvr.need_ffmpeg"), "error");
    return;
  }
  if (cutLive) {
    setStatus(status, t("modal.dvr.cutting_live"));
    try {
      await invoke("close_player");
    } catch (err) {
      console.warn("[dvr] close_player", err);
    }
    await new Promise((resolve) => setTimeout(resolve, CUT_LIVE_SETTLE_MS));
    if (startContext !== ctx) return;
  }
  const creds = recordingCredentials(ctx);
  if (!creds) {
    setStatus(status, t("modal.dvr.source_invalid"), "error");
    return;
  }
  const url = appCtx.buildStreamUrl(ctx.channel, "live", creds);
  let durationSecs;
  if (ctx.program) {
    durationSecs = programDurationSecs(ctx.program);
  } else {
    const chosen = toInt(byId("dvr-duration")?.value);
    durationSecs = chosen ? chosen : null;
  }
  const channelName = ctx.channel?.name ? String(ctx.channel.name) : t("modal.dvr.channel");
  try {
    await invoke("recording_parallel_start", { url, channelName, durationSecs });
  } catch (err) {
    setStatus(status, t("modal.dvr.start_failed", { err: errorText(err) }), "error");
    return;
  }
  if (startContext === ctx) closeStartModal();
}

function bindStartModal() {
  for (const id of ["dvr-start-modal-close", "dvr-start-modal-backdrop", "btn-dvr-cancel"]) {
    byId(id)?.addEventListener("click", closeStartModal);
  }
  byId("btn-dvr-start")?.addEventListener("click", () => startRecording({ cutLive: false }));
  byId("btn-dvr-cut-live")?.addEventListener("click", () => startRecording({ cutLive: true }));
  byId("btn-dvr-add-source")?.addEventListener("click", () => {
    closeStartModal();
    appCtx.openAddSourceModal?.();
  });
  byId("dvr-duration")?.addEventListener("change", (e) => {
    lastDuration = e.target.value;
  });
}

// ---- End notification -----------------------------------------------------------------------------

// The notification of a job that ended on its own (its planned end, or a stream that broke off).
export function finalizeNotice(payload) {
  const name = payload?.channelName ? String(payload.channelName) : "—";
  const written = Number(payload?.sizeBytes) > 0;
  return written
    ? {
        title: t("dvr.notif.finalize_title", { name }),
        body: t("dvr.notif.finalize_body", { duration: formatDuration(payload?.durationSecs) }),
      }
    : { title: t("dvr.notif.finalize_failed_title", { name }), body: t("dvr.notif.finalize_failed_body") };
}

async function onFinalizedSpontaneous(event) {
  try {
    const { title, body } = finalizeNotice(event?.payload);
    await notifyDesktop(title, body);
  } catch (err) {
    console.error("[dvr] end notification", err);
  }
}

// ---- Start-up --------------------------------------------------------------------------------------

let initialised = false;

export async function initDvrController() {
  if (initialised) return;
  initialised = true;
  try {
    await eventApi.listen("dvr-parallel-changed", (event) => setJobs(event?.payload));
  } catch (err) {
    console.warn("[dvr] listen dvr-parallel-changed", err);
  }
  try {
    await eventApi.listen("dvr-parallel-finalized-spontaneous", onFinalizedSpontaneous);
  } catch (err) {
    console.warn("[dvr] listen dvr-parallel-finalized-spontaneous", err);
  }
  try {
    setJobs(await invoke("recording_parallel_list_active"));
  } catch (err) {
    console.warn("[dvr] recording_parallel_list_active", err);
  }
  bindStartModal();
}
