// Background recording from the main window: the start dialog's three cases, the recorded length of
// a programme, the live cut, the ffmpeg installation dialog and the end notifications.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, byId, click, change, shown, settle, CREDS, addStyleSheets } from "./recordings-fixture.js";

const NOW = 1_900_000_000;
const CHANNEL = { stream_id: 42, name: "Arte <b>HD</b>", container_extension: "m3u8" };
const SOURCES = {
  sources: [
    { id: "s1", name: "Maison", server: CREDS.server, username: CREDS.username, password: CREDS.password },
    { id: "s2", name: "Secours <i>", server: "http://127.0.0.1:9090//", username: "bob smith", password: "a&b?c" },
  ],
  active: "s1",
};
const ONE_SOURCE = { sources: [SOURCES.sources[0]], active: "s1" };

function account(maxConnections) {
  return { user_info: { max_connections: maxConnections, active_cons: "1" } };
}

async function openDialog(
  t,
  { max = 2, sources = SOURCES, program, connect, ffmpeg = true, ffmpegStatus, start } = {},
) {
  t.mock.timers.enable({ apis: ["setTimeout", "setInterval", "Date"], now: NOW * 1000 });
  const page = await loadPage({
    handlers: {
      xtream_connect: connect ?? (() => account(max)),
      sources_list: () => sources,
      sources_get_active: () => sources.sources.find((s) => s.id === sources.active),
      recording_parallel_list_active: () => [],
      ffmpeg_status: () => ffmpegStatus ?? { installed: ffmpeg, installedVersion: ffmpeg ? "6.1" : null },
      recording_parallel_start: start ?? (() => ({ id: "p-1" })),
      close_player: () => null,
    },
  });
  const alerts = [];
  window.alert = (text) => alerts.push(text);
  const dvr = await page.mod("recordings/dvr-controller.js");
  await dvr.initDvrController();
  await dvr.openDvrStartFlow(CHANNEL, program);
  await settle();
  return { ...page, dvr, alerts };
}

function dialogView() {
  return {
    open: shown("dvr-start-modal"),
    durationBlock: shown("dvr-config-ab"),
    blockedBlock: shown("dvr-config-c"),
    sourceRow: shown("dvr-source-row"),
    start: shown("btn-dvr-start"),
    cutLive: shown("btn-dvr-cut-live"),
    addSource: shown("btn-dvr-add-source"),
  };
}

const A = {
  open: true,
  durationBlock: true,
  blockedBlock: false,
  sourceRow: false,
  start: true,
  cutLive: false,
  addSource: false,
};

test("the dialog offers what the account allows: two connections, another source, or the live cut", async (t) => {
  const cases = [
    { name: "max_connections 2", max: 2, sources: SOURCES, view: A },
    { name: 'max_connections "2"', max: "2", sources: SOURCES, view: A },
    { name: "one connection, a second source", max: 1, sources: SOURCES, view: { ...A, sourceRow: true } },
    {
      name: "one connection, no other source",
      max: "1",
      sources: ONE_SOURCE,
      view: { ...A, durationBlock: false, blockedBlock: true, start: false, cutLive: true, addSource: true },
    },
  ];
  for (const c of cases) {
    const page = await openDialog(t, c);
    assert.deepEqual(dialogView(), c.view, c.name);
    assert.equal(byId("dvr-target-channel").textContent, "Arte <b>HD</b>", `${c.name}: the name stays text`);
    assert.equal(byId("dvr-target-channel").children.length, 0);
    assert.equal(shown("dvr-target-program-row"), false);
    assert.deepEqual(page.calls("xtream_connect"), [{ creds: CREDS }]);
    t.mock.timers.reset();
  }
});

test("a failed connection to the provider says why in an alert and opens nothing", async (t) => {
  const page = await openDialog(t, {
    connect: () => Promise.reject("Délai dépassé"),
  });
  assert.deepEqual(page.alerts, ["Impossible de joindre le serveur Xtream : Délai dépassé"]);
  assert.equal(shown("dvr-start-modal"), false);
});

