// The personal live lists in the settings, the icon picker and how a stored icon is drawn, against a
// fake back end that keeps the lists as the real commands do.
import { test, describe, beforeEach } from "node:test";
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

installDom(`<!DOCTYPE html><body><div id="live-lists-rows"></div></body>`);
const fr = JSON.parse(await readWebFile("i18n/fr.json"));

// The back end's live lists, with the command failures a test asks for.
const backend = { lists: [], icons: [], failing: new Set() };
function command(name, run) {
  return (args) => {
    if (backend.failing.has(name)) throw `échec ${name}`;
    return run(args);
  };
}
const find = (id) => backend.lists.find((l) => l.id === id);
const shell = installShell({
  ...storeHandlers({ "ui.lang": "fr" }).handlers,
  live_list_create: command("live_list_create", ({ name, icon }) => {
    const id = Math.max(0, ...backend.lists.map((l) => l.id)) + 1;
    backend.lists.push({ id, name: name.trim(), icon, items: [] });
    return id;
  }),
  live_list_rename: command("live_list_rename", ({ id, name, icon }) => Object.assign(find(id), { name, icon })),
  live_list_delete: command("live_list_delete", ({ id }) => {
    backend.lists = backend.lists.filter((l) => l.id !== id);
    return null;
  }),
  live_list_reorder: command("live_list_reorder", () => null),
  live_list_set_items: command("live_list_set_items", ({ listId, items }) => {
    find(listId).items = items;
    return null;
  }),
  live_list_remove_item: command("live_list_remove_item", () => null),
  custom_icon_list: () => backend.icons,
  custom_icon_add: command("custom_icon_add", ({ name, svg }) => {
    if (!svg.includes("<svg")) throw "[i18n]custom_icons.error.parse|pas de balise svg";
    const icon = { id: `ic${backend.icons.length + 1}`, name, svg, addedMs: 10 };
    backend.icons.push(icon);
    return icon;
  }),
  custom_icon_delete: command("custom_icon_delete", ({ id }) => {
    backend.icons = backend.icons.filter((i) => i.id !== id);
    return null;
  }),
});
installFetch();
const i18n = await import("../../../web/lib/i18n.js");
await i18n.loadI18n();
const lists = await import("../../../web/categories/live-lists-controller.js");
const render = await import("../../../web/categories/icons-render.js");
const picker = await import("../../../web/categories/icons-picker.js");
const page = await import("../../../web/categories/settings-live-lists.js");
lists.onChange(() => page.renderLiveListsSettings());

// Answers of the page's dialogs, in order; every question asked is recorded.
const dialogs = { answers: [], asked: [] };
for (const kind of ["confirm", "alert"]) {
  window[kind] = (text, value) => {
    dialogs.asked.push({ kind, text, value });
    return dialogs.answers.shift();
  };
}
answerTextDialogs(dialogs);

const ITEM = (id, name, icon = null) => ({
  streamId: id,
  name,
  streamIcon: icon,
  containerExtension: null,
  epgChannelId: null,
  extra: { stream_id: id, name },
});

function load(listsInDoc) {
  backend.lists = structuredClone(listsInDoc);
  lists.hydrateFromData({ liveLists: structuredClone(listsInDoc) });
}

const rows = () => [...document.querySelectorAll("#live-lists-rows .live-list-row")];
const button = (row, key) => row.querySelector(`[aria-label="${fr[key]}"]`);
const calls = (cmd) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

beforeEach(() => {
  shell.calls.length = 0;
  dialogs.answers = [];
  dialogs.asked = [];
  backend.failing.clear();
  document.querySelector(".icon-picker-backdrop")?.remove();
});

describe("creating a list from the settings", () => {
  const cases = [
    { typed: "  Sports HD  ", sent: { name: "Sports HD", icon: "key:sports" } },
    { typed: "Mes films", sent: { name: "Mes films", icon: "key:film" } },
    { typed: "Divers", sent: { name: "Divers", icon: null } },
    { typed: "   ", sent: null },
    { typed: null, sent: null },
  ];
  for (const { typed, sent } of cases) {
    test(`the name ${JSON.stringify(typed)}`, async () => {
      load([]);
      dialogs.answers = [typed];
      await page.handleLiveListCreate();
      assert.deepEqual(calls("live_list_create"), sent ? [sent] : []);
      if (sent) assert.equal(rows().at(-1).querySelector(".live-list-row__name").textContent, sent.name);
    });
  }

  test("a refused creation is told with the back end's reason and changes nothing", async () => {
    load([]);
    backend.failing.add("live_list_create");
    dialogs.answers = ["Sport", undefined];
    await page.handleLiveListCreate();
    assert.equal(dialogs.asked[1].text, fr["alert.list_create_failed"].replace("{err}", "échec live_list_create"));
    assert.deepEqual(lists.getLists(), []);
    assert.equal(document.querySelector(".live-lists-empty").textContent, fr["settings.live_lists_empty"]);
  });
});

