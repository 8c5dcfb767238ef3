// The paired phone's remote page drives the channel the desktop plays: each tap is checked on the
// desktop's own player (its engine's pause flag, position and volume, its video window's full
// screen), not only on the phone. Run by tests/e2e/phone_remote_e2e_test.cpp, which starts the
// channel on the desktop and passes its name in ZX_PHONE_CHANNEL.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { desktopControl, desktopInvoke, launchPhone, pair, shot, waitForValue } from "./phone-browser.mjs";

const CHANNEL = process.env.ZX_PHONE_CHANNEL;

let browser;
let page;

const playerState = () => desktopInvoke("player_get_state");
const videoWindow = () => desktopControl({ op: "window_state", window: "player" });

before(async () => {
  let context;
  ({ browser, context } = await launchPhone());
  page = await pair(context);
  // The page follows the desktop: the channel's title, the live row, the play button lit.
  await page.waitForFunction((name) => document.getElementById("np-title").textContent === name, CHANNEL);
  await page.waitForSelector("#btn-play.is-playing");
  assert.equal(await page.locator("#zap-row").isVisible(), true);
  await shot(page, "phone-remote-playing");
});

after(async () => {
  await browser?.close();
});

test("play/pause pauses the desktop's player and starts it again", async () => {
  await page.click("#btn-play");
  await waitForValue(playerState, (s) => s.paused === true, { what: "paused on the desktop" });
  await page.waitForSelector("#btn-play:not(.is-playing)");
  await shot(page, "phone-remote-paused");

  const held = (await playerState()).position;
  await page.click("#btn-play");
  await waitForValue(playerState, (s) => s.paused === false && s.position > held + 1, {
    what: "playing again on the desktop",
  });
  await page.waitForSelector("#btn-play.is-playing");
});

test("−10 and +10 move the desktop's position back and forth", async () => {
  // Far enough into the channel for ten seconds back to stay inside what the player holds.
  const before = await waitForValue(playerState, (s) => s.position >= 14, { timeout: 60_000, what: "14 s played" });
  await page.click("#btn-back");
  const back = await waitForValue(playerState, (s) => s.position < before.position - 6, { what: "10 s back" });
  await page.click("#btn-forward");
  await waitForValue(playerState, (s) => s.position > back.position + 6, { what: "10 s forward" });
});

test("the volume slider sets the desktop's volume", async () => {
  await page.locator("#vol-slider").fill("40");
  assert.equal(await page.locator("#vol-value").textContent(), "40");
  await waitForValue(
    () => desktopInvoke("player_get_volume"),
    (v) => v === 40,
    { what: "volume 40" },
  );
  // Later polls keep what the desktop now says.
  await page.waitForFunction(() => document.getElementById("vol-slider").value === "40");
});

test("full screen takes the desktop's video window to the whole screen and back", async () => {
  // The video window starts as the player's settings say: each tap turns it over.
  const first = await videoWindow();
  const whole = (w) => w.fullscreen && w.visible && w.width === 1920 && w.height === 1080;
  const framed = (w) => !w.fullscreen && w.visible && w.width < 1920;
  const label = (on) => (on ? "Quitter" : "Plein écran");
  for (const on of [!first.fullscreen, first.fullscreen]) {
    await page.click("#btn-fullscreen");
    await waitForValue(playerState, (s) => s.fullscreen === on, { what: `player full screen ${on}` });
    await waitForValue(videoWindow, on ? whole : framed, { what: `video window full screen ${on}` });
    await page.waitForFunction((text) => document.getElementById("fs-label").textContent === text, label(on));
    await shot(page, `phone-remote-fullscreen-${on}`);
  }
});