test("with one connection the recording goes through the chosen source's own credentials", async (t) => {
  const page = await openDialog(t, { max: 1 });
  const options = [...byId("dvr-source").options].map((o) => [o.value, o.textContent]);
  assert.deepEqual(options, [["s2", "Secours <i>"]]);
  click(byId("btn-dvr-start"));
  await settle();
  assert.deepEqual(page.calls("recording_parallel_start"), [
    {
      url: "http://127.0.0.1:9090/live/bob%20smith/a%26b%3Fc/42.m3u8",
      channelName: "Arte <b>HD</b>",
      durationSecs: 14400,
    },
  ]);
  assert.equal(shown("dvr-start-modal"), false);
});

test("a programme on air is recorded to its end plus two minutes, at least one minute, at most four hours", async (t) => {
  const cases = [
    { name: "ends in 30 s", stop: NOW + 30, secs: 150, text: "~3 min" },
    { name: "ended 90 s ago", stop: NOW - 90, secs: 60, text: "~1 min" },
    { name: "six hours left", stop: NOW + 6 * 3600, secs: 14400, text: "~240 min" },
  ];
  for (const c of cases) {
    const program = { title: "Le <script>", start: NOW - 600, stop: c.stop };
    const page = await openDialog(t, { program });
    assert.equal(byId("dvr-target-program").textContent, "Le <script>", c.name);
    assert.equal(shown("dvr-target-program-row"), true);
    assert.equal(byId("dvr-duration").closest(".form-field").hidden, true, `${c.name}: no duration choice`);
    assert.match(byId("dvr-program-info").textContent, new RegExp(c.text.replace("~", "~")), c.name);
    click(byId("btn-dvr-start"));
    await settle();
    assert.equal(page.calls("recording_parallel_start")[0]?.durationSecs, c.secs, c.name);
    assert.equal(
      page.calls("recording_parallel_start")[0]?.url,
      "http://127.0.0.1:8080/live/jo%40home/p%2Fw%20d/42.m3u8",
    );
    t.mock.timers.reset();
  }
});

test("cutting the live closes the player, waits, then records with the chosen length", async (t) => {
  const page = await openDialog(t, { max: 1, sources: ONE_SOURCE });
  byId("dvr-duration").value = "7200";
  change(byId("dvr-duration"));
  click(byId("btn-dvr-cut-live"));
  await settle();
  assert.equal(page.calls("close_player").length, 1);
  assert.equal(byId("dvr-start-status").textContent, "Coupure du live en cours…");
  t.mock.timers.tick(599);
  await settle();
  assert.equal(page.calls("recording_parallel_start").length, 0, "not before the player let go");
  t.mock.timers.tick(1);
  await settle();
  assert.deepEqual(
    page.calls("recording_parallel_start").map((a) => a.durationSecs),
    [7200],
  );
});

test("a refused start keeps the dialog open with the back end's text under a sentence", async (t) => {
  await openDialog(t, { start: () => Promise.reject("URL refusée") });
  click(byId("btn-dvr-start"));
  await settle();
  assert.equal(shown("dvr-start-modal"), true);
  assert.equal(byId("dvr-start-status").textContent, "Impossible de démarrer l'enregistrement : URL refusée");
  assert.ok(byId("dvr-start-status").classList.contains("error"));
});

// ---- ffmpeg dialog ---------------------------------------------------------------------------------

async function ffmpegDialog(t, extra = {}) {
  const page = await openDialog(t, { ffmpeg: false, ffmpegStatus: extra.status });
  page.shell.handlers.ffmpeg_download = extra.download ?? (() => null);
  page.shell.handlers.ffmpeg_use_system = extra.useSystem ?? (() => Promise.reject("not offered"));
  page.shell.handlers.ffmpeg_cancel_download = () => null;
  let outcome;
  page.dvr.ensureFfmpegInstalled().then((v) => {
    outcome = v;
  });
  await settle();
  return { ...page, outcome: () => outcome };
}

const MIB = 1024 * 1024;

