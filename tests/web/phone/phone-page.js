// Opens one page of the phone application in jsdom and runs its scripts in the page's order, with
// the server, the address bar and the clock in the test's hands.
import { readFileSync } from "node:fs";
import { JSDOM } from "jsdom";

const PHONE_DIR = new URL("../../../phone/", import.meta.url);
export const TOKEN = "b".repeat(64);

export function reply(status, body, type = "application/json") {
  return {
    status,
    ok: status >= 200 && status < 300,
    headers: { get: (name) => (name.toLowerCase() === "content-type" ? type : null) },
    text: async () => (typeof body === "string" ? body : JSON.stringify(body)),
    json: async () => (typeof body === "string" ? JSON.parse(body) : structuredClone(body)),
  };
}

export const json = (body) => reply(200, body);

// A 200 JSON answer whose body arrives in the pieces the test sends, as a browser's fetch gives
// it: `answer.send(bytesOrText)`, `answer.end()`; `answer.reply` is the route's answer.
export function streamed() {
  let controller;
  const body = new ReadableStream({
    start(c) {
      controller = c;
    },
  });
  return {
    reply: new Response(body, { status: 200, headers: { "content-type": "application/json" } }),
    send: (piece) => controller.enqueue(typeof piece === "string" ? new TextEncoder().encode(piece) : piece),
    end: () => controller.close(),
  };
}

// An answer the test releases later: `gate.open(reply)`.
export function held() {
  let open;
  const promise = new Promise((resolve) => {
    open = resolve;
  });
  return { promise, open };
}

// `routes` maps a path without its query to a reply or to a function (url, sent) giving one.
export function openPage(file, { routes = {}, token = TOKEN, session = {}, timers } = {}) {
  const source = readFileSync(new URL(file, PHONE_DIR), "utf8");
  const scripts = [...source.matchAll(/<script src="\/([^"]+)"><\/script>/g)].map((m) =>
    readFileSync(new URL(m[1], PHONE_DIR), "utf8"),
  );
  const html = source.replace(/<script[^>]*><\/script>|<link[^>]*>/g, "");
  const dom = new JSDOM(html, { url: "http://192.168.1.20:7710/", runScripts: "outside-only" });
  const { window } = dom;
  // jsdom lacks what a phone's browser has for reading an answer as it arrives.
  window.TextDecoder = TextDecoder;
  if (token) window.localStorage.setItem("zephyrix.remote.token", token);
  for (const [key, value] of Object.entries(session)) window.sessionStorage.setItem(key, value);
  const page = { window, document: window.document, requests: [], went: [], opened: [] };
  page.posts = (path) => page.requests.filter((r) => r.method === "POST" && r.path === path).map((r) => r.json);
  page.gets = (path) => page.requests.filter((r) => r.method === "GET" && r.path === path).map((r) => r.url);
  const location = {
    replace: (path) => page.went.push(path),
    assign: (path) => page.went.push(path),
  };
  const fetch = (url, init = {}) => {
    const parsed = new URL(url, "http://192.168.1.20:7710");
    const sent = {
      url,
      path: parsed.pathname,
      query: Object.fromEntries(parsed.searchParams),
      method: init.method ?? "GET",
      headers: init.headers ?? {},
      json: init.body === undefined ? undefined : JSON.parse(init.body),
    };
    page.requests.push(sent);
    const route = routes[sent.path];
    const answer = Promise.resolve(
      typeof route === "function" ? route(sent) : (route ?? reply(404, "Route inconnue", "text/plain")),
    );
    const signal = init.signal;
    if (!signal) return answer;
    return new Promise((resolve, reject) => {
      const abort = () => reject(new window.DOMException("aborted", "AbortError"));
      if (signal.aborted) return abort();
      signal.addEventListener("abort", abort);
      answer.then(resolve, reject);
    });
  };
  window.open = (url, target, features) => page.opened.push({ url, target, features });
  const t = timers ?? { setTimeout, clearTimeout, Date };
  for (const script of scripts) {
    const run = new window.Function("location", "fetch", "setTimeout", "clearTimeout", "Date", script);
    run(location, fetch, t.setTimeout, t.clearTimeout, t.Date);
  }
  return page;
}

export async function settle(rounds = 10) {
  for (let i = 0; i < rounds; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

export function typeInto(page, input, text) {
  input.value = text;
  input.dispatchEvent(new page.window.Event("input", { bubbles: true }));
}

export function click(page, node) {
  node.dispatchEvent(new page.window.MouseEvent("click", { bubbles: true }));
}

export function texts(root, selector) {
  return [...root.querySelectorAll(selector)].map((n) => n.textContent);
}

// The button of `root` whose text is `label`.
export function button(root, label) {
  const found = [...root.querySelectorAll("button")].find((b) => b.textContent === label);
  if (!found) throw new Error(`no button "${label}"`);
  return found;
}
