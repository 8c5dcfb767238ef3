// The Settings section "DVR": formats, the disk gauge, the three columns and their actions, the
// manual scheduling dialog's checks, and the purge.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { loadPage, byId, click, change, shown, settle } from "./recordings-fixture.js";
import { answerChoiceDialogs } from "../helpers.js";

// On a minute boundary: a start "at this minute" is then exactly now.
const NOW = 1_900_000_020;
const GIB = 1024 ** 3;

async function openSection(t, handlers = {}, { scheduled = [], jobs = [], lang = "fr" } = {}) {
  t.mock.timers.enable({ apis: ["setTimeout", "setInterval", "Date"], now: NOW * 1000 });
  const page = await loadPage({
    lang,
    handlers: {
      recording_parallel_list_active: () => jobs,
      recording_schedule_list: () => scheduled,
      recordings_list: () => [],
      recordings_disk_usage: () => ({ totalBytes: 0, count: 0, quotaBytes: 50 * GIB }),
      ffmpeg_status: () => ({ installed: true }),
      ...handlers,
    },
  });
  const confirms = [];
  const answers = { confirm: true };
  window.confirm = (text) => {
    confirms.push(text);
    return answers.confirm;
  };
  answerChoiceDialogs((text) => {
    confirms.push(text);
    return answers.confirm;
  });
  const dvr = await page.mod("recordings/dvr-controller.js");
  const scheduledMod = await page.mod("recordings/dvr-scheduled-controller.js");
  const section = await page.mod("recordings/settings-recordings.js");
  await dvr.initDvrController();
  await scheduledMod.initDvrScheduledController();
  section.initSettingsRecordings();
  document.dispatchEvent(new window.CustomEvent("settings:section-change", { detail: { name: "recordings" } }));
  await settle();
  return { ...page, confirms, answers, section };
}

const texts = (id) => [...byId(id).children].map((li) => li.textContent);

test("durations, sizes and dates are written as the section shows them", async (t) => {
  const page = await openSection(t);
  const common = await page.mod("recordings/dvr-common.js");
  const durations = [
    [14400, "4h 00m"],
    [3725, "1h 02m"],
    [75, "1m 15s"],
    [59.9, "0m 59s"],
    [-5, "0m 00s"],
  ];
  for (const [secs, want] of durations) assert.equal(common.formatDuration(secs), want, String(secs));
  const sizes = [
    [2.5 * GIB, "2,50 Go"],
    [GIB, "1,00 Go"],
    [1.5 * 1024 * 1024, "1,5 Mo"],
    [2048, "2 Ko"],
    [1023, "1023 o"],
    [0, "0 o"],
  ];
  for (const [bytes, want] of sizes) assert.equal(common.formatSize(bytes), want, String(bytes));
  for (const value of [0, -1, null, "x", undefined]) assert.equal(common.formatDate(value), "—", String(value));
  assert.notEqual(common.formatDate(NOW), "—");
});

test("the gauge shows the share of the quota, orange from 60 % and red from 80 %, hidden without a quota", async (t) => {
  const cases = [
    { pct: 59, level: "level-ok" },
    { pct: 60, level: "level-warn" },
    { pct: 79, level: "level-warn" },
    { pct: 80, level: "level-danger" },
    { pct: 130, level: "level-danger", width: "100%" },
  ];
  for (const c of cases) {
    await openSection(t, {
      recordings_disk_usage: () => ({ totalBytes: (50 * GIB * c.pct) / 100, count: 1, quotaBytes: 50 * GIB }),
    });
    const fill = byId("recordings-disk-usage-fill");
    assert.equal(shown("recordings-disk-usage"), true, String(c.pct));
    assert.equal(fill.className, `recordings-disk-usage-fill ${c.level}`, String(c.pct));
    assert.equal(fill.style.width, c.width ?? `${c.pct}%`);
    t.mock.timers.reset();
  }
  assert.equal(byId("recordings-disk-usage-value").textContent, "65,00 Go / 50,00 Go (100 %)");
  for (const usage of [() => ({ totalBytes: 5, quotaBytes: 0 }), () => Promise.reject("E/S")]) {
    await openSection(t, { recordings_disk_usage: usage });
    assert.equal(shown("recordings-disk-usage"), false);
    t.mock.timers.reset();
  }
});

