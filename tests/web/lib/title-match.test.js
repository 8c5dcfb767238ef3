// The title matcher against a scan of the whole pool, on a pool large enough to be sorted in several runs
// and merged; its index built ahead in slices that leave the page free between them.
import { test, describe } from "node:test";
import assert from "node:assert/strict";

const { createTitleMatcher, prepareTitleIndexes } = await import("../../../web/lib/title-match.js");

const normalise = (text) =>
  String(text ?? "")
    .toLowerCase()
    .replace(/\s+/g, " ")
    .trim();

// The rule read plainly: exact (first item), else the shortest title starting with the hint and a space
// (first among equals), else the longest title that the hint starts with, followed by a space.
function scan(pool, hint) {
  const wanted = normalise(hint);
  if (!wanted) return null;
  const titles = pool.map((item) => normalise(item.name));
  const exact = titles.findIndex((title) => title && title === wanted);
  if (exact >= 0) return { item: pool[exact], exact: true };
  let best = -1;
  titles.forEach((title, at) => {
    if (title.startsWith(`${wanted} `) && (best < 0 || title.length < titles[best].length)) best = at;
  });
  if (best >= 0) return { item: pool[best], exact: false };
  titles.forEach((title, at) => {
    if (title && wanted.startsWith(`${title} `) && (best < 0 || title.length > titles[best].length)) best = at;
  });
  return best >= 0 ? { item: pool[best], exact: false } : null;
}

// 2,345 films: an odd number of sorted runs, repeated titles, titles that lengthen others, untitled items.
const words = ["Nuit", "Ombre", "retour", "Ciel", "Été"];
const pool = Array.from({ length: 2345 }, (_, i) => {
  const base = `${words[i % 5]} ${words[(i * 3) % 5]} ${i % 400}`;
  const name =
    i % 7 === 0 ? "" : i % 4 === 0 ? `${base} : Partie ${i % 3} FHD` : i % 9 === 0 ? base.toUpperCase() : base;
  return { id: i, name };
});
const hints = [
  ...pool.filter((_, i) => i % 37 === 0).map((item) => item.name),
  "Nuit",
  "nuit ciel",
  "Ombre  Nuit 12",
  "Ombre Nuit 12 : Partie 1 FHD 2022 extra",
  "Ciel retour 399 suite",
  "Inconnu",
  "   ",
];

const titleOf = (item) => item?.name;

describe("title matcher", () => {
  test("finds what a scan of the whole pool finds, for every kind of hint", () => {
    const match = createTitleMatcher(normalise, titleOf);
    for (const hint of hints) {
      assert.deepEqual(match(pool, hint), scan(pool, hint), hint);
    }
    // A pool that grew is indexed again.
    const grown = [...pool];
    const same = createTitleMatcher(normalise, titleOf);
    assert.equal(same(grown, "Nouveau"), null);
    grown.push({ id: "new", name: "Nouveau" });
    assert.deepEqual(same(grown, "nouveau"), { item: grown.at(-1), exact: true });
  });

  test("a catalogue prepared ahead is indexed in slices, and the first lookup finds it built", async () => {
    let reads = 0;
    const counted = (item) => {
      reads += 1;
      return item?.name;
    };
    const match = createTitleMatcher(normalise, counted);
    let turns = 0;
    const realSetTimeout = globalThis.setTimeout;
    globalThis.setTimeout = (fn, ms) =>
      realSetTimeout(() => {
        const before = reads;
        fn();
        if (reads > before) turns += 1;
      }, ms);
    let preparing;
    try {
      preparing = prepareTitleIndexes(pool, 0);
      assert.equal(reads, 0, "nothing is built in the caller's turn");
      await preparing;
    } finally {
      globalThis.setTimeout = realSetTimeout;
    }
    assert.equal(reads, pool.length);
    assert.ok(turns > 3, `titles read in ${turns} timer turns`);
    for (const hint of hints) assert.deepEqual(match(pool, hint), scan(pool, hint), hint);
    assert.equal(reads, pool.length, "lookups read no title again");
  });

  test("a lookup during a preparation finishes the index at once; the preparation then ends", async () => {
    let reads = 0;
    const match = createTitleMatcher(normalise, (item) => ((reads += 1), item?.name));
    const preparing = match.prepare(pool, 0);
    await new Promise((resolve) => setTimeout(resolve, 0));
    assert.ok(reads < pool.length, "still preparing");
    assert.deepEqual(match(pool, "Nuit"), scan(pool, "Nuit"));
    assert.equal(reads, pool.length);
    await preparing;
    assert.equal(reads, pool.length, "nothing built twice");
  });
});
