// What the rails list, in which order and under which name; the channels a live category hides.
import { test, describe, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom, installShell, installFetch, storeHandlers } from "../helpers.js";

installDom();
const shell = installShell(storeHandlers({ "ui.lang": "fr" }).handlers);
installFetch();
const { state } = await import("../../../web/lib/app-state.js");
const rules = await import("../../../web/categories/categories-helpers.js");
const lists = await import("../../../web/categories/live-lists-controller.js");

const cat = (id, name = `Cat ${id}`) => ({ category_id: id, category_name: name, parent_id: 0 });
const ids = (cats) => cats.map((c) => c.category_id);

beforeEach(() => {
  state.overrides = { movie: {}, series: {}, live: {} };
  state.categoryOrder = { live: [], movie: [], series: [] };
  state.hiddenStreams = new Map();
  state.liveStreamOrder = new Map();
  lists.hydrateFromData({ liveLists: [] });
  shell.calls.length = 0;
});

describe("rail order", () => {
  const provider = [cat("1"), cat("2"), cat("3"), cat("5")];
  const cases = [
    ["no saved order keeps the provider's", [], ["1", "2", "3", "5"]],
    ["saved ids first, the others after in their own order", ["5", "2"], ["5", "2", "1", "3"]],
    ["an id that no longer exists is ignored", ["9", "3"], ["3", "1", "2", "5"]],
    ["a repeated id counts at its last place", ["2", "5", "2"], ["5", "2", "1", "3"]],
  ];
  for (const [name, order, want] of cases) {
    test(name, () => {
      state.categoryOrder.movie = order;
      assert.deepEqual(ids(rules.applyOverrides(provider, "movie")), want);
    });
  }

  test("channels of a live category follow the saved order by numeric id", () => {
    state.liveStreamOrder.set("7", [30, 10]);
    const streams = [{ stream_id: "10" }, { stream_id: 20 }, { stream_id: 30 }];
    assert.deepEqual(
      rules.sortStreamsByLiveOrder(streams, 7).map((s) => Number(s.stream_id)),
      [30, 10, 20],
    );
  });
});

describe("names and hidden categories", () => {
  test("custom names, empty custom names and hidden categories", () => {
    state.overrides.live = {
      1: { hidden: false, customName: "Sport" },
      2: { hidden: false, customName: "" },
      3: { hidden: true, customName: "" },
    };
    const provider = [cat("1", "SPORT FR"), cat("2", "News"), cat("3", "Adult"), cat("4", "Kids")];
    const rail = rules.applyOverrides(provider, "live");
    assert.deepEqual(
      rail.map((c) => c.category_name),
      ["Sport", "News", "Kids"],
    );
    assert.equal(provider[0].category_name, "SPORT FR", "the provider's record is not changed");
    const all = rules.applyOverrides(provider, "live", true);
    assert.deepEqual(
      all.map((c) => [c.category_id, c._temporarilyShown]),
      [
        ["1", false],
        ["2", false],
        ["3", true],
        ["4", false],
      ],
    );
    assert.equal(rules.countHiddenCats(provider, "live"), 1);
  });

  test("the live name of a category for badges", () => {
    state.categories = [cat(7, "Infos"), cat("8", "Docs")];
    state.overrides.live = { 8: { hidden: false, customName: "Documentaires" } };
    assert.equal(rules.resolveLiveCategoryName("7"), "Infos");
    assert.equal(rules.resolveLiveCategoryName(8), "Documentaires");
    assert.equal(rules.resolveLiveCategoryName("99"), "");
    assert.equal(rules.resolveLiveCategoryName(null), "");
  });

  test("live lists come first, named with their icon's text or a star", () => {
    lists.hydrateFromData({
      liveLists: [
        { id: 2, name: "Sports HD", icon: "key:sports", items: [{ streamId: 1 }, { stream_id: 2 }] },
        { id: 1, name: "Divers", icon: null, items: [] },
        { id: 3, name: "Mes chaînes", icon: "user:abc", items: [] },
        { id: 4, name: "Texte", icon: "<b>", items: [] },
      ],
    });
    const rail = rules.applyOverrides([cat("10", "Infos")], "live");
    assert.deepEqual(
      rail.map((c) => [c.category_id, c.category_name]),
      [
        ["favlist_2", "⚽ Sports HD"],
        ["favlist_1", "★ Divers"],
        ["favlist_3", "★ Mes chaînes"],
        ["favlist_4", "<b> Texte"],
        ["10", "Infos"],
      ],
    );
    assert.equal(rail[0]._listItemCount, 2);
    assert.equal(rules.applyOverrides([cat("10")], "movie").length, 1, "lists only join the live rail");
  });
});

describe("hidden channels", () => {
  test("showing the only hidden channel again removes the set and the memo follows without a reload", async () => {
    shell.handlers.categories_set_stream_hidden = () => null;
    assert.equal(await rules.setStreamHidden("5", "42", true), true);
    assert.equal(rules.isStreamHiddenIn(5, 42), true);
    assert.equal(rules.isStreamHiddenAnywhere("42"), true);
    assert.deepEqual(shell.calls.at(-1).args, { categoryId: "5", streamId: 42, hidden: true });
    await rules.setStreamHidden(5, 42, false);
    assert.equal(rules.hiddenStreamSet("5"), null);
    assert.equal(rules.isStreamHiddenAnywhere(42), false);
  });

  test("a refused change leaves the page's copy as it was", async () => {
    shell.handlers.categories_set_stream_hidden = () => {
      throw "Erreur d'écriture";
    };
    assert.equal(await rules.setStreamHidden("5", 1, true), false);
    assert.equal(rules.isStreamHiddenIn("5", 1), false);
  });

  test("a non-numeric id is hidden nowhere", () => {
    state.hiddenStreams.set("1", new Set([3]));
    state.hiddenStreamsVer += 1;
    assert.equal(rules.isStreamHiddenAnywhere("abc"), false);
    assert.equal(rules.isStreamHiddenAnywhere("3"), true);
  });
});
