// Settings › Home: the miniature's menus move, hide and size the rows and sub-rails, the shortcuts follow their
// flags, the reset leaves colours alone, and Home is drawn again once after a burst of changes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { resetPage, store, until, byId, json } from "./home-fixture.js";

const { appCtx } = await import("../../../web/lib/app-context.js");
const colors = await import("../../../web/home/home-rail-colors.js");

let run = 0;
let renders = 0;
appCtx.renderHomeView = async () => {
  renders += 1;
};

// A fresh editor on a fresh page, with the Home section of the settings shown.
async function openEditor(stored = {}) {
  resetPage(stored);
  renders = 0;
  run += 1;
  const editor = await import(`../../../web/home/settings-home-layout.js?run=${run}`);
  await editor.initSettingsHomeLayout();
  document.dispatchEvent(new window.CustomEvent("settings:section-change", { detail: { name: "home" } }));
  return editor;
}

const previewRows = () => [...document.querySelectorAll(".home-preview-row")].map((el) => el.dataset.rowKind);
const menuItems = () => [...document.querySelectorAll(".home-preview-menu [role=menuitem]")];
const item = (label) => menuItems().find((el) => el.textContent === label);
const storedLayout = () => JSON.parse(store.get("ui.home_layout"));

async function choose(anchor, label) {
  anchor.click();
  const target = item(label);
  assert.ok(target, `menu item ${label}`);
  target.click();
  await until(() => !document.querySelector(".home-preview-menu"), "the menu closes");
}

test("moving the series row up twice puts it first everywhere and disables Move up", async () => {
  await openEditor();
  const seriesLabel = () => document.querySelector('.home-preview-row[data-row-kind="series"] .home-row-label');
  for (let i = 0; i < 2; i += 1) {
    const before = store.get("ui.home_layout");
    await choose(seriesLabel(), "Monter");
    await until(() => store.get("ui.home_layout") !== before, "the layout is stored");
  }
  assert.deepEqual(previewRows(), ["series", "live", "movie"]);
  assert.deepEqual(
    storedLayout().rows.map((r) => r.kind),
    ["series", "live", "movie"],
  );
  assert.deepEqual(
    [...byId("view-home").children].map((el) => el.id),
    ["home-empty", "home-row-series", "home-row-live", "home-row-movie"],
  );
  await until(() => previewRows()[0] === "series", "the miniature follows");
  seriesLabel().click();
  assert.equal(item("Monter").disabled, true);
  assert.equal(item("Descendre").disabled, false);
  assert.equal(document.activeElement, item("Descendre"), "the first enabled item takes the focus");
  // The menu listens from the tick after it opened, so that the opening click does not close it.
  await new Promise((resolve) => setTimeout(resolve, 0));
  document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape" }));
  await until(() => !document.querySelector(".home-preview-menu"), "Escape closes the menu");
  await until(() => renders === 1, "Home is drawn again once for both moves");
});

test("five clicks on + take 3 to 8 and draw Home once, 150 ms after the last click", async (t) => {
  await openEditor();
  t.mock.timers.enable({ apis: ["setTimeout"] });
  document.querySelector('.home-preview-row[data-row-kind="movie"] [data-sub-kind="fav"]').click();
  const plus = document.querySelector('.home-preview-stepper-btn[data-step="1"]');
  const value = document.querySelector(".home-preview-stepper-value");
  assert.equal(value.textContent, "3");
  for (let i = 0; i < 5; i += 1) {
    plus.click();
    t.mock.timers.tick(100);
  }
  assert.equal(value.textContent, "8");
  assert.ok(plus.isConnected, "the menu stays open");
  await until(() => storedLayout().rows[1].subRails[1].tileCount === 8, "the count is stored");
  assert.equal(renders, 0);
  t.mock.timers.tick(49);
  assert.equal(renders, 0);
  t.mock.timers.tick(1);
  await until(() => renders === 1, "one render after the last click");
  plus.click();
  plus.click();
  assert.equal(value.textContent, "10");
  assert.equal(plus.disabled, true);
  t.mock.timers.tick(150);
  await until(() => renders === 2, "one render for the last burst");
});

