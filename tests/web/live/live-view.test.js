// The live page against a fake back end: categories, the stale-answer race, hidden channels,
// search, programme lines and outside text.
import { test, describe, beforeEach, after } from "node:test";
import assert from "node:assert/strict";
import { installDom, installShell, installFetch, storeHandlers, settle } from "../helpers.js";

installDom(`<!DOCTYPE html><body>
  <aside id="category-rail"><ul id="category-list"></ul>
    <button class="rail-pseudo-item" data-category-id="__favorites"></button></aside>
  <input id="live-search"><span id="live-search-count"></span>
  <div id="streams-hidden-bar" hidden><span id="streams-hidden-label"></span></div>
  <div id="channel-grid"></div></body>`);
const store = storeHandlers({ "ui.lang": "fr" });
const shell = installShell(store.handlers);
installFetch();
const i18n = await import("../../../web/lib/i18n.js");
await i18n.loadI18n();
const { state } = await import("../../../web/lib/app-state.js");
const view = await import("../../../web/live/live-view-controller.js");
const lists = await import("../../../web/categories/live-lists-controller.js");

const grid = () => document.getElementById("channel-grid");
const cardNames = () => [...grid().querySelectorAll(".channel-name")].map((el) => el.textContent);
const b64 = (text) => Buffer.from(text, "utf8").toString("base64");
const now = () => Math.floor(Date.now() / 1000);

function deferred() {
  let resolve;
  const promise = new Promise((r) => (resolve = r));
  return { promise, resolve };
}

beforeEach(() => {
  state.credentials = { server: "http://127.0.0.1:9", username: "u", password: "p" };
  state.overrides = { movie: {}, series: {}, live: {} };
  state.categoryOrder = { live: [], movie: [], series: [] };
  state.hiddenStreams = new Map();
  state.hiddenStreamsVer += 1;
  state.showHiddenStreams = new Map();
  state.liveRenameRules = {};
  state.search.live = "";
  state.xmltvEpgByChannel = new Map();
  lists.hydrateFromData({ liveLists: [] });
  Object.assign(shell.handlers, {
    xtream_get_short_epg: () => ({ epg_listings: [] }),
    xtream_epg_for_channels: () => ({}),
  });
});

// A grid with programme lines keeps a timer for the next minute; an empty grid ends it.
after(() => view.renderStreams([]));

