// The tray tooltip module, loaded from a copy beside stand-ins of the modules it imports, so
// that the test decides the schedule, the reminders, the translations and the command bridge.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, mkdirSync, copyFileSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const FR = {
  "tray.tooltip.idle": "Zephyrix Desktop · Aucune tâche programmée",
  "tray.tooltip.with_tasks": "Zephyrix Desktop · {items}",
  "tray.tooltip.recordings_one": "1 enregistrement",
  "tray.tooltip.recordings_many": "{count} enregistrements",
  "tray.tooltip.reminders_one": "1 rappel",
  "tray.tooltip.reminders_many": "{count} rappels",
  "tray.menu.show": "Afficher Zephyrix",
  "tray.menu.quit": "Quitter",
};

async function loadModule() {
  const dir = mkdtempSync(join(tmpdir(), "tray-status-"));
  for (const folder of ["shell", "lib", "recordings", "guide"]) mkdirSync(join(dir, folder));
  copyFileSync(join(here, "../../../web/shell/tray-status.js"), join(dir, "shell/tray-status.js"));
  writeFileSync(
    join(dir, "lib/app-state.js"),
    "export const calls = []; export let failNext = false; let failing = null;\n" +
      "export function setFail(v) { failNext = v; }\n" +
      "export function failOn(cmd) { failing = cmd; }\n" +
      "export async function invoke(cmd, args) { calls.push([cmd, args]); if (failNext || cmd === failing) throw new Error('Tray introuvable'); return null; }\n",
  );
  writeFileSync(
    join(dir, "lib/i18n.js"),
    `const FR = ${JSON.stringify(FR)};\n` +
      "let table = FR; export function use(texts) { table = { ...FR, ...texts }; }\n" +
      "export function t(key, args) { let s = table[key] ?? key; for (const [k, v] of Object.entries(args ?? {})) s = s.replace('{' + k + '}', String(v)); return s; }\n",
  );
  writeFileSync(
    join(dir, "recordings/dvr-scheduled-controller.js"),
    "export let list = []; export function set(v) { list = v; }\nexport function getScheduled() { return [...list]; }\n",
  );
  writeFileSync(
    join(dir, "guide/reminders-controller.js"),
    "export let list = []; export function set(v) { list = v; }\nexport function getReminders() { return [...list]; }\n",
  );
  const url = (name) => pathToFileURL(join(dir, name)).href;
  const mod = await import(url("shell/tray-status.js"));
  const bridge = await import(url("lib/app-state.js"));
  const dvr = await import(url("recordings/dvr-scheduled-controller.js"));
  const rem = await import(url("guide/reminders-controller.js"));
  const i18n = await import(url("lib/i18n.js"));
  return { mod, bridge, dvr, rem, i18n, cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}

const NOW = 1_800_000_000;

test("tooltip text from the schedule and the reminders", async () => {
  const { mod, cleanup } = await loadModule();
  const cases = [
    { name: "nothing pending", sched: [], rem: [], text: "Zephyrix Desktop · Aucune tâche programmée" },
    {
      name: "two recordings and one reminder",
      sched: [
        { status: "scheduled", endSecs: NOW + 60 },
        { status: "Recording", endSecs: NOW + 10 },
      ],
      rem: [{ start: NOW + 100 }],
      text: "Zephyrix Desktop · 2 enregistrements · 1 rappel",
    },
    {
      name: "finished and past entries do not count",
      sched: [
        { status: "completed", endSecs: NOW + 60 },
        { status: "recording", endSecs: NOW },
        { status: "scheduled" },
      ],
      rem: [{ start: NOW }, {}],
      text: "Zephyrix Desktop · Aucune tâche programmée",
    },
    {
      name: "reminders written as strings or fractions still count here",
      sched: [{ status: "scheduled", endSecs: NOW + 1 }],
      rem: [{ start: String(NOW + 5) }, { start: NOW + 0.5 }, { start: 1.9e9 }],
      text: "Zephyrix Desktop · 1 enregistrement · 3 rappels",
    },
    {
      name: "a broken list counts nothing",
      sched: null,
      rem: [{ start: NOW + 5 }],
      text: "Zephyrix Desktop · 1 rappel",
    },
  ];
  for (const c of cases) assert.equal(mod.trayTooltipText(c.sched, c.rem, NOW), c.text, c.name);
  cleanup();
});

test("a burst of refreshes within one frame sends one tooltip; a failure is only logged", async () => {
  const { mod, bridge, dvr, rem, cleanup } = await loadModule();
  const frames = [];
  globalThis.requestAnimationFrame = (fn) => frames.push(fn);
  const debug = console.debug;
  const logged = [];
  console.debug = (...args) => logged.push(args);
  try {
    const future = Math.floor(Date.now() / 1000) + 3600;
    dvr.set([
      { status: "scheduled", endSecs: future },
      { status: "scheduled", endSecs: future },
    ]);
    rem.set([{ start: future }]);
    for (let i = 0; i < 10; i++) mod.refreshTrayTooltip();
    assert.equal(frames.length, 1);
    frames.shift()();
    await new Promise((r) => setImmediate(r));
    assert.deepEqual(bridge.calls, [
      ["tray_set_tooltip", { text: "Zephyrix Desktop · 2 enregistrements · 1 rappel" }],
      ["tray_set_menu_labels", { show: "Afficher Zephyrix", quit: "Quitter" }],
    ]);

    bridge.setFail(true);
    mod.refreshTrayTooltip();
    assert.equal(frames.length, 1);
    frames.shift()();
    await new Promise((r) => setImmediate(r));
    assert.equal(bridge.calls.length, 3);
    assert.equal(logged.length, 1);
    assert.equal(logged[0][0], "[tray-status]");
  } finally {
    console.debug = debug;
    delete globalThis.requestAnimationFrame;
    cleanup();
  }
});

test("without animation frames a zero-delay timer runs the refresh", async () => {
  const { mod, bridge, cleanup } = await loadModule();
  mod.refreshTrayTooltip();
  mod.refreshTrayTooltip();
  assert.equal(bridge.calls.length, 0);
  await new Promise((r) => setTimeout(r, 5));
  assert.equal(bridge.calls.filter(([cmd]) => cmd === "tray_set_tooltip").length, 1);
  cleanup();
});

// The menu is built in French before any page runs: the page names its items in the interface
// language beside the tooltip, and sends them again only when they change.
test("the tray menu is named in the interface language", async () => {
  const { mod, bridge, i18n, cleanup } = await loadModule();
  const sent = () => bridge.calls.filter(([cmd]) => cmd === "tray_set_menu_labels").map(([, args]) => args);
  const refresh = async () => {
    mod.refreshTrayTooltip();
    await new Promise((r) => setTimeout(r, 5));
  };
  try {
    i18n.use({ "tray.menu.show": "Zephyrix anzeigen", "tray.menu.quit": "Beenden" });
    await refresh();
    await refresh();
    assert.deepEqual(sent(), [{ show: "Zephyrix anzeigen", quit: "Beenden" }]);
    i18n.use({ "tray.menu.show": "Show Zephyrix", "tray.menu.quit": "Quit" });
    await refresh();
    assert.deepEqual(sent().at(-1), { show: "Show Zephyrix", quit: "Quit" });
    assert.equal(sent().length, 2);
  } finally {
    cleanup();
  }
});

// Labels whose sending failed (the tray not made yet, its menu refused) are not taken as sent:
// the next refresh sends them again, though they have not changed.
test("the menu's labels count as sent only once the tray took them", async () => {
  const { mod, bridge, i18n, cleanup } = await loadModule();
  const sent = () => bridge.calls.filter(([cmd]) => cmd === "tray_set_menu_labels").map(([, args]) => args);
  const refresh = async () => {
    mod.refreshTrayTooltip();
    await new Promise((r) => setTimeout(r, 5));
  };
  const debug = console.debug;
  console.debug = () => {};
  try {
    i18n.use({ "tray.menu.show": "Zephyrix anzeigen", "tray.menu.quit": "Beenden" });
    bridge.failOn("tray_set_menu_labels");
    await refresh();
    assert.equal(sent().length, 1);
    bridge.failOn(null);
    await refresh();
    await refresh();
    assert.deepEqual(sent(), [
      { show: "Zephyrix anzeigen", quit: "Beenden" },
      { show: "Zephyrix anzeigen", quit: "Beenden" },
    ]);
  } finally {
    console.debug = debug;
    cleanup();
  }
});

// A window kept in the tray or minimised gets no animation frames: the tooltip and the menu's
// labels go out all the same.
test("a hidden page sends the tooltip and the menu without waiting for a frame", async () => {
  const { mod, bridge, i18n, cleanup } = await loadModule();
  globalThis.requestAnimationFrame = () => {};
  globalThis.document = { hidden: true };
  try {
    i18n.use({ "tray.menu.show": "Zephyrix anzeigen", "tray.menu.quit": "Beenden" });
    mod.refreshTrayTooltip();
    mod.refreshTrayTooltip();
    await new Promise((r) => setTimeout(r, 5));
    assert.deepEqual(
      bridge.calls.map(([cmd]) => cmd),
      ["tray_set_tooltip", "tray_set_menu_labels"],
    );
    assert.deepEqual(bridge.calls[1][1], { show: "Zephyrix anzeigen", quit: "Beenden" });
  } finally {
    delete globalThis.requestAnimationFrame;
    delete globalThis.document;
    cleanup();
  }
});

// A page hidden after it asked for its frame (the window closed to the tray right after a change)
// gets no frame: the tooltip and the menu go out all the same, and later refreshes are not held.
test("a page hidden before its frame sends the tooltip after a moment", async () => {
  const { mod, bridge, cleanup } = await loadModule();
  globalThis.requestAnimationFrame = () => {};
  globalThis.document = { hidden: false };
  try {
    mod.refreshTrayTooltip();
    globalThis.document.hidden = true;
    await new Promise((r) => setTimeout(r, mod.FRAME_FALLBACK_MS + 100));
    assert.deepEqual(
      bridge.calls.map(([cmd]) => cmd),
      ["tray_set_tooltip", "tray_set_menu_labels"],
    );
    mod.refreshTrayTooltip();
    await new Promise((r) => setTimeout(r, 5));
    assert.equal(bridge.calls.filter(([cmd]) => cmd === "tray_set_tooltip").length, 2);
  } finally {
    delete globalThis.requestAnimationFrame;
    delete globalThis.document;
    cleanup();
  }
});
