// The cast dialog that the live, film and series cards open: the link and the television list
// asked in parallel and failing apart, the count label, a cast to a television, and the copy of
// the link with its fallback when the clipboard refuses.
import { test, beforeEach, afterEach, mock } from "node:test";
import assert from "node:assert/strict";
import { openPage, json, reply, held, settle, click, texts, button } from "./phone-page.js";

beforeEach(() => mock.timers.enable({ apis: ["setTimeout"] }));
afterEach(() => mock.timers.reset());

const CHANNEL = { stream_id: 11, name: "beIN Sports 1", category_id: "1" };
const CAST_URL = "http://192.168.1.20:7710/cast/" + "c".repeat(32);
const NO_TV = "Aucune TV DLNA détectée. Vérifie que la TV est allumée et que DLNA / Partage réseau est activé.";

// The live page with one channel open, its cast dialog opened from the card.
async function castDialog(routes) {
  const page = openPage("browse.html", {
    timers: { setTimeout, clearTimeout, Date },
    routes: {
      "/api/catalog/live/categories": json([{ category_id: "1", category_name: "Sport" }]),
      "/api/catalog/live/streams": json([CHANNEL]),
      ...routes,
    },
  });
  await settle();
  click(page, page.document.querySelector("#cat-list .list-row"));
  await settle();
  click(page, page.document.querySelector(".card .cast-btn"));
  await settle();
  const card = page.document.querySelector(".cast-card");
  return { page, card, label: card.querySelector(".cast-label"), message: card.querySelector(".cast-msg") };
}

test("cast dialog: the link and the televisions, asked at once and counted", async () => {
  const cases = [
    { renderers: json([{ id: "r1", name: "Salon <TV>" }]), label: "1 TV trouvée :", names: ["Salon <TV>"] },
    {
      renderers: json([
        { id: "r1", name: "A" },
        { id: "r2", name: "B" },
        { id: "r3", name: "C" },
      ]),
      label: "3 TV trouvées :",
      names: ["A", "B", "C"],
    },
    { renderers: json([]), label: NO_TV, names: [] },
    { renderers: json({ renderers: [] }), label: NO_TV, names: [] },
    { renderers: reply(500, "", "text/plain"), label: "Erreur : HTTP 500", names: [] },
  ];
  for (const c of cases) {
    const link = held();
    const { page, card, label } = await castDialog({
      "/api/cast/url": () => link.promise,
      "/api/cast/renderers": c.renderers,
    });
    assert.equal(card.querySelector(".cast-heading").textContent, "📺 Caster vers la TV");
    assert.equal(card.querySelector(".cast-title").textContent, "beIN Sports 1");
    assert.deepEqual(page.posts("/api/cast/url"), [{ kind: "live", stream: CHANNEL }]);
    assert.equal(
      page.requests.find((r) => r.path === "/api/cast/renderers").headers.Authorization,
      "Bearer " + "b".repeat(64),
    );
    // The televisions do not wait for the link.
    assert.equal(label.textContent, c.label);
    assert.deepEqual(texts(card, ".cast-tv-name"), c.names);
    assert.equal(card.querySelector(".cast-tv b"), null);
    const copy = button(card, "Copier l'URL");
    assert.equal(copy.disabled, true);
    assert.equal(card.querySelector(".cast-link").textContent, "Génération…");
    link.open(json({ url: CAST_URL, expiresIn: 600 }));
    await settle();
    assert.equal(card.querySelector(".cast-link").textContent, CAST_URL);
    assert.equal(copy.disabled, false);
  }
});

test("cast dialog: a failed link leaves the televisions; refresh asks again with refresh=1", async () => {
  let round = 0;
  const { page, card, label } = await castDialog({
    "/api/cast/url": reply(503, "Aucune source Xtream active.", "text/plain"),
    "/api/cast/renderers": () => json((round += 1) === 1 ? [] : [{ id: "r1", name: "Chambre" }]),
  });
  // A desktop signed in to no provider: the phone says where to sign in.
  assert.equal(
    card.querySelector(".cast-link").textContent,
    "Erreur : Zephyrix Desktop n'est connecté à aucun compte IPTV. Connecte-toi sur l'ordinateur, puis recharge cette page.",
  );
  assert.equal(button(card, "Copier l'URL").disabled, true);
  assert.equal(label.textContent, NO_TV);
  const refresh = button(card, "🔄");
  assert.equal(refresh.title, "Relancer la recherche");
  click(page, refresh);
  assert.equal(label.textContent, "Recherche des TV…");
  await settle();
  assert.deepEqual(
    page.requests.filter((r) => r.path === "/api/cast/renderers").map((r) => r.url),
    ["/api/cast/renderers", "/api/cast/renderers?refresh=1"],
  );
  assert.equal(label.textContent, "1 TV trouvée :");
  // No 401 rule in the dialog: the phone stays paired.
  assert.deepEqual(page.went, []);
});

