// Scheduled recordings in the main window: what the guide asks of the cache, the entry a guide
// programme gives, the cancel flows, the notification of a new entry, and the menus that reach them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, byId, click, shown, settle } from "./recordings-fixture.js";
import { answerChoiceDialogs } from "../helpers.js";

const NOW = 1_900_000_000;
const CHANNEL = { stream_id: 7, name: "France 2", container_extension: "ts", epg_channel_id: "f2.fr" };

function entry(id, startSecs, endSecs, extra = {}) {
  return {
    id,
    streamId: 7,
    channelName: "France 2",
    programTitle: "Le journal",
    url: "http://127.0.0.1/live/u/p/7.ts",
    startSecs,
    endSecs,
    status: "scheduled",
    activeJobId: null,
    error: null,
    recurrence: null,
    parentId: null,
    ...extra,
  };
}

async function loadScheduled(t, list = [], handlers = {}) {
  t.mock.timers.enable({ apis: ["setTimeout", "setInterval", "Date"], now: NOW * 1000 });
  const page = await loadPage({
    handlers: {
      recording_schedule_list: () => list,
      recording_parallel_list_active: () => [],
      recording_schedule_add: () => null,
      recording_schedule_cancel: () => null,
      recording_schedule_cancel_occurrence: () => null,
      recording_schedule_cancel_series: () => null,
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
  const buttons = [];
  answerChoiceDialogs((text, keep, act) => {
    confirms.push(text);
    buttons.push([keep, act]);
    return answers.confirm;
  });
  const sched = await page.mod("recordings/dvr-scheduled-controller.js");
  await sched.initDvrScheduledController();
  return { ...page, sched, confirms, buttons, answers };
}

const H20 = NOW + 3600;

test("overlaps are strict, count only active entries, and the programme after a guide entry overlaps it", async (t) => {
  // A guide programme from 20:00 to 21:00 is kept until 21:02.
  const list = [
    entry("guide", H20, H20 + 3600 + 120),
    entry("gone", H20, H20 + 3600, { status: "cancelled" }),
    entry("done", H20, H20 + 3600, { status: "completed" }),
  ];
  const { sched } = await loadScheduled(t, list);
  const cases = [
    { name: "touches the end", start: H20 + 3720, end: H20 + 7200, ids: [] },
    { name: "touches the start", start: H20 - 600, end: H20, ids: [] },
    { name: "the next programme with its margin", start: H20 + 3600, end: H20 + 5400 + 120, ids: ["guide"] },
    { name: "inside", start: H20 + 60, end: H20 + 120, ids: ["guide"] },
    { name: "excluded", start: H20, end: H20 + 60, exclude: "guide", ids: [] },
    { name: "no end", start: H20, end: 0, ids: [] },
    { name: "end before start", start: H20 + 60, end: H20, ids: [] },
  ];
  for (const c of cases) {
    const ids = sched.findOverlappingScheduled(c.start, c.end, c.exclude).map((e) => e.id);
    assert.deepEqual(ids, c.ids, c.name);
  }
  assert.equal(sched.findActiveScheduled("7", H20 + 0.9)?.id, "guide");
  assert.equal(sched.findActiveScheduled(8, H20), null);
  assert.equal(sched.findActiveScheduled(7, 0), null);
  assert.equal(sched.getScheduled().length, 3);
});

test("a guide programme becomes an entry from its start to two minutes after its end, through the player's address", async (t) => {
  const page = await loadScheduled(t);
  const program = { title: "Le film", start: H20 + 0.5, stop: H20 + 3600 };
  const made = await page.sched.scheduleProgram(CHANNEL, program);
  const [{ entry: sent }] = page.calls("recording_schedule_add");
  assert.deepEqual(sent, made);
  assert.deepEqual(
    { ...sent, id: undefined },
    {
      id: undefined,
      streamId: 7,
      channelName: "France 2",
      programTitle: "Le film",
      url: "http://127.0.0.1:8080/live/jo%40home/p%2Fw%20d/7.ts",
      startSecs: H20,
      endSecs: H20 + 3720,
      status: "scheduled",
      activeJobId: null,
      error: null,
    },
  );
  assert.equal(sent.id, `${NOW * 1000}-7-${H20}`);

  await assert.rejects(page.sched.scheduleProgram({ name: "x" }, program));
  await assert.rejects(page.sched.scheduleProgram(CHANNEL, { title: "x", start: H20 }));
  page.state.credentials = null;
  await assert.rejects(page.sched.scheduleProgram(CHANNEL, program));
  assert.equal(page.calls("recording_schedule_add").length, 1);
});

test("cancelling asks with the box for a single entry and with the three choices for a repeated one", async (t) => {
  const single = entry("one", H20, H20 + 3720);
  const daily = entry("rep", H20, H20 + 3720, { recurrence: { kind: "daily" }, programTitle: "" });
  const page = await loadScheduled(t, [single, daily]);

  page.answers.confirm = false;
  assert.equal(await page.sched.confirmAndCancel(single), false);
  page.answers.confirm = true;
  assert.equal(await page.sched.confirmAndCancel(single), true);
  assert.deepEqual(page.confirms, [
    "Annuler la programmation pour « France 2 — Le journal » ?",
    "Annuler la programmation pour « France 2 — Le journal » ?",
  ]);
  assert.deepEqual(page.calls("recording_schedule_cancel"), [{ id: "one" }]);
  assert.equal(page.calls("player_pinned_hide").length, 2);
  assert.equal(page.calls("player_pinned_show").length, 2);

  const choices = [
    { button: "btn-cancel-recurring-occurrence", cmd: "recording_schedule_cancel_occurrence", result: true },
    { button: "btn-cancel-recurring-series", cmd: "recording_schedule_cancel_series", result: true },
    { button: "btn-cancel-recurring-keep", cmd: null, result: false },
    { button: "cancel-recurring-modal-backdrop", cmd: null, result: false },
  ];
  for (const c of choices) {
    const asked = page.sched.confirmAndCancel(daily);
    await settle();
    assert.equal(shown("cancel-recurring-modal"), true, c.button);
    assert.equal(byId("cancel-recurring-target").textContent, "France 2");
    click(byId(c.button));
    assert.equal(await asked, c.result, c.button);
    assert.equal(shown("cancel-recurring-modal"), false);
  }
  assert.equal(page.confirms.length, 2, "a repeated entry never uses the box");
  assert.deepEqual(page.calls("recording_schedule_cancel_occurrence"), [{ id: "rep" }]);
  assert.deepEqual(page.calls("recording_schedule_cancel_series"), [{ id: "rep" }]);

  page.shell.handlers.recording_schedule_cancel = () => Promise.reject("Entrée introuvable");
  assert.equal(await page.sched.confirmAndCancel(single), false, "a failed cancel is no success");
});

test("the plain cancel's buttons say what each does, for a recording to come and for one running", async (t) => {
  const waiting = entry("one", H20, H20 + 3720);
  const running = entry("run", NOW - 60, NOW + 600, { status: "recording", activeJobId: `p${NOW - 60}` });
  const page = await loadScheduled(t, [waiting, running]);
  page.answers.confirm = false;
  for (const e of [waiting, running]) assert.equal(await page.sched.confirmAndCancel(e), false);
  assert.deepEqual(page.confirms, [
    "Annuler la programmation pour « France 2 — Le journal » ?",
    "Arrêter l'enregistrement de « France 2 — Le journal » ? Ce qui est déjà enregistré est gardé.",
  ]);
  assert.deepEqual(page.buttons, [
    ["Garder la programmation", "Annuler la programmation"],
    ["Continuer l'enregistrement", "Arrêter l'enregistrement"],
  ]);
  assert.equal(page.calls("recording_schedule_cancel").length, 0, "keeping cancels nothing");
  assert.equal(document.querySelector(".choice-prompt-modal"), null);
});

test("a new entry is announced with its channel, programme and start", async (t) => {
  const page = await loadScheduled(t);
  const start = Date.UTC(2030, 2, 15, 19, 5) / 1000;
  const e = entry("n", start, start + 3600);
  assert.equal(page.sched.scheduledNoticeBody({ ...e, programTitle: "", startSecs: 0 }), "France 2");
  const fr = page.sched.scheduledNoticeBody(e);
  assert.match(fr, /^France 2 · Le journal\n\S+ \d+ mars · \d\d:\d\d$/);

  await page.emit("dvr-scheduled-added", e);
  await page.emit("dvr-scheduled-added", "not an entry");
  assert.deepEqual(page.notices(), [{ title: "Enregistrement programmé", body: fr }]);
});

test("every change of the schedule reaches the subscribers and the tray tooltip", async (t) => {
  const page = await loadScheduled(t);
  const seen = [];
  page.sched.onScheduledChanged((list) => seen.push(list.map((e) => e.id)));
  await page.emit("dvr-scheduled-changed", [entry("a", H20, H20 + 60), { programTitle: "no id" }]);
  await page.emit("dvr-scheduled-changed", null);
  assert.deepEqual(seen, [["a"], []]);
  await page.emit("dvr-scheduled-changed", [entry("a", H20, H20 + 60), entry("b", H20, H20 + 60)]);
  t.mock.timers.tick(50);
  await settle();
  assert.equal(page.calls("tray_set_tooltip").at(-1).text, "Zephyrix Desktop · 2 enregistrements");
});

// ---- The menus that reach these pages -------------------------------------------------------------

async function menuRows() {
  await settle();
  return [...document.querySelectorAll(".live-list-menu button, .live-list-menu .live-list-menu__empty")].map((b) =>
    b.textContent.trim(),
  );
}

function toasts() {
  return [...document.querySelectorAll("#app-toast-host .app-toast")].map((el) => ({
    kind: el.className.replace(/.*app-toast--/, ""),
    text: el.querySelector(".app-toast-body").textContent,
  }));
}

function menuButton(label) {
  return [...document.querySelectorAll(".live-list-menu button")].find((b) => b.textContent.trim() === label);
}

test("the guide's menu schedules a future programme, warns of overlaps and cancels a scheduled one", async (t) => {
  const page = await loadScheduled(t, [entry("other", H20 + 3600, H20 + 7320)]);
  const menus = await page.mod("live/live-menus-controller.js");
  const program = { title: "Le film", start: H20, stop: H20 + 3600 };

  menus.openProgramContextMenu(10, 10, CHANNEL, program);
  const rows = await menuRows();
  assert.ok(rows.includes("⏺ Programmer un enregistrement"), rows.join(" | "));
  assert.ok(rows.includes("⚠ Chevauchement avec 1 programmation(s) existante(s)"), rows.join(" | "));
  click(menuButton("⏺ Programmer un enregistrement"));
  await settle();
  assert.equal(page.calls("ffmpeg_status").length, 1, "ffmpeg is checked first");
  const [{ entry: sent }] = page.calls("recording_schedule_add");
  assert.equal(sent.endSecs, H20 + 3720);
  // The choice is answered in the window: a toast names what was scheduled.
  assert.deepEqual(toasts(), [
    { kind: "success", text: `Enregistrement programmé${page.sched.scheduledNoticeBody(sent)}` },
  ]);

  await page.emit("dvr-scheduled-changed", [sent]);
  menus.openProgramContextMenu(10, 10, CHANNEL, program);
  assert.ok((await menuRows()).includes("Annuler la programmation"));
  click(menuButton("Annuler la programmation"));
  await settle();
  assert.deepEqual(page.calls("recording_schedule_cancel"), [{ id: sent.id }]);
});

test("a schedule the back end refuses from the guide's menu is said in a toast", async (t) => {
  const page = await loadScheduled(t, [], {
    recording_schedule_add: () => {
      throw "Chevauchement";
    },
  });
  const menus = await page.mod("live/live-menus-controller.js");
  menus.openProgramContextMenu(10, 10, CHANNEL, { title: "Le film", start: H20, stop: H20 + 3600 });
  await menuRows();
  const logged = t.mock.method(console, "error", () => {});
  click(menuButton("⏺ Programmer un enregistrement"));
  await settle();
  assert.equal(logged.mock.callCount(), 1);
  assert.deepEqual(toasts(), [{ kind: "danger", text: "Erreur : Chevauchement" }]);
});

test("the channel's menu and the programme on air open the background-recording dialog", async (t) => {
  const page = await loadScheduled(t, [], {
    xtream_connect: () => ({ user_info: { max_connections: 2 } }),
    sources_list: () => ({ sources: [], active: null }),
    sources_get_active: () => null,
  });
  const dvr = await page.mod("recordings/dvr-controller.js");
  await dvr.initDvrController();
  const menus = await page.mod("live/live-menus-controller.js");
  menus.openLiveListMenu(10, 10, CHANNEL, "3");
  await settle();
  click(menuButton("Enregistrer en arrière-plan"));
  await settle();
  assert.equal(shown("dvr-start-modal"), true);
  assert.equal(byId("dvr-target-channel").textContent, "France 2");
  assert.equal(shown("dvr-target-program-row"), false);
  click(byId("btn-dvr-cancel"));

  menus.openProgramContextMenu(10, 10, CHANNEL, { title: "En direct", start: NOW - 60, stop: NOW + 600 });
  await settle();
  click(menuButton("Enregistrer ce programme"));
  await settle();
  assert.equal(shown("dvr-start-modal"), true);
  assert.equal(byId("dvr-target-program").textContent, "En direct");
});
