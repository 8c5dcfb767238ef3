// The update flow of the main window: a silent check some time after the user enters the
// application, a small toast at the bottom right that offers the new version, the download with
// its progress, the installation and the restart on the new version. The back end verifies the
// package's signature before it installs anything; this module only drives and shows the steps.
import { invoke } from "../lib/app-state.js";
import { shellProgressChannel } from "../lib/shell-api.js";
import { t } from "../lib/i18n.js";

let toast = null;
// Set by Later: no further check of this page shows anything.
let dismissed = false;
// Set once Install is chosen: the toast then belongs to that installation (its progress, or its
// error until the page reloads), and a later check must not put an offer back over it.
let installing = false;

// Whether `offered` is strictly greater than `running`: parts split at ".", each read from its
// leading digits (0 without any), the shorter list padded with zeros. The back end compares the
// same way.
function isNewerVersion(offered, running) {
  if (!offered || !running) return false;
  const parts = (v) =>
    String(v)
      .split(".")
      .map((p) => {
        const digits = /^\d+/.exec(p);
        return digits ? Number(digits[0]) : 0;
      });
  const a = parts(offered);
  const b = parts(running);
  const n = Math.max(a.length, b.length);
  for (let i = 0; i < n; i += 1) {
    const x = a[i] ?? 0;
    const y = b[i] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}

function errorText(err) {
  if (err && typeof err === "object" && typeof err.message === "string") return err.message;
  return String(err);
}

function toastElement() {
  if (!toast) {
    toast = document.createElement("div");
    toast.id = "updater-toast";
    toast.className = "updater-toast";
    toast.hidden = true;
    document.body.appendChild(toast);
  }
  return toast;
}

function line(className, text) {
  const el = document.createElement("div");
  el.className = className;
  el.textContent = text;
  return el;
}

// Every state replaces the whole content of the toast.
function showTitleOnly(text) {
  const el = toastElement();
  el.replaceChildren(line("updater-toast-title", text));
  el.hidden = false;
}

function showOffer(update) {
  const el = toastElement();
  const later = document.createElement("button");
  later.type = "button";
  later.textContent = t("updater.btn_later");
  later.addEventListener("click", () => {
    dismissed = true;
    el.hidden = true;
  });
  const install = document.createElement("button");
  install.type = "button";
  install.className = "primary";
  install.textContent = t("updater.btn_install");
  install.addEventListener("click", () => {
    installUpdate(update);
  });
  const actions = document.createElement("div");
  actions.className = "updater-toast-actions";
  actions.append(later, install);
  el.replaceChildren(
    line("updater-toast-title", t("updater.available", { version: update.version || "?" })),
    line("updater-toast-body", t("updater.available_body")),
    actions,
  );
  el.hidden = false;
}

async function installUpdate(update) {
  if (installing) return;
  installing = true;
  showTitleOnly(t("updater.downloading", { percent: 0 }));
  let downloaded = 0;
  let total = 0;
  try {
    const Channel = shellProgressChannel();
    if (!Channel) throw new Error(t("updater.progress_unavailable"));
    const channel = new Channel();
    channel.onmessage = (message) => {
      const data = message?.data ?? {};
      if (message?.event === "Started") {
        total = Number(data.contentLength) || 0;
      } else if (message?.event === "Progress") {
        downloaded += Number(data.chunkLength) || 0;
        const percent = total > 0 ? Math.min(100, Math.round((downloaded * 100) / total)) : 0;
        showTitleOnly(t("updater.downloading", { percent }));
      } else if (message?.event === "Finished") {
        showTitleOnly(t("updater.installing"));
      }
    };
    await invoke("plugin:updater|download_and_install", { rid: update.rid, onEvent: channel });
    showTitleOnly(t("updater.relaunching"));
    await invoke("plugin:process|restart", {});
  } catch (err) {
    showTitleOnly(t("updater.error", { err: errorText(err) }));
  }
}

async function runCheck() {
  if (dismissed || installing) return;
  try {
    const update = await invoke("plugin:updater|check", {});
    if (!update) return;
    // The comparison alone decides; the answer's `available` flag is not consulted.
    if (!isNewerVersion(update.version, update.currentVersion)) return;
    if (dismissed || installing) return;
    showOffer(update);
  } catch (err) {
    console.debug("[updater] check failed :", errorText(err));
  }
}

// Runs one check after `delayMs`; returns at once.
export function checkForUpdates({ delayMs = 5000 } = {}) {
  setTimeout(() => {
    runCheck();
  }, delayMs);
}
