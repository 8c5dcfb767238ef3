// The phone's live and film pages: category filter, channel play, film cards, the debounced film
// search, answers that come back after the user moved on, the detail dialog and the resume choice.
import { test, beforeEach, afterEach, mock } from "node:test";
import assert from "node:assert/strict";
import { openPage, json, reply, held, streamed, settle, typeInto, click, texts, button } from "./phone-page.js";

beforeEach(() => mock.timers.enable({ apis: ["setTimeout"] }));
afterEach(() => mock.timers.reset());

const timers = () => ({ setTimeout, clearTimeout, Date });

const LIVE_CATEGORIES = [
  { category_id: "1", category_name: "Sport FR" },
  { category_id: "2", category_name: "Cinéma" },
  { category_id: "3", category_name: "ESPORTS" },
];

test("live: the search keeps matching categories, a channel plays with its category", async () => {
  const channel = { stream_id: 11, name: "beIN Sports 1", stream_icon: "http://img/bein.png", num: 1 };
  const page = openPage("browse.html", {
    timers: timers(),
    routes: {
      "/api/catalog/live/categories": json(LIVE_CATEGORIES),
      "/api/catalog/live/streams": json([channel, { stream_id: 12, name: "<b>Canal</b>", stream_icon: "" }]),
      "/api/control/play_live": reply(204, ""),
    },
  });
  await settle();
  const search = page.document.getElementById("search");
  typeInto(page, search, "  SpO ");
  assert.deepEqual(texts(page.document, "#cat-list .list-row"), ["Sport FR", "ESPORTS"]);
  typeInto(page, search, "");
  click(page, page.document.querySelector("#cat-list .list-row"));
  await settle();
  assert.equal(page.document.getElementById("tab-items").disabled, false);
  assert.deepEqual(page.gets("/api/catalog/live/streams"), ["/api/catalog/live/streams?cat=1"]);
  assert.equal(page.document.getElementById("items-count").textContent, "2");
  // Names are text: markup in a channel name stays literal, the placeholder is its first letter.
  assert.deepEqual(texts(page.document, ".card-name"), ["beIN Sports 1", "<b>Canal</b>"]);
  assert.equal(page.document.querySelector(".card b"), null);
  assert.equal(page.document.querySelectorAll(".card .placeholder")[0].textContent, "<");
  assert.equal(page.document.querySelector(".card-logo").referrerPolicy, "no-referrer");
  assert.equal(page.document.querySelector(".cast-btn").title, "Caster vers TV");

  typeInto(page, search, "bein");
  assert.deepEqual(texts(page.document, ".card-name"), ["beIN Sports 1"]);
  click(page, page.document.querySelector(".card-tap"));
  await settle();
  assert.deepEqual(page.posts("/api/control/play_live"), [{ stream: channel, categoryId: "1" }]);
  assert.deepEqual(page.went, ["/remote"]);
  // Reopening the category uses the page's copy.
  click(page, page.document.getElementById("tab-cats"));
  typeInto(page, search, "");
  click(page, page.document.querySelector("#cat-list .list-row"));
  assert.equal(page.gets("/api/catalog/live/streams").length, 1);
});

test("live: a failed play is written in the status line; a failed list shows the server's text", async () => {
  const page = openPage("browse.html", {
    timers: timers(),
    routes: {
      "/api/catalog/live/categories": json(LIVE_CATEGORIES),
      "/api/catalog/live/streams": (sent) =>
        sent.query.cat === "1" ? json([{ stream_id: 1, name: "A" }]) : reply(503, "Liste indisponible.", "text/plain"),
      "/api/control/play_live": reply(500, "", "text/plain"),
    },
  });
  await settle();
  click(page, page.document.querySelector("#cat-list .list-row"));
  await settle();
  click(page, page.document.querySelector(".card-tap"));
  await settle();
  const status = page.document.getElementById("status");
  assert.equal(status.textContent, "HTTP 500");
  assert.ok(status.classList.contains("error"));
  assert.deepEqual(page.went, []);
  click(page, page.document.getElementById("tab-cats"));
  click(page, page.document.querySelectorAll("#cat-list .list-row")[1]);
  await settle();
  assert.equal(page.document.querySelector("#items-grid .error-msg").textContent, "Liste indisponible.");
});

