// The phone of a desktop without a Secret Service, in chromium: the desktop signed in, its login
// kept in memory only, and the phone browses its live channels and its films; once the desktop
// signs out, the phone says to sign in on the computer. Run by tests/e2e/phone_e2e_test.cpp, which
// passes the desktop's control socket in ZX_DESKTOP_CONTROL.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchPhone, pair, shot, origin, desktopInvoke } from "./phone-browser.mjs";

const LONG = { timeout: 60_000 };

let browser;
let context;

before(async () => {
  ({ browser, context } = await launchPhone());
  const remote = await pair(context);
  await remote.waitForSelector("#np-title");
});

after(async () => {
  await browser?.close();
});

for (const [path, what] of [
  ["/browse", "live"],
  ["/movies", "films"],
]) {
  test(`${what}: the categories, then the items of one`, async () => {
    const page = await context.newPage();
    await page.goto(origin + path);
    await page.waitForSelector("#cat-list .list-row, #cat-list .error-msg", LONG);
    assert.equal(await page.locator("#cat-list .error-msg").count(), 0, await page.locator("#cat-list").textContent());
    await page.locator("#cat-list .list-row").first().click();
    await page.waitForSelector("#items-grid .card, #items-grid .error-msg", LONG);
    assert.equal(
      await page.locator("#items-grid .error-msg").count(),
      0,
      await page.locator("#items-grid").textContent(),
    );
    await shot(page, `phone-no-keyring-${what}`);
    await page.close();
  });
}

test("signed out on the desktop: the phone sends the user to the computer", async () => {
  await desktopInvoke("xtream_creds_clear").catch(() => null);
  const page = await context.newPage();
  await page.goto(origin + "/browse");
  await page.waitForSelector("#cat-list .error-msg", LONG);
  assert.match(await page.locator("#cat-list .error-msg").textContent(), /Connecte-toi sur l'ordinateur/);
  await shot(page, "phone-no-keyring-signed-out");
  await page.close();
});
