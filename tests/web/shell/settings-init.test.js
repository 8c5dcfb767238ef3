import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import {
  installDom,
  installBridge,
  mainPageHtml,
  importFresh,
  loadTranslations,
  settle,
  click,
  change,
} from "../settings-fixture.js";

let page;
let bridge;

function byId(id) {
  return document.getElementById(id);
}

function tab(route) {
  return document.querySelector(`.nav-btn[data-route="${route}"]`);
}

beforeEach(async () => {
  await loadTranslations("fr");
  page = installDom(mainPageHtml());
  bridge = installBridge({
    player_set_volume: () => null,
    player_set_audio_preset: () => null,
    app_get_background_settings: () => ({
      closeBehavior: "exit",
      autostartEnabled: false,
      autostartSupported: true,
      startHidden: false,
    }),
    app_get_version: () => "0.1.10",
    app_get_build_hash: () => "abc1234",
    img_cache_stats: () => ({ count: 3, total_bytes: 2048, quota_bytes: 209715200 }),
  });
});

test("tab and shortcut visibility follow the stored flags, read as on only for 1 or true", async () => {
  const init = await importFresh("shell/settings-init.js");
  const cases = [
    { flags: {}, favorites: false, history: false, group: false },
    {
      flags: { "ui.tab_favorites_hidden": "1", "ui.tab_history_hidden": "true" },
      favorites: true,
      history: true,
      group: false,
    },
    {
      flags: { "ui.tab_favorites_hidden": "yes", "ui.home_guide_hidden": "1" },
      favorites: false,
      history: false,
      group: false,
    },
    {
      flags: { "ui.home_guide_hidden": "1", "ui.home_dvr_hidden": "1" },
      favorites: false,
      history: false,
      group: true,
    },
  ];
  for (const c of cases) {
    bridge.store.clear();
    for (const [key, value] of Object.entries(c.flags)) bridge.store.set(key, value);
    await init.applyNavTabsVisibility();
    const label = JSON.stringify(c.flags);
    assert.equal(tab("favorites").hidden, c.favorites, label);
    assert.equal(tab("history").hidden, c.history, label);
    assert.equal(byId("toggle-show-favorites-tab").checked, !c.favorites, label);
    assert.equal(byId("toggle-show-history-tab").checked, !c.history, label);
    assert.equal(byId("home-shortcut-guide").parentElement.hidden, c.group, label);
  }
});

test("a failed read counts as not hidden", async () => {
  bridge.handlers.storage_get = () => {
    throw "store unavailable";
  };
  tab("favorites").hidden = true;
  const init = await importFresh("shell/settings-init.js");
  await init.applyNavTabsVisibility();
  assert.equal(tab("favorites").hidden, false);
});

test("recent-category selects list the categories, name or #id, and keep no stale choice", async () => {
  const init = await importFresh("shell/settings-init.js");
  const select = byId("settings-home-recent-movie");
  const categories = [
    { category_id: "10", category_name: "Action" },
    { category_id: 11, category_name: "" },
    { category_name: "no id" },
  ];
  init.fillRecentSelect(select, categories, "movie");
  init.fillRecentSelect(select, categories, "movie");
  assert.deepEqual(
    [...select.options].map((o) => [o.value, o.textContent]),
    [
      ["", "Auto (détection par nom)"],
      ["10", "Action"],
      ["11", "#11"],
    ],
  );
  assert.equal(select.value, "", "the stand-in's automatic choice");
  init.fillRecentSelect(select, "not a list", "movie");
  assert.equal(select.options.length, 1);
});

test("theme tiles mark the current theme; choosing another applies and stores it, the active one sends nothing", async () => {
  const init = await importFresh("shell/settings-init.js");
  init.renderThemeGrid();
  const tiles = [...document.querySelectorAll("#settings-theme-grid .theme-tile")];
  assert.equal(tiles.length, 9);
  const active = tiles.filter((t) => t.classList.contains("is-active"));
  assert.deepEqual(
    active.map((t) => t.dataset.themeId),
    ["carbon"],
  );
  assert.equal(active[0].getAttribute("aria-checked"), "true");
  assert.equal(tiles[1].style.getPropertyValue("--tile-primary").toLowerCase(), "#2196f3");
  assert.equal(tiles[1].querySelector(".theme-tile-label").textContent, "Blue Night");

  click(active[0]);
  await settle();
  assert.equal(bridge.callsOf("storage_set").length, 0);

  click(tiles[4]);
  await settle();
  assert.deepEqual(bridge.callsOf("storage_set"), [{ key: "ui.theme", value: "forest" }]);
  assert.equal(document.documentElement.dataset.theme, "forest");
  const nowActive = tiles.filter((t) => t.getAttribute("aria-checked") === "true").map((t) => t.dataset.themeId);
  assert.deepEqual(nowActive, ["forest"]);
  assert.equal(tiles[0].classList.contains("is-active"), false);
});