test("the ffmpeg dialog follows the installation from its events", async (t) => {
  const cases = [
    {
      name: "installed",
      events: [
        { phase: "download", bytesDone: 0, bytesTotal: 80 * MIB },
        { phase: "download", bytesDone: 20 * MIB, bytesTotal: 80 * MIB },
        { phase: "verify", bytesDone: 80 * MIB, bytesTotal: 80 * MIB },
        { phase: "extract", bytesDone: 3, bytesTotal: 4 },
        { phase: "done", bytesDone: 0, bytesTotal: 0, message: "ffmpeg 6.1 installé" },
      ],
      texts: [
        ["Téléchargement 0,0 / 80,0 Mo (0%)", "0%"],
        ["Téléchargement 20,0 / 80,0 Mo (25%)", "25%"],
        ["Vérification de l'intégrité…", "100%"],
        ["Extraction…", "75%"],
      ],
      outcome: true,
      open: false,
    },
    {
      name: "cancelled",
      events: [{ phase: "cancelled", bytesDone: 0, bytesTotal: 0, message: "Annulé" }],
      status: ["Téléchargement annulé.", false],
      outcome: false,
      open: true,
    },
    {
      name: "error with its text",
      events: [{ phase: "error", bytesDone: 0, bytesTotal: 0, message: "SHA-256 invalide" }],
      status: ["Échec du téléchargement : SHA-256 invalide", true],
      outcome: false,
      open: true,
    },
    {
      name: "error without text",
      events: [{ phase: "error", bytesDone: 0, bytesTotal: 0, message: "" }],
      status: ["Échec du téléchargement.", true],
      outcome: false,
      open: true,
    },
  ];
  for (const c of cases) {
    const page = await ffmpegDialog(t);
    assert.equal(shown("ffmpeg-modal"), true, c.name);
    assert.equal(shown("ffmpeg-progress-wrap"), false);
    click(byId("btn-ffmpeg-download"));
    await settle();
    assert.equal(byId("btn-ffmpeg-download").disabled, true);
    assert.equal(page.calls("ffmpeg_download").length, 1);
    const seen = [];
    for (const e of c.events) {
      await page.emit("ffmpeg-download-progress", e);
      if (["download", "verify", "extract"].includes(e.phase)) {
        seen.push([byId("ffmpeg-progress-text").textContent, byId("ffmpeg-progress-fill").style.width]);
      }
    }
    if (c.texts) assert.deepEqual(seen, c.texts, c.name);
    if (c.status) {
      assert.equal(byId("ffmpeg-status").textContent, c.status[0], c.name);
      assert.equal(byId("ffmpeg-status").classList.contains("error"), c.status[1], c.name);
      assert.equal(byId("btn-ffmpeg-download").disabled, true, `${c.name}: stays disabled`);
    }
    assert.equal(page.outcome(), c.outcome, c.name);
    assert.equal(shown("ffmpeg-modal"), c.open, c.name);
    t.mock.timers.reset();
  }
});

test("leaving the ffmpeg dialog cancels the download; a refused download says why", async (t) => {
  let page = await ffmpegDialog(t);
  click(byId("ffmpeg-modal-backdrop"));
  await settle();
  assert.equal(page.outcome(), false);
  assert.equal(page.calls("ffmpeg_cancel_download").length, 1);
  assert.equal(shown("ffmpeg-modal"), false);
  t.mock.timers.reset();

  page = await ffmpegDialog(t, { download: () => Promise.reject("Téléchargement déjà en cours") });
  click(byId("btn-ffmpeg-download"));
  await settle();
  assert.equal(page.outcome(), false);
  assert.equal(byId("ffmpeg-status").textContent, "Échec du téléchargement : Téléchargement déjà en cours");
});

