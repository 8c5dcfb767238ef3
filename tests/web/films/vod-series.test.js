// The Films and Series views: category loading and its races, the list cache, the whole-catalogue search,
// poster facts, the detail panel's facts and late answers, and the series dialog.
import { test, describe, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { installDom, installShell, installFetch, storeHandlers, settle, WEB_DIR } from "../helpers.js";

const page = readFileSync(path.join(WEB_DIR, "index.html"), "utf8");
installDom(page);
document.body.insertAdjacentHTML("beforeend", readFileSync(path.join(WEB_DIR, "modals.html"), "utf8"));
globalThis.requestAnimationFrame = (fn) => setTimeout(fn, 0);
globalThis.Image = window.Image;
globalThis.CSS = window.CSS ?? { escape: (s) => s };

// Each command answers from `answers`: a value, or a function of the arguments giving a value or a promise.
const answers = {};
const { handlers: store, store: settings } = storeHandlers({ "ui.lang": "fr" });
const shell = installShell(
  new Proxy(
    {},
    {
      get: (_, cmd) =>
        store[cmd] ??
        (cmd in answers
          ? (args) => (typeof answers[cmd] === "function" ? answers[cmd](args) : answers[cmd])
          : undefined),
    },
  ),
);
installFetch();
const i18n = await import("../../../web/lib/i18n.js");
await i18n.loadI18n();
const { state } = await import("../../../web/lib/app-state.js");
const vod = await import("../../../web/films/vod-series-controller.js");
const hero = await import("../../../web/films/detail-hero.js");
const seriesModal = await import("../../../web/films/series-modal-controller.js");
const resume = await import("../../../web/watched/resume-controller.js");
const utils = await import("../../../web/lib/utils.js");

state.credentials = { server: "http://127.0.0.1:9", username: "u", password: "p" };

function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const calls = (cmd) => shell.calls.filter((c) => c.cmd === cmd);
const cardTitles = (gridId) =>
  Array.from(document.querySelectorAll(`#${gridId} .media-card-title`)).map((el) => el.textContent);
const gridText = (gridId) => document.getElementById(gridId).textContent;

async function until(condition, what) {
  for (let i = 0; i < 500 && !condition(); i += 1) await new Promise((resolve) => setTimeout(resolve, 5));
  assert.ok(condition(), what);
}

// The back end's whole-catalogue search as the page sees it: one page of the matches of `list`.
function searchAnswer(list) {
  return ({ query, sort, offset = 0, limit = 200 }) => {
    const needle = utils.normalizeSearch(query);
    const found = utils
      .applySort(list, sort)
      .filter((item) => utils.normalizeSearch(item.name || item.title || "").includes(needle));
    return { total: list.length, matched: found.length, items: found.slice(offset, offset + limit) };
  };
}

beforeEach(() => {
  shell.calls.length = 0;
  for (const key of Object.keys(answers)) delete answers[key];
  vod.clearCategoryItemsCache();
  Object.assign(state.vod, { items: [], allItems: [], allLoaded: false, allLoadingPromise: null });
  Object.assign(state.series, { items: [], allItems: [], allLoaded: false, allLoadingPromise: null });
  state.search.vod = "";
  state.search.series = "";
  hero.closeDetailHero();
});

describe("opening categories", () => {
  test("an answer for a category already left never replaces the grid of the one shown", async () => {
    const pending = { 101: deferred(), 102: deferred() };
    answers.xtream_get_vod_streams = ({ categoryId }) => pending[categoryId].promise;
    const first = vod.selectVodCategory("101");
    const second = vod.selectVodCategory("102");
    pending[102].resolve([{ name: "Film de B", stream_id: 2 }]);
    await second;
    pending[101].resolve([{ name: "Film de A", stream_id: 1 }]);
    await first;
    await settle();
    assert.deepEqual(cardTitles("vod-grid"), ["Film de B"]);
    assert.deepEqual(
      state.vod.items.map((i) => i.name),
      ["Film de B"],
    );

    // Nor does a late failure of the category left.
    const again = { 103: deferred(), 104: deferred() };
    answers.xtream_get_vod_streams = ({ categoryId }) => again[categoryId].promise;
    const left = vod.selectVodCategory("103");
    const shown = vod.selectVodCategory("104");
    again[104].resolve([{ name: "Film de D", stream_id: 4 }]);
    await shown;
    again[103].reject("Erreur réseau : délai dépassé");
    await left;
    assert.deepEqual(cardTitles("vod-grid"), ["Film de D"]);
  });

  test("only the latest opening draws, even of the same category, and a message stops the slices it replaces", async () => {
    const pending = [deferred(), deferred()];
    answers.xtream_get_vod_streams = () => pending[calls("xtream_get_vod_streams").length - 1].promise;
    const first = vod.selectVodCategory("101");
    vod.clearCategoryItemsCache(); // the second opening asks again, as after the cache's two minutes
    const second = vod.selectVodCategory("101");
    pending[1].resolve([{ name: "Liste récente", stream_id: 2 }]);
    await second;
    pending[0].resolve([{ name: "Liste ancienne", stream_id: 1 }]);
    await first;
    await settle();
    assert.deepEqual(cardTitles("vod-grid"), ["Liste récente"]);

    // A list of three slices, then a search that waits for the catalogue: the slices still to come
    // never land under the loading message.
    const many = Array.from({ length: 450 }, (_, i) => ({ name: `Film ${i}`, stream_id: i }));
    answers.xtream_get_vod_streams = () => many;
    answers.xtream_search_catalogue = () => new Promise(() => {});
    await vod.selectVodCategory("102");
    assert.equal(document.querySelectorAll("#vod-grid .media-card").length, 40, "a screenful first");
    state.search.vod = "film";
    vod.refreshVodGrid();
    await until(() => gridText("vod-grid") === "Recherche dans toutes les catégories…", gridText("vod-grid"));
    await new Promise((resolve) => setTimeout(resolve, 20));
    assert.equal(gridText("vod-grid"), "Recherche dans toutes les catégories…");
  });

  test("a long list shows a screenful at once, then each frame builds cards for its time budget", async () => {
    const frames = [];
    const clock = { now: 0, step: 0 };
    globalThis.requestAnimationFrame = (fn) => frames.push(fn);
    vod.setFrameClockForTests(() => (clock.now += clock.step));
    const cards = () => document.querySelectorAll("#vod-grid .media-card").length;
    const frame = () => frames.shift()();
    try {
      clock.step = 100; // every read of the clock is past a frame's budget
      vod.renderVodItems(Array.from({ length: 500 }, (_, i) => ({ name: `Film ${i}`, stream_id: i })));
      assert.equal(cards(), 40, "the first slice fills the view, whatever the time");
      frame();
      assert.equal(cards(), 50, "a slow frame still builds its minimum");
      frame();
      assert.equal(cards(), 60);
      clock.step = 0; // a frame that takes no time
      frame();
      assert.equal(cards(), 260, "never more than the most a frame may build");
      while (frames.length > 0) frame();
      assert.equal(cards(), 500);
    } finally {
      globalThis.requestAnimationFrame = (fn) => setTimeout(fn, 0);
      vod.setFrameClockForTests(null);
    }
  });

  test("a category list is asked for once in two minutes; a failure is forgotten at once", async (t) => {
    t.mock.timers.enable({ apis: ["Date"], now: 1_000_000 });
    answers.xtream_get_vod_streams = () => [{ name: "A", stream_id: 1 }];
    await vod.selectVodCategory("101");
    await vod.selectVodCategory("101");
    assert.equal(calls("xtream_get_vod_streams").length, 1);
    t.mock.timers.tick(121_000);
    await vod.selectVodCategory("101");
    assert.equal(calls("xtream_get_vod_streams").length, 2);

    answers.xtream_get_series = () => Promise.reject("HTTP 500 Internal Server Error");
    await vod.selectSeriesCategory("201");
    assert.equal(
      document.querySelector("#series-grid .load-error-details").textContent,
      "Détails : HTTP 500 Internal Server Error",
    );
    answers.xtream_get_series = () => [{ name: "Série", series_id: 1 }];
    await vod.selectSeriesCategory("201");
    assert.equal(calls("xtream_get_series").length, 2);
    assert.deepEqual(cardTitles("series-grid"), ["Série"]);
  });

  test("answers that are not lists show the empty grid; an [i18n] failure is translated", async () => {
    const cases = [
      { answer: { user_info: { auth: 0 } }, scope: "vod", want: "Aucun film dans cette catégorie." },
      { answer: null, scope: "series", want: "Aucune série dans cette catégorie." },
      {
        answer: Promise.reject("[i18n]xtream.error.geo_blocked"),
        scope: "vod",
        want: i18n.t("xtream.error.geo_blocked") + "Réessayer",
      },
    ];
    for (const [i, c] of cases.entries()) {
      answers.xtream_get_vod_streams = () => c.answer;
      answers.xtream_get_series = () => c.answer;
      await (c.scope === "vod" ? vod.selectVodCategory(`x${i}`) : vod.selectSeriesCategory(`x${i}`));
      assert.equal(gridText(`${c.scope}-grid`), c.want, JSON.stringify(c.answer));
    }
  });
});

describe("load errors", () => {
  test("a rail, a grid or a whole-catalogue search that failed loads again from its button", async () => {
    const cases = [
      {
        name: "film categories",
        where: "vod-category-list",
        cmd: "xtream_get_vod_categories",
        ok: [{ category_id: "7", category_name: "Drames" }],
        run: () => vod.loadVodCategories().catch(() => {}),
        shown: () =>
          document.querySelector('#vod-category-list [data-category-id="7"]')?.textContent.includes("Drames"),
      },
      {
        name: "film grid",
        where: "vod-grid",
        cmd: "xtream_get_vod_streams",
        ok: [{ name: "Film revenu", stream_id: 9 }],
        run: () => vod.selectVodCategory("301"),
        shown: () => cardTitles("vod-grid").join() === "Film revenu",
      },
      {
        name: "series grid",
        where: "series-grid",
        cmd: "xtream_get_series",
        ok: [{ name: "Série revenue", series_id: 9 }],
        run: () => vod.selectSeriesCategory("302"),
        shown: () => cardTitles("series-grid").join() === "Série revenue",
      },
      {
        name: "search over every film",
        where: "vod-grid",
        cmd: "xtream_search_catalogue",
        ok: { total: 1, matched: 1, items: [{ name: "Trouvé partout", stream_id: 10 }] },
        run: async () => {
          await vod.selectVodCategory("303");
          state.search.vod = "trouve";
          vod.refreshVodGrid();
        },
        shown: () => cardTitles("vod-grid").join() === "Trouvé partout",
      },
    ];
    for (const c of cases) {
      vod.clearCategoryItemsCache();
      Object.assign(state.vod, { items: [], allItems: [], allLoaded: false, allLoadingPromise: null });
      state.search.vod = "";
      answers.xtream_get_vod_categories = () => [];
      answers.xtream_get_vod_streams = () => [];
      let fail = true;
      answers[c.cmd] = () =>
        fail ? Promise.reject("error sending request for url (http://127.0.0.1:9/player_api.php)") : c.ok;
      await c.run();
      await settle();
      const where = document.getElementById(c.where);
      assert.equal(where.querySelector(".load-error-text")?.textContent, i18n.t("grid.load_failed"), c.name);
      assert.match(where.querySelector(".load-error-details").textContent, /player_api\.php/, c.name);
      fail = false;
      where.querySelector(".load-error-retry").click();
      await settle();
      await settle();
      assert.ok(c.shown(), `${c.name}: ${where.textContent}`);
      state.search.vod = "";
    }
  });
});

describe("a provider back after failing", () => {
  test("a list that failed loads again by itself once the same provider answers another request", async () => {
    const { invoke } = await import("../../../web/lib/app-state.js");
    const bridge = await import("../../../web/player/player-error-bridge.js");
    await bridge.initPlayerErrorBridge();
    const other = { server: "http://autre.example:8080", username: "u", password: "p" };
    // What happens while the provider is back; `reloads`: whether the Films rail loads again.
    const cases = [
      { name: "nothing", run: async () => {}, reloads: false },
      {
        name: "another provider answers",
        run: () => invoke("xtream_get_live_categories", { creds: other }),
        reloads: false,
      },
      {
        name: "a command that asks no provider",
        run: () => invoke("xtream_creds_save", { creds: state.credentials }),
        reloads: false,
      },
      {
        name: "a stream of another server plays",
        run: () => globalThis.__ZEPHYRIX__.emit("mpv-playback-started", { origin: "http://autre.example:8080" }),
        reloads: false,
      },
      {
        name: "the Live page's list comes",
        run: () => invoke("xtream_get_live_categories", { creds: state.credentials }),
        reloads: true,
      },
      {
        name: "the player's Try again plays",
        run: () => globalThis.__ZEPHYRIX__.emit("mpv-playback-started", { origin: "http://127.0.0.1:9" }),
        reloads: true,
      },
    ];
    for (const c of cases) {
      let down = true;
      answers.xtream_get_vod_categories = () =>
        down
          ? Promise.reject("error sending request for url (http://127.0.0.1:9/player_api.php)")
          : [{ category_id: "7", category_name: "Drames" }];
      answers.xtream_get_live_categories = () => [];
      answers.xtream_creds_save = () => null;
      await vod.loadVodCategories().catch(() => {});
      await settle();
      const rail = document.getElementById("vod-category-list");
      assert.ok(rail.querySelector(".load-error"), c.name);
      const asked = calls("xtream_get_vod_categories").length;
      down = false;
      await c.run();
      await settle();
      await settle();
      assert.equal(calls("xtream_get_vod_categories").length, asked + (c.reloads ? 1 : 0), c.name);
      assert.equal(Boolean(rail.querySelector('[data-category-id="7"]')), c.reloads, `${c.name}: ${rail.textContent}`);
    }
  });
});

describe("a list that fails for its own reason", () => {
  test("is fetched again once, not at every zap, while the provider answers the rest", async () => {
    const bridge = await import("../../../web/player/player-error-bridge.js");
    await bridge.initPlayerErrorBridge();
    answers.xtream_get_vod_categories = () => Promise.reject("Operation timed out after 60000 milliseconds");
    await vod.loadVodCategories().catch(() => {});
    await settle();
    const asked = calls("xtream_get_vod_categories").length;
    for (let zap = 0; zap < 4; zap += 1) {
      await globalThis.__ZEPHYRIX__.emit("mpv-playback-started", { origin: "http://127.0.0.1:9" });
      await settle();
    }
    assert.equal(calls("xtream_get_vod_categories").length, asked + 1);
    assert.ok(document.querySelector("#vod-category-list .load-error"));
  });
});

describe("search over the whole catalogue", () => {
  test("a search asks the back end for one page at a time, with the sort, filters and untitled text shown", async () => {
    const all = Array.from({ length: 900 }, (_, i) => ({ name: `Été ${i}`, stream_id: i, added: String(i) }));
    all.push({ name: "Hiver", stream_id: 900, added: "1" });
    answers.xtream_get_vod_streams = () => [all[0]];
    const asked = [];
    const answer = searchAnswer(all);
    answers.xtream_search_catalogue = (args) => {
      asked.push(args);
      return answer(args);
    };
    await vod.selectVodCategory("101");
    state.search.vod = "ete";
    state.filters.vod.quality.add("4K");
    state.filters.vod.yearMin = 1990;
    try {
      vod.refreshVodGrid();
      await until(() => document.querySelectorAll("#vod-grid .media-card").length === 900, "every page drawn");
    } finally {
      state.filters.vod.quality.clear();
      state.filters.vod.yearMin = null;
    }
    assert.equal(calls("xtream_get_vod_streams").length, 1, "the page never fetches the whole catalogue");
    assert.deepEqual(
      asked.map((a) => [a.offset, a.limit]),
      [
        [0, 400],
        [400, 400],
        [800, 400],
      ],
    );
    assert.deepEqual(asked[0].creds, state.credentials);
    assert.equal(asked[0].kind, "movie");
    assert.equal(asked[0].query, "ete");
    assert.equal(asked[0].sort, state.sort.vod);
    assert.equal(asked[0].untitled, i18n.t("fallback.untitled"));
    assert.deepEqual(asked[0].filters, { quality: ["4K"], ratingMin: 0, yearMin: 1990, yearMax: null });
    assert.equal(cardTitles("vod-grid")[0], "Été 899");
    assert.equal(document.getElementById("vod-search-count").textContent, "900 / 901");

    // A newer search replaces an older one whose answer comes late; the slices of the list shown stop
    // at once, its cards stay until the answer.
    const late = deferred();
    answers.xtream_search_catalogue = (args) => (args.query === "lent" ? late.promise : answer(args));
    state.search.vod = "e";
    vod.refreshVodGrid();
    await until(() => document.querySelectorAll("#vod-grid .media-card").length > 0, "first slice drawn");
    state.search.vod = "lent";
    vod.refreshVodGrid();
    const drawn = document.querySelectorAll("#vod-grid .media-card").length;
    await new Promise((resolve) => setTimeout(resolve, 30));
    assert.equal(document.querySelectorAll("#vod-grid .media-card").length, drawn, "no slice after a new search");
    state.search.vod = "hiver";
    vod.refreshVodGrid();
    await until(() => cardTitles("vod-grid").join() === "Hiver", cardTitles("vod-grid").join());
    late.resolve({ total: 901, matched: 1, items: [{ name: "Lent", stream_id: 5 }] });
    await settle();
    assert.deepEqual(cardTitles("vod-grid"), ["Hiver"]);
  });

  test("a whole catalogue, once loaded, has its title indexes built in the timer turns that follow", async () => {
    let reads = 0;
    const all = Array.from({ length: 30 }, (_, i) => ({
      stream_id: i,
      get name() {
        reads += 1;
        return `Film ${i}`;
      },
    }));
    answers.xtream_get_vod_streams = () => all;
    await vod.ensureAllVodLoaded();
    assert.equal(reads, 0, "nothing is built in the load's own turn");
    // One index for the favourites, one for the positions from other devices.
    await until(() => reads >= all.length * 2, `titles read ${reads} times`);
  });

  test("the catalogue is prepared for the search once per session, when the categories load", async () => {
    answers.xtream_get_vod_categories = () => [];
    answers.xtream_search_prepare = () => ({ total: 0 });
    state.vod.searchPrepared = false;
    await vod.loadVodCategories();
    await vod.loadVodCategories();
    assert.deepEqual(
      calls("xtream_search_prepare").map((c) => [c.args.kind, c.args.reload]),
      [["movie", true]],
    );
  });
});

describe("search order and names", () => {
  test("search results follow the sort chosen and the title settings, for films and series alike", async () => {
    const films = [
      { name: "Beta [VIP] 1080p", stream_id: 1, added: "10", rating: "5" },
      { name: "alpha", stream_id: 2, added: "30", rating: "9" },
      { name: "Alpha 2", stream_id: 3, added: "20", rating: "5" },
      { name: "Rêve", stream_id: 4, added: "40", rating: "7" },
      { name: "Deux\nlignes", stream_id: 5, added: "50", rating: "1" },
    ];
    const series = films.map(({ stream_id, ...rest }) => ({ ...rest, series_id: stream_id }));
    // Without the title settings the back end searches; with them, the page searches its own copy.
    answers.xtream_get_vod_streams = ({ categoryId }) => (categoryId === null ? films : []);
    answers.xtream_get_series = ({ categoryId }) => (categoryId === null ? series : []);
    answers.xtream_search_catalogue = (args) => searchAnswer(args.kind === "movie" ? films : series)(args);
    const savedClean = state.clean;
    const searchBoth = async (query) => {
      state.search.vod = query;
      state.search.series = query;
      vod.refreshVodGrid();
      vod.refreshSeriesGrid();
      await settle();
      return [cardTitles("vod-grid"), cardTitles("series-grid")];
    };
    const cases = [
      { sort: "added-desc", query: "a", want: ["alpha", "Alpha 2", "Beta [VIP] 1080p"] },
      { sort: "name-asc", query: "a", want: ["alpha", "Alpha 2", "Beta [VIP] 1080p"] },
      { sort: "name-desc", query: "a", want: ["Beta [VIP] 1080p", "Alpha 2", "alpha"] },
      { sort: "rating-desc", query: "a", want: ["alpha", "Alpha 2", "Beta [VIP] 1080p"] },
      { sort: "added-asc", query: "a", want: ["Beta [VIP] 1080p", "Alpha 2", "alpha"] },
      { sort: "added-asc", query: "vip", want: ["Beta [VIP] 1080p"] },
      { sort: "added-asc", query: "e", want: ["Beta [VIP] 1080p", "Rêve", "Deux\nlignes"] },
      { sort: "added-desc", query: "lignes", want: ["Deux\nlignes"] },
      { sort: "added-desc", query: "deux\nlignes", want: ["Deux\nlignes"] },
      { sort: "added-desc", query: "lignes\nreve", want: [] }, // never across two names
      // Accents and capitals typed in the query fold as in the names.
      { sort: "added-desc", query: "Rêve", want: ["Rêve"] },
      { sort: "added-desc", query: "RÊV", want: ["Rêve"] },
      { sort: "added-desc", query: "bétà", want: ["Beta [VIP] 1080p"] },
      // Once titles are cleaned, the tag is no longer part of the name searched or shown.
      { sort: "added-asc", query: "vip", clean: true, want: [] },
      { sort: "added-asc", query: "bet", clean: true, want: ["Beta"] },
    ];
    try {
      for (const c of cases) {
        state.sort.vod = c.sort;
        state.sort.series = c.sort;
        if (c.clean) state.clean = { ...savedClean, autoMovies: true, autoSeries: true };
        const [shownFilms, shownSeries] = await searchBoth(c.query);
        assert.deepEqual(shownFilms, c.want, JSON.stringify(c));
        assert.deepEqual(shownSeries, c.want, JSON.stringify(c));
      }
    } finally {
      state.clean = savedClean;
      state.sort.vod = "added-desc";
      state.sort.series = "added-desc";
    }
  });
});

describe("poster pictures", () => {
  test("only the cards' own lazy pictures ask the image cache, however long the list", async (t) => {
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
    t.mock.timers.enable({ apis: ["setTimeout"] });
    const films = Array.from({ length: 45 }, (_, i) => ({
      name: `Film ${i}`,
      stream_id: i,
      stream_icon: `http://127.0.0.1:9/p/${i}.png`,
    }));
    vod.renderVodItems(films);
    t.mock.timers.tick(10_000);
    assert.equal(detached.length, 0, "no picture is loaded outside the cards");
    const pictures = [...document.querySelectorAll("#vod-grid .media-card img")];
    assert.equal(pictures.length, 45);
    assert.ok(pictures.every((img) => img.loading === "lazy"));
  });
});

describe("poster facts", () => {
  test("year, quality and rating of a card", () => {
    const cases = [
      [{ name: "Film 4K", year: "2019", rating: "8" }, ["2019", "4K", "★ 8,0"]],
      [{ name: "Vieux film (1964)", rating: "0" }, ["1964"]],
      [{ title: "Sans date FHD", releasedate: "sortie 2003-05-01", rating: "7,25" }, ["2003", "FHD", "★ 7,3"]],
      [{ name: "Rien", releaseDate: "bientôt", rating: "n/a" }, null],
    ];
    for (const [item, want] of cases) {
      const row = vod.buildCardTopInfo(item);
      assert.deepEqual(row && Array.from(row.children).map((s) => s.textContent), want, JSON.stringify(item));
    }
  });

  test("names and pictures from the provider go in as text and image sources only", async () => {
    answers.xtream_get_vod_streams = () => [
      { name: '<img src=x onerror="alert(1)">', stream_id: 9, stream_icon: "javascript:alert(1)" },
      { name: "Affiche", stream_id: 10, stream_icon: "http://127.0.0.1:9/p.png" },
    ];
    await vod.selectVodCategory("m1");
    const cards = document.querySelectorAll("#vod-grid .media-card");
    assert.equal(cards[0].querySelector(".media-card-title").textContent, '<img src=x onerror="alert(1)">');
    assert.equal(cards[0].querySelectorAll("img").length, 0);
    assert.match(cards[1].querySelector("img").getAttribute("src"), /^asset:\/\/localhost\/\?u=/);
  });
});

describe("detail panel", () => {
  const ctx = { creds: state.credentials, maybeClean: (t) => t };
  const heroText = (id) => document.getElementById(id).textContent;

  test("rating, trailer and facts from the record and the details", () => {
    const ratings = [
      [{ rating: "7,25" }, {}, "★ 7,3 / 10"],
      [{ rating: "5" }, { rating: "0" }, ""],
      [{ rating: "0" }, {}, ""],
      [{}, { rating: "8.04" }, "★ 8,0 / 10"],
    ];
    for (const [item, info, want] of ratings) assert.equal(hero.heroRating(item, info), want);
    const trailers = [
      ["dQw4w9WgXcQ", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"],
      ["https://youtu.be/dQw4w9WgXcQ", "https://youtu.be/dQw4w9WgXcQ"],
      ["https://evil.example/watch?v=dQw4w9WgXcQ", null],
      ["http://www.youtube.com/watch?v=x", null],
      ["abc", null],
      ["javascript:alert(1)", null],
    ];
    for (const [value, want] of trailers) assert.equal(hero.trailerAddress(value), want, value);
    assert.deepEqual(
      hero.heroFacts(
        { name: "X FHD", releaseDate: "1999-01-02", genre: "Drame" },
        { genre: "Action / Aventure, Guerre", duration: "01:52:00" },
      ),
      ["1999", "Action • Aventure", "01:52:00", "FHD"],
    );
  });

  test("a film's details complete the panel; closing it first discards them", async () => {
    const info = deferred();
    answers.xtream_get_vod_info = () => info.promise;
    answers.open_external_url = () => null;
    const film = { name: "Le Film", stream_id: "100006", plot: "Résumé court", rating: "6" };
    hero.openMovieHero(film, ctx);
    assert.deepEqual(calls("xtream_get_vod_info")[0].args.vodId, 100006);
    assert.equal(heroText("detail-hero-kind"), "Film");
    assert.equal(heroText("detail-hero-plot"), "Résumé court");
    info.resolve({
      info: {
        plot: "<b>Synopsis</b> complet",
        rating: "7,25",
        cast: "A, B, C, D, E, F, G",
        director: "Claire",
        country: "France",
        youtube_trailer: "dQw4w9WgXcQ",
      },
    });
    await settle();
    assert.equal(heroText("detail-hero-plot"), "<b>Synopsis</b> complet");
    assert.equal(document.querySelectorAll("#detail-hero-plot b").length, 0);
    assert.equal(heroText("detail-hero-rating"), "★ 7,3 / 10");
    assert.deepEqual(
      Array.from(document.querySelectorAll("#detail-hero-extra > div")).map((l) => l.textContent),
      ["Réalisation : Claire", "Casting : A, B, C, D, E, F", "Pays : France"],
    );
    const trailer = document.getElementById("detail-hero-trailer");
    assert.equal(trailer.hidden, false);
    trailer.click();
    assert.deepEqual(calls("open_external_url")[0].args, { url: "https://www.youtube.com/watch?v=dQw4w9WgXcQ" });

    const late = deferred();
    answers.xtream_get_vod_info = () => late.promise;
    hero.openMovieHero({ name: "Autre", stream_id: 7, plot: "Premier résumé" }, ctx);
    hero.closeDetailHero();
    late.resolve({ info: { plot: "Trop tard" } });
    await settle();
    assert.equal(heroText("detail-hero-plot"), "Premier résumé");
    assert.equal(document.getElementById("detail-hero").hidden, true);
  });

  test("the series button resumes, plays the next or replays the first episode", () => {
    const ep = (id, num) => ({ id: String(id), episode_num: num });
    const details = { episodes: { 10: [ep(1001, 1)], 2: [ep(201, 2), ep(200, 1)], 1: [ep(101, 1), ep(102, 2)] } };
    const watchedSet = (ids) => ({ watched: (id) => ids.includes(id), progress: () => null });
    const cases = [
      ["nothing watched", watchedSet([]), "next", "101", 1],
      ["first season watched", watchedSet(["101", "102"]), "next", "200", 2],
      ["all watched", watchedSet(["101", "102", "200", "201", "1001"]), "replay", "101", 1],
      [
        "one started",
        { watched: (id) => id === "101", progress: (id) => (id === "201" ? 0.4 : id === "102" ? 0.99 : null) },
        "resume",
        "201",
        2,
      ],
    ];
    for (const [name, marks, mode, id, season] of cases) {
      const got = hero.seriesResumeTarget({ series_id: 5 }, details, marks);
      assert.deepEqual([got.mode, got.target?.episode.id, got.target?.seasonNumber], [mode, id, season], name);
    }
    assert.equal(hero.seriesResumeTarget({ series_id: 5 }, { episodes: [] }).mode, "none");
    assert.equal(i18n.t("detail_hero.series_resume", hero.episodeCode(2, { episode_num: "7" })), "Reprendre S02E07");
  });
});

describe("series dialog", () => {
  test("seasons in numeric order, episodes as text, a failure in the season rail", async () => {
    answers.xtream_get_series_info = () => ({
      episodes: {
        10: [{ id: "3", episode_num: 1, title: "Dix" }],
        2: [{ id: "2", episode_num: 1, title: "<i>Deux</i>" }],
        1: [
          { id: "1", episode_num: 1, title: "Un", info: { movie_image: " http://127.0.0.1:9/e.png " } },
          { id: "4", title: "" },
        ],
      },
    });
    await seriesModal.openSeriesModal({ series_id: "7", name: "Ma série" });
    const seasons = Array.from(document.querySelectorAll("#season-rail .season-btn")).map((b) => b.dataset.season);
    assert.deepEqual(seasons, ["1", "2", "10"]);
    assert.equal(document.getElementById("series-modal-title").textContent, "Ma série");
    const rows = Array.from(document.querySelectorAll("#episode-list .episode-row"));
    assert.deepEqual(
      rows.map((r) => [r.querySelector(".episode-num").textContent, r.querySelector(".episode-title").textContent]),
      [
        ["E1", "Un"],
        ["E?", "Épisode ?"],
      ],
    );
    assert.match(rows[0].querySelector("img").getAttribute("src"), /^asset:/);
    document.querySelector('#season-rail [data-season="2"]').click();
    assert.equal(document.querySelector("#episode-list .episode-title").textContent, "<i>Deux</i>");
    assert.equal(document.querySelectorAll("#episode-list i").length, 0);

    answers.xtream_get_series_info = () => Promise.reject("Erreur réseau : refusé");
    await seriesModal.openSeriesModal({ series_id: 8, name: "Autre" });
    assert.equal(document.getElementById("season-rail").textContent, "Erreur : Erreur réseau : refusé");
    seriesModal.closeSeriesModal();
  });

  test("marking up to an episode is offered only where it changes something", () => {
    const list = ["a", "b", "c", "d"];
    const cases = [
      [[], "c", ["a", "b", "c"]],
      [["a", "b"], "c", ["a", "b", "c"]],
      [[], "a", null], // the season's first
      [["c"], "c", null], // already watched
    ];
    for (const [seen, episode, want] of cases)
      assert.deepEqual(
        seriesModal.untilHereEpisodes(list, episode, (e) => seen.includes(e)),
        want,
        `${seen} ${episode}`,
      );
  });
});

describe("resume positions", () => {
  test("progress shown, saved or deleted by where playback stands", async () => {
    answers.storage_delete = ({ key }) => settings.delete(key) && null;
    const cases = [
      // position, duration: progress shown on the card, what the tracker keeps once played there
      [1, 100, null, { position: 1, duration: 100 }], // under 15 s: never saved, the old entry stays
      [30, 100, 0.3, { position: 30, duration: 100 }],
      [96, 100, null, null], // at 95 % and beyond the entry is deleted
      [50, 0, null, { position: 1, duration: 100 }], // no known duration: nothing saved
    ];
    for (const [position, duration, progress, kept] of cases) {
      state.resumeCache.set("resume.movie.42", { position: 1, duration: 100 });
      answers.player_get_state = () => ({ active: true, position, duration });
      state.nowPlaying = { kind: "movie", id: 42 };
      await resume.flushResumeTracking();
      const saved = await resume.loadResume("movie", 42);
      assert.deepEqual(
        saved && { position: saved.position, duration: saved.duration },
        kept,
        `${position}/${duration}`,
      );
      assert.equal(resume.resumeProgress("movie", 42), progress, `${position}/${duration}`);
    }
    state.nowPlaying = null;
  });

  test("the resume dialog answers the button chosen", async () => {
    for (const [id, want] of [
      ["btn-resume-play", "resume"],
      ["btn-resume-restart", "restart"],
      ["resume-modal-backdrop", "cancel"],
    ]) {
      const choice = resume.showResumeDialog("Le Film", 90, 3600);
      assert.equal(document.getElementById("resume-modal").hidden, false);
      assert.equal(document.getElementById("resume-modal-time").textContent, "Tu étais à 1:30 sur 1h00");
      document.getElementById(id).click();
      assert.equal(await choice, want);
      assert.equal(document.getElementById("resume-modal").hidden, true);
    }
  });
});

describe("card favourite and menu", () => {
  test("a film with 40 % progress offers the favourite and the resume removal; the badge follows", async () => {
    const { appCtx } = await import("../../../web/lib/app-context.js");
    const cards = await import("../../../web/live/cards-helpers.js");
    const favorites = await import("../../../web/favorites/favorites-controller.js");
    Object.assign(appCtx, {
      attachFavButton: cards.attachFavButton,
      attachFavContextMenu: cards.attachFavContextMenu,
      syncFavoriteBadges: cards.syncFavoriteBadges,
    });
    answers.sync_set_favorite = null;
    state.resumeCache.set("resume.movie.42", { position: 400, duration: 1000 });
    vod.renderVodItems([{ stream_id: 42, name: "Dune" }]);
    const card = document.querySelector("#vod-grid .media-card");
    const badge = card.querySelector(".card-fav-badge");
    assert.deepEqual(
      [badge.dataset.favKind, badge.dataset.favId, badge.classList.contains("active")],
      ["movie", "42", false],
    );
    assert.ok(card.querySelector(".media-card-progress"));

    card.dispatchEvent(new window.MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    const actions = [...document.querySelectorAll(".live-list-menu__action")];
    assert.deepEqual(
      actions.map((a) => a.textContent),
      ["♡ Ajouter aux favoris", "✕ Retirer de « En cours »"],
    );
    actions[0].click();
    await until(() => badge.classList.contains("active"), "the badge shows the new favourite");
    assert.deepEqual(favorites.getFavorites("movie")[0].data, { stream_id: 42, name: "Dune" });
    // A toggle from the detail panel reaches the badge too.
    await vod.toggleFavoriteItem({ stream_id: 42, name: "Dune" }, "movie", "Dune", null);
    assert.equal(badge.classList.contains("active"), false);
  });
});