test("the Settings boot restores the stored section with its data and wires the Interface section", async () => {
  bridge.store.set("ui.settings.section", "about");
  bridge.store.set("mpv.volume", "abc");
  bridge.store.set("audio.preset", "night");
  bridge.store.set("ui.tab_history_hidden", "1");
  const init = await importFresh("shell/settings-init.js");
  await init.initSettings();
  await settle();

  // The About listener was in place before the restore, so its lines are fetched at boot.
  assert.equal(byId("about-version").textContent, "v0.1.10");
  assert.equal(byId("about-image-cache-value").textContent, "2,0 KB (3 fichiers, max 200,0 MB)");
  assert.equal(document.querySelector('.settings-section[data-section="about"]').hidden, false);
  // The other sections are built at boot.
  assert.equal(document.querySelectorAll("#settings-hotkeys-root .hotkeys-row").length, 14);
  assert.deepEqual(bridge.callsOf("app_get_background_settings").length, 1);
  assert.equal(document.querySelectorAll("#settings-theme-grid .theme-tile").length, 9);
  // An unreadable volume sends no volume; the stored mix is applied and shown.
  assert.equal(bridge.callsOf("player_set_volume").length, 0);
  assert.deepEqual(bridge.callsOf("player_set_audio_preset"), [{ preset: "night" }]);
  assert.equal(byId("audio-preset").value, "night");
  assert.equal(tab("history").hidden, true);
  assert.equal(byId("toggle-show-history-tab").checked, false);

  // Unticking the Favourites box hides the tab and stores the flag.
  const favBox = byId("toggle-show-favorites-tab");
  favBox.checked = false;
  change(favBox);
  await settle();
  assert.equal(bridge.store.get("ui.tab_favorites_hidden"), "1");
  assert.equal(tab("favorites").hidden, true);

  // The mix is stored only once the player took it.
  const select = byId("audio-preset");
  bridge.handlers.player_set_audio_preset = () => {
    throw "no player";
  };
  select.value = "stereo";
  change(select);
  await settle();
  assert.equal(bridge.store.get("audio.preset"), "night");
  bridge.handlers.player_set_audio_preset = () => null;
  select.value = "cinematic";
  change(select);
  await settle();
  assert.equal(bridge.store.get("audio.preset"), "cinematic");

  // Choosing the current language does not reload; another stores it and reloads.
  const lang = byId("settings-lang");
  assert.equal(lang.value, "fr");
  change(lang);
  await settle();
  assert.equal(page.reloads(), 0);
  lang.value = "ru";
  change(lang);
  await settle();
  assert.equal(bridge.store.get("ui.lang"), "ru");
  assert.equal(page.reloads(), 1);

  // The shared entries: entering Settings re-announces the current section; adding a source
  // shows the view and the sources section.
  const { appCtx } = await import("../../../web/lib/app-context.js");
  const seen = [];
  document.addEventListener("settings:section-change", (e) => seen.push(e.detail.name));
  appCtx.refreshSettingsSection();
  const shown = [];
  appCtx.showView = (route) => shown.push(route);
  appCtx.openAddSourceModal();
  assert.deepEqual(seen, ["about", "sources"]);
  assert.deepEqual(shown, ["settings"]);
  assert.equal(document.querySelector('.settings-section[data-section="sources"]').hidden, false);
});

test("a 12-hour clock choice is stored as text", async () => {
  const init = await importFresh("shell/settings-init.js");
  await init.initSettings();
  const box = byId("toggle-clock-12h");
  box.checked = true;
  change(box);
  await settle();
  assert.equal(bridge.store.get("ui.clock_12h"), "true");
});

test("a readable stored volume is given to the player at start", async () => {
  const cases = [
    // stored value, volume sent (none when null)
    ["55", 55],
    ["0", 0],
    ["abc", null],
    [null, null],
  ];
  for (const [stored, want] of cases) {
    installDom(mainPageHtml());
    bridge.calls.length = 0;
    bridge.store.clear();
    if (stored !== null) bridge.store.set("mpv.volume", stored);
    const init = await importFresh("shell/settings-init.js");
    await init.initSettings();
    await settle();
    assert.deepEqual(bridge.callsOf("player_set_volume"), want === null ? [] : [{ volume: want }], String(stored));
  }
});
