import { test } from "node:test";
import assert from "node:assert/strict";
import { JSDOM } from "jsdom";
import { readWeb, importFresh } from "../settings-fixture.js";

const LANGS = ["fr", "en", "de", "es", "it", "pt", "ru"];
const tables = Object.fromEntries(LANGS.map((code) => [code, JSON.parse(readWeb(`i18n/${code}.json`))]));
const MODULES = [
  "settings/settings-nav.js",
  "shell/settings-init.js",
  "settings/settings-system.js",
  "settings/settings-hotkeys.js",
  "settings/settings-about.js",
  "settings/settings-wizard.js",
];
// The sections whose texts this view owns; the others carry their owners' keys.
const OWN_SECTIONS = ["interface", "system", "hotkeys", "about", "audio"];

function assertInEveryTable(keys, where) {
  for (const key of keys) {
    for (const code of LANGS) assert.equal(typeof tables[code][key], "string", `${where}: ${key} missing in ${code}`);
  }
}

test("every text key that the Settings modules look up exists in the seven tables", async () => {
  for (const file of MODULES) {
    const keys = [...readWeb(file).matchAll(/\bt\("([a-z_.0-9]+)"/g)].map((m) => m[1]);
    assertInEveryTable(keys, file);
  }
  const { HOTKEY_CATEGORIES } = await importFresh("settings/settings-hotkeys.js");
  const hotkeyKeys = HOTKEY_CATEGORIES.flatMap((c) => [
    c.titleKey,
    ...c.actions.flatMap((a) => [`view.settings.hotkeys.action.${a.id}`, `view.settings.hotkeys.desc.${a.id}`]),
  ]);
  assertInEveryTable(hotkeyKeys, "hotkey table");
});

test("the fragment's own texts, sidebar and section titles have a key in the seven tables", () => {
  const { document } = new JSDOM(readWeb("view-settings.html")).window;
  const own = [
    ...document.querySelectorAll(".settings-sidebar [data-i18n]"),
    ...OWN_SECTIONS.flatMap((name) => [
      ...document.querySelectorAll(`.settings-section[data-section="${name}"] [data-i18n]`),
    ]),
  ];
  assertInEveryTable(
    own.map((el) => el.getAttribute("data-i18n")),
    "view-settings.html",
  );
  const titles = [...document.querySelectorAll(".settings-section-title")].map((el) => el.getAttribute("data-i18n"));
  assert.equal(titles.length, 16);
  const tooltips = [...document.querySelectorAll("[data-i18n-title]")].map((el) => el.getAttribute("data-i18n-title"));
  assertInEveryTable(tooltips, "view-settings.html");
});