test("a build that pins no archive offers the system's ffmpeg and registers it with one click", async (t) => {
  const SYSTEM = {
    installed: false,
    installedVersion: null,
    downloadAvailable: false,
    systemExePath: "/usr/bin/ffmpeg",
  };
  const registered = {
    installed: true,
    installedVersion: "5.1.6-0+deb12u1",
    exePath: "/usr/bin/ffmpeg",
    downloadAvailable: false,
    systemExePath: "/usr/bin/ffmpeg",
  };
  const view = () => ({
    title: [...byId("ffmpeg-modal-title").children].filter((e) => !e.hidden).map((e) => e.textContent),
    intro: [byId("ffmpeg-intro"), byId("ffmpeg-system-intro")].filter((e) => !e.hidden).map((e) => e.textContent),
    download: shown("btn-ffmpeg-download"),
    useSystem: shown("btn-ffmpeg-use-system"),
  });
  const cases = [
    {
      name: "the system's ffmpeg answers",
      status: SYSTEM,
      useSystem: () => registered,
      view: {
        title: ["ffmpeg requis"],
        intro: [
          "L'enregistrement d'une chaîne en arrière-plan utilise ffmpeg. Cette version du programme se sert de celui du système : /usr/bin/ffmpeg.",
        ],
        download: false,
        useSystem: true,
      },
      click: true,
      outcome: true,
      open: false,
      toast: "Les enregistrements utilisent le ffmpeg 5.1.6-0+deb12u1 du système : /usr/bin/ffmpeg",
    },
    {
      name: "the system's ffmpeg is missing",
      status: SYSTEM,
      useSystem: () => Promise.reject("ffmpeg du système inutilisable (/usr/bin/ffmpeg) : No such file or directory"),
      click: true,
      outcome: undefined,
      open: true,
      status_text:
        "Le ffmpeg du système (/usr/bin/ffmpeg) ne peut pas servir. Installe le paquet ffmpeg de ta distribution, puis réessaie. (ffmpeg du système inutilisable (/usr/bin/ffmpeg) : No such file or directory)",
    },
    {
      name: "neither an archive nor a system ffmpeg",
      status: { installed: false, downloadAvailable: false, systemExePath: null },
      view: {
        title: ["ffmpeg requis"],
        intro: [
          "Cette version du programme ne télécharge pas ffmpeg et n'en connaît aucun sur le système : l'enregistrement en arrière-plan n'y est pas possible.",
        ],
        download: false,
        useSystem: false,
      },
      outcome: undefined,
      open: true,
    },
    {
      name: "a build that pins an archive downloads it",
      status: { installed: false, downloadAvailable: true, systemExePath: null },
      view: {
        title: ["Téléchargement de ffmpeg requis"],
        intro: [
          "L'enregistrement d'une chaîne en arrière-plan utilise ffmpeg (~80 Mo). Ce composant n'est téléchargé qu'à la 1ʳᵉ utilisation.",
        ],
        download: true,
        useSystem: false,
      },
      outcome: undefined,
      open: true,
    },
  ];
  for (const c of cases) {
    const page = await ffmpegDialog(t, c);
    assert.equal(shown("ffmpeg-modal"), true, c.name);
    if (c.view) assert.deepEqual(view(), c.view, c.name);
    if (c.click) {
      click(byId("btn-ffmpeg-use-system"));
      await settle();
      assert.equal(page.calls("ffmpeg_use_system").length, 1, c.name);
      assert.equal(page.calls("ffmpeg_download").length, 0, c.name);
    }
    assert.equal(page.outcome(), c.outcome, c.name);
    assert.equal(shown("ffmpeg-modal"), c.open, c.name);
    if (c.toast) assert.equal(document.querySelector(".app-toast-title")?.textContent, c.toast, c.name);
    if (c.status_text) {
      assert.equal(byId("ffmpeg-status").textContent, c.status_text, c.name);
      assert.equal(byId("btn-ffmpeg-use-system").disabled, false, `${c.name}: can be tried again`);
    }
    t.mock.timers.reset();
  }
});

// The two dialogs that ask for ffmpeg before they act, each with what it starts and how it is sent.
const ASKING_DIALOGS = [
  {
    dialog: "dvr-start-modal",
    close: "dvr-start-modal-close",
    status: "dvr-start-status",
    command: "recording_parallel_start",
    open: (page) => page.dvr.openDvrStartFlow(CHANNEL),
    send: () => click(byId("btn-dvr-start")),
  },
  {
    dialog: "add-scheduled-modal",
    close: "add-scheduled-modal-close",
    status: "add-scheduled-status",
    command: "recording_schedule_add",
    open: async (page) => {
      page.state.categories = [{ category_id: "10", category_name: "Infos" }];
      (await page.mod("recordings/settings-recordings-add.js")).initAddScheduledForm();
      click(byId("btn-add-scheduled-toggle"));
      await settle();
      byId("add-scheduled-cat").value = "10";
      change(byId("add-scheduled-cat"));
      await settle();
      byId("add-scheduled-channel").value = "42";
    },
    send: () => byId("form-add-scheduled").dispatchEvent(new window.Event("submit", { cancelable: true })),
  },
];