const REC = {
  id: "r-1",
  streamId: 42,
  channelName: "<img src=x onerror=alert(1)>",
  startedAt: NOW - 7200,
  durationSecs: 3725,
  fileName: "p_1.ts",
  sizeBytes: 1.5 * GIB,
};

test("a finished recording plays in the video window and is deleted after confirmation", async (t) => {
  let list = [REC];
  const page = await openSection(t, {
    recordings_list: () => list,
    recordings_get_path: ({ id }) => `/data/recordings/${id}.ts`,
    play_stream: () => null,
    player_show_overlay: () => null,
    recordings_delete: () => {
      list = [];
      return null;
    },
  });
  const cardEl = byId("recordings-list").firstElementChild;
  assert.equal(cardEl.querySelector("img"), null, "names go in as text");
  assert.match(cardEl.textContent, /<img src=x onerror=alert\(1\)>/);
  assert.match(cardEl.textContent, /1h 02m · 1,50 Go/);

  click([...cardEl.querySelectorAll("button")].find((b) => b.textContent === "Lire"));
  await settle();
  assert.deepEqual(page.calls("play_stream"), [{ url: "/data/recordings/r-1.ts", fullscreen: true }]);
  const [{ metadata }] = page.calls("player_show_overlay");
  assert.equal(metadata.kind, "movie");
  assert.equal(metadata.title, REC.channelName);
  assert.match(metadata.subtitle, /^Enregistrement du /);

  page.answers.confirm = false;
  click([...cardEl.querySelectorAll("button")].find((b) => b.textContent === "Supprimer"));
  await settle();
  assert.deepEqual(page.confirms, [`Supprimer l'enregistrement de « ${REC.channelName} » ?`]);
  assert.equal(page.calls("recordings_delete").length, 0, "refused: nothing deleted");
  assert.deepEqual(page.calls("player_pinned_hide").length, 1, "the pinned video steps aside for the question");

  page.answers.confirm = true;
  click([...byId("recordings-list").querySelectorAll("button")].find((b) => b.textContent === "Supprimer"));
  await settle();
  assert.deepEqual(page.calls("recordings_delete"), [{ id: "r-1" }]);
  assert.deepEqual(texts("recordings-list"), [
    "Aucun enregistrement pour l'instant. Lance la lecture d'une chaîne live et clique sur ⏺ dans le lecteur.",
  ]);
});

test("failures of the finished column are shown: the list, a vanished file, a player that refuses", async (t) => {
  let page = await openSection(t, { recordings_list: () => Promise.reject("disque absent") });
  assert.deepEqual(texts("recordings-list"), ["Erreur : disque absent"]);
  t.mock.timers.reset();

  let list = [REC];
  page = await openSection(t, {
    recordings_list: () => list,
    recordings_get_path: () => {
      list = [];
      return Promise.reject("Fichier introuvable");
    },
  });
  click(byId("recordings-list").querySelector("button"));
  await settle();
  assert.equal(byId("recordings-status").textContent, "Erreur : Fichier introuvable");
  assert.equal(page.calls("recordings_list").length, 2, "the list is fetched again");
  assert.equal(byId("recordings-list").querySelector("button"), null);
  t.mock.timers.reset();

  page = await openSection(t, {
    recordings_list: () => [REC],
    recordings_get_path: () => "/data/r.ts",
    play_stream: () => Promise.reject("mpv absent"),
  });
  click(byId("recordings-list").querySelector("button"));
  await settle();
  assert.equal(byId("recordings-status").textContent, "Lecture impossible : mpv absent");
});

