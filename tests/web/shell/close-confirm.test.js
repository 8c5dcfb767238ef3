// The question the page asks when the back end would otherwise quit with a recording or a reminder
// pending (no tray host to keep the program behind a hidden window): worded after the task, and
// its three answers.
import { test } from "node:test";
import assert from "node:assert/strict";
import { bootMainPage, settle } from "../helpers.js";

const byId = (id) => document.getElementById(id);
const secs = (date) => Math.floor(date.getTime() / 1000);
// Local times, so that the test words the same hours in any time zone.
const NOW = new Date(2030, 2, 15, 10, 0);
const AT_21 = secs(new Date(2030, 2, 15, 21, 0));
const TOMORROW_21 = secs(new Date(2030, 2, 16, 21, 0));

async function boot(t, { taken = () => null } = {}) {
  const page = await bootMainPage(t, {
    stored: { "ui.lang": "fr" },
    extraHandlers: {
      app_quit: () => null,
      app_minimize_main_window: () => null,
      app_close_choose: () => null,
      app_close_question_taken: taken,
    },
    timers: ["setTimeout", "setInterval", "Date"],
    now: NOW.getTime(),
  });
  const commands = (cmd) => page.shell.calls.filter((c) => c.cmd === cmd).length;
  const argsOf = (cmd) => page.shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  const ask = async (task) => {
    await globalThis.__ZEPHYRIX__.emit("app-close-confirm", task);
    await settle();
  };
  return { ...page, commands, argsOf, ask };
}

test("the question names the task the quit would drop, with its hour, or its day and hour", async (t) => {
  const { ask } = await boot(t);
  const cases = [
    [
      { kind: "recording", running: false, startSecs: AT_21, endSecs: AT_21 + 3600 },
      /^Un enregistrement est programmé à 21:00\. Quitter quand même \?$/,
    ],
    [
      { kind: "recording", running: true, startSecs: AT_21 - 7200, endSecs: AT_21 },
      /^Un enregistrement est en cours jusqu'à 21:00\. Quitter quand même \?$/,
    ],
    [
      { kind: "reminder", running: false, startSecs: AT_21, endSecs: AT_21 },
      /^Un rappel est prévu à 21:00\. Quitter quand même \?$/,
    ],
    // Another day: the day is named with the hour.
    [
      { kind: "recording", running: false, startSecs: TOMORROW_21, endSecs: TOMORROW_21 + 60 },
      /^Un enregistrement est programmé à .*16.*21:00\. Quitter quand même \?$/,
    ],
  ];
  for (const [task, want] of cases) {
    await ask(task);
    assert.equal(byId("app-close-modal").hidden, false, task.kind);
    assert.match(byId("app-close-question").textContent, want);
    byId("btn-app-close-cancel").click();
    assert.equal(byId("app-close-modal").hidden, true);
  }
});

test("the answers: keep the program, minimise its window, or quit anyway", async (t) => {
  const { ask, commands } = await boot(t);
  const task = { kind: "recording", running: false, startSecs: AT_21, endSecs: AT_21 + 3600 };
  const answers = [
    ["btn-app-close-cancel", { app_quit: 0, app_minimize_main_window: 0 }],
    ["app-close-modal-backdrop", { app_quit: 0, app_minimize_main_window: 0 }],
    ["Escape", { app_quit: 0, app_minimize_main_window: 0 }],
    ["btn-app-close-minimize", { app_quit: 0, app_minimize_main_window: 1 }],
    ["btn-app-close-quit", { app_quit: 1, app_minimize_main_window: 1 }],
  ];
  for (const [index, [answer, want]] of answers.entries()) {
    await ask(task);
    assert.equal(byId("app-close-modal").hidden, false, answer);
    // The page says it took the question, so that the back end does not ask it again itself.
    assert.equal(commands("app_close_question_taken"), index + 1, answer);
    if (answer === "Escape") {
      document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape", cancelable: true }));
    } else {
      byId(answer).click();
    }
    await settle();
    assert.equal(byId("app-close-modal").hidden, true, answer);
    assert.deepEqual(
      { app_quit: commands("app_quit"), app_minimize_main_window: commands("app_minimize_main_window") },
      want,
      answer,
    );
  }
});

// A page busy for longer than the back end waits takes the question after the back end's own
// dialog asked it (and the user answered it there): the page does not ask it a second time. A
// bridge that fails to answer leaves the page to ask, so that a close is never left unasked.
test("the page asks only a question the back end's dialog has not asked", async (t) => {
  const cases = [
    { name: "still the page's", taken: () => true, shown: true },
    { name: "asked by the dialog", taken: () => false, shown: false },
    {
      name: "bridge fails",
      taken: () => {
        throw new Error("bridge");
      },
      shown: true,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const { ask, commands } = await boot(t, { taken: c.taken });
      await ask({ kind: "reminder", running: false, startSecs: AT_21, endSecs: AT_21 });
      assert.equal(commands("app_close_question_taken"), 1);
      assert.equal(byId("app-close-modal").hidden, !c.shown);
      assert.equal(commands("app_quit"), 0);
    });
  }
});

