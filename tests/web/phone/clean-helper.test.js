// The phone's title clean-up: the desktop's rules and tokens, the user's own tokens taken
// literally, and the user's switches read once from the server.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openPage, json, reply, settle } from "./phone-page.js";

function cleaner(settings) {
  const route = settings instanceof Function ? settings : () => json(settings);
  const page = openPage("movies.html", {
    routes: { "/api/catalog/clean_settings": route, "/api/catalog/movies/categories": json([]) },
  });
  return { page, clean: page.window.ZephyrixClean };
}

test("titles lose tags, brackets and one year as the desktop cleans them", () => {
  const { clean } = cleaner({});
  const cases = [
    ["Le Film (2019) [MULTI] 1080p HDR", "Le Film"],
    ["Film 2012 (2019)", "Film 2012"],
    ["Film 1917 2019", "Film 1917"],
    ["Titre (FR)", "Titre"],
    ["Titre FR", "Titre FR"],
    ["Titre (Dolby Vision)", "Titre"],
    ["Titre ( vostfr )", "Titre"],
    // Two tags in one bracket: the bare one goes first, and the one left alone in its bracket then.
    ["Titre (MULTI 3D)", "Titre"],
    ["Titre (3D MULTI)", "Titre"],
    // Neither is a bare token: the bracket never holds one tag alone, and stays.
    ["Titre (VF 3D)", "Titre (VF 3D)"],
    ["Titre HDR 4K -", "Titre"],
    ["[4K]", "[4K]"],
    ["1080p", "1080p"],
    ["", ""],
    [undefined, ""],
  ];
  for (const [raw, shown] of cases) assert.equal(clean.cleanTitle(raw, [], []), shown, String(raw));
});

test("the user's tokens match literally, inside parentheses or as words", () => {
  const { clean } = cleaner({});
  assert.equal(clean.cleanTitle("Film H.265", [], ["H.265"]), "Film");
  assert.equal(clean.cleanTitle("Film H5265", [], ["H.265"]), "Film H5265");
  assert.equal(clean.cleanTitle("Film (x.y)", ["x.y"], []), "Film");
  assert.equal(clean.cleanTitle("Film (xzy)", ["x.y"], []), "Film (xzy)");
});

test("episode titles keep what follows the episode separator", () => {
  const { clean } = cleaner({});
  assert.equal(clean.cleanEpisodeTitle("Série - S01E02 - L'épisode (VF)", [], []), "L'épisode");
  assert.equal(clean.cleanEpisodeTitle("Série - s1e2 -  Fin", [], []), "Fin");
  assert.equal(clean.cleanEpisodeTitle("Sans séparateur (VF)", [], []), "Sans séparateur");
});

test("each kind follows its own switch once the settings are loaded, and only then", async () => {
  const { page, clean } = cleaner({
    autoMovies: true,
    autoSeries: false,
    autoEpisodes: true,
    extraParen: [],
    extraBare: ["H.265"],
  });
  assert.equal(clean.applyClean("Le Film (2019)", "movie"), "Le Film (2019)");
  await settle();
  await clean.loadCleanSettings();
  assert.equal(clean.applyClean("Le Film (2019) H.265", "movie"), "Le Film");
  assert.equal(clean.applyClean("La Série (2019)", "series"), "La Série (2019)");
  assert.equal(clean.applyClean("S - S01E01 - Pilote [VF]", "episode"), "Pilote");
  assert.equal(clean.applyClean("TF1 HD", "live"), "TF1 HD");
  assert.equal(page.gets("/api/catalog/clean_settings").length, 1);
  assert.equal(page.requests[0].headers.Authorization, "Bearer " + "b".repeat(64));
});

test("a failed settings request leaves every title as it is, without asking again", async () => {
  for (const failure of [() => reply(500, "boom", "text/plain"), () => Promise.reject(new Error("réseau"))]) {
    const { page, clean } = cleaner(failure);
    await settle();
    await clean.loadCleanSettings();
    assert.equal(clean.applyClean("Le Film (2019)", "movie"), "Le Film (2019)");
    assert.equal(page.gets("/api/catalog/clean_settings").length, 1);
    assert.deepEqual(page.went, []);
  }
});
