// The phone's favourites page in chromium against the real program: the desktop made one favourite
// of each kind with its own menus; the phone lists them, plays the channel and the film on the
// desktop (the remote page then shows what the desktop's player reports), opens the series, and
// removes the channel from the desktop's list. Run by tests/e2e/phone_e2e_test.cpp.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchPhone, pair, recordPosts, shot, origin } from "./phone-browser.mjs";

const LONG = { timeout: 60_000 };

let browser;
let context;

before(async () => {
  ({ browser, context } = await launchPhone());
  const remote = await pair(context);
  await remote.close();
});

after(async () => {
  await browser?.close();
});

async function favoritesPage() {
  const page = await context.newPage();
  const posts = recordPosts(page);
  await page.goto(origin + "/favorites");
  await page.waitForSelector(".fav-card", LONG);
  return { page, posts };
}

function cardOf(page, kind) {
  return page.locator(`.fav-card-${kind}`);
}

// The remote page shows the desktop player's state (/api/state): what kind it plays, and its title.
async function desktopPlays(page, kind) {
  await page.waitForURL(origin + "/remote", LONG);
  await page.waitForFunction((k) => document.getElementById("np-kind").textContent === k, kind, LONG);
  return page.locator("#np-title").textContent();
}

test("the desktop's favourites are listed and filtered by kind", async () => {
  const { page } = await favoritesPage();
  assert.equal(await page.locator(".fav-card").count(), 3);
  await shot(page, "phone-favorites");
  for (const [label, kind] of [
    ["Direct", "live"],
    ["Films", "movie"],
    ["Séries", "series"],
  ]) {
    await page.locator(".fav-filters button", { hasText: label }).click();
    const kinds = await page.locator(".fav-card").evaluateAll((cards) => cards.map((c) => c.className));
    assert.equal(kinds.length, 1, label);
    assert.match(kinds[0], new RegExp(`fav-card-${kind}\\b`));
  }
  await page.close();
});

test("a tap on the channel and on the film plays them on the desktop", async () => {
  const { page, posts } = await favoritesPage();
  const channel = await cardOf(page, "live").locator(".card-name").textContent();
  await cardOf(page, "live").locator(".card-tap").click();
  assert.equal(await desktopPlays(page, "Direct"), channel);
  await shot(page, "phone-favorite-playing");
  assert.equal(posts.find((p) => p.path === "/api/control/play_live").body.stream.name, channel);

  await page.goto(origin + "/favorites");
  await cardOf(page, "movie").locator(".card-tap").click(LONG);
  assert.notEqual(await desktopPlays(page, "Film"), "Aucun média");
  await page.close();
});

test("the series opens its detail on the series page", async () => {
  const { page } = await favoritesPage();
  const favourites = await page.evaluate(async () => {
    const res = await fetch("/api/favorites", {
      headers: { Authorization: "Bearer " + localStorage.getItem("zephyrix.remote.token") },
    });
    return res.json();
  });
  const wanted = String(favourites.find((f) => f.kind === "series").data.series_id);
  const asked = page.waitForRequest((r) => r.url().includes("/api/catalog/series/info?"), LONG);
  await cardOf(page, "series").locator(".card-tap").click();
  await page.waitForURL(origin + "/series", LONG);
  assert.equal(new URL((await asked).url()).searchParams.get("series_id"), wanted);
  await page.waitForSelector(".sd-play", LONG);
  assert.notEqual(await page.locator(".sd-title").textContent(), "");
  assert.equal(await page.evaluate(() => sessionStorage.getItem("zephyrix.remote.openSeries")), null);
  await shot(page, "phone-favorite-series");
  await page.close();
});

test("removing the channel takes it off the desktop's list", async () => {
  const { page } = await favoritesPage();
  const kept = await page.locator(".fav-card:not(.fav-card-live) .card-name").allTextContents();
  page.on("dialog", (dialog) => dialog.accept());
  await cardOf(page, "live").locator(".fav-remove").click();
  await page.waitForFunction(() => document.querySelectorAll(".fav-card-live").length === 0, null, LONG);
  // The desktop carries the removal out after answering: the list it serves loses the channel.
  await page.waitForFunction(
    async () => {
      const res = await fetch("/api/favorites", {
        headers: { Authorization: "Bearer " + localStorage.getItem("zephyrix.remote.token") },
      });
      const list = await res.json();
      return list.length === 2 && !list.some((f) => f.kind === "live");
    },
    null,
    { ...LONG, polling: 250 },
  );
  await page.reload();
  await page.waitForSelector(".fav-card", LONG);
  assert.deepEqual(await page.locator(".card-name").allTextContents(), kept);
  await page.close();
});
