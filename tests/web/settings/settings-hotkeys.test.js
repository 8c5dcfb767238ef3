import { test } from "node:test";
import assert from "node:assert/strict";
import { installDom, settingsPageHtml, importFresh, loadTranslations, readWeb } from "../settings-fixture.js";

test("the hotkey table lists four categories of actions, with named keys in the chosen language", async () => {
  await loadTranslations("en");
  const en = JSON.parse(readWeb("i18n/en.json"));
  installDom(settingsPageHtml());
  const hotkeys = await importFresh("settings/settings-hotkeys.js");
  hotkeys.initSettingsHotkeys();
  hotkeys.initSettingsHotkeys();

  const root = document.getElementById("settings-hotkeys-root");
  const titles = [...root.querySelectorAll(".hotkeys-category-title")].map((h) => h.textContent);
  const titleKeys = ["cat_player", "cat_app", "cat_guide", "cat_modals"].map((k) => en[`view.settings.hotkeys.${k}`]);
  assert.deepEqual(titles, titleKeys, "built once, in order");
  const rows = [...root.querySelectorAll(".hotkeys-row")];
  assert.equal(rows.length, 14);

  const first = rows[0];
  assert.equal(first.querySelector(".hotkeys-action").textContent, en["view.settings.hotkeys.action.play_pause"]);
  assert.deepEqual(
    [...first.querySelectorAll("kbd.hotkeys-key")].map((k) => k.textContent),
    [en["view.settings.hotkeys.key_space"], "K"],
  );
  assert.deepEqual(
    [...first.querySelectorAll(".hotkeys-keys-sep")].map((s) => s.textContent),
    [en["view.settings.hotkeys.or"]],
  );
  assert.equal(first.querySelector(".hotkeys-desc").textContent, en["view.settings.hotkeys.desc.play_pause"]);

  const single = rows[7];
  assert.equal(single.querySelector(".hotkeys-action").textContent, en["view.settings.hotkeys.action.app_fullscreen"]);
  assert.deepEqual(
    [...single.querySelectorAll("kbd")].map((k) => k.textContent),
    ["F11"],
  );
  assert.equal(single.querySelectorAll(".hotkeys-keys-sep").length, 0);
  const keysOf = (i) => [...rows[i].querySelectorAll("kbd")].map((k) => k.textContent);
  assert.deepEqual([keysOf(6), keysOf(11), keysOf(13)], [["Esc"], ["Enter"], ["Esc"]]);
  // Every cell carries a translation, never a bare key.
  for (const cell of root.querySelectorAll("td, h4")) assert.doesNotMatch(cell.textContent, /view\.settings/);
});

test("without its mount point the table is not built", async () => {
  installDom("");
  const hotkeys = await importFresh("settings/settings-hotkeys.js");
  assert.doesNotThrow(() => hotkeys.initSettingsHotkeys());
});
