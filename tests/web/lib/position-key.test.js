// The synchronised position that a record or a removal names, as the back end's media ids key it: the
// documented examples of the title's form, every code point that leaves an ASCII character, and the parts
// of an episode's position.
import { test } from "node:test";
import assert from "node:assert/strict";

const { mediaTitleKey, positionKey } = await import("../../../web/lib/position-key.js");

test("a title takes the media id's form: lower case, every other character a separator", () => {
  const cases = [
    ["The Long Night!", "the long night"],
    ["THE  LONG-NIGHT", "the long night"],
    [" the long night... ", "the long night"],
    ["L'Été: Déjà Vu 2!", "l t d j vu 2"],
    ["Amélie", "am lie"],
    ["Voyage rouge (1972)", "voyage rouge 1972"],
    ["Сталкер", ""],
    ["\u0130stanbul", "i stanbul"],
    ["\u212Aing", "king"],
    ["🎬 Film", "film"],
    [null, ""],
  ];
  for (const [title, want] of cases) assert.equal(mediaTitleKey(title), want, title);

  // Only ASCII letters and digits, "İ" and the Kelvin sign leave a character of their own.
  const kept = [];
  for (let cp = 0x80; cp <= 0x10ffff; cp += 1) {
    if (cp >= 0xd800 && cp <= 0xdfff) continue;
    if (mediaTitleKey(`a${String.fromCodePoint(cp)}b`) !== "a b") kept.push(cp.toString(16));
  }
  assert.deepEqual(kept, ["130", "212a"]);
});

test("a film's position is its title's; an episode's is its series title's, series id, season and number", () => {
  const film = (title) => positionKey("movie", { title, year: null });
  assert.equal(film("Voyage rouge (1972)"), film("VOYAGE ROUGE 1972"));
  assert.notEqual(film("Voyage rouge (1972)"), film("Voyage rouge (1972) 4K"));

  const episode = (changes) =>
    positionKey("series", { series_title: "Dark", year: null, series_id: "77", season: 2, episode: 5, ...changes });
  assert.equal(episode({ series_title: "DARK" }), episode({}));
  for (const changes of [
    { series_title: "Dark 2" },
    { series_id: "78" },
    { series_id: null },
    { season: 1 },
    { episode: 6 },
  ]) {
    assert.notEqual(episode(changes), episode({}), JSON.stringify(changes));
  }
  // No series id and an empty one name one position, as in the back end.
  assert.equal(episode({ series_id: null }), episode({ series_id: "" }));
});
