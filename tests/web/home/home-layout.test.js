// The Home layout document: merging a stored document with the known rows and sub-rails, the pure changers,
// and moving the page's rows and sections into layout order.
import { test } from "node:test";
import assert from "node:assert/strict";
import { resetPage, store, byId, json } from "./home-fixture.js";

const layout = await import("../../../web/home/home-layout.js");

const rowKinds = (doc) => doc.rows.map((r) => r.kind);
const counts = (doc) => Object.fromEntries(doc.rows.map((r) => [r.kind, r.subRails.map((s) => s.tileCount)]));

test("a stored document is merged with the known rows, sub-rails and tile counts", async () => {
  const cases = [
    {
      name: "missing series row, unknown row, counts 0, 12 and text",
      stored: {
        version: 3,
        rows: [
          {
            kind: "movie",
            hidden: 1,
            subRails: [
              { kind: "recent", tileCount: 0 },
              { kind: "fav", tileCount: 12 },
            ],
          },
          { kind: "radio", subRails: [] },
          {
            kind: "live",
            subRails: [
              { kind: "fav", tileCount: "5" },
              { kind: "recent", tileCount: 4.6 },
            ],
          },
          { kind: "movie", hidden: false },
        ],
      },
      rows: ["movie", "live", "series"],
      movieHidden: true,
      movieSubs: ["recent", "fav", "resume"],
    },
    { name: "no rows array", stored: { version: 1 }, rows: ["live", "movie", "series"] },
    { name: "not an object", stored: "radio", rows: ["live", "movie", "series"] },
  ];
  for (const c of cases) {
    resetPage({ "ui.home_layout": json(c.stored) });
    const doc = await layout.loadHomeLayout();
    assert.equal(doc.version, 1, c.name);
    assert.deepEqual(rowKinds(doc), c.rows, c.name);
    if (c.movieSubs) {
      const movie = doc.rows.find((r) => r.kind === "movie");
      assert.equal(movie.hidden, true, c.name);
      assert.deepEqual(
        movie.subRails.map((s) => s.kind),
        c.movieSubs,
        c.name,
      );
      assert.deepEqual(counts(doc).movie, [1, 10, 3], c.name);
      // "5" as text is not a number: the default of live.fav (5) and a rounded 4.6 for live.recent.
      assert.deepEqual(
        doc.rows.find((r) => r.kind === "live").subRails.map((s) => [s.kind, s.tileCount]),
        [
          ["fav", 5],
          ["recent", 5],
        ],
        c.name,
      );
      assert.deepEqual(counts(doc).series, [3, 3, 3], c.name);
    } else {
      assert.deepEqual(doc, layout.defaultHomeLayout(), c.name);
    }
  }
});

test("a missing or unreadable document gives the default, with live recent 2 and live favourites 5", async () => {
  for (const stored of [{}, { "ui.home_layout": "{not json" }]) {
    resetPage(stored);
    const doc = await layout.loadHomeLayout();
    assert.deepEqual(counts(doc), { live: [2, 5], movie: [3, 3, 3], series: [3, 3, 3] });
    assert.ok(doc.rows.every((r) => !r.hidden && r.subRails.every((s) => !s.hidden)));
  }
});

test("the changers answer a new document and the input itself when nothing can change", () => {
  const base = layout.defaultHomeLayout();
  const frozen = json(base);

  const up = layout.moveRow(base, "series", -1);
  assert.deepEqual(rowKinds(up), ["live", "series", "movie"]);
  assert.equal(layout.moveRow(base, "live", -1), base);
  assert.equal(layout.moveRow(base, "series", +1), base);
  assert.equal(layout.moveRow(base, "radio", -1), base);

  const right = layout.moveSubRail(base, "movie", "resume", +1);
  assert.deepEqual(
    right.rows[1].subRails.map((s) => s.kind),
    ["fav", "resume", "recent"],
  );
  assert.equal(layout.moveSubRail(base, "movie", "recent", +1), base);

  assert.equal(layout.toggleRow(base, "movie").rows[1].hidden, true);
  assert.equal(layout.toggleSubRail(base, "live", "fav").rows[0].subRails[1].hidden, true);

  assert.equal(layout.getTileCount(layout.setSubRailTileCount(base, "movie", "fav", 42), "movie", "fav"), 10);
  assert.equal(layout.getTileCount(layout.setSubRailTileCount(base, "movie", "fav", -3), "movie", "fav"), 1);
  assert.equal(layout.setSubRailTileCount(base, "movie", "fav", "7"), base);
  assert.equal(layout.setSubRailTileCount(base, "movie", "fav", Number.NaN), base);

  assert.equal(json(base), frozen, "the input document is never changed");
});

test("saving writes the merged document as compact JSON", async () => {
  resetPage();
  await layout.saveHomeLayout(layout.toggleRow(layout.defaultHomeLayout(), "live"));
  const text = store.get("ui.home_layout");
  assert.doesNotMatch(text, /\n/);
  assert.equal(JSON.parse(text).rows[0].hidden, true);
});

test("applying a layout moves rows and sections into order and marks only what the user hid", () => {
  resetPage();
  byId("home-section-movie-fav").hidden = true;
  let doc = layout.moveRow(layout.defaultHomeLayout(), "series", -1);
  doc = layout.moveRow(doc, "series", -1);
  doc = layout.moveSubRail(doc, "live", "recent", +1);
  doc = layout.toggleSubRail(doc, "movie", "fav");
  doc = layout.toggleRow(doc, "live");
  layout.applyHomeLayoutToDom(doc);

  const view = byId("view-home");
  assert.deepEqual(
    [...view.children].map((el) => el.id),
    ["home-empty", "home-row-series", "home-row-live", "home-row-movie"],
  );
  const live = byId("home-row-live");
  assert.deepEqual(
    [...live.children].map((el) => el.id || el.className),
    ["home-row-labels", "home-section-live-fav", "home-section-live", "home-row-label-right-group"],
  );
  assert.equal(live.dataset.userHidden, "1");
  assert.equal(byId("home-section-movie-fav").dataset.userHidden, "1");
  assert.equal(byId("home-section-movie-fav").hidden, true, "the render's own flag stays");

  // Showing again removes the mark and leaves the render's flag alone.
  layout.applyHomeLayoutToDom(layout.toggleSubRail(doc, "movie", "fav"));
  assert.equal(byId("home-section-movie-fav").dataset.userHidden, undefined);
  assert.equal(byId("home-section-movie-fav").hidden, true);
});
