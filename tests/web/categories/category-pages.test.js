// The categories section of the settings (categories of a kind, then the channels of one) and the
// right-click menus of categories and channels, against a fake back end of the category document.
import { test, describe, beforeEach, mock } from "node:test";
import assert from "node:assert/strict";
import {
  installDom,
  installShell,
  installFetch,
  storeHandlers,
  settle,
  readWebFile,
  answerTextDialogs,
} from "../helpers.js";

installDom(`<!DOCTYPE html><body><div id="settings-categories-root"></div>
  <section id="view-live"></section><section id="view-guide" hidden></section></body>`);
const fr = JSON.parse(await readWebFile("i18n/fr.json"));

const CHANNELS = [
  { stream_id: 11, name: "FR| TF1", category_id: "1" },
  { stream_id: 12, name: "FR| France 2", category_id: "1" },
  { stream_id: 13, name: "FR| Arte", category_id: "1" },
];
const backend = { failing: new Set() };
const FULL_DISK = "Écriture tmp : No space left on device (os error 28)";
// A command of the category document, refused as the back end refuses a write that fails while its
// name is in `backend.failing`.
const saving = (cmd) => ({
  [cmd]: () => {
    if (backend.failing.has(cmd)) throw FULL_DISK;
    return null;
  },
});
const shell = installShell({
  ...storeHandlers({ "ui.lang": "fr" }).handlers,
  ...saving("categories_set_override"),
  categories_bulk_hidden: () => null,
  ...saving("categories_set_order"),
  ...saving("categories_set_stream_hidden"),
  ...saving("categories_set_live_stream_order"),
  xtream_get_live_streams: () => structuredClone(CHANNELS),
  live_list_create: () => 9,
  ...saving("live_list_add_item"),
  ...saving("live_list_remove_item"),
  ...saving("categories_reset_hidden_streams"),
  sync_set_favorite: () => null,
});
installFetch();
const i18n = await import("../../../web/lib/i18n.js");
await i18n.loadI18n();
const { state } = await import("../../../web/lib/app-state.js");
const { appCtx } = await import("../../../web/lib/app-context.js");
const lists = await import("../../../web/categories/live-lists-controller.js");
const section = await import("../../../web/settings/settings-categories.js");
const helpers = await import("../../../web/categories/categories-helpers.js");
const catMenu = await import("../../../web/categories/category-menu-controller.js");
const liveMenus = await import("../../../web/live/live-menus-controller.js");

const dialogs = { answers: [], asked: [] };
for (const kind of ["confirm", "alert"]) {
  window[kind] = (text, value) => {
    dialogs.asked.push({ kind, text, value });
    return dialogs.answers.shift();
  };
}
answerTextDialogs(dialogs);
appCtx.loadCategoryOverrides = async () => {};
const rails = [];
appCtx.refreshRailForKind = (kind) => rails.push(kind);

const calls = (cmd) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const root = () => document.getElementById("settings-categories-root");
const catRows = () => [...root().querySelectorAll(".settings-cat-row")];
const rowNames = () => catRows().map((r) => r.querySelector(".settings-cat-name").textContent);
const titled = (el, key) => el.querySelector(`[title="${fr[key]}"]`);

function resetState({ overrides = {}, order = [] } = {}) {
  state.credentials = { server: "http://127.0.0.1:1", username: "u", password: "p" };
  state.categories = [
    { category_id: "1", category_name: "France (FHD)" },
    { category_id: "2", category_name: "Sport" },
    { category_id: "3", category_name: "Kids" },
  ];
  state.vod.categories = [];
  state.overrides = { live: structuredClone(overrides), movie: {}, series: {} };
  state.categoryOrder = { live: [...order], movie: [], series: [] };
  state.hiddenStreams = new Map();
  state.liveStreamOrder = new Map();
  state.liveRenameRules = {};
  state.currentCategoryId = null;
  Object.assign(section.view, { kind: "live", level: 1, currentCatId: null, catSearch: "", streamSearch: "" });
}