test("running jobs tick each second, stop on request, and a job that ends refreshes the finished list", async (t) => {
  const job = { id: "p-1", channelName: "Arte", startedAt: NOW - 5, plannedDurationSecs: 14400, fileName: "p.ts" };
  const page = await openSection(t, { recording_parallel_stop: () => null }, { jobs: [job] });
  const meta = () => byId("recordings-active-list").querySelector(".recording-card__meta").textContent;
  assert.equal(meta(), "0m 05s / 4h 00m");
  t.mock.timers.tick(1000);
  assert.equal(meta(), "0m 06s / 4h 00m");
  t.mock.timers.tick(3600 * 1000);
  assert.equal(meta(), "1h 00m / 4h 00m");

  click(byId("recordings-active-list").querySelector("button"));
  await settle();
  assert.deepEqual(page.calls("recording_parallel_stop"), [{ id: "p-1" }]);

  const listedBefore = page.calls("recordings_list").length;
  await page.emit("dvr-parallel-changed", []);
  assert.deepEqual(texts("recordings-active-list"), ["Aucun enregistrement en cours."]);
  assert.equal(page.calls("recordings_list").length, listedBefore + 1);
  assert.equal(page.calls("recordings_disk_usage").length >= 2, true);
});

function entry(id, status, startSecs, extra = {}) {
  return {
    id,
    streamId: 7,
    channelName: `Chaîne ${id}`,
    programTitle: "",
    url: "http://127.0.0.1/live/u/p/7.ts",
    startSecs,
    endSecs: startSecs + 3600,
    status,
    activeJobId: null,
    error: null,
    recurrence: null,
    parentId: null,
    ...extra,
  };
}

test("an entry that stops recording lists its file, also one no job of this run was writing", async (t) => {
  // Left recording by a run that was killed: its ffmpeg is no job of this run.
  const left = entry("left", "recording", NOW - 600);
  const file = { ...REC, id: "p-left", channelName: "Chaîne left" };
  const cards = () => byId("recordings-list").querySelectorAll(".recording-card");
  const cases = [
    {
      // As the program does: the entry is told cancelled at once; the answer comes once its
      // ffmpeg has stopped and the file is indexed.
      name: "cancelled by the user",
      stop: (page, index) => {
        page.shell.handlers.recording_schedule_cancel = async () => {
          await page.emit("dvr-scheduled-changed", [{ ...left, status: "cancelled" }]);
          index();
          return null;
        };
        click(byId("recordings-scheduled-list").querySelector("button"));
        // The answer waits for the change's own rounds.
        return settle(60);
      },
    },
    {
      // At the window's end the file is indexed before the change that ends the entry.
      name: "ended with its window",
      stop: (page, index) => {
        index();
        return page.emit("dvr-scheduled-changed", [{ ...left, status: "completed" }]);
      },
    },
  ];
  for (const c of cases) {
    let recs = [];
    const page = await openSection(t, { recordings_list: () => recs }, { scheduled: [left] });
    assert.equal(cards().length, 0, c.name);
    const measured = page.calls("recordings_disk_usage").length;
    await c.stop(page, () => {
      recs = [file];
    });
    assert.equal(cards().length, 1, c.name);
    assert.match(cards()[0].textContent, /Chaîne left/, c.name);
    assert.ok(page.calls("recordings_disk_usage").length > measured, c.name);
    t.mock.timers.reset();
  }
});