test("cast dialog: a television plays the stream, or says why not and can be tried again", async () => {
  let answer = reply(502, "Le téléviseur a refusé la lecture", "text/plain");
  const { page, card, message } = await castDialog({
    "/api/cast/url": json({ url: CAST_URL, expiresIn: 600 }),
    "/api/cast/renderers": json([{ id: "uuid:tv-1", name: "Salon" }]),
    "/api/cast/play_renderer": () => answer,
  });
  const tv = card.querySelector(".cast-tv");
  click(page, tv);
  assert.equal(tv.disabled, true);
  assert.equal(tv.querySelector(".cast-tv-arrow").textContent, "…");
  await settle();
  assert.equal(message.textContent, "Échec : Le téléviseur a refusé la lecture");
  assert.equal(tv.disabled, false);
  assert.equal(tv.querySelector(".cast-tv-arrow").textContent, "▶");

  answer = reply(204, "");
  click(page, tv);
  await settle();
  assert.deepEqual(page.posts("/api/cast/play_renderer").at(-1), {
    rendererId: "uuid:tv-1",
    stream: CHANNEL,
    kind: "live",
    title: "beIN Sports 1",
  });
  assert.equal(message.textContent, "✓ Lecture sur Salon");
  mock.timers.tick(1199);
  assert.ok(page.document.querySelector(".cast-overlay"));
  mock.timers.tick(1);
  assert.equal(page.document.querySelector(".cast-overlay"), null);
});

test("cast dialog: copying the link, or selecting it when the clipboard refuses", async () => {
  for (const refuses of [false, true]) {
    const { page, card, message } = await castDialog({
      "/api/cast/url": json({ url: CAST_URL, expiresIn: 600 }),
      "/api/cast/renderers": json([]),
    });
    const copied = [];
    Object.defineProperty(page.window.navigator, "clipboard", {
      configurable: true,
      value: { writeText: async (text) => (refuses ? Promise.reject(new Error("denied")) : copied.push(text)) },
    });
    click(page, button(card, "Copier l'URL"));
    await settle();
    if (refuses) {
      assert.equal(message.textContent, "Sélectionné — copie avec ⎘");
      assert.equal(page.window.getSelection().toString(), CAST_URL);
      mock.timers.tick(5000);
      assert.ok(page.document.querySelector(".cast-overlay"), "the dialog stays for the user to copy");
    } else {
      assert.deepEqual(copied, [CAST_URL]);
      assert.equal(message.textContent, "✓ Copié");
      mock.timers.tick(600);
      assert.equal(page.document.querySelector(".cast-overlay"), null);
    }
  }
});

test("cast dialog: closed by its button or a tap beside the card; nothing without a token", async () => {
  const routes = { "/api/cast/url": json({ url: CAST_URL }), "/api/cast/renderers": json([]) };
  const first = await castDialog(routes);
  click(first.page, button(first.card, "Fermer"));
  assert.equal(first.page.document.querySelector(".cast-overlay"), null);
  const second = await castDialog(routes);
  click(second.page, second.card);
  assert.ok(second.page.document.querySelector(".cast-overlay"), "a tap inside the card keeps it");
  click(second.page, second.page.document.querySelector(".cast-overlay"));
  assert.equal(second.page.document.querySelector(".cast-overlay"), null);

  second.page.window.localStorage.removeItem("zephyrix.remote.token");
  const sent = second.page.requests.length;
  second.page.window.showCastModal({ title: "X", kind: "live", stream: CHANNEL });
  await settle();
  assert.equal(second.page.document.querySelector(".cast-overlay"), null);
  assert.equal(second.page.requests.length, sent);
});

test("every catalogue page offers the cast button with its kind and title", async () => {
  const film = { stream_id: 42, name: "Le Film", category_id: "5" };
  const page = openPage("movies.html", {
    timers: { setTimeout, clearTimeout, Date },
    routes: {
      "/api/catalog/clean_settings": json({}),
      "/api/catalog/movies/categories": json([{ category_id: "5", category_name: "Films" }]),
      "/api/catalog/movies/streams": json([film]),
      "/api/cast/url": json({ url: CAST_URL }),
      "/api/cast/renderers": json([]),
    },
  });
  await settle();
  click(page, page.document.querySelector("#cat-list .list-row"));
  await settle();
  click(page, page.document.querySelector(".card .cast-btn"));
  await settle();
  assert.deepEqual(page.posts("/api/cast/url"), [{ kind: "movie", stream: film }]);
  assert.equal(page.document.querySelector(".cast-title").textContent, "Le Film");
});