describe("the rows of the lists", () => {
  test("names and free-text icons go in as text; counts say chaîne or chaînes", () => {
    load([
      { id: 1, name: '<img src=x onerror="boom()">', icon: "<b>", items: [] },
      { id: 2, name: "Sport", icon: "key:sports", items: [ITEM(7, "Eurosport")] },
    ]);
    const [first, second] = rows();
    assert.equal(first.querySelector(".live-list-row__name").textContent, '<img src=x onerror="boom()">');
    assert.equal(first.querySelector(".live-list-row__icon").textContent, "<b>");
    assert.equal(document.querySelectorAll("#live-lists-rows img, #live-lists-rows b").length, 0);
    assert.equal(first.querySelector(".live-list-row__count").textContent, "0 chaînes");
    assert.equal(second.querySelector(".live-list-row__count").textContent, "1 chaîne");
    assert.ok(second.querySelector(".live-list-row__icon svg.icon-folder-svg"));
  });

  test("moving a list sends the whole new order; the ends cannot move further", async () => {
    load([1, 2, 3].map((id) => ({ id, name: `L${id}`, icon: null, items: [] })));
    const [first, , last] = rows();
    assert.equal(button(first, "settings.live_list_action_up").disabled, true);
    assert.equal(button(last, "settings.live_list_action_down").disabled, true);
    button(first, "settings.live_list_action_down").click();
    await settle();
    assert.deepEqual(calls("live_list_reorder"), [{ orderedIds: [2, 1, 3] }]);
    assert.deepEqual(
      rows().map((r) => r.dataset.listId),
      ["2", "1", "3"],
    );
  });

  const renames = [
    { typed: "  Sport  ", sent: null, why: "the same name with spaces around it" },
    { typed: "", sent: null, why: "a blank name" },
    { typed: " Foot ", sent: { id: 1, name: "Foot", icon: "key:sports" }, why: "a new name keeps the icon" },
  ];
  for (const { typed, sent, why } of renames) {
    test(`renaming with ${why}`, async () => {
      load([{ id: 1, name: "Sport", icon: "key:sports", items: [] }]);
      dialogs.answers = [typed];
      button(rows()[0], "settings.live_list_action_rename").click();
      await settle();
      assert.equal(dialogs.asked[0].value, "Sport");
      assert.deepEqual(calls("live_list_rename"), sent ? [sent] : []);
    });
  }

  test("deleting asks first, naming the list", async () => {
    load([{ id: 4, name: "Cinéma", icon: null, items: [] }]);
    dialogs.answers = [false];
    button(rows()[0], "settings.live_list_action_delete").click();
    await settle();
    assert.equal(dialogs.asked[0].text, fr["confirm.list_delete"].replace("{name}", "Cinéma"));
    assert.deepEqual(calls("live_list_delete"), []);
    dialogs.answers = [true];
    button(rows()[0], "settings.live_list_action_delete").click();
    await settle();
    assert.deepEqual(calls("live_list_delete"), [{ id: 4 }]);
    assert.equal(rows().length, 0);
  });
});