test("the scheduled column lists active entries by status then start, with pills and repetition tooltips", async (t) => {
  const scheduled = [
    entry("late", "scheduled", NOW + 7200, { recurrence: { kind: "weekly", days: [6, 1, 3] } }),
    entry("done", "completed", NOW - 7200),
    entry("early", "scheduled", NOW + 3600, { recurrence: { kind: "daily" } }),
    entry("now", "recording", NOW - 60, { programTitle: "Le <b>journal</b>" }),
    entry("odd", "scheduled", NOW + 9000, { parentId: "late" }),
    entry("wd", "scheduled", NOW + 9500, { recurrence: { kind: "weekdays" } }),
  ];
  await openSection(t, {}, { scheduled });
  const cards = [...byId("recordings-scheduled-list").children];
  assert.deepEqual(
    cards.map((c) => c.querySelector(".recording-card__title").textContent),
    ["Chaîne early 🔁", "Chaîne late 🔁", "Chaîne odd 🔁", "Chaîne wd 🔁", "Chaîne now · Le <b>journal</b>"],
  );
  assert.deepEqual(
    cards.map((c) => {
      const pill = c.querySelector(".recording-status-pill");
      return [pill.textContent, pill.className];
    }),
    [
      ["À venir", "recording-status-pill status-scheduled"],
      ["À venir", "recording-status-pill status-scheduled"],
      ["À venir", "recording-status-pill status-scheduled"],
      ["À venir", "recording-status-pill status-scheduled"],
      ["En cours", "recording-status-pill status-recording"],
    ],
  );
  assert.deepEqual(
    cards.map((c) => c.querySelector(".recording-recurrence-badge")?.title ?? null),
    [
      "Récurrence : chaque jour",
      "Récurrence : S, L, M",
      "Récurrence : (inconnue)",
      "Récurrence : en semaine (Lun-Ven)",
      null,
    ],
  );
  assert.equal(cards[4].querySelector("b"), null);
});

test("an entry waiting without ffmpeg says it cannot be recorded, until ffmpeg is installed", async (t) => {
  let installed = false;
  const scheduled = [entry("wait", "scheduled", NOW + 3600), entry("now", "recording", NOW - 60)];
  const page = await openSection(t, { ffmpeg_status: () => ({ installed }) }, { scheduled });
  const warnings = () =>
    [...byId("recordings-scheduled-list").children].map(
      (c) => c.querySelector(".recording-card__warning")?.textContent ?? null,
    );
  assert.deepEqual(warnings(), [
    "ffmpeg n'est pas installé : cet enregistrement ne pourra pas se faire. Installe-le plus haut, sous Enregistreur (ffmpeg).",
    null,
  ]);
  installed = true;
  await page.emit("ffmpeg-download-progress", { phase: "done", bytesDone: 1, bytesTotal: 1 });
  assert.deepEqual(warnings(), [null, null]);
});

test("a recording that ended early says how and when, in the interface language", async (t) => {
  const at = NOW - 3600;
  const recs = [
    { ...REC, id: "p-user", channelName: "A" },
    { ...REC, id: "p-cut", channelName: "B" },
    { ...REC, id: "p-old", channelName: "C" },
    { ...REC, id: "p-full", channelName: "D" },
  ];
  const done = (id, extra) => entry(id, "completed", NOW - 7200, { activeJobId: `p-${id}`, ...extra });
  const scheduled = [
    done("user", {
      error: "Enregistrement arrêté à 10:00:00 par l'utilisateur",
      endNote: { kind: "stopped-by-user", at },
    }),
    done("cut", { error: "Enregistrement interrompu à …", endNote: { kind: "cut-by-limit", at } }),
    // Written by an earlier build: the stored text is all there is.
    done("old", { error: "Enregistrement interrompu à 09:00:00 : le flux ou ffmpeg s'est arrêté avant la fin prévue" }),
    done("full", {}),
  ];
  const hhmm = new Intl.DateTimeFormat("de", { hour: "2-digit", minute: "2-digit" }).format(new Date(at * 1000));
  const page = await openSection(t, { recordings_list: () => recs }, { scheduled, lang: "de" });
  const notes = () =>
    [...byId("recordings-list").children].map((c) => c.querySelector(".recording-card__note")?.textContent ?? null);
  assert.deepEqual(notes(), [
    `Um ${hhmm} vom Benutzer gestoppt`,
    `Unterbrochen um ${hhmm}: Eine Aufnahme dauert höchstens 4 Stunden`,
    "Enregistrement interrompu à 09:00:00 : le flux ou ffmpeg s'est arrêté avant la fin prévue",
    null,
  ]);
  // The note of a recording that has just ended comes with the schedule's change.
  await page.emit("dvr-scheduled-changed", [
    ...scheduled.slice(0, 3),
    done("full", { endNote: { kind: "interrupted", at } }),
  ]);
  assert.equal(notes()[3], `Unterbrochen um ${hhmm}: Der Stream oder ffmpeg hat vor dem geplanten Ende aufgehört`);
});