test("hiding both shortcuts hides their group on Home; showing one brings it back", async () => {
  await openEditor();
  const shortcut = (kind) => document.querySelector(`.home-preview-shortcut[data-shortcut="${kind}"]`);
  const group = document.querySelector("#view-home .home-row-label-right-group");
  await choose(shortcut("guide"), "Masquer");
  await until(() => store.get("ui.home_guide_hidden") === "1", "the flag is stored");
  assert.equal(byId("home-shortcut-guide").hidden, true);
  assert.equal(group.hidden, false);
  await choose(shortcut("dvr"), "Masquer");
  await until(() => group.hidden, "both hidden hide the group");
  assert.equal(shortcut("dvr").dataset.userHidden, "1");
  await choose(shortcut("guide"), "Afficher");
  await until(() => !group.hidden, "one shown brings the group back");
  assert.equal(store.get("ui.home_guide_hidden"), "0");
  assert.equal(byId("home-shortcut-guide").hidden, false);
  assert.equal(byId("home-shortcut-dvr").hidden, true);
});

test("the reset restores the default layout and keeps colours and shortcuts", async () => {
  const moved = {
    version: 1,
    rows: [
      { kind: "movie", hidden: true, subRails: [{ kind: "recent", hidden: true, tileCount: 9 }] },
      { kind: "live", subRails: [] },
    ],
  };
  await openEditor({
    "ui.home_layout": json(moved),
    "ui.home_row_color.live": "#112233",
    "ui.home_dvr_hidden": "1",
  });
  await colors.initHomeRailColors();
  assert.deepEqual(previewRows(), ["movie", "live", "series"]);
  document.querySelector(".home-preview-reset").click();
  await until(() => previewRows()[0] === "live", "the miniature shows the default");
  assert.deepEqual(storedLayout(), {
    version: 1,
    rows: [
      {
        kind: "live",
        hidden: false,
        subRails: [
          { kind: "recent", hidden: false, tileCount: 2 },
          { kind: "fav", hidden: false, tileCount: 5 },
        ],
      },
      ...["movie", "series"].map((kind) => ({
        kind,
        hidden: false,
        subRails: ["resume", "fav", "recent"].map((sub) => ({ kind: sub, hidden: false, tileCount: 3 })),
      })),
    ],
  });
  assert.equal(byId("home-row-movie").dataset.userHidden, undefined);
  assert.equal(store.get("ui.home_row_color.live"), "#112233");
  assert.equal(colors.getRowColor("live"), "#112233");
  assert.equal(store.get("ui.home_dvr_hidden"), "1");
  assert.equal(byId("home-shortcut-dvr").hidden, true);
  await until(() => renders === 1, "Home is drawn again");
});

test("the colour chooser applies and stores every value it reports, then goes away", async () => {
  await openEditor({ "ui.home_row_color.movie": "#0A0B0C" });
  await colors.initHomeRailColors();
  await choose(
    document.querySelector('.home-preview-row[data-row-kind="movie"] .home-row-label'),
    "Changer la couleur",
  );
  const input = await (async () => {
    await until(() => document.querySelector("input[type=color]"), "the colour input is placed");
    return document.querySelector("input[type=color]");
  })();
  assert.equal(input.value, "#0a0b0c", "it opens on the colour in force");
  for (const value of ["#112233", "#445566"]) {
    input.value = value;
    input.dispatchEvent(new window.Event("input"));
    await until(() => store.get("ui.home_row_color.movie") === value, `${value} is stored`);
    assert.equal(document.documentElement.style.getPropertyValue("--home-row-movie-color"), value);
  }
  input.dispatchEvent(new window.Event("change"));
  assert.equal(input.isConnected, false);
});