describe("the channels of a list", () => {
  const openDetail = () => {
    button(rows()[0], "settings.live_list_action_view_title").click();
    return document.querySelector(".live-list-detail");
  };

  test("moving the first channel down swaps it with the second and sends the whole list", async () => {
    load([{ id: 1, name: "Sport", icon: null, items: [ITEM(10, "Alpha"), ITEM(20, "Beta"), ITEM(30, "Gamma")] }]);
    let panel = openDetail();
    const names = () => [...panel.querySelectorAll(".live-list-detail__name")].map((n) => n.textContent);
    const detailRows = () => [...panel.querySelectorAll(".live-list-detail__row")];
    assert.equal(button(detailRows()[0], "settings.live_list_item_up").disabled, true);
    assert.equal(button(detailRows()[2], "settings.live_list_item_down").disabled, true);
    button(detailRows()[0], "settings.live_list_item_down").click();
    await settle();
    const sent = calls("live_list_set_items");
    assert.equal(sent.length, 1);
    assert.deepEqual(
      sent[0].items.map((i) => i.streamId),
      [20, 10, 30],
    );
    assert.deepEqual(Object.keys(sent[0].items[0]).sort(), [
      "containerExtension",
      "epgChannelId",
      "extra",
      "name",
      "streamIcon",
      "streamId",
    ]);
    panel = document.querySelector(".live-list-detail:not([hidden])");
    assert.deepEqual(names(), ["Beta", "Alpha", "Gamma"]);
  });

  test("removing a channel updates the page's list, its count and its detail rows", async () => {
    const cases = [
      // name, channels before, channel removed, back end fails, names after, count after
      ["the middle one", ["Alpha", "Beta", "Gamma"], "Beta", false, ["Alpha", "Gamma"], "2 chaînes"],
      ["the last one left", ["Alpha"], "Alpha", false, [], "0 chaînes"],
      ["refused", ["Alpha", "Beta"], "Alpha", true, ["Alpha", "Beta"], "2 chaînes"],
    ];
    for (const [name, before, removed, fails, after, count] of cases) {
      load([{ id: 1, name: "Sport", icon: null, items: before.map((n, i) => ITEM(10 * (i + 1), n)) }]);
      if (fails) backend.failing.add("live_list_remove_item");
      const panel = document.querySelector(".live-list-detail:not([hidden])") ?? openDetail();
      const row = [...panel.querySelectorAll(".live-list-detail__row")].find(
        (r) => r.querySelector(".live-list-detail__name").textContent === removed,
      );
      row.querySelector(".live-list-detail__remove").click();
      await settle();
      backend.failing.clear();
      const shown = document.querySelector(".live-list-detail:not([hidden])");
      assert.deepEqual(
        [...shown.querySelectorAll(".live-list-detail__name")].map((n) => n.textContent),
        after,
        name,
      );
      if (after.length === 0) assert.equal(shown.textContent, fr["live_list_detail.empty"], name);
      assert.deepEqual(
        lists.getList(1).items.map((i) => i.name),
        after,
        name,
      );
      assert.equal(rows()[0].querySelector(".live-list-row__count").textContent, count, name);
    }
  });

  test("an empty list says how to fill it; a channel without a logo shows its initial", () => {
    load([{ id: 1, name: "Vide", icon: null, items: [] }]);
    assert.equal(openDetail().textContent, fr["live_list_detail.empty"]);
    load([{ id: 1, name: "Un", icon: null, items: [ITEM(5, "zdf")] }]);
    assert.equal(openDetail().querySelector(".channel-placeholder").textContent, "Z");
  });
});

describe("drawing a stored icon", () => {
  render.setCustomIcons([
    { id: "b", name: "Deux", svg: '<svg id="two"></svg>', addedMs: 20 },
    { id: "a", name: "Un", svg: '<svg id="one"></svg>', addedMs: 10 },
    { id: "", name: "sans id", svg: "<svg></svg>" },
    { id: "c", name: "sans dessin" },
  ]);
  const folder = render.renderIconForList(null);
  const cases = [
    [null, folder],
    ["", folder],
    ["key:unknown", folder],
    ["user:gone", folder],
    ["  user:a ", '<span class="icon-folder-custom"><svg id="one"></svg></span>'],
    ["key:flag-fr", '<span class="icon-folder-flag">🇫🇷</span>'],
    ["<b>&\"'", "&lt;b&gt;&amp;&quot;&#39;"],
    ["🎬", "🎬"],
  ];
  for (const [stored, html] of cases) {
    test(`the icon ${JSON.stringify(stored)}`, () => assert.equal(render.renderIconForList(stored), html));
  }

  test("a thematic key draws its own line drawing, not the folder", () => {
    const tv = render.renderIconForList("key:tv");
    assert.match(tv, /^<svg class="icon-folder-svg"/);
    assert.notEqual(tv, folder);
  });

  test("imported icons keep the order they were added in and skip entries without an id or a drawing", () => {
    assert.deepEqual(
      render.customIconList().map((i) => i.id),
      ["a", "b"],
    );
  });
});