// A user who never chose what a close does, closing with a recording to come: the answer is the close
// setting (`app_close_choose`), not a one-off quit or minimise; a later plain question reads as before.
test("the question of an unchosen close offers to keep the program running, and its answer is remembered", async (t) => {
  const { ask, commands, argsOf } = await boot(t);
  const task = { kind: "recording", running: false, startSecs: AT_21, endSecs: AT_21 + 3600, choose: true };
  const fr = {
    keep: "Rester actif en arrière-plan",
    minimize: "Réduire la fenêtre",
    hint: "Ton choix est retenu pour les prochaines fois ; tu peux le changer dans Réglages › Système.",
  };
  const cases = [
    { tray: true, button: "btn-app-close-minimize", label: fr.keep, sent: [{ keepRunning: true }] },
    { tray: false, button: "btn-app-close-minimize", label: fr.minimize, sent: [{ keepRunning: true }] },
    { tray: true, button: "btn-app-close-quit", label: fr.keep, sent: [{ keepRunning: false }] },
    { tray: true, button: "btn-app-close-cancel", label: fr.keep, sent: [] },
  ];
  let before = 0;
  for (const c of cases) {
    const name = `${c.button} tray=${c.tray}`;
    await ask({ ...task, tray: c.tray });
    assert.match(byId("app-close-question").textContent, /^Un enregistrement est programmé à 21:00/, name);
    assert.equal(byId("btn-app-close-minimize").textContent, c.label, name);
    assert.equal(byId("app-close-hint").textContent, fr.hint, name);
    byId(c.button).click();
    await settle();
    assert.deepEqual(argsOf("app_close_choose").slice(before), c.sent, name);
    // Settings › System reads the stored behaviour again once an answer is remembered.
    assert.equal(commands("app_get_background_settings"), 1 + argsOf("app_close_choose").length, name);
    before = argsOf("app_close_choose").length;
    assert.deepEqual([commands("app_quit"), commands("app_minimize_main_window")], [0, 0], name);
  }
  await ask({ kind: "reminder", running: false, startSecs: AT_21, endSecs: AT_21 });
  assert.equal(byId("btn-app-close-minimize").textContent, fr.minimize);
  assert.match(byId("app-close-hint").textContent, /^Aucune zone de notification/);
  byId("btn-app-close-minimize").click();
  await settle();
  assert.equal(commands("app_minimize_main_window"), 1);
  assert.equal(argsOf("app_close_choose").length, before);
});

// A quit does not stop a recording under way (its ffmpeg records on to the end, and the next start
// lists the file): the question says so of it, and says that what is still to come will not take
// place. Asked plainly (no tray host) and as the first question, with and without a tray.
test("the question tells that a running recording goes on and that only what is to come is lost", async (t) => {
  const { ask } = await boot(t);
  const running = { kind: "recording", running: true, startSecs: AT_21 - 7200, endSecs: AT_21 };
  const scheduled = { kind: "recording", running: false, startSecs: AT_21, endSecs: AT_21 + 3600 };
  const goesOn =
    "Quitter n'arrête pas l'enregistrement en cours : il continue jusqu'à sa fin sans la fenêtre et apparaît dans Réglages › DVR au prochain démarrage.";
  const lost =
    "Aucune zone de notification n'accueille Zephyrix ici : fenêtre fermée, il s'arrête, et les enregistrements et rappels à venir n'auront pas lieu. Réduisez la fenêtre pour qu'il reste actif.";
  const choice = "Ton choix est retenu pour les prochaines fois ; tu peux le changer dans Réglages › Système.";
  const cases = [
    {
      name: "running only",
      task: running,
      question: "Un enregistrement est en cours jusqu'à 21:00. Quitter quand même ?",
      hint: [goesOn],
    },
    {
      name: "scheduled only",
      task: scheduled,
      question: "Un enregistrement est programmé à 21:00. Quitter quand même ?",
      hint: [lost],
    },
    {
      name: "running, then scheduled",
      task: { ...running, endSecs: AT_21 - 1800, next: { kind: "recording", startSecs: AT_21 } },
      question: "Un enregistrement est en cours jusqu'à 20:30, et un autre est programmé à 21:00. Quitter quand même ?",
      hint: [goesOn, lost],
    },
    {
      name: "running, then a reminder",
      task: { ...running, next: { kind: "reminder", startSecs: TOMORROW_21 } },
      question: /^Un enregistrement est en cours jusqu'à 21:00, et un rappel est prévu à .*16.*21:00\. Quitter/,
      hint: [goesOn, lost],
    },
  ];
  for (const c of cases) {
    for (const mode of ["no tray", "first, tray", "first, no tray"]) {
      const name = `${c.name}, ${mode}`;
      const first = mode !== "no tray";
      await ask(first ? { ...c.task, choose: true, tray: mode === "first, tray" } : c.task);
      const question = byId("app-close-question").textContent;
      if (typeof c.question === "string") assert.equal(question, c.question, name);
      else assert.match(question, c.question, name);
      // The first question's answer is remembered: it says so instead of the lost-task warning.
      const parts = first ? [...c.hint.filter((h) => h === goesOn), choice] : c.hint;
      assert.equal(byId("app-close-hint").textContent, parts.join(" "), name);
      assert.equal(byId("btn-app-close-quit").textContent, "Quitter quand même", name);
      byId("btn-app-close-cancel").click();
    }
  }
});
