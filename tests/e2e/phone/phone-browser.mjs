// The phone of the end-to-end tests: Debian's chromium driven by playwright-core, headless, at a
// phone's size, talking only to the program's remote-control server on 127.0.0.1. The C++ test
// that starts the program passes its address, a fresh PIN and the screenshot folder in
// ZX_PHONE_ORIGIN, ZX_PHONE_PIN and ZX_ARTIFACTS_DIR.
import { chromium } from "playwright-core";
import path from "node:path";

export const origin = process.env.ZX_PHONE_ORIGIN;
const artifacts = process.env.ZX_ARTIFACTS_DIR ?? ".";

export async function launchPhone() {
  const browser = await chromium.launch({
    executablePath: process.env.ZX_CHROMIUM ?? "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--no-proxy-server", "--disable-background-networking"],
  });
  const context = await browser.newContext({
    viewport: { width: 390, height: 844 },
    deviceScaleFactor: 2,
    isMobile: true,
    hasTouch: true,
    locale: "fr-FR",
    userAgent: "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Mobile Safari/537.36",
  });
  return { browser, context };
}

// Pairs the context's storage with the PIN through the pairing link; gives the remote page.
export async function pair(context, pin = process.env.ZX_PHONE_PIN) {
  const page = await context.newPage();
  await page.goto(`${origin}/?pin=${pin}`);
  await page.waitForURL(`${origin}/remote`);
  return page;
}

// Every POST the page sends, as {path, body}, in order.
export function recordPosts(page) {
  const posts = [];
  page.on("request", (request) => {
    if (request.method() !== "POST") return;
    const url = new URL(request.url());
    let body = null;
    try {
      body = request.postDataJSON();
    } catch {
      body = request.postData();
    }
    posts.push({ path: url.pathname, body });
  });
  return posts;
}

export async function shot(page, name) {
  await page.screenshot({ path: path.join(artifacts, `${name}.png`) });
}
