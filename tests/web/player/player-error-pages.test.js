import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom, installBridge, mainPageHtml, importFresh, loadTranslations, settle } from "../settings-fixture.js";

const WEB = new URL("../../../web/", import.meta.url);
const { state } = await import(new URL("lib/app-state.js", WEB));
// The boot's wiring: the diagnosis that the banner asks for opens the sources' diagnostics dialog.
const { appCtx } = await import(new URL("lib/app-context.js", WEB));
appCtx.openDiagnosticsModal = (await import(new URL("settings/diagnostics-controller.js", WEB))).openDiagnosticsModal;

let bridge;
let listeners;
let log; // commands, in the order they happened

const byId = (id) => document.getElementById(id);

function install(handlers = {}) {
  bridge = installBridge(handlers);
  listeners = new Map();
  const shell = globalThis.__ZEPHYRIX__;
  const invoke = shell.invoke.bind(shell);
  shell.invoke = (cmd, args) => {
    log.push(cmd);
    return invoke(cmd, args);
  };
  shell.listen = async (name, fn) => {
    listeners.set(name, fn);
    return () => listeners.delete(name);
  };
}

function emit(name, payload) {
  listeners.get(name)?.({ event: name, payload });
}

beforeEach(async () => {
  installDom(mainPageHtml());
  await loadTranslations("fr");
  log = [];
  // A dialog would hold the page, and the phone's requests with it, until someone answered.
  window.alert = (text) => assert.fail(`alert: ${text}`);
  window.focus = () => log.push("window.focus");
  install({
    close_player: () => null,
    app_focus_main_window: () => null,
    xtream_run_diagnostics: () => new Promise(() => {}),
  });
  state.credentials = null;
});

const lastNotice = () => {
  const toast = [...document.querySelectorAll(".app-toast")].at(-1);
  return [
    toast?.querySelector(".app-toast-title")?.textContent,
    toast?.querySelector(".app-toast-message")?.textContent,
  ];
};

test("banner actions close the player first, then reach the main window's pages", async () => {
  const bridgeModule = await importFresh("player/player-error-bridge.js");
  let refreshed = 0;
  await bridgeModule.initPlayerErrorBridge({ onRefreshCatalog: () => (refreshed += 1) });

  emit("player-error-action", { action: "check_credentials" });
  await settle();
  assert.deepEqual(log, ["close_player", "window.focus", "app_focus_main_window"]);
  assert.deepEqual(lastNotice(), ["Vérifier les identifiants", "Réglages → Sources"]);

  log.length = 0;
  emit("player-error-action", { action: "diagnose" });
  await settle();
  assert.deepEqual(log, ["close_player", "window.focus", "app_focus_main_window"]);
  assert.deepEqual(lastNotice(), [
    "Le flux n'a pas pu démarrer. Consultez les détails techniques ou lancez un diagnostic.",
    undefined,
  ]);

  log.length = 0;
  state.credentials = { server: "https://tv.example:8080/path", username: "bob", password: "pw" };
  emit("player-error-action", { action: "check_network" });
  await settle();
  assert.deepEqual(log, ["close_player", "window.focus", "app_focus_main_window", "xtream_run_diagnostics"]);
  assert.equal(byId("diagnostics-modal").hidden, false);
  assert.equal(byId("diagnostics-target").textContent, "Compte « tv.example:8080 » sur tv.example:8080/path");
  assert.deepEqual(bridge.callsOf("xtream_run_diagnostics")[0].creds, state.credentials);

  emit("player-error-action", { action: "refresh_catalog" });
  await settle();
  assert.equal(refreshed, 1);
  assert.equal(bridgeModule.sourceNameFromServer("http:///x"), "Source active");
});

