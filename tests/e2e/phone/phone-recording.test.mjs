// The phone's Guide asks the desktop to record a future programme while the desktop has no
// ffmpeg to record with: the phone must read why nothing was scheduled and keep its dialog, so
// that its user is not told "Enregistrement programmé." for a recording that would fail at its
// start. Run by tests/e2e/phone_e2e_test.cpp, which signs the desktop in, loads its guide,
// remembers the live category passed here, and checks afterwards that the desktop scheduled
// nothing.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchPhone, pair, shot, origin, guideChannelWithProgramme } from "./phone-browser.mjs";

const LONG = { timeout: 60_000 };
const REFUSAL =
  "Enregistrement non programmé : ffmpeg, qui enregistre les chaînes, n'est pas installé sur l'ordinateur. " +
  "Installe-le depuis Réglages › DVR sur l'ordinateur, puis réessaie.";

let browser;
let context;

before(async () => {
  ({ browser, context } = await launchPhone());
  await (await pair(context)).close();
});

after(async () => {
  await browser?.close();
});

test("guide: a recording the desktop cannot make is refused with its reason, the dialog stays", async () => {
  const page = await context.newPage();
  await page.goto(origin + "/guide");
  // A channel with a guide, found by the channel list's own answer.
  const channel = await guideChannelWithProgramme(page);
  assert.ok(channel, "no channel of the category has a guide");
  await page
    .locator(".channel-row", { has: page.locator(".channel-name", { hasText: channel }) })
    .first()
    .click();
  await page.waitForSelector(".program-row", LONG);
  const programme = page.locator(".program-row:not(.past):not(.live)").first();
  await programme.waitFor(LONG);
  await programme.click();

  const answered = page.waitForResponse((r) => r.url().endsWith("/api/control/recording_schedule"), LONG);
  await page.getByRole("button", { name: "⏺ Programmer un enregistrement" }).click();
  const response = await answered;
  assert.equal(response.status(), 409);
  assert.equal(await response.text(), REFUSAL);

  await page.waitForFunction(() => document.getElementById("status").textContent !== "", null, LONG);
  await shot(page, "phone-recording-refused");
  assert.equal(await page.locator("#status").textContent(), REFUSAL);
  assert.ok(await page.locator("#status").evaluate((node) => node.classList.contains("error")));
  // The dialog stays, its buttons with it: the user may still cancel, or try again once ffmpeg is in.
  assert.equal(await page.locator(".prog-overlay").count(), 1);
  assert.equal(await page.getByRole("button", { name: "⏺ Programmer un enregistrement" }).count(), 1);
  await page.close();
});
