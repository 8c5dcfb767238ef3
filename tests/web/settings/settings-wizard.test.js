import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import {
  readWeb,
  installDom,
  installBridge,
  settingsPageHtml,
  importFresh,
  loadTranslations,
  settle,
  click,
} from "../settings-fixture.js";

let page;
let bridge;
let wizard;

function byId(id) {
  return document.getElementById(id);
}

beforeEach(async () => {
  await loadTranslations("fr");
  page = installDom(settingsPageHtml(readWeb("modals.html")));
  bridge = installBridge({ player_set_audio_preset: () => null });
  wizard = await importFresh("settings/settings-wizard.js");
  wizard.initSettingsWizard();
});

test("the wizard shows only while it is not marked done, and not when the mark cannot be read", async () => {
  const cases = [
    { stored: undefined, shown: true },
    { stored: "0", shown: true },
    { stored: "yes", shown: true },
    { stored: "1", shown: false },
    { stored: "true", shown: false },
    { fails: true, shown: false },
  ];
  for (const c of cases) {
    byId("wizard-modal").hidden = true;
    bridge.store.clear();
    if (c.stored !== undefined) bridge.store.set("wizard.completed", c.stored);
    bridge.handlers.storage_get = c.fails
      ? () => {
          throw "store unavailable";
        }
      : undefined;
    await wizard.showWizardIfNeeded();
    assert.equal(byId("wizard-modal").hidden, !c.shown, JSON.stringify(c));
  }
});

test("the fields show the current choices before the dialog appears", async () => {
  bridge.store.set("audio.preset", "night");
  bridge.store.set("library.sync_on_startup", "true");
  await wizard.showWizardIfNeeded();
  assert.equal(byId("wizard-lang").value, "fr");
  assert.equal(byId("wizard-audio").value, "night");
  assert.equal(byId("wizard-startup-sync").checked, true);

  bridge.store.clear();
  await wizard.showWizardIfNeeded();
  assert.equal(byId("wizard-audio").value, "auto");
  assert.equal(byId("wizard-startup-sync").checked, false);
});

test("finish without changes stores the shown values, marks it done, closes and does not reload", async () => {
  await wizard.showWizardIfNeeded();
  click(byId("btn-wizard-finish"));
  await settle();
  assert.equal(bridge.store.get("audio.preset"), "auto");
  assert.equal(bridge.store.get("library.sync_on_startup"), "0");
  assert.equal(bridge.store.get("ui.lang"), "fr");
  assert.equal(bridge.store.get("wizard.completed"), "1");
  assert.deepEqual(bridge.callsOf("player_set_audio_preset"), [{ preset: "auto" }]);
  assert.equal(byId("audio-preset").value, "auto");
  assert.equal(byId("wizard-modal").hidden, true);
  assert.equal(page.reloads(), 0);
});

test("finish with a new language and mix applies them even when another write fails, then reloads", async () => {
  bridge.handlers.player_set_audio_preset = () => {
    throw "no player";
  };
  await wizard.showWizardIfNeeded();
  byId("wizard-lang").value = "de";
  byId("wizard-audio").value = "cinematic";
  byId("wizard-startup-sync").checked = true;
  click(byId("btn-wizard-finish"));
  await settle();
  assert.equal(bridge.store.get("ui.lang"), "de");
  assert.equal(bridge.store.get("audio.preset"), "cinematic");
  assert.equal(bridge.store.get("library.sync_on_startup"), "1");
  assert.equal(bridge.store.get("wizard.completed"), "1");
  assert.equal(byId("audio-preset").value, "cinematic");
  assert.equal(byId("wizard-modal").hidden, true);
  assert.equal(page.reloads(), 1);
});

test("skip only marks the wizard done and closes it; a failed mark still closes it", async () => {
  await wizard.showWizardIfNeeded();
  click(byId("btn-wizard-skip"));
  await settle();
  assert.deepEqual([...bridge.store.entries()], [["wizard.completed", "1"]]);
  assert.equal(byId("wizard-modal").hidden, true);

  bridge.handlers.storage_set = () => {
    throw "disk full";
  };
  bridge.store.clear();
  await wizard.showWizardIfNeeded();
  click(byId("btn-wizard-skip"));
  await settle();
  assert.equal(byId("wizard-modal").hidden, true);
  assert.equal(page.reloads(), 0);
});

test("clicking the backdrop leaves the wizard open", async () => {
  await wizard.showWizardIfNeeded();
  click(byId("wizard-modal-backdrop"));
  await settle();
  assert.equal(byId("wizard-modal").hidden, false);
});
