// The phone of the end-to-end tests: Debian's chromium driven by playwright-core, headless, at a
// phone's size, talking only to the program's remote-control server on 127.0.0.1. The C++ test
// that starts the program passes its address, a fresh PIN and the screenshot folder in
// ZX_PHONE_ORIGIN, ZX_PHONE_PIN and ZX_ARTIFACTS_DIR.
import { chromium } from "playwright-core";
import net from "node:net";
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

// The desktop program itself, through its test control socket (ZX_DESKTOP_CONTROL): one JSON
// request per connection, one JSON line back. For checking what the phone's taps did to it.
export function desktopControl(request) {
  const socketPath = process.env.ZX_DESKTOP_CONTROL;
  if (!socketPath) return Promise.reject(new Error("ZX_DESKTOP_CONTROL is not set"));
  return new Promise((resolve, reject) => {
    const socket = net.connect(socketPath);
    let data = "";
    socket.setEncoding("utf8");
    socket.on("connect", () => socket.write(JSON.stringify(request) + "\n"));
    socket.on("data", (chunk) => {
      data += chunk;
      const end = data.indexOf("\n");
      if (end < 0) return;
      socket.destroy();
      const answer = JSON.parse(data.slice(0, end));
      if (answer.ok) resolve(answer.value ?? null);
      else reject(new Error(answer.error));
    });
    socket.on("error", reject);
    socket.on("close", () => {
      if (!data.includes("\n")) reject(new Error("no answer on the control socket"));
    });
  });
}

// A command of the desktop's main page (`invoke(cmd, args)`), as its own pages call it.
export function desktopInvoke(command, args = {}) {
  const script = `return await window.__ZEPHYRIX__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`;
  return desktopControl({ op: "eval", window: "main", script });
}

// Polls `read` (async) until `accept` holds for its value; gives that value, or throws with the
// last one seen after `timeout` ms.
export async function waitForValue(read, accept, { timeout = 20_000, what = "condition" } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    last = await read();
    if (accept(last)) return last;
    if (Date.now() > end) throw new Error(`${what} not reached; last seen ${JSON.stringify(last)}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Waits for `page`, on the Guide, to show the desktop's last live category (ZX_PHONE_LIVE_CATEGORY
// and _ID), then gives the name of its first channel with a guide and a programme on now (and an
// archive, with `archive`), as the channel list itself answers; null when none has.
export async function guideChannelWithProgramme(page, { archive = false } = {}) {
  await page.waitForFunction(
    (name) => document.getElementById("channels-title").textContent === name,
    process.env.ZX_PHONE_LIVE_CATEGORY,
    { timeout: 60_000 },
  );
  return page.evaluate(
    async ({ cat, archive }) => {
      const token = localStorage.getItem("zephyrix.remote.token");
      const res = await fetch("/api/guide/channels?cat=" + encodeURIComponent(cat), {
        headers: { Authorization: "Bearer " + token },
      });
      const rows = await res.json();
      const wanted = (r) => (!archive || Number(r.tv_archive) === 1) && r.epg_channel_id && r.current;
      return rows.find(wanted)?.name ?? null;
    },
    { cat: process.env.ZX_PHONE_LIVE_CATEGORY_ID, archive },
  );
}
