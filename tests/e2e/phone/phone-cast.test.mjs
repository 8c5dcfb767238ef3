// The phone's cast dialog in chromium against the real program and a fake television on the test's
// own network: the phone opens the films, taps 📺 on a film, finds the television, makes it play,
// then copies the cast address. Writes the stream it cast to ZX_PHONE_CAST_RECORD, so that
// tests/e2e/phone_cast_e2e_test.cpp can compare what the television received with the film.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { launchPhone, pair, recordPosts, shot, origin } from "./phone-browser.mjs";

const LONG = { timeout: 60_000 };

let browser;
let context;

before(async () => {
  ({ browser, context } = await launchPhone());
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin });
  const remote = await pair(context);
  await remote.close();
});

after(async () => {
  await browser?.close();
});

// The films of the first category, and the cast dialog of its first film.
async function castDialog() {
  const page = await context.newPage();
  const posts = recordPosts(page);
  await page.goto(origin + "/movies");
  await page.locator("#cat-list .list-row").first().click(LONG);
  const name = await page.locator(".poster-card .card-name").first().textContent(LONG);
  await page.locator(".poster-card .cast-btn").first().click(LONG);
  await page.waitForSelector(".cast-card");
  return { page, posts, name };
}

test("a tap on the television found makes it play the film", async () => {
  const { page, posts, name } = await castDialog();
  assert.equal(await page.locator(".cast-title").textContent(), name);
  // Discovery listens for three seconds before it answers.
  await page.waitForFunction(() => document.querySelector(".cast-label").textContent === "1 TV trouvée :", null, LONG);
  const tv = page.locator(".cast-tv");
  assert.equal(await tv.count(), 1);
  const tvName = await tv.locator(".cast-tv-name").textContent();
  assert.equal(tvName, "Téléviseur du salon");
  await shot(page, "phone-cast-found");
  await tv.click();
  await page.waitForFunction(
    (expected) => document.querySelector(".cast-msg")?.textContent === expected,
    "✓ Lecture sur " + tvName,
    LONG,
  );
  await shot(page, "phone-cast-playing");
  const play = posts.find((p) => p.path === "/api/cast/play_renderer");
  assert.equal(play.body.kind, "movie");
  assert.equal(play.body.title, name);
  writeFileSync(process.env.ZX_PHONE_CAST_RECORD, JSON.stringify({ stream: play.body.stream }));
  // The dialog closes by itself after a successful cast.
  await page.waitForSelector(".cast-overlay", { state: "detached", ...LONG });
  await page.close();
});

test("Copier l'URL copies the cast address, or selects it when the clipboard refuses", async () => {
  const { page } = await castDialog();
  const copy = page.getByRole("button", { name: "Copier l'URL" });
  await page.waitForFunction(() => !document.querySelector(".cast-actions .btn-primary").disabled, null, LONG);
  const link = await page.locator(".cast-link").textContent();
  assert.match(link, /^http:\/\/10\.77\.0\.1:\d+\/cast\/[0-9a-f]{32}$/);
  // Every text of the dialog's message line, kept as the page writes it: a copy that worked closes
  // the dialog 0.6 s after saying so, sooner than a loaded machine may come to look at the line.
  await page.evaluate(() => {
    const line = document.querySelector(".cast-msg");
    window.castSaid = [];
    new MutationObserver(() => window.castSaid.push(line.textContent)).observe(line, {
      childList: true,
      characterData: true,
      subtree: true,
    });
  });
  await copy.click();
  // Polled on a timer, not on the page's frames: a busy machine draws few of them.
  const said = await page
    .waitForFunction(() => window.castSaid.find((text) => /^(✓ Copié|Sélectionné — copie avec ⎘)$/.test(text)), null, {
      ...LONG,
      polling: 100,
    })
    .then((found) => found.jsonValue())
    .catch(async (err) => {
      throw new Error(`the dialog said ${JSON.stringify(await page.evaluate(() => window.castSaid))}: ${err.message}`);
    });
  await shot(page, "phone-cast-copied");
  if (said === "✓ Copié") {
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), link);
  } else {
    assert.equal(await page.evaluate(() => String(window.getSelection())), link);
  }
  await page.close();
});