test("Escape closes the ffmpeg question before the dialog that asked; a dialog closed meanwhile starts nothing", async (t) => {
  for (const c of ASKING_DIALOGS) {
    const page = await openDialog(t, {
      ffmpegStatus: { installed: false, downloadAvailable: false, systemExePath: "/usr/bin/ffmpeg" },
    });
    Object.assign(page.shell.handlers, {
      ffmpeg_cancel_download: () => null,
      ffmpeg_use_system: () => ({ installed: true, installedVersion: "5.1", exePath: "/usr/bin/ffmpeg" }),
      xtream_get_live_streams: () => [CHANNEL],
      recording_schedule_add: () => null,
    });
    await addStyleSheets("lib/styles-modals.css", "recordings/styles-recordings.css");
    (await page.mod("lib/modal-escape.js")).closeDialogsOnEscape(window);
    click(byId("dvr-start-modal-close")); // each case opens its own dialog
    await settle();
    await c.open(page);
    c.send();
    await settle();
    assert.deepEqual([shown(c.dialog), shown("ffmpeg-modal")], [true, true], `${c.dialog}: ffmpeg asked`);

    window.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    await settle();
    assert.deepEqual([shown(c.dialog), shown("ffmpeg-modal")], [true, false], `${c.dialog}: the question closes first`);
    assert.match(byId(c.status).textContent, /ffmpeg/, c.dialog);

    c.send();
    await settle();
    click(byId(c.close));
    await settle();
    assert.equal(shown(c.dialog), false, c.dialog);
    click(byId("btn-ffmpeg-use-system"));
    await settle();
    assert.equal(page.calls("ffmpeg_use_system").length, 1, `${c.dialog}: the system's ffmpeg is registered`);
    assert.equal(page.calls(c.command).length, 0, `${c.dialog}: backed out of, yet ${c.command} was sent`);
    t.mock.timers.reset();
  }
});

test("a start without ffmpeg stops with its message and keeps the dialog", async (t) => {
  const page = await openDialog(t, { ffmpeg: false });
  page.shell.handlers.ffmpeg_cancel_download = () => null;
  click(byId("btn-dvr-start"));
  await settle();
  click(byId("btn-ffmpeg-cancel"));
  await settle();
  assert.equal(byId("dvr-start-status").textContent, "ffmpeg requis pour l'enregistrement parallèle.");
  assert.equal(page.calls("recording_parallel_start").length, 0);
  assert.equal(shown("dvr-start-modal"), true);
});

// ---- Jobs and end notifications ---------------------------------------------------------------------

test("the jobs cache follows the back end's events and a job that ends on its own is notified", async (t) => {
  const page = await openDialog(t);
  const seen = [];
  page.dvr.onJobsChanged((jobs) => seen.push(jobs.length));
  await page.emit("dvr-parallel-changed", [{ id: "p-1" }, { id: "p-2" }]);
  await page.emit("dvr-parallel-changed", "not a list");
  assert.deepEqual(seen, [2, 0]);
  assert.deepEqual(page.dvr.getActiveJobs(), []);

  await page.emit("dvr-parallel-finalized-spontaneous", {
    id: "p-1",
    channelName: "Arte",
    durationSecs: 3725,
    sizeBytes: 1024,
  });
  await page.emit("dvr-parallel-finalized-spontaneous", { id: "p-2", channelName: "", durationSecs: 3, sizeBytes: 0 });
  assert.deepEqual(page.notices(), [
    { title: "Enregistrement terminé : Arte", body: "Durée : 1h 02m — disponible dans Réglages → DVR." },
    {
      title: "Enregistrement interrompu : —",
      body: "Aucune donnée écrite. Vérifie la connexion au serveur (max_connections, blocage CDN).",
    },
  ]);
});
