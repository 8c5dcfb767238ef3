import { test } from "node:test";
import assert from "node:assert/strict";
import { installDom, settingsPageHtml, importFresh, loadTranslations } from "./settings-fixture.js";

test("the hotkey table lists four categories of actions with their keys as plain text", async () => {
  await loadTranslations("en");
  installDom(settingsPageHtml());
  const hotkeys = await importFresh("settings-hotkeys.js");
  hotkeys.initSettingsHotkeys();
  hotkeys.initSettingsHotkeys();

  const root = document.getElementById("settings-hotkeys-root");
  const titles = [...root.querySelectorAll(".hotkeys-category-title")].map((h) => h.textContent);
  assert.deepEqual(titles, ["Player", "Application", "Guide search", "Dialogs and menus"], "built once, in order");
  const rows = [...root.querySelectorAll(".hotkeys-row")];
  assert.equal(rows.length, 14);

  const first = rows[0];
  assert.equal(first.querySelector(".hotkeys-action").textContent, "Play / Pause");
  assert.deepEqual([...first.querySelectorAll("kbd.hotkeys-key")].map((k) => k.textContent), ["Espace", "K"]);
  assert.deepEqual([...first.querySelectorAll(".hotkeys-keys-sep")].map((s) => s.textContent), ["or"]);
  assert.equal(first.querySelector(".hotkeys-desc").textContent, "Toggles play / pause of the current media.");

  const single = rows.find((r) => r.querySelector(".hotkeys-action").textContent === "App fullscreen");
  assert.equal(single.querySelectorAll(".hotkeys-keys-sep").length, 0);
  // Every cell carries a translation, never a bare key.
  for (const cell of root.querySelectorAll("td, h4")) assert.doesNotMatch(cell.textContent, /view\.settings/);
});

test("without its mount point the table is not built", async () => {
  installDom("");
  const hotkeys = await importFresh("settings-hotkeys.js");
  assert.doesNotThrow(() => hotkeys.initSettingsHotkeys());
});