// ---- Manual scheduling dialog -------------------------------------------------------------------

const STREAMS = [
  { stream_id: 7, name: "France <2>", container_extension: "ts" },
  { stream_id: 8, name: "" },
  { name: "sans id" },
];

async function openManual(t, extra = {}, options = {}) {
  const page = await openSection(
    t,
    {
      xtream_get_live_streams: () => STREAMS,
      recording_schedule_add: () => null,
      ...extra,
    },
    options,
  );
  page.state.categories = [
    { category_id: "10", category_name: "Infos" },
    { category_id: "", category_name: "sans id" },
  ];
  const add = await page.mod("recordings/settings-recordings-add.js");
  return { ...page, add };
}

async function fillManual(page, c) {
  click(byId("btn-add-scheduled-toggle"));
  await settle();
  if (c.channel !== false) {
    byId("add-scheduled-cat").value = "10";
    change(byId("add-scheduled-cat"));
    await settle();
    byId("add-scheduled-channel").value = "7";
  }
  const minute = Math.floor(NOW / 60) * 60;
  const start = c.start === undefined ? minute + 3600 : c.start === null ? null : minute + c.start;
  byId("add-scheduled-start").value = start === null ? "" : page.add.toLocalInput(start);
  if (c.minutes !== undefined) {
    byId("add-scheduled-end-duration").value = String(c.minutes);
    const radio = document.querySelector('input[name="add-end-mode"][value="duration"]');
    radio.checked = true;
    change(radio);
  }
  if (c.endAfter !== undefined) byId("add-scheduled-end-time").value = page.add.toLocalInput(start + c.endAfter);
  if (c.repeat) {
    byId("add-scheduled-recurrence-toggle").checked = true;
    change(byId("add-scheduled-recurrence-toggle"));
    byId("add-scheduled-recurrence-mode").value = c.repeat;
    change(byId("add-scheduled-recurrence-mode"));
    for (const d of c.days ?? []) click(document.querySelector(`#add-scheduled-recurrence-days [data-day="${d}"]`));
  }
  byId("form-add-scheduled").dispatchEvent(new window.Event("submit", { cancelable: true }));
  await settle();
  return start;
}