// The desktop signed in to no provider answers 503 "Aucune source Xtream active.": the phone,
// which cannot sign it in, sends the user to the computer, on each catalogue page.
test("a desktop without a provider login: every catalogue page says to sign in on the computer", async () => {
  const noSource = reply(503, "Aucune source Xtream active.", "text/plain");
  const pages = [
    ["browse.html", "/api/catalog/live/categories", "#cat-list .error-msg"],
    ["movies.html", "/api/catalog/movies/categories", "#cat-list .error-msg"],
    ["series.html", "/api/catalog/series/categories", "#cat-list .error-msg"],
  ];
  for (const [file, route, shown] of pages) {
    const page = openPage(file, { timers: timers(), routes: { [route]: noSource } });
    await settle();
    const message = page.document.querySelector(shown)?.textContent ?? "";
    assert.match(message, /Connecte-toi sur l'ordinateur/, file);
    assert.doesNotMatch(message, /Aucune source/, file);
  }
});

test("an answer for a category already left never replaces the one now shown", async () => {
  for (const file of ["browse.html", "movies.html"]) {
    const kind = file === "browse.html" ? "live" : "movies";
    const slow = held();
    const page = openPage(file, {
      timers: timers(),
      routes: {
        [`/api/catalog/${kind}/categories`]: json(LIVE_CATEGORIES),
        [`/api/catalog/${kind}/streams`]: (sent) =>
          sent.query.cat === "1" ? slow.promise : json([{ stream_id: 2, name: "Deuxième" }]),
      },
    });
    await settle();
    click(page, page.document.querySelectorAll("#cat-list .list-row")[0]);
    click(page, page.document.getElementById("tab-cats"));
    click(page, page.document.querySelectorAll("#cat-list .list-row")[1]);
    await settle();
    slow.open(json([{ stream_id: 1, name: "Première" }]));
    await settle();
    assert.deepEqual(texts(page.document, ".card-name"), ["Deuxième"], file);
    assert.equal(page.document.getElementById("items-title").textContent, "Cinéma", file);
    // The slow answer is kept: going back to its category draws it without a request.
    click(page, page.document.getElementById("tab-cats"));
    click(page, page.document.querySelectorAll("#cat-list .list-row")[0]);
    assert.deepEqual(texts(page.document, ".card-name"), ["Première"], file);
    assert.equal(page.gets(`/api/catalog/${kind}/streams`).length, 2, file);
  }
  // Nor does a failure of the category left.
  const failing = held();
  const page = openPage("browse.html", {
    timers: timers(),
    routes: {
      "/api/catalog/live/categories": json(LIVE_CATEGORIES),
      "/api/catalog/live/streams": (sent) =>
        sent.query.cat === "1" ? failing.promise : json([{ stream_id: 2, name: "B" }]),
    },
  });
  await settle();
  click(page, page.document.querySelectorAll("#cat-list .list-row")[0]);
  click(page, page.document.getElementById("tab-cats"));
  click(page, page.document.querySelectorAll("#cat-list .list-row")[1]);
  await settle();
  failing.open(reply(500, "Panne", "text/plain"));
  await settle();
  assert.deepEqual(texts(page.document, ".card-name"), ["B"]);
});

function moviePage(routes = {}) {
  return openPage("movies.html", {
    timers: timers(),
    routes: {
      "/api/catalog/clean_settings": json({ autoMovies: true, extraParen: [], extraBare: [] }),
      "/api/catalog/movies/categories": json([
        { category_id: "7", category_name: "Action" },
        { category_id: "8", category_name: "Drame" },
      ]),
      "/api/favorites/check": json({ favorite: false }),
      ...routes,
    },
  });
}

test("film cards: cleaned title, poster order, rating and year", async () => {
  const films = [
    { stream_id: 1, name: "Le Film (2019) [MULTI]", rating: "0", releaseDate: "2019-05-01", cover_big: "http://p/1b" },
    { stream_id: 2, name: "Deux", rating: 7.25, releasedate: "sortie 1998", stream_icon: "http://p/2", cover_big: "x" },
    { stream_id: 3, name: "Trois", rating: "", rating_5based: 4, release_date: "2021" },
    { stream_id: 4, name: "", rating: "n/a", releaseDate: "inconnue" },
  ];
  const page = moviePage({ "/api/catalog/movies/streams": json(films) });
  await settle();
  assert.deepEqual(texts(page.document, "#cat-list .list-row"), ["Action", "Drame"]);
  click(page, page.document.querySelector("#cat-list .list-row"));
  await settle();
  assert.deepEqual(texts(page.document, ".card-name"), ["Le Film", "Deux", "Trois", "—"]);
  assert.deepEqual(texts(page.document, ".card-meta"), ["2019", "★ 7.3 · 1998", "★ 4.0 · 2021", ""]);
  const posters = [...page.document.querySelectorAll(".card-art")].map((a) => a.querySelector("img")?.src ?? null);
  assert.deepEqual(posters, ["http://p/1b", "http://p/2", null, null]);
  // A poster that fails shows the first letter of the cleaned title.
  page.document.querySelector(".card-poster").dispatchEvent(new page.window.Event("error"));
  assert.equal(page.document.querySelector(".card-art").textContent, "L");
  typeInto(page, page.document.getElementById("search"), "film");
  assert.deepEqual(texts(page.document, ".card-name"), ["Le Film"]);
});

test("film search: two characters, 250 ms of quiet, and only the answer to the text now typed", async () => {
  const answers = {};
  const page = moviePage({
    "/api/catalog/movies/search": (sent) => {
      answers[sent.query.q] = held();
      return answers[sent.query.q].promise;
    },
  });
  await settle();
  const search = page.document.getElementById("search");
  const list = page.document.getElementById("cat-list");
  typeInto(page, search, "a");
  assert.deepEqual(texts(list, ".list-row"), ["Action", "Drame"]);
  typeInto(page, search, "ab");
  assert.equal(list.textContent, "Recherche…");
  mock.timers.tick(249);
  assert.equal(page.gets("/api/catalog/movies/search").length, 0);
  mock.timers.tick(1);
  assert.deepEqual(page.gets("/api/catalog/movies/search"), ["/api/catalog/movies/search?q=ab&limit=100"]);
  // "abc" typed while "ab" is in flight: "ab" is aborted, and its late answer draws nothing.
  typeInto(page, search, "abc");
  mock.timers.tick(250);
  answers.abc.open(json([{ stream_id: 5, name: "Abc (2020)", category_name: "<i>Action</i>" }]));
  await settle();
  answers.ab.open(json([{ stream_id: 6, name: "Ab" }]));
  await settle();
  assert.deepEqual(texts(list, ".list-row strong"), ["Abc"]);
  assert.deepEqual(texts(list, ".list-row small"), ["<i>Action</i>"]);
  // Back under two characters: the categories again, the pending search cancelled.
  typeInto(page, search, "abcd");
  typeInto(page, search, "a");
  mock.timers.tick(500);
  assert.equal(page.gets("/api/catalog/movies/search").length, 2);
  assert.deepEqual(texts(list, ".list-row"), ["Action", "Drame"]);
  // Empty results and failures.
  const empty = moviePage({
    "/api/catalog/movies/search": (sent) => (sent.query.q === "zz" ? json([]) : reply(500, "", "text/plain")),
  });
  await settle();
  typeInto(empty, empty.document.getElementById("search"), "zz");
  mock.timers.tick(250);
  await settle();
  assert.equal(empty.document.getElementById("cat-list").textContent, "Aucun film trouvé.");
  typeInto(empty, empty.document.getElementById("search"), "yy");
  mock.timers.tick(250);
  await settle();
  assert.equal(empty.document.querySelector("#cat-list .error-msg").textContent, "HTTP 500");
});

test("a 401 on a list sends the phone back to pairing without its token", async () => {
  const page = moviePage({ "/api/catalog/movies/categories": reply(401, "Non autorisé", "text/plain") });
  await settle();
  assert.deepEqual(page.went, ["/"]);
  assert.equal(page.window.localStorage.getItem("zephyrix.remote.token"), null);
  assert.deepEqual(openPage("browse.html", { token: null }).went, ["/"]);
});

async function openFilmDetail(info, extra = {}) {
  const film = { stream_id: 42, name: "Le Film (2019)", stream_icon: "http://p/42" };
  const page = moviePage({
    "/api/catalog/movies/streams": json([film]),
    "/api/catalog/movies/info": typeof info === "function" ? info : json(info),
    ...extra,
  });
  await settle();
  click(page, page.document.querySelector("#cat-list .list-row"));
  await settle();
  click(page, page.document.querySelector(".card-tap"));
  await settle();
  return { page, film, dialog: page.document.querySelector(".dh-card") };
}

test("detail dialog: line, durations, credits as text, trailer address", async () => {
  const cases = [
    [
      { info: { year: "2019", rating: "7.25", duration_secs: 5400, genre: "Drame" } },
      "2019  ·  ★ 7.3  ·  1h30  ·  Drame",
    ],
    [{ info: { releasedate: "2001-02-03", duration: "2700" } }, "2001  ·  45min"],
    [{ rating: 0, duration_secs: 0, duration: 60 }, ""],
  ];
  for (const [answer, line] of cases) {
    const { dialog } = await openFilmDetail(answer);
    assert.equal(dialog.querySelector(".dh-line").textContent, line);
  }
  const { page, dialog } = await openFilmDetail({
    info: { director: "<img src=x onerror=alert(1)>", cast: "A & B", plot: "Intrigue", youtube_trailer: "a b&c" },
  });
  assert.equal(dialog.querySelector(".dh-title").textContent, "Le Film");
  assert.equal(dialog.querySelector(".dh-plot").textContent, "Intrigue");
  assert.deepEqual(texts(dialog, ".dh-credit-value"), ["<img src=x onerror=alert(1)>", "A & B"]);
  assert.equal(dialog.querySelector(".dh-credits img"), null);
  click(page, button(dialog, "🎬 Bande-annonce"));
  assert.deepEqual(page.opened[0], {
    url: "https://www.youtube.com/watch?v=a%20b%26c",
    target: "_blank",
    features: "noopener,noreferrer",
  });
  const direct = await openFilmDetail({ info: { youtube_trailer: "https://videos.example/t?x=1" } });
  click(direct.page, button(direct.dialog, "🎬 Bande-annonce"));
  assert.equal(direct.page.opened[0].url, "https://videos.example/t?x=1");
  const failed = await openFilmDetail(() => reply(500, "Panne", "text/plain"));
  assert.equal(failed.dialog.querySelector(".dh-plot").textContent, "Erreur : HTTP 500");
  assert.deepEqual(texts(failed.dialog, ".dh-actions button"), ["▶ Lecture", "♡ Favori"]);
});

test("detail dialog: the favourite button flips at once and back on failure", async () => {
  let accept = true;
  const { page, dialog, film } = await openFilmDetail(
    { info: {} },
    {
      "/api/favorites/check": json({ favorite: true }),
      "/api/control/favorite_remove": () => (accept ? reply(204, "") : reply(500, "", "text/plain")),
      "/api/control/favorite_add": reply(204, ""),
    },
  );
  const fav = dialog.querySelector(".dh-fav");
  assert.equal(fav.textContent, "♥ Favori");
  click(page, fav);
  assert.equal(fav.textContent, "♡ Favori");
  await settle();
  assert.deepEqual(page.posts("/api/control/favorite_remove"), [{ kind: "movie", id: 42 }]);
  click(page, fav);
  await settle();
  assert.deepEqual(page.posts("/api/control/favorite_add"), [{ kind: "movie", id: 42, stream: film }]);
  accept = false;
  click(page, fav);
  assert.equal(fav.textContent, "♡ Favori");
  await settle();
  assert.equal(fav.textContent, "♥ Favori");
});

test("playing a film asks to resume a stored position and sends the choice", async () => {
  const cases = [
    { resume: json(null), choose: null, mode: null },
    { resume: reply(500, "", "text/plain"), choose: null, mode: null },
    { resume: json({ position: 1200, duration: 5400 }), choose: "↻ Recommencer", mode: "restart" },
    { resume: json({ position: 3900, duration: 0 }), choose: "▶ Reprendre", mode: "resume" },
    { resume: json({ position: 1200, duration: 5400 }), choose: "Annuler", mode: undefined },
  ];
  for (const c of cases) {
    const { page, film, dialog } = await openFilmDetail(
      { info: {} },
      { "/api/resume": c.resume, "/api/control/play_movie": reply(204, "") },
    );
    click(page, button(dialog, "▶ Lecture"));
    await settle();
    assert.deepEqual(page.gets("/api/resume"), ["/api/resume?kind=movie&id=42"]);
    const card = page.document.querySelector(".resume-card");
    if (c.choose) {
      assert.equal(card.querySelector(".resume-title").textContent, "Le Film");
      click(page, button(card, c.choose));
      await settle();
    } else {
      assert.equal(card, null);
    }
    assert.equal(page.document.querySelector(".resume-card"), null);
    const sent = page.posts("/api/control/play_movie");
    if (c.mode === undefined) {
      assert.deepEqual(sent, []);
      assert.deepEqual(page.went, []);
    } else {
      assert.deepEqual(sent, [{ stream: film, mode: c.mode }]);
      assert.deepEqual(page.went, ["/remote"]);
    }
  }
});

test("the resume choice reads the times and the share of the film seen", async () => {
  const cases = [
    [1200, 5400, "Tu étais à 20:00 sur 1h30", "22.22"],
    [3900.9, 7200, "Tu étais à 1h05 sur 2h00", "54.18"],
    [65, 0, "Tu étais à 1:05", "0"],
    [9000, 5400, "Tu étais à 2h30 sur 1h30", "100"],
  ];
  for (const [position, duration, line, share] of cases) {
    const { page, dialog } = await openFilmDetail(
      { info: {} },
      { "/api/resume": json({ position, duration }), "/api/control/play_movie": reply(204, "") },
    );
    click(page, button(dialog, "▶ Lecture"));
    await settle();
    const card = page.document.querySelector(".resume-card");
    assert.equal(card.querySelector(".resume-where").textContent, line);
    assert.equal(
      Number.parseFloat(card.querySelector(".resume-fill").style.width)
        .toFixed(2)
        .replace(/\.?0+$/, ""),
      share,
    );
    // A tap outside the card is "Annuler".
    click(page, page.document.querySelector(".resume-overlay"));
    await settle();
    assert.deepEqual(page.posts("/api/control/play_movie"), []);
  }
});

// The live page and the film page draw a category's cards alike; each case opens its page with
// `streams` as the answer to the category's list (the first category of three).
const GRID_PAGES = [
  {
    what: "live",
    open: (streams) =>
      openPage("browse.html", {
        timers: timers(),
        routes: { "/api/catalog/live/categories": json(LIVE_CATEGORIES), "/api/catalog/live/streams": streams },
      }),
    loading: "Chargement des chaînes…",
    third: "ESPORTS",
  },
  {
    what: "films",
    open: (streams) =>
      moviePage({
        "/api/catalog/movies/categories": json([
          { category_id: "1", category_name: "Action" },
          { category_id: "2", category_name: "Drame" },
          { category_id: "3", category_name: "Docs" },
        ]),
        "/api/catalog/movies/streams": streams,
      }),
    loading: "Chargement des films…",
    third: "Docs",
  },
];

for (const c of GRID_PAGES) {
  test(`${c.what}: a large category shows its first cards at once, the rest in batches a filter replaces`, async () => {
    const items = Array.from({ length: 1200 }, (_, i) => ({ stream_id: i, name: i % 2 ? `Sport ${i}` : `Info ${i}` }));
    const page = c.open(json(items));
    await settle();
    click(page, page.document.querySelector("#cat-list .list-row"));
    await settle();
    const grid = page.document.getElementById("items-grid");
    assert.equal(page.document.getElementById("items-count").textContent, "1200");
    assert.equal(grid.children.length, 60);
    const kept = grid.children[1];

    // Typed before the other batches came: theirs never land in the filtered grid.
    typeInto(page, page.document.getElementById("search"), "sport");
    assert.equal(grid.children.length, 60);
    mock.timers.tick(0);
    assert.equal(grid.children.length, 600);
    assert.ok([...grid.querySelectorAll(".card-name")].every((n) => n.textContent.startsWith("Sport")));
    assert.equal(grid.children[0], kept, "a card is built once and kept");
  });
}

test("a long list is read as it arrives: its first elements come out before its end", async () => {
  const accented = '[{"name":"Été"},{"name":"b"},{"name":"c"}]';
  const utf8 = new TextEncoder().encode(accented);
  const cases = [
    {
      name: "names holding commas, brackets, quotes and escapes, cut anywhere",
      pieces: ['[{"name":"a,]}\\\\"},', '{"n', 'ame":"\\"b,[\\\\\\', '"", "x":[1,{"y":[2,3]}]}', ',{"name":"c"}]'],
      count: 2,
      first: [{ name: "a,]}\\" }, { name: '"b,[\\"', x: [1, { y: [2, 3] }] }],
    },
    {
      name: "a character cut between pieces",
      pieces: [utf8.slice(0, 12), utf8.slice(12)],
      count: 1,
      first: [{ name: "Été" }],
    },
    { name: "fewer elements than asked", pieces: ["[1,", "2]"], count: 2, first: null },
    { name: "no array", pieces: ['{"a":', "[1,2,3]}"], count: 1, first: null },
    { name: "white space first", pieces: [" \n [ 1 , 2 , 3 ] "], count: 2, first: [1, 2] },
  ];
  for (const c of cases) {
    const answer = streamed();
    const page = openPage("browse.html", {
      timers: timers(),
      routes: { "/api/catalog/live/categories": json([]), "/api/list": answer.reply },
    });
    const seen = [];
    const whole = page.window.ZephyrixPage.apiList("/api/list", c.count, (first) => seen.push(first));
    for (const piece of c.pieces) {
      answer.send(piece);
      await settle();
    }
    // The page's objects belong to its window: compared as plain values.
    assert.deepEqual(JSON.parse(JSON.stringify(seen)), c.first ? [c.first] : [], c.name);
    answer.end();
    const text = c.pieces.every((p) => typeof p === "string") ? c.pieces.join("") : accented;
    const list = await whole;
    assert.deepEqual(JSON.parse(JSON.stringify(list)), JSON.parse(text), c.name);
    if (c.first) assert.equal(list[0], seen[0][0], `${c.name}: the same objects`);
  }

  // A text that turns out not to be JSON fails as a whole read would, first elements or not.
  for (const pieces of [
    ["[1,2,", "3,]"],
    ["[1,2,", "]"],
    ["[1,2,", "3"],
    ["[1,2,", "3]x"],
    ["[1,2,", "3}"],
  ]) {
    const answer = streamed();
    const page = openPage("browse.html", {
      timers: timers(),
      routes: { "/api/catalog/live/categories": json([]), "/api/list": answer.reply },
    });
    const whole = page.window.ZephyrixPage.apiList("/api/list", 2, () => {});
    for (const piece of pieces) answer.send(piece);
    answer.end();
    await assert.rejects(whole, { name: "SyntaxError" }, pieces.join(""));
  }
});

test("a long list's other elements are read in slices, a fault in any of them failing the whole", async () => {
  const numbers = Array.from({ length: 700 }, (_, i) => i);
  const good = JSON.stringify(numbers);
  const bodies = [
    { text: good, list: numbers },
    { text: good.replace(",650,", ",650,,"), list: null },
    { text: good.replace("]", ",]"), list: null },
    { text: "[]", list: [] },
  ];
  for (const body of bodies) {
    const answer = streamed();
    const page = openPage("browse.html", {
      timers: timers(),
      routes: { "/api/catalog/live/categories": json([]), "/api/list": answer.reply },
    });
    let done = false;
    const whole = page.window.ZephyrixPage.apiList("/api/list", 60, () => {});
    whole.then(
      () => (done = true),
      () => (done = true),
    );
    for (let at = 0; at < body.text.length; at += 500) answer.send(body.text.slice(at, at + 500));
    answer.end();
    while (!done) {
      mock.timers.tick(0);
      await settle();
    }
    if (body.list) assert.deepEqual(JSON.parse(JSON.stringify(await whole)), body.list, body.text.slice(0, 20));
    else await assert.rejects(whole, { name: "SyntaxError" });
  }
});

for (const c of GRID_PAGES) {
  test(`${c.what}: a category's first cards show while its list arrives, the count once it has`, async () => {
    const items = Array.from({ length: 100 }, (_, i) => ({ stream_id: i, name: `Chaîne ${i}` }));
    const text = JSON.stringify(items);
    const cut = text.indexOf(',{"stream_id":70,');
    const answers = { 1: streamed(), 2: streamed(), 3: streamed() };
    const page = c.open((sent) => answers[sent.query.cat].reply);
    await settle();
    const grid = page.document.getElementById("items-grid");
    const count = page.document.getElementById("items-count");
    click(page, page.document.querySelector("#cat-list .list-row"));
    answers[1].send(text.slice(0, cut));
    await settle();
    assert.equal(grid.children.length, 60);
    assert.equal(count.textContent, "");
    const removed = [];
    new page.window.MutationObserver((records) => records.forEach((r) => removed.push(...r.removedNodes))).observe(
      grid,
      {
        childList: true,
      },
    );

    answers[1].send(text.slice(cut));
    answers[1].end();
    await settle();
    // The rest is read once the first cards are painted.
    assert.equal(count.textContent, "");
    mock.timers.tick(0);
    await settle();
    assert.equal(count.textContent, "100");
    mock.timers.tick(0);
    assert.equal(grid.children.length, 100);
    assert.deepEqual(texts(page.document, ".card-name").slice(58, 62), [
      "Chaîne 58",
      "Chaîne 59",
      "Chaîne 60",
      "Chaîne 61",
    ]);
    assert.deepEqual(removed, [], "the first cards stay where they were drawn");

    // The start of a category already left is never drawn over the one now opened.
    click(page, page.document.getElementById("tab-cats"));
    click(page, page.document.querySelectorAll("#cat-list .list-row")[1]);
    click(page, page.document.getElementById("tab-cats"));
    click(page, page.document.querySelectorAll("#cat-list .list-row")[2]);
    answers[2].send(text.slice(0, cut));
    await settle();
    assert.equal(page.document.getElementById("items-title").textContent, c.third);
    assert.deepEqual(texts(page.document, "#items-grid > *"), [c.loading]);
  });
}