describe("categories", () => {
  test("a late answer for a category already left never replaces the grid shown", async () => {
    const slow = deferred();
    shell.handlers.xtream_get_live_streams = ({ categoryId }) =>
      categoryId === "1" ? slow.promise : [{ stream_id: 20, name: "Deux", category_id: "2" }];
    const first = view.selectCategory("1");
    await view.selectCategory("2");
    slow.resolve([{ stream_id: 10, name: "Un", category_id: "1" }]);
    await first;
    await settle();
    assert.deepEqual(cardNames(), ["Deux"]);
    assert.deepEqual(
      state.streams.map((s) => s.name),
      ["Deux"],
    );
    assert.equal(state.currentCategoryId, "2");
  });

  test("a failure of the category list shows the translated sentence of its key", async () => {
    shell.handlers.xtream_get_live_categories = () => {
      throw "[i18n]xtream.error.cloudflare_blocked";
    };
    await view.loadCategories();
    const text = document.querySelector("#category-list .load-error-text").textContent;
    assert.ok(text.startsWith("Le serveur est protégé par Cloudflare"), text);
  });

  test("a rail or a grid that failed loads again from its Réessayer button", async () => {
    const cases = [
      {
        where: "category-list",
        cmd: "xtream_get_live_categories",
        ok: [{ category_id: "5", category_name: "Cinéma" }],
        run: () => view.loadCategories(),
        shown: () => document.querySelector('#category-list [data-category-id="5"]') !== null,
      },
      {
        where: "channel-grid",
        cmd: "xtream_get_live_streams",
        ok: [{ stream_id: 51, name: "Revenue", category_id: "6" }],
        run: () => view.selectCategory("6"),
        shown: () => cardNames().join() === "Revenue",
      },
    ];
    shell.handlers.xtream_get_live_streams = () => [];
    for (const c of cases) {
      let fail = true;
      shell.handlers[c.cmd] = () => (fail ? Promise.reject("HTTP 502 Bad Gateway") : c.ok);
      await c.run();
      const where = document.getElementById(c.where);
      assert.equal(where.querySelector(".load-error-text").textContent, i18n.t("grid.load_failed"), c.where);
      assert.equal(where.querySelector(".load-error-details").textContent, "Détails : HTTP 502 Bad Gateway");
      fail = false;
      where.querySelector(".load-error-retry").click();
      await settle();
      assert.ok(c.shown(), `${c.where}: ${where.textContent}`);
    }
  });

  test("a stored last category that no longer exists opens the first; a list answered as an object is empty", async () => {
    store.store.set("ui.last_category.live", "77");
    shell.handlers.xtream_get_live_categories = () => [
      { category_id: "3", category_name: "Sport" },
      { category_id: "4", category_name: "Infos" },
    ];
    shell.handlers.xtream_get_live_streams = () => ({ error: "bad" });
    await view.loadCategories();
    await settle();
    assert.equal(state.currentCategoryId, "3");
    assert.equal(grid().textContent, "Aucune chaîne dans cette catégorie.");
    assert.equal(store.store.get("ui.last_category.live"), "3");
    assert.ok(document.querySelector('#category-list [data-category-id="3"]').classList.contains("active"));
  });

  test("the section reopens on the category stored last time when it still exists", async () => {
    shell.handlers.xtream_get_live_categories = () => [
      { category_id: "3", category_name: "Sport" },
      { category_id: "4", category_name: "Infos" },
    ];
    shell.handlers.xtream_get_live_streams = () => [];
    for (const [stored, opened] of [
      ["4", "4"],
      ["77", "3"],
      [null, "3"],
    ]) {
      if (stored === null) store.store.delete("ui.last_category.live");
      else store.store.set("ui.last_category.live", stored);
      await view.loadCategories();
      await settle();
      assert.equal(state.currentCategoryId, opened, `stored ${stored}`);
      assert.ok(document.querySelector(`#category-list [data-category-id="${opened}"]`).classList.contains("active"));
    }
  });

  test("a personal list shows its channels from the stored items without asking the provider", async () => {
    lists.hydrateFromData({
      liveLists: [
        { id: 4, name: "Mes infos", items: [{ streamId: 8, name: "FR: Info", extra: { category_id: "2" } }] },
      ],
    });
    state.liveRenameRules = { 2: [{ affix: "FR: ", type: "prefix" }] };
    const asked = shell.calls.length;
    await view.selectCategory("favlist_4");
    await settle();
    assert.deepEqual(cardNames(), ["Info"]);
    assert.equal(state.currentCategoryName, "Mes infos");
    assert.equal(
      shell.calls.slice(asked).some((c) => c.cmd === "xtream_get_live_streams"),
      false,
    );
    await view.selectCategory("favlist_99");
    assert.equal(grid().textContent, "Liste introuvable.");
  });
});