test("the manual dialog checks the window, the channel and the repetition before it schedules", async (t) => {
  const page = await openManual(t);
  const cases = [
    { name: "240 minutes", minutes: 240, span: 240 * 60 + 120 },
    { name: "241 minutes", minutes: 241, error: "Durée trop longue (4 h max)." },
    { name: "zero minutes", minutes: 0, error: "Durée invalide." },
    { name: "a fraction", minutes: "1.5", error: "Durée invalide." },
    { name: "end 4 h 1 min later", endAfter: 4 * 3600 + 60, error: "Durée trop longue (4 h max)." },
    { name: "end before start", endAfter: -60, error: "L'heure de fin doit être après le début." },
    { name: "end 30 min later", endAfter: 1800, span: 1800 + 120 },
    { name: "start at this minute", start: 0, error: "L'heure de début doit être dans le futur." },
    { name: "no start", start: null, error: "Indique une heure de début." },
    { name: "no channel", channel: false, minutes: 30, error: "Sélectionne une catégorie et une chaîne." },
    {
      name: "weekly, no day",
      minutes: 30,
      repeat: "weekly",
      error: "Sélectionne au moins un jour pour la récurrence.",
    },
    {
      name: "weekly",
      minutes: 30,
      repeat: "weekly",
      days: [5, 1],
      span: 1920,
      recurrence: { kind: "weekly", days: [1, 5] },
    },
    { name: "daily", minutes: 30, repeat: "daily", span: 1920, recurrence: { kind: "daily" } },
  ];
  for (const c of cases) {
    const before = page.calls("recording_schedule_add").length;
    const start = await fillManual(page, c);
    const sent = page.calls("recording_schedule_add").slice(before);
    if (c.error) {
      assert.equal(byId("add-scheduled-status").textContent, c.error, c.name);
      assert.equal(sent.length, 0, `${c.name}: nothing sent`);
      assert.equal(shown("add-scheduled-modal"), true);
      continue;
    }
    assert.equal(sent.length, 1, c.name);
    const { entry } = sent[0];
    assert.equal(entry.startSecs, start, c.name);
    assert.equal(entry.endSecs - entry.startSecs, c.span, c.name);
    assert.deepEqual(entry.recurrence, c.recurrence ?? null, c.name);
    assert.equal(entry.streamId, 7);
    assert.equal(entry.channelName, "France <2>");
    assert.equal(entry.url, "http://127.0.0.1:8080/live/jo%40home/p%2Fw%20d/7.ts");
    assert.equal(entry.status, "scheduled");
    assert.equal(entry.parentId, null);
    assert.match(entry.id, new RegExp(`^\\d+-7-${start}$`));
    assert.equal(shown("add-scheduled-modal"), false, `${c.name}: closed`);
  }
  assert.equal(page.calls("xtream_get_live_streams").length, 1, "a category's channels are fetched once");
  const options = [...byId("add-scheduled-channel").options].map((o) => [o.value, o.textContent]);
  assert.deepEqual(options, [
    ["", "— sélectionner une chaîne —"],
    ["7", "France <2>"],
    ["8", "#8"],
  ]);
  const cats = [...byId("add-scheduled-cat").options].map((o) => o.value);
  assert.deepEqual(cats, ["", "10"]);
});

// A build that pins no ffmpeg archive offers no download: turning its ffmpeg question down says
// that ffmpeg is needed, never that a download was cancelled.
test("turning the ffmpeg question down in a build without download mentions no download", async (t) => {
  for (const lang of ["fr", "en", "de", "es", "it", "pt", "ru"]) {
    await t.test(lang, async (st) => {
      const table = JSON.parse(readFileSync(new URL(`../../../web/i18n/${lang}.json`, import.meta.url), "utf8"));
      const page = await openManual(
        st,
        { ffmpeg_status: () => ({ installed: false, downloadAvailable: false, systemExePath: "/usr/bin/ffmpeg" }) },
        { lang },
      );
      await fillManual(page, { minutes: 30 });
      assert.equal(shown("ffmpeg-modal"), true);
      assert.equal(shown("btn-ffmpeg-download"), false);
      click(byId("btn-ffmpeg-cancel"));
      await settle();
      const status = byId("add-scheduled-status").textContent;
      assert.match(status, /ffmpeg/);
      assert.ok(!status.includes(table["modal.ffmpeg.cancelled"]), `${lang}: ${status}`);
      assert.equal(shown("add-scheduled-modal"), true);
    });
  }
});

test("the manual dialog shows the rows of its choices and warns of an overlap", async (t) => {
  const minute = Math.floor(NOW / 60) * 60;
  const page = await openManual(t);
  await page.emit("dvr-scheduled-changed", [entry("a", "scheduled", minute + 3600 + 1800)]);
  click(byId("btn-add-scheduled-toggle"));
  await settle();
  assert.deepEqual(
    [
      "add-scheduled-row-end-time",
      "add-scheduled-row-end-duration",
      "add-scheduled-row-recurrence-mode",
      "add-scheduled-row-recurrence-days",
    ].map(shown),
    [true, false, false, false],
  );
  assert.equal(byId("add-scheduled-start").value, page.add.toLocalInput(minute + 300));
  byId("add-scheduled-start").value = page.add.toLocalInput(minute + 3600);
  byId("add-scheduled-end-time").value = page.add.toLocalInput(minute + 3600 + 1800);
  byId("add-scheduled-start").dispatchEvent(new window.Event("input"));
  // The entry starts where this window ends, but the window's two minutes of margin reach into it.
  assert.equal(byId("add-scheduled-overlap-hint").textContent, "⚠ Chevauchement avec 1 programmation(s) existante(s)");
  assert.equal(shown("add-scheduled-overlap-hint"), true);
  byId("add-scheduled-recurrence-toggle").checked = true;
  change(byId("add-scheduled-recurrence-toggle"));
  byId("add-scheduled-recurrence-mode").value = "weekly";
  change(byId("add-scheduled-recurrence-mode"));
  assert.equal(shown("add-scheduled-row-recurrence-days"), true);
  click(byId("add-scheduled-modal-backdrop"));
  assert.equal(shown("add-scheduled-modal"), false);
});

