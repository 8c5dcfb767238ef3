// The phone's catalogue and guide pages in chromium, against the real program's server and the
// fake provider, after pairing with the PIN the desktop made. Run by tests/e2e/phone_e2e_test.cpp,
// which prepares the desktop's side (provider, guide, history, resume position) and passes it in
// the environment.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchPhone, pair, recordPosts, shot, origin, guideChannelWithProgramme } from "./phone-browser.mjs";

const LIVE_CATEGORY = process.env.ZX_PHONE_LIVE_CATEGORY; // the one of the desktop's last live play
const FILM_QUERY = process.env.ZX_PHONE_FILM_QUERY; // finds the film with a stored position
const LONG = { timeout: 60_000 };

let browser;
let context;

before(async () => {
  ({ browser, context } = await launchPhone());
  const remote = await pair(context);
  await remote.waitForSelector("#np-title");
  await shot(remote, "phone-remote");
});

after(async () => {
  await browser?.close();
});

async function open(path) {
  const page = await context.newPage();
  const posts = recordPosts(page);
  await page.goto(origin + path);
  return { page, posts };
}

test("live: typing filters the categories, a tap on a channel asks the desktop to play it", async () => {
  const { page, posts } = await open("/browse");
  await page.waitForSelector("#cat-list .list-row");
  const all = await page.locator("#cat-list .list-row").allTextContents();
  await page.fill("#search", "spo");
  const kept = await page.locator("#cat-list .list-row").allTextContents();
  assert.deepEqual(
    kept,
    all.filter((name) => name.toLowerCase().includes("spo")),
  );
  assert.ok(kept.length > 0 && kept.length < all.length, JSON.stringify(kept));
  await page.fill("#search", "");
  await page.locator("#cat-list .list-row", { hasText: LIVE_CATEGORY }).click();
  await page.waitForSelector(".card-tap");
  await shot(page, "phone-browse");
  const name = await page.locator(".card-name").first().textContent();
  await page.locator(".card-tap").first().click();
  await page.waitForFunction(() => location.pathname === "/remote" || document.getElementById("status").textContent);
  const play = posts.find((p) => p.path === "/api/control/play_live");
  assert.equal(play.body.stream.name, name);
  assert.equal(typeof play.body.categoryId, "string");
  // The desktop really plays it: the remote page shows the player's state.
  await page.waitForFunction(
    (channel) =>
      document.getElementById("np-kind").textContent === "Direct" &&
      document.getElementById("np-title").textContent === channel,
    name,
    LONG,
  );
  await shot(page, "phone-remote-playing");
  await page.close();
});

// Types `text` after what the search box holds, one character per input event, all in one task of
// the page: however slow the machine, no timer of the page can run between two of them.
function typeAtOnce(page, text) {
  return page.evaluate(
    (chars) => {
      const box = document.getElementById("search");
      for (const c of chars) {
        box.value += c;
        box.dispatchEvent(new Event("input", { bubbles: true }));
      }
    },
    [...text],
  );
}

test("films: the search is debounced and a slow answer never replaces a newer one", async () => {
  const page = await context.newPage();
  // Notes each search the page asks for, as it asks (a request it aborts in the same task never
  // reaches the network), and each once the page is done with it: its request failed, or its
  // answer was read, and the page's own handling of either (promise reactions) has run.
  await page.addInitScript(() => {
    window.__searchesAsked = [];
    window.__searchesDone = [];
    const done = (url) => {
      const q = new URL(url, location.href).searchParams.get("q");
      setTimeout(() => window.__searchesDone.push(q), 0);
    };
    const fetchOriginal = window.fetch;
    window.fetch = function (input, init) {
      const url = String(input instanceof Request ? input.url : input);
      if (url.includes("/search?")) window.__searchesAsked.push(new URL(url, location.href).searchParams.get("q"));
      const answer = fetchOriginal.call(this, input, init);
      if (url.includes("/search?")) answer.catch(() => done(url));
      return answer;
    };
    const jsonOriginal = Response.prototype.json;
    Response.prototype.json = function () {
      const read = jsonOriginal.call(this);
      if (this.url.includes("/search?")) read.finally(() => done(this.url)).catch(() => {});
      return read;
    };
  });
  await page.goto(origin + "/movies");
  await page.waitForSelector("#cat-list .list-row");
  const searches = [];
  let releaseSlow;
  const slow = new Promise((resolve) => {
    releaseSlow = resolve;
  });
  let slowAsked;
  const slowArrived = new Promise((resolve) => {
    slowAsked = resolve;
  });
  let slowHandled;
  const slowDone = new Promise((resolve) => {
    slowHandled = resolve;
  });
  await page.route("**/api/catalog/movies/search?*", async (route) => {
    const q = new URL(route.request().url()).searchParams.get("q");
    searches.push(q);
    if (q === FILM_QUERY.slice(0, 2)) {
      slowAsked();
      await slow;
    }
    await route.continue().catch(() => {});
    if (q === FILM_QUERY.slice(0, 2)) slowHandled();
  });
  // Each run of keys makes one request, for what the box holds once the typing paused.
  await typeAtOnce(page, FILM_QUERY.slice(0, 2));
  assert.equal(await page.locator("#cat-list").textContent(), "Recherche…");
  await slowArrived;
  await typeAtOnce(page, FILM_QUERY.slice(2));
  await page.waitForSelector("#cat-list .search-row", LONG);
  const shown = await page.locator("#cat-list").innerHTML();
  assert.deepEqual(await page.evaluate(() => window.__searchesAsked), [FILM_QUERY.slice(0, 2), FILM_QUERY]);
  assert.deepEqual(searches, [FILM_QUERY.slice(0, 2), FILM_QUERY]);
  // The older search's answer, let through now, changes nothing once the page is done with it.
  releaseSlow();
  await slowDone;
  await page.waitForFunction((q) => window.__searchesDone.includes(q), FILM_QUERY.slice(0, 2), LONG);
  assert.equal(await page.locator("#cat-list").innerHTML(), shown);
  await page.close();
});