test("automatic remedies show a toast; the network one offers a diagnosis", async () => {
  const bridgeModule = await importFresh("player/player-error-bridge.js");
  await bridgeModule.initPlayerErrorBridge();
  emit("auto-remediation-applied", "hwdec_auto_disabled");
  emit("auto-remediation-applied", "vpn_warning");
  emit("auto-remediation-applied", "other");
  const toasts = [...document.querySelectorAll(".app-toast")];
  assert.equal(toasts.length, 2);
  assert.ok(toasts[0].classList.contains("app-toast--success"));
  assert.equal(toasts[0].querySelector(".app-toast-title").textContent, "Accélération matérielle désactivée");
  assert.ok(toasts[1].classList.contains("app-toast--warning"));
  assert.equal(toasts[1].querySelector(".app-toast-title").textContent, "Plusieurs flux refusés par le CDN");
  const button = toasts[1].querySelector(".app-toast-btn--primary");
  assert.equal(button.textContent, "Diagnostiquer");
  button.click();
  await settle();
  assert.equal(log[0], "close_player");
});

test("a playback failure shows the guide toast only while the video is pinned in the guide", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  install({
    close_player: () => null,
    player_pin_to_rect: () => null,
    player_pinned_hide: () => null,
    app_focus_main_window: () => null,
  });
  const bridgeModule = await importFresh("player/player-error-bridge.js");
  const mini = await import(new URL("player/miniplayer-controller.js", WEB));
  await bridgeModule.initPlayerErrorBridge();
  const failure = { kind: "dns_failure", httpStatus: null };
  const toasts = () => document.querySelectorAll(".guide-error-toast").length;

  emit("mpv-playback-failure", failure);
  await settle();
  assert.equal(toasts(), 0, "the overlay's banner shows it while the video is not pinned");
  assert.ok(!log.includes("app_focus_main_window"));

  const slot = document.createElement("div");
  slot.getBoundingClientRect = () => ({ left: 0, top: 0, width: 320, height: 180 });
  document.body.append(slot);
  await mini.enableMiniPlayer(slot);
  emit("mpv-playback-failure", failure);
  await settle();
  assert.equal(toasts(), 1);
  // The main window comes to the front by the page's focus and by the window manager's activation.
  assert.deepEqual(
    log.filter((entry) => entry === "window.focus" || entry === "app_focus_main_window"),
    ["window.focus", "app_focus_main_window"],
  );
  await mini.disableMiniPlayer();
});

test("the guide toast: one at a time, hides the pinned video while shown, leaves after 12 s", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const toast = await importFresh("player/guide-error-toast.js");
  const dismissed = [];
  toast.showGuideErrorToast({ kind: "http_4xx", httpStatus: 403 }, { onDismiss: () => dismissed.push(1) });
  toast.showGuideErrorToast({ kind: "dns_failure", httpStatus: null }, { onDismiss: () => dismissed.push(2) });
  await settle();
  const shown = document.querySelectorAll("#guide-error-toast-host .guide-error-toast");
  assert.equal(shown.length, 1);
  assert.equal(shown[0].getAttribute("role"), "alert");
  assert.equal(shown[0].querySelector(".guide-error-toast-title").textContent, "Serveur introuvable");
  assert.equal(
    shown[0].querySelector(".guide-error-toast-close").getAttribute("aria-label"),
    "Fermer la notification d'erreur",
  );
  t.mock.timers.tick(11999);
  assert.equal(document.querySelectorAll(".guide-error-toast").length, 1);
  t.mock.timers.tick(1);
  await settle();
  assert.equal(document.querySelectorAll(".guide-error-toast").length, 0);
  assert.deepEqual(dismissed, [2]);
  assert.deepEqual(
    log.filter((c) => c.startsWith("player_pinned")),
    ["player_pinned_hide", "player_pinned_show", "player_pinned_hide", "player_pinned_show"],
  );
});