test("a refused entry and a refused channel list say why", async (t) => {
  const page = await openManual(t, {
    recording_schedule_add: () => Promise.reject("url invalide"),
    xtream_get_live_streams: () => Promise.reject("HTTP 403"),
  });
  click(byId("btn-add-scheduled-toggle"));
  await settle();
  byId("add-scheduled-cat").value = "10";
  change(byId("add-scheduled-cat"));
  await settle();
  assert.deepEqual(
    [...byId("add-scheduled-channel").options].map((o) => o.textContent),
    ["Erreur : HTTP 403"],
  );
  page.shell.handlers.xtream_get_live_streams = () => STREAMS;
  await fillManual(page, { minutes: 30 });
  assert.equal(byId("add-scheduled-status").textContent, "Erreur : url invalide");
  assert.equal(shown("add-scheduled-modal"), true);
});

test("purging the finished entries asks first and tells how many went", async (t) => {
  const page = await openSection(t, { recording_schedule_purge_finished: () => 3 });
  page.answers.confirm = false;
  click(byId("btn-recordings-purge-finished"));
  await settle();
  assert.equal(page.calls("recording_schedule_purge_finished").length, 0);
  page.answers.confirm = true;
  click(byId("btn-recordings-purge-finished"));
  await settle();
  assert.equal(page.confirms.length, 2);
  assert.equal(byId("recordings-status").textContent, "3 programmation(s) supprimée(s).");
  page.shell.handlers.recording_schedule_purge_finished = () => Promise.reject("écriture impossible");
  click(byId("btn-recordings-purge-finished"));
  await settle();
  assert.equal(byId("recordings-status").textContent, "Erreur : écriture impossible");
});

test("in German the date fields show and take German dates, whatever the system's locale", async (t) => {
  const page = await openManual(t, {}, { lang: "de" });
  click(byId("btn-add-scheduled-toggle"));
  await settle();
  const start = byId("add-scheduled-start-text");
  assert.equal(start.closest("label").control, start, "the label names the field seen");
  for (const id of ["add-scheduled-start", "add-scheduled-end-time"]) {
    assert.match(byId(`${id}-text`).value, /^\d\d\.\d\d\.\d{4}, \d\d:\d\d$/, id);
  }
  byId("add-scheduled-cat").value = "10";
  change(byId("add-scheduled-cat"));
  await settle();
  byId("add-scheduled-channel").value = "7";
  start.value = "01.02.2031, 20:15";
  start.dispatchEvent(new window.Event("input", { bubbles: true }));
  assert.equal(byId("add-scheduled-start").value, "2031-02-01T20:15");
  byId("add-scheduled-end-time-text").value = "01.02.2031, 21:00";
  byId("add-scheduled-end-time-text").dispatchEvent(new window.Event("input", { bubbles: true }));
  byId("form-add-scheduled").dispatchEvent(new window.Event("submit", { cancelable: true }));
  await settle();
  const [{ entry }] = page.calls("recording_schedule_add");
  assert.equal(entry.startSecs, new Date(2031, 1, 1, 20, 15).getTime() / 1000);
  assert.equal(entry.endSecs, new Date(2031, 1, 1, 21, 0).getTime() / 1000 + 120);

  // A text that is no date leaves no value: the dialog says so rather than scheduling.
  click(byId("btn-add-scheduled-toggle"));
  await settle();
  start.value = "31.02.2031, 20:15";
  start.dispatchEvent(new window.Event("input", { bubbles: true }));
  assert.equal(byId("add-scheduled-start").value, "");
});

