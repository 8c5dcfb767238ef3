// Programme reminders: loading the stored list at start, firing once through the desktop's
// notification service, and the tray tooltip that counts the reminders still to come.
import { test, mock } from "node:test";
import assert from "node:assert/strict";
import { installDom, installFetch, installShell, storeHandlers, settle } from "../helpers.js";

installDom();
installFetch();
const { loadI18n } = await import("../../../web/lib/i18n.js");
await loadI18n();
const reminders = await import("../../../web/guide/reminders-controller.js");
// The boot's wiring: a change of the reminders refreshes the tray's tooltip.
const { appCtx } = await import("../../../web/lib/app-context.js");
appCtx.refreshTrayTooltip = (await import("../../../web/shell/tray-status.js")).refreshTrayTooltip;

const NOW = 1_900_000_000;

function reminder(start, title) {
  return { channelId: "tf1.fr", streamId: 7, channelName: "TF1", programTitle: title, start, stop: start + 1800 };
}

function setup(t, stored, { granted = true } = {}) {
  mock.timers.enable({ apis: ["setTimeout", "Date"], now: NOW * 1000 });
  t.after(() => mock.timers.reset());
  const store = storeHandlers(stored === undefined ? {} : { "reminders.entries": stored });
  const shell = installShell({
    ...store.handlers,
    "plugin:notification|is_permission_granted": () => granted,
    "plugin:notification|request_permission": () => (granted ? "granted" : "denied"),
    "plugin:notification|notify": () => null,
    tray_set_tooltip: () => null,
  });
  document.body.replaceChildren();
  const notices = () => shell.calls.filter((c) => c.cmd === "plugin:notification|notify").map((c) => c.args.options);
  const tooltips = () => shell.calls.filter((c) => c.cmd === "tray_set_tooltip").map((c) => c.args.text);
  const storedList = () => JSON.parse(store.store.get("reminders.entries") ?? "null");
  return { shell, notices, tooltips, storedList };
}

// Lets the frame-deferred tooltip and the awaited commands run.
async function flush() {
  await settle();
  mock.timers.tick(20);
  await settle();
}

test("at start, a passed reminder is shown as missed and dropped; a future one fires once at its start", async (t) => {
  const past = reminder(NOW - 600, "Le journal");
  const future = reminder(NOW + 120, "Le film");
  const env = setup(t, JSON.stringify([future, past]));
  await reminders.hydrateReminders();
  await flush();

  assert.deepEqual(env.storedList(), [future], "the passed reminder leaves the store");
  assert.deepEqual(env.notices(), [], "a missed reminder is not fired late");
  assert.match(document.body.textContent, /Rappel manqué.*TF1 · Le journal/s);
  assert.equal(env.tooltips().at(-1), "Zephyrix Desktop · 1 rappel");
  assert.equal(reminders.isReminderActive("tf1.fr", NOW + 120), true);

  mock.timers.tick(119_000);
  await flush();
  assert.deepEqual(env.notices(), [], "nothing before the start");
  mock.timers.tick(1_000);
  await flush();
  assert.deepEqual(env.notices(), [{ title: "Zephyrix", body: "TF1 · Le film commence maintenant" }]);
  assert.deepEqual(env.storedList(), [], "a fired reminder leaves the store");
  assert.equal(env.tooltips().at(-1), "Zephyrix Desktop · Aucune tâche programmée");

  // A later start finds nothing left to fire.
  await reminders.hydrateReminders();
  mock.timers.tick(3_600_000);
  await flush();
  assert.equal(env.notices().length, 1);
});

test("stored values that are not a list of reminders load as an empty list and write nothing", async (t) => {
  for (const stored of [undefined, "", "{}", "pas du JSON"]) {
    const env = setup(t, stored);
    await reminders.hydrateReminders();
    await flush();
    assert.deepEqual(reminders.getReminders(), [], String(stored));
    assert.equal(env.shell.calls.filter((c) => c.cmd === "storage_set").length, 0, String(stored));
    mock.timers.reset();
  }
});

test("adding, adding again, refusing and removing", async (t) => {
  const env = setup(t, "[]");
  await reminders.hydrateReminders();
  const r = reminder(NOW + 3600, "Le débat");
  assert.equal(await reminders.addReminder(r), true);
  assert.equal(await reminders.addReminder({ ...r }), true, "the same programme twice");
  assert.equal(env.storedList().length, 1);
  assert.equal(env.notices()[0].title, "Rappel programmé");
  assert.match(env.notices()[0].body, /^TF1 · Le débat\n.+ · \d\d:\d\d$/);
  await flush();
  assert.equal(env.tooltips().at(-1), "Zephyrix Desktop · 1 rappel");

  const writes = () => env.shell.calls.filter((c) => c.cmd === "storage_set").length;
  const before = writes();
  await reminders.removeReminder("tf1.fr", NOW + 1);
  assert.equal(writes(), before, "removing a reminder that does not exist writes nothing");
  assert.equal(await reminders.toggleReminder(r), false);
  assert.deepEqual(env.storedList(), []);
  mock.timers.tick(7_200_000);
  await flush();
  assert.equal(env.notices().length, 1, "a removed reminder never fires");

  for (const bad of [null, { ...r, channelId: "" }, { ...r, start: 0 }]) {
    assert.equal(await reminders.addReminder(bad), false);
  }
  mock.timers.reset();
  const refused = setup(t, "[]", { granted: false });
  await reminders.hydrateReminders();
  assert.equal(await reminders.addReminder(r), false, "notifications refused");
  assert.deepEqual(refused.storedList(), []);
  assert.deepEqual(reminders.getReminders(), []);
});

test("a reminder the Guide cannot set says why, in the interface language, for a while, and stores nothing", async (t) => {
  const r = reminder(NOW + 3600, "Météo");
  const cases = [
    {
      name: "no notification service",
      granted: false,
      entry: r,
      outcome: "no-notifications",
      why: /service de notifications/,
    },
    { name: "no start", granted: true, entry: { ...r, start: 0 }, outcome: "invalid", why: /heure de début/ },
  ];
  for (const c of cases) {
    const env = setup(t, "[]", { granted: c.granted });
    await reminders.hydrateReminders();
    assert.equal(await reminders.setReminder(c.entry), c.outcome, c.name);
    assert.equal(document.querySelector(".app-toast"), null, `${c.name}: the phone's path shows nothing here`);
    assert.equal(await reminders.toggleReminder(c.entry), false, c.name);
    assert.deepEqual(env.storedList(), [], c.name);
    assert.deepEqual(reminders.getReminders(), [], c.name);
    const toast = document.body.textContent;
    assert.match(toast, /Rappel non programmé/, c.name);
    assert.match(toast, c.why, c.name);
    mock.timers.tick(11_000);
    assert.equal(document.querySelectorAll(".app-toast").length, 1, `${c.name}: long enough to be read`);
    mock.timers.tick(1_000);
    assert.equal(document.querySelector(".app-toast"), null, `${c.name}: gone by itself, not left over every view`);
    mock.timers.reset();
  }
  const env = setup(t, "[]");
  await reminders.hydrateReminders();
  assert.equal(await reminders.setReminder(r), "set");
  assert.equal(await reminders.setReminder({ ...r }), "set", "already there");
  assert.equal(env.storedList().length, 1);
});