// The channels of the first category.
async function openFrance() {
  await section.renderCategoriesSection();
  catRows()[0].querySelector(".settings-cat-name").click();
  // The guide choices of the provider are looked up under a digest of its address, which the
  // crypto worker computes outside the page's task queue: wait for the rows, not a fixed count.
  for (let i = 0; i < 50 && !root().querySelector(".settings-stream-row"); i += 1) {
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  await settle();
}

async function typeSearch(value) {
  const field = root().querySelector(".settings-cats-search");
  field.value = value;
  field.dispatchEvent(new Event("input"));
  await new Promise((resolve) => setTimeout(resolve, 300));
}

beforeEach(() => {
  shell.calls.length = 0;
  rails.length = 0;
  dialogs.answers = [];
  dialogs.asked = [];
  backend.failing.clear();
  for (const toast of document.querySelectorAll(".app-toast")) toast.remove();
  catMenu.closeCategoryContextMenu();
  liveMenus.closeLiveListMenu();
  lists.hydrateFromData({ liveLists: [] });
});

describe("categories of a kind", () => {
  test("listed in the user's order, with names as text and the provider's name under a custom one", async () => {
    resetState({
      order: ["3", "1"],
      overrides: { 2: { hidden: true, customName: "" }, 3: { hidden: false, customName: "<i>Enfants</i>" } },
    });
    await section.renderCategoriesSection();
    assert.deepEqual(rowNames(), ["<i>Enfants</i>", "France (FHD)", "Sport"]);
    assert.equal(root().querySelectorAll(".settings-cat-row i").length, 0);
    assert.equal(catRows()[0].querySelector(".settings-cat-original").textContent, "Original : Kids");
    assert.ok(catRows()[2].classList.contains("is-hidden"));
    assert.equal(catRows()[1].querySelector(".settings-cat-reset"), null, "nothing to reset");
  });

  test("moving a category stores provider ids only, even with live lists in the rail", async () => {
    resetState();
    lists.hydrateFromData({
      liveLists: [
        { id: 1, name: "A" },
        { id: 2, name: "B" },
      ],
    });
    await section.renderCategoriesSection();
    titled(catRows()[0], "settings.cats.move_down").click();
    await settle();
    assert.deepEqual(calls("categories_set_order"), [{ kind: "live", categoryIds: ["2", "1", "3"] }]);
    assert.deepEqual(rowNames(), ["Sport", "France (FHD)", "Kids"]);
    assert.deepEqual(rails, ["live"]);
  });

  test("a search keeps matching names, ignoring accents and case, and hides the move buttons", async () => {
    resetState({ overrides: { 3: { hidden: false, customName: "Éveil" } } });
    await section.renderCategoriesSection();
    await typeSearch("EVEIL");
    assert.deepEqual(rowNames(), ["Éveil"]);
    assert.equal(root().querySelectorAll(".settings-move-btn").length, 0);
    await typeSearch("zzz");
    assert.equal(root().querySelector(".settings-cats-empty").textContent, fr["settings.cats.empty_search"]);
  });

  const renames = [
    { typed: "Sports", sent: { hidden: false, customName: "Sports" } },
    { typed: "  Sport  ", sent: null, why: "unchanged" },
    { typed: "", sent: { hidden: false, customName: "" }, custom: "Mon sport" },
    { typed: "Sport", sent: { hidden: false, customName: "" }, custom: "Mon sport" },
  ];
  for (const { typed, sent, custom, why } of renames) {
    test(`renaming in place to ${JSON.stringify(typed)}${custom ? ` over "${custom}"` : ""}${why ? ` (${why})` : ""}`, async () => {
      resetState({ overrides: custom ? { 2: { hidden: false, customName: custom } } : {} });
      await section.renderCategoriesSection();
      const row = catRows().find((r) => r.dataset.categoryId === "2");
      titled(row, "cat_modal.action_rename").click();
      const field = root().querySelector(".settings-cat-rename");
      assert.equal(field.value, custom ?? "Sport");
      field.value = typed;
      field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
      await settle();
      const want = sent ? [{ kind: "live", categoryId: "2", data: sent }] : [];
      assert.deepEqual(calls("categories_set_override"), want);
    });
  }

  test("the visibility switch hides a category and keeps its custom name", async () => {
    resetState({ overrides: { 1: { hidden: false, customName: "France" } } });
    await section.renderCategoriesSection();
    const box = catRows()[0].querySelector(".settings-switch input");
    assert.equal(box.checked, true);
    box.checked = false;
    box.dispatchEvent(new Event("change"));
    await settle();
    assert.deepEqual(calls("categories_set_override"), [
      { kind: "live", categoryId: "1", data: { hidden: true, customName: "France" } },
    ]);
    assert.ok(catRows()[0].classList.contains("is-hidden"));
  });

  test("the films tab shows no category until its categories were loaded", async () => {
    resetState();
    await section.renderCategoriesSection();
    [...root().querySelectorAll(".settings-cats-tab")].find((b) => b.dataset.kind === "movie").click();
    assert.equal(root().querySelector(".settings-cats-empty").textContent, fr["cat_modal.empty"]);
    assert.deepEqual(calls("xtream_get_vod_categories"), [], "a tab fetches nothing");
  });
});

describe("channels of a category", () => {
  const titles = () => [...root().querySelectorAll(".settings-stream-title")].map((n) => n.textContent);

  test("live channels come in the user's order, can be moved, and a search shows shown / total", async () => {
    resetState();
    state.liveStreamOrder.set("1", [13]);
    await openFrance();
    assert.equal(root().querySelector(".settings-cats-crumb-name").textContent, "France (FHD)");
    assert.deepEqual(titles(), ["FR| Arte", "FR| TF1", "FR| France 2"]);
    titled(root().querySelectorAll(".settings-stream-row")[1], "settings.cats.move_down").click();
    await settle();
    assert.deepEqual(calls("categories_set_live_stream_order"), [{ categoryId: "1", streamIds: [13, 12, 11] }]);
    assert.deepEqual(titles(), ["FR| Arte", "FR| France 2", "FR| TF1"]);
    await typeSearch("france");
    assert.equal(root().querySelector(".settings-streams-count").textContent, "1 / 3");
    assert.equal(root().querySelectorAll(".settings-move-btn").length, 0);
  });

  test("the order reset is offered only while an order is saved, and removes it", async () => {
    resetState();
    await openFrance();
    const resetButton = () => root().querySelector(".settings-streams-reset-order");
    assert.equal(resetButton(), null);
    state.liveStreamOrder.set("1", [12, 11]);
    section.renderRoot();
    dialogs.answers = [true];
    resetButton().click();
    await settle();
    assert.deepEqual(calls("categories_set_live_stream_order"), [{ categoryId: "1", streamIds: [] }]);
    assert.equal(resetButton(), null);
  });

  test("hiding a channel goes through the back end; a failed command leaves the page's copy as it was", async () => {
    resetState();
    await openFrance();
    const box = (i) => root().querySelectorAll(".settings-stream-row .settings-switch input")[i];
    box(0).checked = false;
    box(0).dispatchEvent(new Event("change"));
    await settle();
    assert.deepEqual(calls("categories_set_stream_hidden"), [{ categoryId: "1", streamId: 11, hidden: true }]);
    assert.deepEqual([...state.hiddenStreams.get("1")], [11]);
    backend.failing.add("categories_set_stream_hidden");
    box(1).checked = false;
    box(1).dispatchEvent(new Event("change"));
    await settle();
    assert.deepEqual([...state.hiddenStreams.get("1")], [11]);
  });

  test("films have neither switches nor move buttons nor the live-only buttons", async () => {
    resetState();
    Object.assign(section.view, { kind: "movie", level: 2, currentCatId: "50", currentCatName: "Action" });
    section.view.streams = [{ stream_id: 1, name: "Alien" }, { stream_id: 2, title: "Brazil" }, { stream_id: 3 }];
    section.renderRoot();
    assert.deepEqual(titles(), ["Alien", "Brazil", fr["fallback.stream"]]);
    assert.equal(root().querySelectorAll(".settings-switch input, .settings-move-btn").length, 0);
    assert.equal(root().querySelector(".settings-auto-rename"), null);
  });
});

describe("a change the category document cannot save", () => {
  const toasts = () =>
    [...document.querySelectorAll(".app-toast")].map((el) => [
      el.querySelector(".app-toast-title").textContent,
      el.querySelector(".app-toast-message").textContent,
    ]);
  const told = [
    [fr["categories.not_saved_title"], fr["categories.not_saved"].replace("{err}", fr["error.os_no_space"])],
  ];
  const liveOrder = () => state.liveStreamOrder.get("1");
  const streamTitles = () => [...root().querySelectorAll(".settings-stream-title")].map((n) => n.textContent);
  const streamSwitches = () =>
    [...root().querySelectorAll(".settings-stream-row")].map((r) => [
      r.querySelector(".settings-switch input").checked,
      r.classList.contains("is-hidden"),
    ]);
  // The menu of a channel, from the live grid or the guide, with its personal-list boxes.
  const listBox = () => document.querySelector(".live-list-menu .live-list-menu__item input");
  const listCount = () => document.querySelector(".live-list-menu .live-list-menu__count").textContent;
  const tickInMenu = async ({ holds }) => {
    lists.hydrateFromData({
      liveLists: [{ id: 1, name: "Info", items: holds ? [{ streamId: 11, name: "TF1" }] : [] }],
    });
    liveMenus.openLiveListMenu(10, 10, { stream_id: 11, name: "FR| TF1" }, "1");
    listBox().click();
  };
  const menuKept = () => [listBox().checked, listCount(), lists.containsStream(1, 11)];
  const cases = [
    {
      what: "a rename in the settings",
      cmd: "categories_set_override",
      act: async () => {
        await section.renderCategoriesSection();
        titled(catRows()[1], "cat_modal.action_rename").click();
        const field = root().querySelector(".settings-cat-rename");
        field.value = "Sports";
        field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
      },
      kept: () => [state.overrides.live, rowNames()[1]],
      before: [{}, "Sport"],
    },
    {
      what: "a rename from the category menu",
      cmd: "categories_set_override",
      act: async () => {
        catMenu.openCategoryContextMenu(10, 10, "live", state.categories[1]);
        dialogs.answers = ["Sports"];
        [...document.querySelectorAll(".live-list-menu .live-list-menu__action")][1].click();
      },
      kept: () => state.overrides.live,
      before: {},
    },
    {
      what: "a category moved",
      cmd: "categories_set_order",
      act: async () => {
        await section.renderCategoriesSection();
        titled(catRows()[0], "settings.cats.move_down").click();
      },
      kept: () => [state.categoryOrder.live, rowNames()],
      before: [[], ["France (FHD)", "Sport", "Kids"]],
    },
    {
      what: "a channel moved",
      cmd: "categories_set_live_stream_order",
      act: async () => {
        state.liveStreamOrder.set("1", [13]);
        await openFrance();
        titled(root().querySelectorAll(".settings-stream-row")[1], "settings.cats.move_down").click();
      },
      kept: () => [liveOrder(), streamTitles()],
      before: [[13], ["FR| Arte", "FR| TF1", "FR| France 2"]],
    },
    {
      what: "a channel hidden",
      cmd: "categories_set_stream_hidden",
      act: async () => {
        await openFrance();
        const box = root().querySelector(".settings-stream-row .settings-switch input");
        box.checked = false;
        box.dispatchEvent(new Event("change"));
      },
      kept: () => [state.hiddenStreams.size, streamSwitches()[0]],
      before: [0, [true, false]],
    },
    {
      what: "a channel ticked into a personal list from its menu",
      cmd: "live_list_add_item",
      act: () => tickInMenu({ holds: false }),
      kept: menuKept,
      before: [false, "0 chaînes", false],
    },
    {
      what: "a channel unticked from a personal list in its menu",
      cmd: "live_list_remove_item",
      act: () => tickInMenu({ holds: true }),
      kept: menuKept,
      before: [true, "1 chaîne", true],
    },
    {
      what: "the hidden channels of a category shown again",
      cmd: "categories_reset_hidden_streams",
      act: async () => {
        state.hiddenStreams.set("1", new Set([12]));
        assert.equal(await helpers.resetHiddenStreams("1"), false);
      },
      kept: () => [...(state.hiddenStreams.get("1") ?? [])],
      before: [12],
    },
  ];
  for (const c of cases) {
    test(`${c.what} is told, and the page keeps what is saved`, async () => {
      resetState();
      backend.failing.add(c.cmd);
      const quiet = mock.method(console, "error", () => {});
      try {
        await c.act();
        await settle();
      } finally {
        quiet.mock.restore();
      }
      assert.equal(calls(c.cmd).length, 1);
      assert.deepEqual(c.kept(), c.before);
      assert.deepEqual(toasts(), told);
    });
  }

  test("refused again and again, the changes leave one notice, with the latest cause", async () => {
    resetState();
    backend.failing.add("categories_set_override").add("categories_set_order");
    const quiet = mock.method(console, "error", () => {});
    try {
      await section.renderCategoriesSection();
      for (let i = 0; i < 3; i += 1) {
        titled(catRows()[0], "settings.cats.move_down").click();
        await settle();
      }
      catRows()[1].querySelector(".settings-switch input").click();
      await settle();
    } finally {
      quiet.mock.restore();
    }
    assert.equal(calls("categories_set_order").length + calls("categories_set_override").length, 4);
    assert.deepEqual(toasts(), told);
  });
});

describe("the category menu", () => {
  const menu = () => document.querySelector(".live-list-menu");
  const actions = () => [...menu().querySelectorAll(".live-list-menu__action")].map((a) => a.textContent);

  const noMenu = [
    ["live", { category_id: "favlist_2", category_name: "★ Sport" }],
    ["live", { category_id: "__favorites", category_name: "Favoris" }],
    ["movie", { category_id: "__all", category_name: "Tout" }],
    ["live", { category_name: "sans id" }],
  ];
  for (const [kind, cat] of noMenu) {
    test(`none for ${cat.category_id ?? "a category without id"}`, () => {
      catMenu.openCategoryContextMenu(10, 10, kind, cat);
      assert.equal(menu(), null);
    });
  }

  const renames = [
    { custom: "Mon sport", typed: "Mon sport", want: "Mon sport" },
    { custom: "Mon sport", typed: " Sport ", want: "" },
    { custom: "Mon sport", typed: "", want: "" },
    { custom: "", typed: null, want: null },
  ];
  for (const { custom, typed, want } of renames) {
    test(`rename answered ${JSON.stringify(typed)} over "${custom}"`, async () => {
      resetState({ overrides: custom ? { 2: { hidden: true, customName: custom } } : {} });
      catMenu.openCategoryContextMenu(10, 10, "live", { category_id: "2", category_name: custom || "Sport" });
      dialogs.answers = [typed];
      [...menu().querySelectorAll(".live-list-menu__action")][1].click();
      await settle();
      assert.equal(dialogs.asked[0].value, custom || "Sport");
      const sent =
        want === null ? [] : [{ kind: "live", categoryId: "2", data: { hidden: Boolean(custom), customName: want } }];
      assert.deepEqual(calls("categories_set_override"), sent);
      assert.equal(menu(), null);
    });
  }

  test("a visible category without a custom name offers hide and rename only", () => {
    resetState();
    catMenu.openCategoryContextMenu(10, 10, "live", state.categories[1]);
    assert.deepEqual(actions(), [fr["cat_menu.hide"], fr["cat_menu.rename"]]);
  });

  test("a hidden, renamed category offers show again and reset name, with its shown name as text", async () => {
    resetState({ overrides: { 2: { hidden: true, customName: "<b>Foot</b>" } } });
    catMenu.openCategoryContextMenu(10, 10, "live", { category_id: "2", category_name: "<b>Foot</b>" });
    assert.equal(menu().querySelector(".live-list-menu__title").textContent, "<b>Foot</b>");
    assert.equal(menu().querySelectorAll("b").length, 0);
    assert.deepEqual(actions(), [fr["cat_menu.unhide"], fr["cat_menu.rename"], fr["cat_menu.reset_name"]]);
    menu().querySelector(".live-list-menu__action").click();
    await settle();
    assert.deepEqual(calls("categories_set_override"), [
      { kind: "live", categoryId: "2", data: { hidden: false, customName: "<b>Foot</b>" } },
    ]);
  });

  test("placed inside the window with 8 pixels to spare, closed by Escape", async () => {
    const size = { offsetWidth: 250, offsetHeight: 120 };
    for (const [prop, value] of Object.entries(size)) {
      Object.defineProperty(window.HTMLElement.prototype, prop, { configurable: true, get: () => value });
    }
    try {
      resetState();
      catMenu.openCategoryContextMenu(window.innerWidth - 5, window.innerHeight - 5, "live", state.categories[1]);
      assert.equal(menu().style.left, `${window.innerWidth - 250 - 8}px`);
      assert.equal(menu().style.top, `${window.innerHeight - 120 - 8}px`);
      await new Promise((resolve) => setTimeout(resolve, 5));
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
      assert.equal(menu(), null);
    } finally {
      for (const prop of Object.keys(size)) delete window.HTMLElement.prototype[prop];
    }
  });
});

describe("the channel menu", () => {
  const menu = () => document.querySelector(".live-list-menu");
  const listRows = () => [...menu().querySelectorAll(".live-list-menu__item")];
  const STREAM = { stream_id: 11, name: "FR| TF1", stream_icon: null };

  test("ticking two lists keeps the menu open and updates both counts", async () => {
    resetState();
    lists.hydrateFromData({
      liveLists: [
        { id: 1, name: "<b>Info</b>", icon: "key:news", items: [] },
        { id: 2, name: "Sport", icon: null, items: [{ streamId: 99, name: "x" }] },
      ],
    });
    liveMenus.openLiveListMenu(10, 10, STREAM, "1");
    await new Promise((resolve) => setTimeout(resolve, 5));
    for (const row of listRows()) {
      const box = row.querySelector("input");
      box.click();
      await settle();
    }
    assert.ok(menu(), "still open");
    assert.deepEqual(
      listRows().map((r) => r.querySelector(".live-list-menu__count").textContent),
      ["1 chaîne", "2 chaînes"],
    );
    assert.equal(listRows()[0].querySelector(".live-list-menu__name").textContent, "<b>Info</b>");
    assert.deepEqual(
      calls("live_list_add_item").map((a) => a.listId),
      [1, 2],
    );
    assert.ok(lists.containsStream(2, 11));
  });

  test("a list refused by the back end unticks its box again", async () => {
    resetState();
    lists.hydrateFromData({ liveLists: [{ id: 1, name: "Info", items: [] }] });
    shell.handlers.live_list_add_item = () => {
      throw "Liste introuvable : 1";
    };
    try {
      liveMenus.openLiveListMenu(10, 10, STREAM, "1");
      const box = listRows()[0].querySelector("input");
      box.click();
      await settle();
      assert.equal(box.checked, false);
    } finally {
      shell.handlers.live_list_add_item = () => null;
    }
  });

  test("a new list from the menu holds the channel and the menu shows it", async () => {
    resetState();
    dialogs.answers = ["  Ciné "];
    liveMenus.openLiveListMenu(10, 10, STREAM, "1");
    assert.equal(menu().querySelector(".live-list-menu__empty").textContent, fr["live_menu.empty_lists"]);
    const newList = [...menu().querySelectorAll(".live-list-menu__action")].find(
      (a) => a.textContent === fr["live_menu.new_list"],
    );
    newList.click();
    await settle();
    assert.deepEqual(calls("live_list_create"), [{ name: "Ciné", icon: null }]);
    assert.deepEqual(calls("live_list_add_item")[0].listId, 9);
    assert.equal(listRows()[0].querySelector("input").checked, true);
  });

  const hideCases = [
    { context: "1", hidden: false, label: "live_menu.hide_channel" },
    { context: "1", hidden: true, label: "live_menu.unhide_channel" },
    { context: "favlist_3", hidden: false, label: null },
    { context: "__favorites", hidden: false, label: null },
    { context: "__history", hidden: true, label: null },
  ];
  for (const { context, hidden, label } of hideCases) {
    test(`the hide action in ${context}${hidden ? " for a hidden channel" : ""}`, async () => {
      resetState();
      if (hidden) state.hiddenStreams.set("1", new Set([11]));
      liveMenus.openLiveListMenu(10, 10, STREAM, context);
      const texts = [...menu().querySelectorAll(".live-list-menu__action")].map((a) => a.textContent);
      const hideTexts = [fr["live_menu.hide_channel"], fr["live_menu.unhide_channel"]];
      assert.deepEqual(
        texts.filter((x) => hideTexts.includes(x)),
        label ? [fr[label]] : [],
      );
      if (!label) return;
      [...menu().querySelectorAll(".live-list-menu__action")].find((a) => a.textContent === fr[label]).click();
      await settle();
      assert.deepEqual(calls("categories_set_stream_hidden"), [{ categoryId: "1", streamId: 11, hidden: !hidden }]);
      assert.equal(menu(), null);
    });
  }
});

describe("the channel menu's favourite", () => {
  test("every badge of the channel follows, Home's included, and the page that opened the menu hears of it", async () => {
    const cards = await import("../../../web/live/cards-helpers.js");
    const favourites = await import("../../../web/favorites/favorites-controller.js");
    resetState();
    const homeRenders = [];
    appCtx.renderHomeView = () => homeRenders.push(true);
    const home = document.createElement("section");
    home.id = "view-home";
    const railCard = document.createElement("div");
    home.append(railCard);
    document.body.append(home);
    cards.attachFavButton(railCard, { kind: "live", id: 11 });
    const badge = railCard.querySelector(".card-fav-badge");
    const changes = [];
    try {
      liveMenus.openLiveListMenu(10, 10, { stream_id: 11, name: "FR| TF1" }, "1", { onChange: () => changes.push(1) });
      [...document.querySelectorAll(".live-list-menu__action")]
        .find((a) => a.textContent === fr["card_menu.add_favorite"])
        .click();
      await settle();
      assert.equal(favourites.isFavorite("live", 11), true);
      assert.ok(badge.classList.contains("active"));
      assert.equal(home.contains(railCard), true, "the rail is not drawn again for it");
      assert.deepEqual(changes, [1]);
      assert.deepEqual(homeRenders, [true]);
    } finally {
      home.remove();
      appCtx.renderHomeView = null;
      await favourites.removeFavorite("live", 11);
    }
  });
});

const favorites = await import("../../../web/favorites/favorites-controller.js");
const dvr = await import("../../../web/recordings/dvr-controller.js");

describe("rows of modules still to come", () => {
  const now = Math.floor(Date.now() / 1000);
  const CHANNEL = { stream_id: 11, name: "FR| TF1", epg_channel_id: "tf1.fr" };
  const cases = [
    // what is opened, the row's text, whether the module offers the row's operation
    ["channel", "card_menu.add_favorite", typeof favorites.toggleFavorite === "function"],
    ["channel", "live_menu.dvr_record", typeof dvr.openDvrStartFlow === "function"],
    ["programme on air", "live_menu.dvr_record_program", typeof dvr.openDvrStartFlow === "function"],
    ["programme to come", "live_menu.dvr_schedule_program", typeof dvr.ensureFfmpegInstalled === "function"],
  ];
  for (const [what, key, offered] of cases) {
    test(`the ${what} menu ${offered ? "shows" : "leaves out"} "${fr[key]}"`, () => {
      resetState();
      if (what === "channel") liveMenus.openLiveListMenu(10, 10, CHANNEL, "1");
      else {
        const start = what === "programme on air" ? now - 60 : now + 3600;
        liveMenus.openProgramContextMenu(10, 10, CHANNEL, { start, stop: start + 1800, title: "JT" });
      }
      const texts = [...document.querySelectorAll(".live-list-menu__action")].map((a) => a.textContent);
      liveMenus.closeLiveListMenu();
      assert.equal(texts.includes(fr[key]), offered, texts.join(" | "));
    });
  }
});

describe("the time of a guide programme", () => {
  const now = 1_000_000;
  const cases = [
    [{ start: now - 60, stop: now }, "past"],
    [{ start: now, stop: now + 60 }, "current"],
    [{ start: now - 1, stop: now + 1 }, "current"],
    [{ start: now + 1, stop: now + 60 }, "future"],
  ];
  for (const [program, want] of cases) {
    test(`${program.start - now}..${program.stop - now} s from now is ${want}`, () =>
      assert.equal(liveMenus.programTense(program, now), want));
  }
});