// The engine's calendar is drawn in the system's locale (month and day names, Sunday first), which
// the page cannot change: the dialog never opens it, in any interface language.
test("a click in a date field leaves the keys to the field; no control opens the engine's calendar", async (t) => {
  for (const lang of ["fr", "de"]) {
    await t.test(lang, async (st) => {
      await openManual(st, {}, { lang });
      click(byId("btn-add-scheduled-toggle"));
      await settle();
      for (const id of ["add-scheduled-start", "add-scheduled-end-time"]) {
        const field = byId(id);
        const opened = [];
        field.showPicker = () => opened.push(id);
        const press = new window.MouseEvent("click", { bubbles: true, cancelable: true });
        field.dispatchEvent(press);
        assert.equal(
          press.defaultPrevented,
          true,
          `${lang} ${id}: the engine's calendar would take the digits typed next`,
        );
        const row = field.closest(".add-scheduled-datetime");
        assert.deepEqual([...row.querySelectorAll("button")], [], `${lang} ${id}: no calendar button`);
        for (const other of row.querySelectorAll("input")) click(other);
        assert.deepEqual(opened, [], `${lang} ${id}`);
      }
    });
  }
});

test("the line that asks for a category and a channel, or a day, goes once they are chosen", async (t) => {
  const page = await openManual(t);
  const status = () => byId("add-scheduled-status").textContent;
  await fillManual(page, { channel: false, minutes: 30 });
  assert.equal(status(), "Sélectionne une catégorie et une chaîne.");
  byId("add-scheduled-cat").value = "10";
  change(byId("add-scheduled-cat"));
  await settle();
  assert.equal(status(), "Sélectionne une catégorie et une chaîne.", "still no channel");
  byId("add-scheduled-channel").value = "7";
  change(byId("add-scheduled-channel"));
  assert.equal(status(), "");

  await fillManual(page, { minutes: 30, repeat: "weekly" });
  assert.equal(status(), "Sélectionne au moins un jour pour la récurrence.");
  click(document.querySelector('#add-scheduled-recurrence-days [data-day="3"]'));
  assert.equal(status(), "");
  // A line that a change does not answer stays.
  await fillManual(page, { minutes: 0 });
  assert.equal(status(), "Durée invalide.");
  change(byId("add-scheduled-cat"));
  assert.equal(status(), "Durée invalide.");
});

test("a failed entry says why in the interface language; an older entry keeps its stored text", async (t) => {
  const page = await openSection(t, {}, { lang: "en" });
  const settings = await page.mod("recordings/settings-recordings.js");
  const cases = [
    [
      "nothing-started",
      "Échec : aucun enregistrement n'a été lancé pour cette plage",
      /^Failed: no recording was started/,
    ],
    ["nothing-recorded", "Échec : rien n'a été enregistré", /^Failed: nothing was recorded/],
    ["missed", "Enregistrement manqué : …", /^Recording missed: the program was not running/],
    [
      "ffmpeg-missing",
      "ffmpeg requis : ffmpeg non installé",
      /^Failed: ffmpeg, which recording needs, is not installed$/,
    ],
    ["start-failed", "Spawn ffmpeg : E2BIG", /^Failed: the recording could not start \(Spawn ffmpeg : E2BIG\)$/],
    ["url-unreadable", "Adresse du flux illisible (…)", /^Failed: the stream address cannot be read/],
    [undefined, "Échec : texte d'une version antérieure", /^Échec : texte d'une version antérieure$/],
  ];
  for (const [failCause, error, want] of cases) {
    assert.match(settings.failureText({ status: "failed", failCause, error }), want, String(failCause));
  }
  assert.equal(settings.failureText({ status: "failed", error: null }), "");
});
