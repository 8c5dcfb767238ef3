// Title cleaning of films, series and episodes, and the rename rules of live channels.
import { test, describe } from "node:test";
import assert from "node:assert/strict";

const { cleanTitle, cleanEpisodeTitle } = await import("../../../web/lib/cleaner.js");
const { detectAffixes, applyRenameRules } = await import("../../../web/categories/rename-it.js");

describe("film and series titles", () => {
  const cases = [
    ["name, year in parentheses, bracketed tag and 1080p", "Dune (2021) [MULTI] 1080p", [], [], "Dune"],
    ["a title that is only a year stays", "1917", [], [], "1917"],
    [
      "the year in parentheses goes, the bare year of the name stays",
      "Blade Runner 2049 (2017)",
      [],
      [],
      "Blade Runner 2049",
    ],
    ["of two bare years only the last goes", "2001 Odyssey 1968", [], [], "2001 Odyssey"],
    ["FR goes in parentheses, stays bare", "Les Misérables (FR) FR", [], [], "Les Misérables FR"],
    ["HD goes both ways", "Alien (HD) HD", [], [], "Alien"],
    ["a trailing dash goes with the tag", "Heat - HD", [], [], "Heat"],
    ["DOLBY VISION only in parentheses", "Tenet (Dolby Vision) DV", [], [], "Tenet DV"],
    ["HDR+ in parentheses", "Avatar (HDR+)", [], [], "Avatar"],
    ["an extra token with + matches literally", "Film (VIP+) (VIPP)", ["VIP+"], [], "Film (VIPP)"],
    ["an extra token with . matches literally", "Film H.265 HX265", [], ["H.265"], "Film HX265"],
    ["nothing left gives the title back", "[4K] (2020)", [], [], "[4K] (2020)"],
    ["empty", "", [], [], ""],
  ];
  for (const [name, raw, paren, bare, want] of cases) {
    test(name, () => assert.equal(cleanTitle(raw, paren, bare), want));
  }
  test("absent title", () => assert.equal(cleanTitle(undefined), ""));
});

describe("episode titles", () => {
  const cases = [
    ["the title after the marker is kept alone", "Dark (2017) - S01E01 - Secrets [HD]", "Secrets"],
    ["without a marker the whole title is cleaned", "Dark S01E01 Secrets 720p", "Dark S01E01 Secrets"],
    ["the marker in any case", "Show - s02e10 - Finale", "Finale"],
  ];
  for (const [name, raw, want] of cases) test(name, () => assert.equal(cleanEpisodeTitle(raw), want));
});

const channels = (prefix, count, suffix = "") =>
  Array.from({ length: count }, (_, i) => `${prefix}Channel ${String.fromCharCode(65 + i)}${suffix}`);

describe("rename-rule detection", () => {
  test("four channels sharing a prefix give no rule, five give it", () => {
    assert.deepEqual(detectAffixes(channels("FR| ", 4)).prefixes, []);
    const five = detectAffixes(channels("FR| ", 5));
    assert.deepEqual(five.prefixes, [{ affix: "FR| ", type: "prefix", count: 5 }]);
    assert.equal(five.totalStreams, 5);
  });

  test("a longer prefix that always comes with a shorter one replaces it", () => {
    const names = [...channels("UK: SKY ", 5), ...channels("UK: BBC ", 1)];
    const { prefixes } = detectAffixes(names);
    assert.deepEqual(
      prefixes.map((p) => [p.affix, p.count]),
      [["UK: ", 6]],
    );
    const sky = detectAffixes([...channels("UK: SKY| ", 6)]).prefixes;
    assert.deepEqual(
      sky.map((p) => p.affix),
      ["UK: SKY| "],
    );
  });

  test("suffixes: separators and a short capital token", () => {
    const { suffixes } = detectAffixes(channels("", 6, " (FHD)"));
    assert.deepEqual(
      suffixes.map((s) => [s.affix, s.count]),
      [[" (FHD)", 6]],
    );
    const bare = detectAffixes(channels("", 5, " HD")).suffixes;
    assert.deepEqual(
      bare.map((s) => s.affix),
      [" HD"],
    );
  });

  test("a separator at the first character and names under 3 characters give no candidate", () => {
    const names = ["| Alpha", "| Bravo", "| Charlie", "| Delta", "| Echo", "A:", "A:", "A:", "A:", "A:"];
    assert.deepEqual(detectAffixes(names).prefixes, []);
  });
});

describe("rename rules applied to a name", () => {
  const rules = [
    { affix: "FR", type: "prefix" },
    { affix: "FR: ", type: "prefix" },
    { affix: " HD", type: "suffix" },
    { affix: "x", type: "other" },
  ];
  const cases = [
    ["the longest prefix wins, without regard to case, and the shorter is not tried", "fr: TF1 HD", rules, "TF1"],
    ["one prefix at most", "FRFR Info", rules, "FR Info"],
    ["a name made only of an affix keeps its name", "FR: ", rules, "FR: "],
    ["no rule", "TF1", [], "TF1"],
    ["rules of another type are ignored", "xTF1x", rules, "xTF1x"],
    ["empty name", "", rules, ""],
  ];
  for (const [name, input, list, want] of cases) test(name, () => assert.equal(applyRenameRules(input, list), want));
});
