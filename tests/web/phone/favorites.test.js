// The phone's favourites page: the kind filter, playing each kind (a series is handed over to
// "/series", whose tests open it), removal of every copy of a favourite, the empty messages.
import { test, beforeEach, afterEach, mock } from "node:test";
import assert from "node:assert/strict";
import { openPage, json, reply, settle, click, texts, button } from "./phone-page.js";

beforeEach(() => mock.timers.enable({ apis: ["setTimeout"] }));
afterEach(() => mock.timers.reset());

const timers = () => ({ setTimeout, clearTimeout, Date });
const CLEAN = { autoMovies: true, autoSeries: true, autoEpisodes: false, extraParen: [], extraBare: [] };

const CHANNEL = { kind: "live", id: 7, title: "<b>TF1</b>", coverUrl: " ", data: { stream_id: 7, category_id: "3" } };
const FILM = {
  kind: "movie",
  id: 42,
  title: "Le Film (2019) [MULTI]",
  coverUrl: "http://img/f.jpg",
  data: { stream_id: 42 },
};
const FILM_AS_TEXT = { kind: "movie", id: "42", title: "Le Film", coverUrl: "", data: { stream_id: "42" } };
const SERIES_42 = {
  kind: "series",
  id: 42,
  title: "Une Série",
  coverUrl: "",
  data: { series_id: 42, name: "Une Série" },
};
const SERIES = { kind: "series", id: 9, title: "Série (2020)", coverUrl: "", data: { series_id: 9, name: "Série" } };

function openFavorites(list, routes = {}, session = {}) {
  return openPage("favorites.html", {
    timers: timers(),
    session,
    routes: {
      "/api/catalog/clean_settings": json(CLEAN),
      "/api/favorites": json(list),
      ...routes,
    },
  });
}

function filterButton(page, label) {
  return button(page.document.querySelector(".fav-filters"), label);
}

test("favourites: cleaned titles as text, kind labels, and the kind filter", async () => {
  const page = openFavorites([CHANNEL, FILM, SERIES]);
  await settle();
  // The clean-up settings come first, so film and series titles are already cleaned.
  assert.deepEqual(
    page.requests.map((r) => r.path),
    ["/api/catalog/clean_settings", "/api/favorites"],
  );
  assert.deepEqual(texts(page.document, ".card-name"), ["<b>TF1</b>", "Le Film", "Série"]);
  assert.deepEqual(texts(page.document, ".card-meta"), ["Direct", "Film", "Série"]);
  assert.equal(page.document.querySelector(".fav-card b"), null);
  // A blank cover gives the letter placeholder; a cover is loaded without referrer.
  assert.equal(page.document.querySelector(".fav-card-live .placeholder").textContent, "<");
  assert.equal(page.document.querySelector(".fav-card-movie img").referrerPolicy, "no-referrer");

  const cases = [
    ["Direct", ["<b>TF1</b>"]],
    ["Films", ["Le Film"]],
    ["Séries", ["Série"]],
    ["Tous", ["<b>TF1</b>", "Le Film", "Série"]],
  ];
  for (const [label, names] of cases) {
    click(page, filterButton(page, label));
    assert.deepEqual(texts(page.document, ".card-name"), names, label);
    assert.deepEqual(texts(page.document, ".fav-filters .active"), [label]);
  }
  assert.equal(page.requests.length, 2, "filtering sends nothing");
});

test("favourites: the empty messages, and a failed list in place of the grid", async () => {
  const empty = openFavorites([]);
  await settle();
  assert.equal(
    empty.document.getElementById("fav-grid").textContent,
    "Aucun favori. Ajoute-en depuis l'app Desktop avec le clic droit → Ajouter aux favoris.",
  );
  const films = openFavorites({ not: "a list" });
  await settle();
  click(films, filterButton(films, "Films"));
  assert.equal(films.document.getElementById("fav-grid").textContent, "Aucun favori dans cette catégorie.");

  const failed = openFavorites([], { "/api/favorites": reply(503, "Aucune source Xtream active.", "text/plain") });
  await settle();
  assert.match(failed.document.querySelector("#fav-grid .error-msg").textContent, /Connecte-toi sur l'ordinateur/);
});

test('favourites: removing 42 also removes the entry stored as "42", of that kind only', async () => {
  const page = openFavorites([FILM, SERIES_42, FILM_AS_TEXT, CHANNEL], {
    "/api/control/favorite_remove": reply(204, ""),
  });
  await settle();
  const asked = [];
  page.window.confirm = (text) => {
    asked.push(text);
    return true;
  };
  click(page, page.document.querySelector(".fav-card-movie .fav-remove"));
  await settle();
  assert.deepEqual(asked, ["Retirer « Le Film » des favoris ?"]);
  assert.deepEqual(page.posts("/api/control/favorite_remove"), [{ kind: "movie", id: 42 }]);
  assert.deepEqual(texts(page.document, ".card-name"), ["Une Série", "<b>TF1</b>"]);

  // Refused on the phone: nothing is sent. Refused by the desktop: the card stays, the reason shows.
  page.window.confirm = () => false;
  click(page, page.document.querySelector(".fav-card-series .fav-remove"));
  await settle();
  assert.equal(page.posts("/api/control/favorite_remove").length, 1);
  const failing = openFavorites([CHANNEL], { "/api/control/favorite_remove": reply(500, "Refusé", "text/plain") });
  await settle();
  failing.window.confirm = () => true;
  click(failing, failing.document.querySelector(".fav-remove"));
  await settle();
  assert.deepEqual(texts(failing.document, ".card-name"), ["<b>TF1</b>"]);
  assert.equal(failing.document.getElementById("status").textContent, "Refusé");
});

test("favourites: a tap plays each kind on the desktop; a series opens its detail on /series", async () => {
  const page = openFavorites([CHANNEL, FILM, SERIES, { kind: "movie", id: 5, title: "Ancien" }], {
    "/api/resume": json({ position: 600, duration: 5400 }),
    "/api/control/play_live": reply(204, ""),
    "/api/control/play_movie": reply(204, ""),
  });
  await settle();
  const taps = () => page.document.querySelectorAll(".card-tap");

  click(page, taps()[0]);
  await settle();
  assert.deepEqual(page.posts("/api/control/play_live"), [{ stream: CHANNEL.data, categoryId: "3" }]);

  click(page, taps()[1]);
  await settle();
  assert.deepEqual(page.gets("/api/resume"), ["/api/resume?kind=movie&id=42"]);
  assert.equal(page.document.querySelector(".resume-title").textContent, "Le Film");
  click(page, button(page.document.querySelector(".resume-card"), "↻ Recommencer"));
  await settle();
  assert.deepEqual(page.posts("/api/control/play_movie"), [{ stream: FILM.data, mode: "restart" }]);
  click(page, taps()[1]);
  await settle();
  click(page, button(page.document.querySelector(".resume-card"), "Annuler"));
  await settle();
  assert.equal(page.posts("/api/control/play_movie").length, 1, "cancelled: nothing plays");

  click(page, taps()[2]);
  await settle();
  assert.deepEqual(JSON.parse(page.window.sessionStorage.getItem("zephyrix.remote.openSeries")), SERIES.data);
  assert.deepEqual(page.went, ["/remote", "/remote", "/series"]);

  // A favourite saved without its provider object cannot be played.
  click(page, taps()[3]);
  await settle();
  const status = page.document.getElementById("status");
  assert.equal(status.textContent, "Données du favori absentes — retire-le et ré-ajoute depuis le Desktop.");
  assert.ok(status.classList.contains("error"));
  assert.equal(page.went.length, 3);
});