describe("grid", () => {
  const channels = [
    { stream_id: 1, name: "Été Plus", category_id: "5" },
    { stream_id: 2, name: "<img src=x onerror=alert(1)>", category_id: "5" },
    { stream_id: 3, name: "Trois", category_id: "5" },
    { stream_id: 4, name: "Quatre", category_id: "5" },
    { stream_id: 5, name: "Cinq", category_id: "5" },
  ];

  async function open(hidden) {
    shell.handlers.xtream_get_live_streams = () => channels.map((c) => ({ ...c }));
    state.hiddenStreams = new Map([["5", new Set(hidden)]]);
    state.hiddenStreamsVer += 1;
    await view.selectCategory("5");
    await settle();
  }

  test("hidden channels bar: counts and the shown state", async () => {
    const label = () => document.getElementById("streams-hidden-label").textContent;
    await open([3, 4, 5]);
    assert.equal(label(), "3 chaînes masquées");
    assert.equal(cardNames().length, 2);
    state.showHiddenStreams.set("5", true);
    view.refreshLiveGrid();
    await settle();
    assert.equal(label(), "Chaînes masquées affichées (3)");
    assert.equal(cardNames().length, 5);
    state.showHiddenStreams.set("5", false);
    await open([4]);
    assert.equal(label(), "1 chaîne masquée");
    await open([]);
    assert.equal(document.getElementById("streams-hidden-bar").hidden, true);
  });

  test("only the cards' own lazy logos ask the image cache", async (t) => {
    const detached = [];
    const realImage = globalThis.Image;
    globalThis.Image = function FakeImage() {
      const img = {};
      detached.push(img);
      return img;
    };
    t.after(() => {
      globalThis.Image = realImage;
    });
    shell.handlers.xtream_get_live_streams = () =>
      channels.map((c) => ({ ...c, stream_icon: `http://127.0.0.1:9/l/${c.stream_id}.png` }));
    state.hiddenStreams = new Map();
    state.hiddenStreamsVer += 1;
    await view.selectCategory("5");
    await settle();
    assert.equal(detached.length, 0, "no logo is loaded outside the cards");
    const logos = [...grid().querySelectorAll("img.channel-logo")];
    assert.equal(logos.length, 5);
    assert.ok(logos.every((img) => img.loading === "lazy"));
  });

  test("outside names are inserted as text", async () => {
    await open([]);
    assert.equal(grid().querySelector("img[src=x]"), null);
    assert.ok(cardNames().includes("<img src=x onerror=alert(1)>"));
  });

  test("search folds accents and counts against the visible channels only", async () => {
    await open([5]);
    state.search.live = "ete";
    view.refreshLiveGrid();
    await settle();
    assert.deepEqual(cardNames(), ["Été Plus"]);
    assert.equal(document.getElementById("live-search-count").textContent, "1 / 4");
    state.search.live = "";
  });

  test("programme lines: the entry on air, else the first, else the local guide, else no line", async () => {
    const t = now();
    shell.handlers.xtream_get_short_epg = ({ streamId, limit }) => {
      assert.equal(limit, 2);
      if (streamId === 1) {
        return {
          epg_listings: [
            { title: b64("Plus tard"), start_timestamp: String(t + 3600), stop_timestamp: String(t + 7200) },
            { title: b64("En cours"), start_timestamp: String(t - 60), stop_timestamp: String(t + 60) },
          ],
        };
      }
      if (streamId === 2) {
        return { epg_listings: [{ title: b64("Demain"), start_timestamp: String(t + 86400), stop_timestamp: "" }] };
      }
      return { epg_listings: [] };
    };
    shell.handlers.xtream_epg_for_channels = ({ channelIds }) => {
      assert.deepEqual(channelIds, ["trois.fr"]);
      return { "trois.fr": [{ channelId: "trois.fr", start: t - 100, stop: t + 100, title: "Du guide" }] };
    };
    channels[2].epg_channel_id = "trois.fr";
    await open([]);
    await settle(60);
    delete channels[2].epg_channel_id;
    const line = (id) => grid().querySelector(`[data-stream-id="${id}"] .channel-epg`);
    assert.equal(line(1).querySelector(".channel-epg-title").textContent, "En cours");
    assert.equal(line(2).querySelector(".channel-epg-title").textContent, "Demain");
    assert.match(line(2).querySelector(".channel-epg-time").textContent, /^\d\d\/\d\d \d\d:\d\d$/);
    assert.equal(line(3).querySelector(".channel-epg-title").textContent, "Du guide");
    assert.equal(line(4), null);
  });

  test("a card asks for its programme only once it comes near the screen; a new grid stops the old watch", async (t) => {
    // A stand-in for the browser's observer: the test says which lines come into view.
    const watches = [];
    globalThis.IntersectionObserver = class {
      constructor(callback, options) {
        this.callback = callback;
        this.options = options;
        this.watched = new Set();
        watches.push(this);
      }
      observe(el) {
        this.watched.add(el);
      }
      unobserve(el) {
        this.watched.delete(el);
      }
      disconnect() {
        this.watched.clear();
      }
      show(...els) {
        this.callback(els.filter((el) => this.watched.has(el)).map((target) => ({ target, isIntersecting: true })));
      }
    };
    t.after(() => delete globalThis.IntersectionObserver);
    const asked = [];
    shell.handlers.xtream_get_short_epg = ({ streamId }) => {
      asked.push(streamId);
      return { epg_listings: [{ title: b64(`P${streamId}`), start_timestamp: "1", stop_timestamp: "" }] };
    };
    const line = (id) => grid().querySelector(`[data-stream-id="${id}"] .channel-epg`);
    await open([]);
    await settle(60);
    assert.deepEqual(asked, [], "a grid nobody looks at asks for nothing");
    const [first] = watches;
    first.show(line(2), line(3));
    await settle(60);
    assert.deepEqual(asked.sort(), [2, 3]);
    assert.equal(line(2).querySelector(".channel-epg-title").textContent, "P2");
    first.show(line(2));
    await settle(60);
    assert.equal(asked.length, 2, "a line already asked is not asked again");

    const oldLine = line(4);
    await open([]);
    first.show(oldLine);
    await settle(60);
    assert.equal(asked.length, 2, "the lines of a grid drawn again are the new grid's");
    watches.at(-1).show(line(4));
    await settle(60);
    assert.deepEqual(asked.slice(2), [4]);
  });

  test("at the minute, a card whose programme has ended shows the next one; the others are not asked again", async (t) => {
    // 20:59:30: the news end at 21:00, the film runs until 23:00.
    const start = Date.UTC(2030, 0, 10, 20, 59, 30);
    await view.renderStreams([]); // ends the real timer of an earlier grid before the clock is mocked
    t.mock.timers.enable({ apis: ["Date", "setTimeout"], now: start });
    const rafBefore = globalThis.requestAnimationFrame;
    globalThis.requestAnimationFrame = (fn) => setImmediate(fn);
    t.after(() => (globalThis.requestAnimationFrame = rafBefore));
    const s = start / 1000;
    const asked = [];
    shell.handlers.xtream_get_short_epg = ({ streamId }) => {
      asked.push(streamId);
      const now = Math.floor(Date.now() / 1000);
      const entry = (title, from, to) => ({
        title: b64(title),
        start_timestamp: String(from),
        stop_timestamp: String(to),
      });
      if (streamId === 1) {
        return {
          epg_listings: now < s + 30 ? [entry("Journal", s - 1800, s + 30)] : [entry("Météo", s + 30, s + 330)],
        };
      }
      if (streamId === 3) return { epg_listings: [entry("Film", s - 3600, s + 7230)] };
      return { epg_listings: [] };
    };
    await open([]);
    await settle(60);
    const title = (id) => grid().querySelector(`[data-stream-id="${id}"] .channel-epg-title`)?.textContent;
    assert.equal(title(1), "Journal");
    assert.equal(title(3), "Film");
    asked.length = 0;

    t.mock.timers.tick(29_000); // 20:59:59: nothing has ended yet
    await settle(20);
    assert.deepEqual(asked, []);
    t.mock.timers.tick(1_000); // 21:00:00
    await settle(20);
    assert.equal(title(1), "Météo");
    assert.equal(title(3), "Film");
    assert.deepEqual(asked, [1]);
  });
});