describe("the icon picker", () => {
  const dialog = () => document.querySelector(".icon-picker");
  const cellTitled = (title) => [...dialog().querySelectorAll(".icon-picker__cell")].find((c) => c.title === title);

  const choices = [
    { name: "a thematic icon", act: () => cellTitled(fr["settings.live_list_icon_label.tv"]).click(), want: "key:tv" },
    { name: "a flag", act: () => cellTitled(fr["settings.live_list_icon_label.flag-fr"]).click(), want: "key:flag-fr" },
    { name: "no icon", act: () => dialog().querySelector(".icon-picker__clear").click(), want: "" },
    { name: "cancel", act: () => dialog().querySelector(".icon-picker__cancel").click(), want: null },
    {
      name: "a click outside",
      act: () =>
        document.querySelector(".icon-picker-backdrop").dispatchEvent(new MouseEvent("click", { bubbles: true })),
      want: null,
    },
    {
      name: "a short text with Enter",
      act: () => {
        const field = dialog().querySelector(".icon-picker__text");
        field.value = " TF1 ";
        field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
      },
      want: "TF1",
    },
  ];
  for (const { name, act, want } of choices) {
    test(`choosing ${name}`, async () => {
      const answer = picker.openIconPicker("key:tv");
      act();
      assert.equal(await answer, want);
      assert.equal(dialog(), null, "the window closes as it answers");
    });
  }

  test("the current icon is marked; a blank text is not applied; the text field takes 8 characters", async () => {
    const answer = picker.openIconPicker("key:star");
    assert.ok(cellTitled(fr["settings.live_list_icon_label.star"]).classList.contains("is-selected"));
    const field = dialog().querySelector(".icon-picker__text");
    assert.equal(field.maxLength, 8);
    field.value = "   ";
    dialog().querySelector(".icon-picker__apply").click();
    assert.ok(dialog(), "still open");
    dialog().querySelector(".icon-picker__cancel").click();
    assert.equal(await answer, null);
  });

  function chooseFile(file) {
    const input = dialog().querySelector(".icon-picker__file");
    Object.defineProperty(input, "files", { value: [file], configurable: true });
    input.dispatchEvent(new Event("change"));
  }
  const svgFile = (name, text, size = text.length) => ({ name, size, text: async () => text });

  test("an imported SVG is stored under the name given and offered at once", async () => {
    backend.icons = [];
    render.setCustomIcons([]);
    const answer = picker.openIconPicker(null);
    assert.equal(dialog().querySelector(".icon-picker__empty").textContent, fr["settings.live_list_icon_custom_empty"]);
    dialogs.answers = ["  Logo maison "];
    chooseFile(svgFile("Maison.SVG", '<svg viewBox="0 0 1 1"></svg>'));
    await settle();
    assert.equal(dialogs.asked[0].value, "Maison");
    assert.deepEqual(calls("custom_icon_add"), [{ name: "Logo maison", svg: '<svg viewBox="0 0 1 1"></svg>' }]);
    cellTitled("Logo maison").click();
    assert.equal(await answer, "user:ic1");
  });

  test("an SVG over 64 KiB is refused before it is read or sent", async () => {
    const answer = picker.openIconPicker(null);
    chooseFile(svgFile("big.svg", "<svg/>", 64 * 1024 + 1));
    await settle();
    assert.deepEqual(
      dialogs.asked.map((d) => d.text),
      [fr["custom_icons.error.too_large"]],
    );
    assert.deepEqual(calls("custom_icon_add"), []);
    dialog().querySelector(".icon-picker__cancel").click();
    await answer;
  });

  test("the store's refusal is told in the page's language, with its detail", async () => {
    const answer = picker.openIconPicker(null);
    dialogs.answers = ["x"];
    chooseFile(svgFile("x.svg", "pas un svg"));
    await settle();
    assert.equal(dialogs.asked[1].text, fr["custom_icons.error.parse"].replace("{err}", "pas de balise svg"));
    dialog().querySelector(".icon-picker__cancel").click();
    await answer;
  });

  const errors = [
    ["[i18n]alert.error_prefix|disque plein", fr["alert.error_prefix"].replace("{err}", "disque plein")],
    ["[i18n]custom_icons.error.quota_full", fr["custom_icons.error.quota_full"]],
    ["[i18n]no.such.key|x", "[i18n]no.such.key|x"],
    ["Erreur réseau", "Erreur réseau"],
  ];
  for (const [raw, shown] of errors) {
    test(`the error ${raw} reads ${shown}`, () => assert.equal(picker.describeIconError(raw), shown));
  }

  test("deleting an imported icon asks first, then removes it from the store and the window", async () => {
    backend.icons = [{ id: "k1", name: "Gone", svg: "<svg></svg>", addedMs: 1 }];
    await picker.bootstrapCustomIcons();
    const answer = picker.openIconPicker(null);
    dialogs.answers = [true];
    dialog().querySelector(".icon-picker__delete").click();
    await settle();
    assert.equal(dialogs.asked[0].text, fr["settings.live_list_icon_custom_delete_confirm"]);
    assert.deepEqual(calls("custom_icon_delete"), [{ id: "k1" }]);
    assert.equal(cellTitled("Gone"), undefined);
    assert.equal(render.renderIconForList("user:k1"), render.renderIconForList(null));
    dialog().querySelector(".icon-picker__cancel").click();
    await answer;
  });

  test("changing a list's icon to none stores null; cancelling keeps the old one", async () => {
    load([{ id: 1, name: "Sport", icon: "key:sports", items: [] }]);
    button(rows()[0], "settings.live_list_action_icon").click();
    dialog().querySelector(".icon-picker__cancel").click();
    await settle();
    assert.deepEqual(calls("live_list_rename"), []);
    button(rows()[0], "settings.live_list_action_icon").click();
    dialog().querySelector(".icon-picker__clear").click();
    await settle();
    assert.deepEqual(calls("live_list_rename"), [{ id: 1, name: "Sport", icon: null }]);
  });
});