test("failure words: a failed start names its cause, a stream lost after playing reads as lost", async () => {
  const words = await importFresh("player/failure-text.js");
  const cases = [
    [{ kind: "http_4xx", httpStatus: 403 }, "Flux refusé par le serveur (403)", /rejeté la requête/],
    [{}, "Lecture impossible", /n'a pas pu démarrer/],
    [{ kind: "unknown", afterStart: false }, "Lecture impossible", /n'a pas pu démarrer/],
    [{ kind: "unknown", afterStart: true }, "Flux interrompu", /arrêté en cours de lecture/],
    // A cause the engine named stays in the message.
    [{ kind: "connection_refused", afterStart: true }, "Flux interrompu", /refusé la connexion/],
  ];
  for (const [payload, title, message] of cases) {
    assert.equal(words.failureTitle(payload), title, JSON.stringify(payload));
    assert.match(words.failureMessage(payload), message, JSON.stringify(payload));
  }
});

test("the player diagnostics section: settings, failure history and the engine log", async () => {
  const now = new Date(2026, 4, 20, 15, 0, 0);
  const today = Math.floor(new Date(2026, 4, 20, 9, 5, 7).getTime() / 1000);
  const before = Math.floor(new Date(2026, 3, 2, 23, 1, 2).getTime() / 1000);
  let history = [
    { timestampSecs: today, failure: { kind: "http_4xx", httpStatus: 403 } },
    { timestampSecs: before, failure: { kind: "no_data", httpStatus: null } },
    { timestampSecs: 0, failure: {} },
  ];
  let logText = "[ffmpeg] http://h/live/.../.../1.ts: HTTP error 403";
  install({
    player_compat_get: () => ({ hwdecDisabled: true, userAgentPreset: "vlc" }),
    player_compat_set_hwdec: () => null,
    player_get_failure_history: () => history,
    player_clear_failure_history: () => {
      history = [];
      return null;
    },
    player_get_mpv_log: () => logText,
  });
  const pd = await importFresh("player/settings-player-diagnostics.js");
  assert.equal(pd.formatFailureTime(today, now, "fr-FR"), "09:05:07");
  assert.equal(pd.formatFailureTime(before, now, "fr-FR"), "02/04 23:01:02");
  assert.equal(pd.formatFailureTime(0, now, "fr-FR"), "—");

  pd.bindLogViewerControls();
  await pd.initPlayerDiagnostics();
  assert.equal(byId("pd-hwdec-toggle").checked, true);
  assert.equal(byId("pd-ua-select").value, "vlc");
  const rows = [...document.querySelectorAll("#pd-history-list .pd-history-row")];
  assert.deepEqual(
    rows.map((r) => r.querySelector(".pd-history-title").textContent),
    ["Flux refusé par le serveur (403)", "Aucune donnée reçue", "Lecture impossible"],
  );
  assert.equal(rows[2].querySelector(".pd-history-time").textContent, "—");

  byId("pd-hwdec-toggle").click();
  await settle();
  assert.deepEqual(bridge.callsOf("player_compat_set_hwdec"), [{ hwdecDisabled: false }]);

  byId("pd-view-log").click();
  await settle();
  assert.equal(byId("mpv-log-modal").hidden, false);
  assert.equal(byId("mpv-log-content").textContent, logText);
  assert.deepEqual(bridge.callsOf("player_get_mpv_log"), [{ maxBytes: 65536 }]);
  // Exported into the download folder: the toast says where the file is, or why it is not.
  const answers = [
    () => "/home/u/Downloads/zephyrix-mpv-log.txt",
    () => Promise.reject("Écriture tmp : No space left on device"),
  ];
  for (const answer of answers) {
    bridge.handlers.app_save_export = answer;
    byId("mpv-log-export").click();
    await settle();
  }
  const [exported] = bridge.callsOf("app_save_export");
  assert.match(exported.fileName, /^zephyrix-mpv-log-\d+\.txt$/);
  assert.equal(exported.text, logText);
  assert.deepEqual(
    [...document.querySelectorAll(".app-toast")].map((toast) => [
      toast.className,
      toast.querySelector(".app-toast-title").textContent,
    ]),
    [
      ["app-toast app-toast--success", "Fichier enregistré : /home/u/Downloads/zephyrix-mpv-log.txt"],
      ["app-toast app-toast--danger", "Erreur export : Écriture tmp : No space left on device"],
    ],
  );
  byId("mpv-log-close").click();
  assert.equal(byId("mpv-log-modal").hidden, true);
  logText = "";
  byId("pd-view-log").click();
  await settle();
  assert.equal(byId("mpv-log-content").textContent, "Aucun log disponible.");

  byId("pd-clear-history").click();
  await settle();
  assert.equal(byId("pd-history-list").textContent, "Aucune erreur enregistrée depuis le démarrage de l'app.");
});
