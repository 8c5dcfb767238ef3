import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom, installBridge, settingsPageHtml, importFresh, settle, click } from "../settings-fixture.js";

let bridge;
let events;

beforeEach(() => {
  installDom(settingsPageHtml());
  bridge = installBridge();
  events = [];
  document.addEventListener("settings:section-change", (e) => events.push(e.detail.name));
});

function visibleSections() {
  return [...document.querySelectorAll(".settings-section")].filter((s) => !s.hidden).map((s) => s.dataset.section);
}

function activeButtons() {
  return [...document.querySelectorAll(".settings-nav-item.active")].map((b) => b.dataset.section);
}

test("the fragment offers the sixteen sections in sidebar order, the dashboard alone visible", async () => {
  const nav = await importFresh("settings/settings-nav.js");
  const buttons = [...document.querySelectorAll(".settings-nav-item")].map((b) => b.dataset.section);
  assert.deepEqual(buttons, [...nav.SETTINGS_SECTIONS]);
  const sections = [...document.querySelectorAll(".settings-section")].map((s) => s.dataset.section);
  assert.deepEqual([...sections].sort(), [...nav.SETTINGS_SECTIONS].sort());
  assert.deepEqual(visibleSections(), ["dashboard"]);
  assert.deepEqual(activeButtons(), ["dashboard"]);
});

test("selecting a section shows it alone, flags its button, announces it and stores the valid name", async () => {
  const cases = [
    { asked: "about", shown: "about" },
    { asked: "player_diagnostics", shown: "player_diagnostics" },
    { asked: "hidden", shown: "dashboard" },
    { asked: undefined, shown: "dashboard" },
    { asked: "About", shown: "dashboard" },
  ];
  const nav = await importFresh("settings/settings-nav.js");
  for (const { asked, shown } of cases) {
    events.length = 0;
    nav.selectSettingsSection(asked);
    assert.deepEqual(visibleSections(), [shown], `asked ${asked}`);
    assert.deepEqual(activeButtons(), [shown], `asked ${asked}`);
    assert.deepEqual(events, [shown], "the event is delivered before the call returns");
    assert.equal(nav.getCurrentSection(), shown);
    await settle();
    assert.equal(bridge.store.get("ui.settings.section"), shown);
  }
});

test("choosing the visible section again announces and stores it again", async () => {
  const nav = await importFresh("settings/settings-nav.js");
  await nav.initSettingsNav();
  const system = document.querySelector('.settings-nav-item[data-section="system"]');
  click(system);
  click(system);
  await settle();
  assert.deepEqual(events, ["system", "system"]);
  assert.equal(bridge.callsOf("storage_set").length, 2);
});

test("at boot the stored section is restored without writing; a missing or unknown one changes nothing", async () => {
  const cases = [
    { stored: "about", shown: "about", events: ["about"] },
    { stored: null, shown: "dashboard", events: [] },
    { stored: "hidden", shown: "dashboard", events: [] },
    { stored: "dashboard", shown: "dashboard", events: [] },
  ];
  for (const c of cases) {
    installDom(settingsPageHtml());
    bridge = installBridge();
    events = [];
    document.addEventListener("settings:section-change", (e) => events.push(e.detail.name));
    if (c.stored !== null) bridge.store.set("ui.settings.section", c.stored);
    const nav = await importFresh("settings/settings-nav.js");
    await nav.initSettingsNav();
    assert.deepEqual(visibleSections(), [c.shown], `stored ${c.stored}`);
    assert.deepEqual(events, c.events, `stored ${c.stored}`);
    assert.equal(bridge.callsOf("storage_set").length, 0);
  }
});

test("a failed read at boot keeps the dashboard and a failed write keeps the chosen section", async () => {
  bridge.handlers.storage_get = () => {
    throw "store unavailable";
  };
  bridge.handlers.storage_set = () => {
    throw "disk full";
  };
  const nav = await importFresh("settings/settings-nav.js");
  await nav.initSettingsNav();
  assert.deepEqual(visibleSections(), ["dashboard"]);
  nav.selectSettingsSection("hotkeys");
  await settle();
  assert.deepEqual(visibleSections(), ["hotkeys"]);
});

test("the router binds its buttons once however often it is initialised", async () => {
  const nav = await importFresh("settings/settings-nav.js");
  await nav.initSettingsNav();
  await nav.initSettingsNav();
  click(document.querySelector('.settings-nav-item[data-section="audio"]'));
  assert.deepEqual(events, ["audio"]);
});
