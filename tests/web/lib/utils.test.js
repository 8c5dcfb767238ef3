import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { installDom, installShell, installFetch, storeHandlers } from "../helpers.js";

installDom();
installShell(storeHandlers({ "ui.lang": "fr" }).handlers);
installFetch();
const i18n = await import("../../../web/lib/i18n.js");
await i18n.loadI18n();
const { state } = await import("../../../web/lib/app-state.js");
const utils = await import("../../../web/lib/utils.js");

const names = (list) => list.map((i) => i.name);

describe("search fold", () => {
  test("capitals without accents find a lower-case accented name; display name first", () => {
    const items = [{ name: "l'été meurtrier" }, { name: "Hiver" }, { name: "x", _displayName: "Éléphant" }];
    assert.deepEqual(names(utils.applySearch(items, "ETE")), ["l'été meurtrier"]);
    assert.deepEqual(names(utils.applySearch(items, "elephant")), ["x"]);
    assert.equal(utils.applySearch(items, ""), items);
    assert.equal(utils.normalizeSearch(undefined), "");
  });
});

describe("sorting", () => {
  const items = [
    { name: "Sherlock 10", added: "100", rating: "7" },
    { name: "sherlock 2", added: "100", rating: "7" },
    { name: "Alien", added: "0", last_modified: "300", rating: "9" },
    { name: "Brazil", added: "50", rating: "x" },
  ];
  const cases = [
    ["name-asc", ["Alien", "Brazil", "sherlock 2", "Sherlock 10"]],
    ["name-desc", ["Sherlock 10", "sherlock 2", "Brazil", "Alien"]],
    ["added-desc", ["Alien", "sherlock 2", "Sherlock 10", "Brazil"]],
    ["added-asc", ["Brazil", "sherlock 2", "Sherlock 10", "Alien"]],
    ["rating-desc", ["Alien", "sherlock 2", "Sherlock 10", "Brazil"]],
    ["rating-asc", ["Brazil", "sherlock 2", "Sherlock 10", "Alien"]],
    ["bogus", ["Alien", "sherlock 2", "Sherlock 10", "Brazil"]],
  ];
  for (const [mode, want] of cases) {
    test(mode, () => {
      const sorted = utils.applySort(items, mode);
      assert.deepEqual(names(sorted), want);
      assert.notEqual(sorted, items);
    });
  }

  test("rating ties come newest first", () => {
    const tie = [
      { name: "A", rating: 7, added: 1 },
      { name: "B", rating: 7, added: 5 },
    ];
    assert.deepEqual(names(utils.applySort(tie, "rating-asc")), ["B", "A"]);
  });

  test("short and missing lists", () => {
    const one = [{ name: "seul" }];
    assert.equal(utils.applySort(one, "name-asc"), one);
    assert.deepEqual(utils.applySort(undefined, "name-asc"), []);
  });
});

