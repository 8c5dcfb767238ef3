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

test("← and → are described by the overlay buttons they press, in every language, never as a change of channel", async () => {
  // The overlay: on a live channel the arrows press the programme buttons (catch-up), in a series
  // the episode buttons, in a film they seek 10 s; Page ↑ and Page ↓ change channel.
  const pressed = {
    "←": ["overlay.program_prev", "overlay.episode_prev", "overlay.seek_back_10"],
    "→": ["overlay.program_next", "overlay.episode_next", "overlay.seek_fwd_10"],
  };
  const channel = ["overlay.channel_prev", "overlay.channel_next"];
  for (const lang of ["fr", "en", "de", "es", "it", "pt", "ru"]) {
    await loadTranslations(lang);
    const table = JSON.parse(readWeb(`i18n/${lang}.json`));
    installDom(settingsPageHtml());
    const hotkeys = await importFresh("settings/settings-hotkeys.js");
    hotkeys.initSettingsHotkeys();
    for (const [key, buttons] of Object.entries(pressed)) {
      const row = [...document.querySelectorAll(".hotkeys-row")].find(
        (r) => r.querySelector("kbd")?.textContent === key,
      );
      const desc = row.querySelector(".hotkeys-desc").textContent;
      for (const button of buttons) assert.ok(desc.includes(table[button]), `${lang} ${key}: ${desc} names ${button}`);
      for (const other of channel) assert.ok(!desc.includes(table[other]), `${lang} ${key}: ${desc}`);
      assert.doesNotMatch(desc, /\{\w+\}/, `${lang} ${key}: every placeholder filled`);
    }
  }
});