test("films: a stored position opens the resume choice; the provider's markup stays text", async () => {
  const { page, posts } = await open("/movies");
  await page.route("**/api/catalog/movies/info?*", async (route) => {
    const answer = await route.fetch();
    const body = await answer.json();
    (body.info ??= {}).director = "<img src=x onerror=window.hacked=1>Réal";
    await route.fulfill({ response: answer, json: body });
  });
  await page.waitForSelector("#cat-list .list-row");
  await page.locator("#cat-list .list-row").first().click(LONG);
  await page.waitForSelector("#items-grid .card", LONG);
  await shot(page, "phone-films");
  await page.click("#tab-cats");
  await page.fill("#search", FILM_QUERY);
  await page.locator("#cat-list .search-row").first().click(LONG);
  await page.waitForSelector(".dh-credit-value");
  assert.equal(await page.locator(".dh-credit-value").first().textContent(), "<img src=x onerror=window.hacked=1>Réal");
  assert.equal(await page.locator(".dh-credits img").count(), 0);
  await shot(page, "phone-movie-detail");
  await page.locator(".dh-play").click();
  await page.waitForSelector(".resume-card");
  assert.match(await page.locator(".resume-where").textContent(), /^Tu étais à 20:00/);
  await shot(page, "phone-resume");
  await page.getByRole("button", { name: "↻ Recommencer" }).click();
  await page.waitForFunction(() => location.pathname === "/remote" || document.getElementById("status").textContent);
  const play = posts.find((p) => p.path === "/api/control/play_movie");
  assert.equal(play.body.mode, "restart");
  assert.equal(await page.evaluate(() => window.hacked ?? null), null);
  await page.close();
});

test("series: a series opens with its seasons and the next episode to watch", async () => {
  const { page } = await open("/series");
  await page.locator("#cat-list .list-row").first().click(LONG);
  await page.locator(".card-tap").first().click(LONG);
  await page.waitForSelector(".sd-play", LONG);
  assert.match(await page.locator(".sd-play").textContent(), /^▶ (Lire S\d\d E\d\d|Revoir depuis le début)/);
  assert.ok((await page.locator(".season-btn").count()) > 0);
  await shot(page, "phone-series");
  await page.close();
});

test("guide: last live category, yesterday's window, catch-up of a past programme, a future one", async () => {
  const { page, posts } = await open("/guide");
  // A channel with an archive and a guide: its row is found by the channel list's own answer.
  const channel = await guideChannelWithProgramme(page, { archive: true });
  await page.waitForSelector("#channel-list .channel-row", LONG);
  await shot(page, "phone-guide-channels");
  const names = await page.locator(".channel-name").allTextContents();
  const wanted = channel ?? names[0];
  await page
    .locator(".channel-row", { has: page.locator(".channel-name", { hasText: wanted }) })
    .first()
    .click();
  await page.waitForSelector(".program-row", LONG);
  await shot(page, "phone-guide-programmes");

  const past = page.locator(".program-row.past").first();
  if (channel && (await past.count()) > 0) {
    await past.click();
    await page.getByRole("button", { name: "▶ Lire en catchup" }).click();
    await page.waitForFunction(() => location.pathname === "/remote" || document.getElementById("status").textContent);
    const sent = posts.find((p) => p.path === "/api/control/play_catchup");
    assert.equal(sent.body.stream.tv_archive, 1);
    assert.ok(sent.body.programStop > sent.body.programStart);
    if (new URL(page.url()).pathname === "/remote") {
      await page.goBack();
      await page
        .locator(".channel-row", { has: page.locator(".channel-name", { hasText: wanted }) })
        .first()
        .click();
      await page.waitForSelector(".program-row", LONG);
    } else {
      await page.getByRole("button", { name: "Annuler" }).click();
    }
  }
  await page.locator(".program-row:not(.past):not(.live)").first().click();
  assert.equal(await page.getByRole("button", { name: "🔔 Programmer un rappel" }).count(), 1);
  assert.equal(await page.getByRole("button", { name: "⏺ Programmer un enregistrement" }).count(), 1);
  await shot(page, "phone-guide-dialog");
  await page.getByRole("button", { name: "Annuler" }).click();

  // Yesterday's local midnight, read before and after the tap: a run across midnight accepts either.
  const yesterday = () =>
    page.evaluate(() => {
      const d = new Date();
      d.setHours(0, 0, 0, 0);
      d.setDate(d.getDate() - 1);
      return d.getTime();
    });
  const before = await yesterday();
  const asked = page.waitForRequest((r) => r.url().includes("/api/guide/programs?"));
  await page.getByRole("button", { name: "Hier" }).click();
  const from = Number(new URL((await asked).url()).searchParams.get("from"));
  const after = await yesterday();
  assert.ok(from === before || from === after, `${from} is neither ${before} nor ${after}`);
  await page.close();
});

test("a token the desktop no longer knows sends the phone back to pairing", async () => {
  const page = await context.newPage();
  await page.goto(origin + "/remote");
  await page.evaluate(() => localStorage.setItem("zephyrix.remote.token", "0".repeat(64)));
  await page.goto(origin + "/browse");
  await page.waitForURL(origin + "/", LONG);
  assert.equal(await page.evaluate(() => localStorage.getItem("zephyrix.remote.token")), null);
  await shot(page, "phone-pairing");
  await page.close();
});