describe("quality and filters", () => {
  test("quality tiers", () => {
    const cases = [
      ["Film 4K", "4K"],
      ["Film UHD", "4K"],
      ["x 2160p", "4K"],
      ["UHD 1080P", "4K"],
      ["Film4K", ""],
      ["Film 1080p", "FHD"],
      ["FHD", "FHD"],
      ["Film 720p", "FHD"],
      ["Film HD", "FHD"],
      ["HDR", ""],
      ["Film SD", "SD"],
      ["480p", "SD"],
      ["360P rip", "SD"],
      ["Film", ""],
      [undefined, ""],
    ];
    for (const [name, want] of cases) assert.equal(utils.detectQuality(name), want, String(name));
  });

  const filters = (over) => ({ quality: new Set(), ratingMin: 0, yearMin: null, yearMax: null, ...over });

  test("each filter", () => {
    const items = [
      { name: "Plain" },
      { name: "Big UHD", rating: "8.5", year: "2019" },
      { name: "Old (1999)", year: "", rating: "6" },
      { name: "Dated", releasedate: "2005-06-01", rating: "7" },
      { title: "Titled 2012 HD", rating: "nope" },
    ];
    const cases = [
      [filters({ quality: new Set(["4K"]) }), ["Big UHD"]],
      [filters({ quality: new Set(["FHD"]) }), [undefined]],
      [filters({ ratingMin: 7 }), ["Big UHD", "Dated"]],
      [filters({ yearMin: 2000 }), ["Big UHD", "Dated", undefined]],
      [filters({ yearMax: 2000 }), ["Old (1999)"]],
      [filters({ yearMin: 2005, yearMax: 2012 }), ["Dated", undefined]],
    ];
    for (const [f, want] of cases) assert.deepEqual(names(utils.applyFilters(items, f)), want);
    assert.equal(utils.applyFilters(items, filters()), items);
    assert.deepEqual(utils.applyFilters(undefined, filters({ ratingMin: 5 })), []);
  });

  test("filter bar: chips, rating toggle, year inputs and clear", () => {
    document.body.innerHTML = `
      <div id="vod-filter-bar">
        <button class="filter-chip" data-filter="quality" data-value="4K"></button>
        <button class="filter-chip" data-filter="rating-min" data-value="7"></button>
        <button class="filter-chip" data-filter="rating-min" data-value="8"></button>
        <input class="filter-num" data-filter="year-min"><input class="filter-num" data-filter="year-max">
        <button class="filter-clear" hidden></button>
      </div>`;
    state.filters.vod = filters();
    let refreshes = 0;
    utils.bindFilterBar("vod", () => {
      refreshes += 1;
    });
    const [q, r7, r8] = document.querySelectorAll(".filter-chip");
    const [ymin, ymax] = document.querySelectorAll(".filter-num");
    const clear = document.querySelector(".filter-clear");

    r7.click();
    r7.click();
    assert.equal(state.filters.vod.ratingMin, 0);
    assert.equal(document.querySelectorAll(".filter-chip.active").length, 0);
    r7.click();
    r8.click();
    assert.equal(state.filters.vod.ratingMin, 8);
    assert.deepEqual([r7.classList.contains("active"), r8.classList.contains("active")], [false, true]);

    q.click();
    assert.ok(state.filters.vod.quality.has("4K"));
    ymin.value = "1995abc";
    ymin.dispatchEvent(new Event("change"));
    ymax.value = "soon";
    ymax.dispatchEvent(new Event("change"));
    assert.equal(state.filters.vod.yearMin, 1995);
    assert.equal(state.filters.vod.yearMax, null);
    assert.equal(clear.hidden, false);

    clear.click();
    assert.deepEqual(
      { ...state.filters.vod, quality: [...state.filters.vod.quality] },
      { quality: [], ratingMin: 0, yearMin: null, yearMax: null },
    );
    assert.equal(ymin.value, "");
    assert.equal(document.querySelectorAll(".filter-chip.active").length, 0);
    assert.equal(clear.hidden, true);
    assert.equal(refreshes, 8);
  });
});

describe("relative times", () => {
  const now = Date.UTC(2026, 5, 30, 12, 0, 0);
  const ago = (s) => now - s * 1000;
  const cases = [
    [ago(59), "à l'instant"],
    [ago(60), "il y a 1 min"],
    [ago(3599), "il y a 59 min"],
    [ago(3600), "il y a 1 h"],
    [ago(86400 * 6), "il y a 6 j"],
    [ago(86400 * 27), "il y a 3 sem."],
    [now + 50000, "à l'instant"],
    [0, ""],
    [Number.NaN, ""],
  ];
  for (const [ts, want] of cases) {
    test(`${(now - ts) / 1000} s ago`, () => assert.equal(utils.formatRelativeTime(ts, now), want));
  }
  test("28 days ago gives the date, written as the chosen language writes it", async () => {
    const dates = { fr: "02/06/2026", de: "02.06.26", ru: "02.06.2026" };
    try {
      for (const [lang, want] of Object.entries(dates)) {
        installShell(storeHandlers({ "ui.lang": lang }).handlers);
        await i18n.loadI18n();
        assert.equal(utils.formatRelativeTime(ago(86400 * 28), now), want, lang);
      }
    } finally {
      installShell(storeHandlers({ "ui.lang": "fr" }).handlers);
      await i18n.loadI18n();
    }
  });
});

