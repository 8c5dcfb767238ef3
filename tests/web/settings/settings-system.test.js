import { test, beforeEach, afterEach, mock } from "node:test";
import assert from "node:assert/strict";
import {
  installDom,
  installBridge,
  settingsPageHtml,
  importFresh,
  loadTranslations,
  settle,
  change,
} from "../settings-fixture.js";

const SAVED = "Modifications enregistrées";

let bridge;

function byId(id) {
  return document.getElementById(id);
}

function selectedBehavior() {
  return [...document.querySelectorAll('input[name="system-close-behavior"]')]
    .filter((r) => r.checked)
    .map((r) => r.value);
}

function startHiddenGreyed() {
  return byId("system-start-hidden").closest("label").hasAttribute("data-disabled");
}

function status() {
  const el = byId("system-status");
  return { text: el.textContent, error: el.classList.contains("error"), success: el.classList.contains("success") };
}

function background(overrides = {}) {
  return {
    closeBehavior: "tray-if-pending",
    autostartEnabled: true,
    autostartSupported: true,
    startHidden: false,
    ...overrides,
  };
}

async function startSection(settings = background()) {
  bridge.handlers.app_get_background_settings = () => settings;
  const system = await importFresh("settings/settings-system.js");
  await system.initSettingsSystem();
  return system;
}

beforeEach(async () => {
  await loadTranslations("fr");
  installDom(settingsPageHtml());
  bridge = installBridge();
  mock.timers.enable({ apis: ["setTimeout"] });
});

afterEach(() => mock.timers.reset());

test("the loaded state ticks, greys and selects the controls as the back end says", async () => {
  const cases = [
    {
      settings: background(),
      autostart: true,
      disabled: false,
      hidden: false,
      greyed: false,
      radio: ["tray-if-pending"],
    },
    {
      settings: background({ closeBehavior: "" }),
      autostart: true,
      disabled: false,
      hidden: false,
      greyed: false,
      radio: ["exit"],
    },
    {
      settings: background({ autostartEnabled: false, startHidden: true, closeBehavior: "tray-always" }),
      autostart: false,
      disabled: false,
      hidden: true,
      greyed: true,
      radio: ["tray-always"],
    },
    {
      settings: background({ autostartEnabled: false, autostartSupported: false }),
      autostart: false,
      disabled: true,
      hidden: false,
      greyed: true,
      radio: ["tray-if-pending"],
    },
  ];
  for (const c of cases) {
    installDom(settingsPageHtml());
    await startSection(c.settings);
    const label = JSON.stringify(c.settings);
    assert.equal(byId("system-autostart").checked, c.autostart, label);
    assert.equal(byId("system-autostart").disabled, c.disabled, label);
    assert.equal(byId("system-start-hidden").checked, c.hidden, label);
    assert.equal(startHiddenGreyed(), c.greyed, label);
    assert.deepEqual(selectedBehavior(), c.radio, label);
  }
});

test("a failed load reports it and leaves the controls as delivered", async () => {
  bridge.handlers.app_get_background_settings = () => {
    throw "no back end";
  };
  const system = await importFresh("settings/settings-system.js");
  await system.initSettingsSystem();
  assert.deepEqual(status(), { text: "Impossible de charger les réglages système", error: true, success: false });
  assert.equal(byId("system-autostart").checked, false);
  assert.deepEqual(selectedBehavior(), []);
});

test("launch at login: success greys or ungreys start hidden; a refusal puts the box back", async () => {
  await startSection();
  const box = byId("system-autostart");
  bridge.handlers.app_set_autostart = () => null;

  box.checked = false;
  change(box);
  await settle();
  assert.deepEqual(bridge.callsOf("app_set_autostart"), [{ enabled: false }]);
  assert.equal(startHiddenGreyed(), true);
  assert.deepEqual(status(), { text: SAVED, error: false, success: true });

  box.checked = true;
  change(box);
  await settle();
  assert.equal(startHiddenGreyed(), false);

  bridge.handlers.app_set_autostart = () => {
    throw "refused";
  };
  box.checked = false;
  change(box);
  await settle();
  assert.equal(box.checked, true);
  assert.equal(startHiddenGreyed(), false);
  assert.deepEqual(status(), { text: "L'OS a refusé d'activer le démarrage automatique", error: true, success: false });
  mock.timers.tick(3000);
  assert.deepEqual(status(), { text: "", error: false, success: false });
});

test("start hidden: the choice is sent; a failure puts the box back", async () => {
  await startSection();
  const box = byId("system-start-hidden");
  bridge.handlers.app_set_start_hidden = () => {
    throw "io";
  };
  box.checked = true;
  change(box);
  await settle();
  assert.deepEqual(bridge.callsOf("app_set_start_hidden"), [{ enabled: true }]);
  assert.equal(box.checked, false);
  assert.deepEqual(status(), { text: "Échec de l'enregistrement", error: true, success: false });
});

test("close behaviour: the selected radio is sent; a failure reloads the behaviour in effect", async () => {
  await startSection(background({ closeBehavior: "exit" }));
  const [, ifPending, always] = document.querySelectorAll('input[name="system-close-behavior"]');
  bridge.handlers.app_set_close_behavior = () => null;
  ifPending.checked = true;
  change(ifPending);
  await settle();
  assert.deepEqual(bridge.callsOf("app_set_close_behavior"), [{ mode: "tray-if-pending" }]);
  assert.equal(status().text, SAVED);

  // A change event of a radio that is not selected is not a choice.
  change(always);
  await settle();
  assert.equal(bridge.callsOf("app_set_close_behavior").length, 1);

  bridge.handlers.app_set_close_behavior = () => {
    throw "io";
  };
  always.checked = true;
  change(always);
  await settle();
  assert.deepEqual(selectedBehavior(), ["exit"]);
  assert.deepEqual(status(), { text: "Échec de l'enregistrement", error: true, success: false });
});

test("status timer: a newer message keeps its full three seconds, even with the same text", async () => {
  await startSection();
  bridge.handlers.app_set_start_hidden = () => null;
  const box = byId("system-start-hidden");
  box.checked = true;
  change(box);
  await settle();
  mock.timers.tick(2000);
  box.checked = false;
  change(box);
  await settle();
  assert.equal(status().text, SAVED);
  // The first message's timer fires here; it must not clear the second message.
  mock.timers.tick(1000);
  assert.equal(status().text, SAVED);
  mock.timers.tick(1999);
  assert.equal(status().text, SAVED);
  mock.timers.tick(1);
  assert.deepEqual(status(), { text: "", error: false, success: false });
});

test("the section binds its controls once", async () => {
  const system = await startSection();
  await system.initSettingsSystem();
  bridge.handlers.app_set_start_hidden = () => null;
  const box = byId("system-start-hidden");
  box.checked = true;
  change(box);
  await settle();
  assert.equal(bridge.callsOf("app_set_start_hidden").length, 1);
  assert.equal(bridge.callsOf("app_get_background_settings").length, 1);
});