describe("DOM helpers", () => {
  test("empty message goes in as text, in a list item for lists", () => {
    document.body.innerHTML = `<ul id="l"><li>old</li></ul><div id="d"></div>`;
    utils.setEmptyMessage(document.getElementById("l"), "<img src=x onerror=alert(1)>", { error: true });
    const li = document.querySelector("#l li");
    assert.equal(li.textContent, "<img src=x onerror=alert(1)>");
    assert.equal(document.querySelector("#l img"), null);
    assert.equal(li.style.color, "var(--error)");
    utils.setEmptyMessage(document.getElementById("d"), "Rien");
    assert.equal(document.querySelector("#d .grid-empty").textContent, "Rien");
    utils.setEmptyMessage(null, "x");
  });

  test("letter placeholder", () => {
    assert.equal(utils.makePlaceholder("  arte ").textContent, "A");
    assert.equal(utils.makePlaceholder("").textContent, "?");
    assert.equal(utils.makePlaceholder(undefined).className, "channel-logo channel-placeholder");
  });

  test("category rail: names as text, one active item, selection callback", () => {
    document.body.innerHTML = `<div class="category-rail"><ul id="list"></ul>
      <button class="rail-pseudo-item active" data-category-id="__favorites"></button></div>`;
    const picked = [];
    utils.renderCategoryRail(
      document.getElementById("list"),
      [
        { category_id: "1", category_name: "<b>Sport</b>" },
        { category_id: "2", category_name: "Cinéma", _temporarilyShown: true },
      ],
      (id) => picked.push(id),
      "live",
    );
    const items = document.querySelectorAll("#list li");
    assert.equal(items[0].textContent, "<b>Sport</b>");
    assert.ok(items[1].classList.contains("cat-hidden-temp"));
    items[1].click();
    assert.deepEqual(picked, ["2"]);
    assert.deepEqual(
      [...document.querySelectorAll(".active")].map((e) => e.dataset.categoryId),
      ["2"],
    );
  });

  test("search input: debounced commit and Escape clears at once", (t) => {
    t.mock.timers.enable({ apis: ["setTimeout"] });
    document.body.innerHTML = `<input id="series-search"><span id="series-search-count"></span>`;
    state.search.series = "";
    let refreshes = 0;
    utils.bindSearchInput("series", () => {
      refreshes += 1;
    });
    const input = document.getElementById("series-search");
    input.value = "dr";
    input.dispatchEvent(new Event("input"));
    t.mock.timers.tick(200);
    input.value = "dr house";
    input.dispatchEvent(new Event("input"));
    t.mock.timers.tick(299);
    assert.equal(refreshes, 0);
    t.mock.timers.tick(1);
    assert.equal(state.search.series, "dr house");
    assert.equal(refreshes, 1);
    utils.setSearchCount("series", 3, 40);
    assert.equal(document.getElementById("series-search-count").textContent, "3 / 40");
    input.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape" }));
    assert.equal(input.value, "");
    assert.equal(state.search.series, "");
    assert.equal(refreshes, 2);
    utils.setSearchCount("series", 40, 40);
    assert.equal(document.getElementById("series-search-count").textContent, "");
  });
});

test("bumpHiddenStreamsVer wraps at 32 bits", async () => {
  const { bumpHiddenStreamsVer } = await import("../../../web/lib/app-state.js");
  state.hiddenStreamsVer = 4294967295;
  assert.equal(bumpHiddenStreamsVer(), 0);
  assert.equal(state.hiddenStreamsVer, 0);
});

describe("load errors", () => {
  test("a readable sentence, the technical text as details, and a button that loads again", async () => {
    const cases = [
      {
        err: "error sending request for url (http://127.0.0.1:9/player_api.php?username=***) → Connection refused",
        sentence: i18n.t("grid.load_failed"),
        details:
          "Détails : error sending request for url (http://127.0.0.1:9/player_api.php?username=***) → Connection refused",
      },
      { err: "[i18n]xtream.error.geo_blocked", sentence: i18n.t("xtream.error.geo_blocked"), details: null },
      {
        err: "[i18n]xtream.error.cloudflare_blocked|HTTP 403",
        sentence: i18n.t("xtream.error.cloudflare_blocked"),
        details: "Détails : HTTP 403",
      },
      { err: new Error("<b>HTTP 500</b>"), sentence: i18n.t("grid.load_failed"), details: "Détails : <b>HTTP 500</b>" },
    ];
    for (const tag of ["div", "ul"]) {
      for (const c of cases) {
        const box = document.createElement(tag);
        box.innerHTML = "<span>old</span>";
        let retries = 0;
        utils.setLoadError(box, c.err, () => retries++);
        const label = `${tag} ${c.err}`;
        assert.equal(box.children.length, 1, label);
        assert.equal(box.firstElementChild.tagName, tag === "ul" ? "LI" : "DIV", label);
        assert.equal(box.querySelector(".load-error-text").textContent, c.sentence, label);
        assert.equal(box.querySelector(".load-error-details")?.textContent ?? null, c.details, label);
        assert.equal(box.querySelector("b"), null, label);
        const retry = box.querySelector("button.load-error-retry");
        assert.equal(retry.textContent, "Réessayer", label);
        retry.click();
        retry.click();
        await Promise.resolve();
        await Promise.resolve();
        assert.equal(retries, 1, label);
      }
    }
    assert.notEqual(i18n.t("grid.load_failed"), "grid.load_failed");
  });
});
