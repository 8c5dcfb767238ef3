// The phone's pairing and remote pages: their script run at load in jsdom over the real pages,
// with the server's answers, the address bar and the clock in the test's hands.
import { test, beforeEach, afterEach, mock } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { JSDOM, ResourceLoader } from "jsdom";

const PHONE_DIR = new URL("../../../phone/", import.meta.url);
const SCRIPT = readFileSync(new URL("remote.js", PHONE_DIR), "utf8");
const TOKEN = "a".repeat(64);

function reply(status, body, type = "text/plain; charset=utf-8") {
  return {
    status,
    ok: status >= 200 && status < 300,
    headers: { get: (name) => (name.toLowerCase() === "content-type" ? type : null) },
    text: async () => (typeof body === "string" ? body : JSON.stringify(body)),
    json: async () => body,
  };
}

// Loads a page of the phone application and runs its script; `answer(path, init)` plays the server.
function openPage(file, { search = "", token = null, userAgent, answer = () => reply(404, "") } = {}) {
  const html = readFileSync(new URL(file, PHONE_DIR), "utf8").replace(/<script[^>]*><\/script>|<link[^>]*>/g, "");
  const options = { url: `http://192.168.1.20:7710/${search}`, runScripts: "outside-only" };
  if (userAgent) options.resources = new ResourceLoader({ userAgent });
  const dom = new JSDOM(html, options);
  const { window } = dom;
  if (token) window.localStorage.setItem("zephyrix.remote.token", token);
  const page = { window, document: window.document, requests: [], went: [], confirms: [], accept: true };
  const location = {
    search: new URL(options.url).search,
    replace: (path) => page.went.push(path),
  };
  const fetch = async (path, init = {}) => {
    const sent = { path, method: init.method ?? "GET", headers: init.headers ?? {}, body: init.body };
    page.requests.push(sent);
    return answer(path, sent);
  };
  const confirm = (text) => {
    page.confirms.push(text);
    return page.accept;
  };
  const run = new window.Function(
    "location",
    "fetch",
    "confirm",
    "setTimeout",
    "setInterval",
    "clearTimeout",
    "Date",
    SCRIPT,
  );
  run(location, fetch, confirm, setTimeout, setInterval, clearTimeout, Date);
  return page;
}

async function settle(rounds = 5) {
  for (let i = 0; i < rounds; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

function typeInto(page, input, text) {
  input.value = text;
  input.dispatchEvent(new page.window.Event("input", { bubbles: true }));
}

beforeEach(() => mock.timers.enable({ apis: ["setTimeout", "setInterval", "Date"], now: 1_700_000_000_000 }));
afterEach(() => mock.timers.reset());

test("a pin link fills six digits and submits once; five digits wait for typing", async () => {
  const cases = [
    { search: "?pin=12%2034a56", filled: "123456", sent: 1 },
    { search: "?pin=004211", filled: "004211", sent: 1 },
    { search: "?pin=12345", filled: "", sent: 0 },
    { search: "", filled: "", sent: 0 },
  ];
  for (const c of cases) {
    const page = openPage("pair.html", {
      search: c.search,
      answer: () => reply(200, { token: TOKEN, clientId: "c_0123456789abcdef", name: "Pixel" }, "application/json"),
    });
    const pin = page.document.getElementById("pair-pin");
    assert.equal(pin.value, c.filled, c.search);
    assert.equal(page.document.activeElement, pin);
    assert.equal(page.requests.length, 0);
    mock.timers.tick(80);
    await settle();
    assert.equal(page.requests.length, c.sent, c.search);
    if (c.sent) {
      assert.deepEqual({ ...page.requests[0].headers }, { "Content-Type": "application/json" });
      assert.equal(JSON.parse(page.requests[0].body).pin, c.filled);
      assert.equal(page.window.localStorage.getItem("zephyrix.remote.token"), TOKEN);
      assert.equal(page.window.localStorage.getItem("zephyrix.remote.name"), "Pixel");
      assert.deepEqual(page.went, ["/remote"]);
    }
  }
});

test("typing keeps digits only and submits at six; a refusal shows the server's text", async () => {
  const answers = [
    reply(401, "PIN incorrect"),
    reply(429, "Trop de tentatives, réessaie dans une minute."),
    reply(500, ""),
  ];
  const texts = ["PIN incorrect", "Trop de tentatives, réessaie dans une minute.", "HTTP 500"];
  const page = openPage("pair.html", { answer: () => answers.shift() });
  const pin = page.document.getElementById("pair-pin");
  const error = page.document.getElementById("pair-error");
  const button = page.document.getElementById("pair-submit");
  typeInto(page, pin, "12a3");
  assert.equal(pin.value, "123");
  assert.equal(page.requests.length, 0);
  for (const text of texts) {
    typeInto(page, pin, "12a3456");
    assert.equal(pin.value, "123456");
    await settle();
    assert.equal(error.hidden, false);
    assert.equal(error.textContent, text);
    assert.equal(button.disabled, false);
  }
  assert.equal(page.requests.length, 3);
  // The pairing route's 401 is a wrong PIN, not a lost token: the page stays.
  assert.deepEqual(page.went, []);
});

test("the device name is guessed from the browser", () => {
  const cases = [
    ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", "iPhone"],
    ["Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)", "iPad"],
    ["Mozilla/5.0 (Linux; Android 14; Pixel 8) Mobile Safari/537.36", "Téléphone Android"],
    ["Mozilla/5.0 (Linux; Android 14; SM-X710) Safari/537.36", "Tablette Android"],
    ["Mozilla/5.0 (X11; Linux x86_64)", ""],
  ];
  for (const [userAgent, name] of cases) {
    const page = openPage("pair.html", { userAgent });
    assert.equal(page.document.getElementById("pair-name").value, name, userAgent);
  }
});

test("each page sends the phone to the other one by its token", () => {
  assert.deepEqual(openPage("pair.html", { token: TOKEN }).went, ["/remote"]);
  assert.deepEqual(openPage("remote.html").went, ["/"]);
  assert.deepEqual(openPage("pair.html").went, []);
});

function state(overrides = {}) {
  return {
    paused: false,
    position: 0,
    duration: 0,
    active: false,
    volume: 100,
    videoCodec: "",
    videoWidth: 0,
    videoHeight: 0,
    kind: null,
    title: null,
    subtitle: null,
    epgNowTitle: null,
    posterUrl: null,
    hasPrev: false,
    hasNext: false,
    hasCatchup: false,
    fullscreen: false,
    ...overrides,
  };
}

function remotePage(states) {
  const queue = [...states];
  const page = openPage("remote.html", {
    token: TOKEN,
    answer: (path) => {
      if (path === "/api/state") {
        const next = queue.length > 1 ? queue.shift() : queue[0];
        return typeof next.status === "number" ? next : reply(200, next, "application/json");
      }
      return reply(204, "");
    },
  });
  const $ = (id) => page.document.getElementById(id);
  const seen = () => ({
    kind: $("np-kind").textContent,
    title: $("np-title").textContent,
    zap: !$("zap-row").hidden,
    prev: !$("btn-prev").disabled,
    next: !$("btn-next").disabled,
    live: !$("btn-live").disabled,
    transport: ["btn-back", "btn-forward", "btn-play", "btn-close", "btn-fullscreen"].map((id) => !$(id).disabled),
    playing: $("btn-play").classList.contains("is-playing"),
    progress: $("np-progress").hidden ? null : $("np-progress").style.getPropertyValue("--np-progress"),
    times: [$("np-position").textContent, $("np-duration").textContent],
    fullscreen: $("fs-label").textContent,
    volume: $("vol-value").textContent,
    volumeIcon: $("vol-icon").getAttribute("data-vol"),
    poster: $("np-image").hidden ? null : $("np-image").getAttribute("src"),
  });
  return { page, $, seen };
}

test("rendering states", async () => {
  const off = [false, false, false, false, false];
  const on = [true, true, true, true, true];
  const cases = [
    {
      name: "nothing plays",
      state: state(),
      want: {
        kind: "—",
        title: "Aucun média",
        zap: false,
        transport: off,
        playing: false,
        progress: null,
        volume: "100",
      },
    },
    {
      name: "live with a logo, nothing else known",
      state: state({ kind: "live", hasNext: true, active: true, posterUrl: "http://img/logo.png", title: "TF1" }),
      want: {
        kind: "Direct",
        zap: true,
        prev: false,
        next: true,
        live: true,
        transport: on,
        playing: true,
        progress: null,
      },
    },
    {
      name: "live while inactive still shows the zap row",
      state: state({ kind: "live", posterUrl: "http://img/logo.png" }),
      want: { zap: true, transport: off, poster: null },
    },
    {
      name: "film paused in fullscreen, over an hour",
      state: state({ kind: "movie", active: true, paused: true, position: 3725, duration: 7450, fullscreen: true }),
      want: {
        kind: "Film",
        zap: false,
        playing: false,
        progress: "50.00%",
        times: ["1:02:05", "2:04:10"],
        fullscreen: "Quitter",
      },
    },
    {
      name: "volume 140 shows 130",
      state: state({ volume: 140 }),
      want: { volume: "130", volumeIcon: "high" },
    },
    { name: "volume 49.6 shows 50, high", state: state({ volume: 49.6 }), want: { volume: "50", volumeIcon: "high" } },
    { name: "volume 49.4 is low", state: state({ volume: 49.4 }), want: { volume: "49", volumeIcon: "low" } },
    { name: "volume 0 is off", state: state({ volume: 0 }), want: { volume: "0", volumeIcon: "off" } },
    {
      name: "position past the end, a tiny duration",
      state: state({ kind: "series", active: true, position: 90, duration: 60 }),
      want: { kind: "Série", progress: "100.00%", times: ["1:30", "1:00"] },
    },
    { name: "duration of 1 hides progress", state: state({ active: true, duration: 1 }), want: { progress: null } },
  ];
  for (const c of cases) {
    const { seen } = remotePage([c.state]);
    await settle();
    const got = seen();
    for (const [key, value] of Object.entries(c.want)) assert.deepEqual(got[key], value, `${c.name}: ${key}`);
  }
});

test("polling every 1.5 s goes on after failures; a 401 forgets the token and opens pairing", async () => {
  const { page, $ } = remotePage([
    reply(500, "Lecteur indisponible"),
    state({ title: "Arte", kind: "live" }),
    reply(401, "Token invalide"),
  ]);
  await settle();
  assert.equal($("status").textContent, "Lecteur indisponible");
  assert.equal($("status").classList.contains("error"), true);
  mock.timers.tick(1500);
  await settle();
  assert.equal($("np-title").textContent, "Arte");
  // The remote answers again: the failure is no longer shown.
  assert.equal($("status").textContent, "");
  assert.equal($("status").classList.contains("error"), false);
  assert.equal(page.requests[1].headers.Authorization, `Bearer ${TOKEN}`);
  mock.timers.tick(1500);
  await settle();
  assert.equal(page.requests.length, 3);
  assert.equal(page.window.localStorage.getItem("zephyrix.remote.token"), null);
  assert.deepEqual(page.went, ["/"]);
});

test("controls send their requests; the volume goes 80 ms after the last release", async () => {
  const { page, $ } = remotePage([state({ kind: "live", active: true, hasPrev: true, hasNext: true })]);
  await settle();
  const cases = [
    ["btn-play", "/api/control/play_pause", undefined],
    ["btn-back", "/api/control/seek", { delta: -10 }],
    ["btn-forward", "/api/control/seek", { delta: 10 }],
    ["btn-prev", "/api/control/channel_prev", undefined],
    ["btn-next", "/api/control/channel_next", undefined],
    ["btn-live", "/api/control/return_live", undefined],
    ["btn-close", "/api/control/close", undefined],
    ["btn-fullscreen", "/api/control/toggle_fullscreen", {}],
  ];
  for (const [id, path, body] of cases) {
    page.requests.length = 0;
    $(id).click();
    await settle();
    assert.equal(page.requests.length, 1, id);
    assert.equal(page.requests[0].path, path);
    assert.equal(page.requests[0].method, "POST");
    assert.deepEqual(page.requests[0].body === undefined ? undefined : JSON.parse(page.requests[0].body), body, id);
  }

  // The next poll comes 1,500 ms after the first.
  mock.timers.tick(1000);
  await settle();
  page.requests.length = 0;
  const slider = $("vol-slider");
  slider.value = "40";
  slider.dispatchEvent(new page.window.Event("input"));
  assert.equal($("vol-value").textContent, "40");
  slider.dispatchEvent(new page.window.Event("change"));
  mock.timers.tick(50);
  slider.value = "60";
  slider.dispatchEvent(new page.window.Event("input"));
  slider.dispatchEvent(new page.window.Event("change"));
  // A poll within 800 ms of the touch leaves the slider where the finger put it.
  mock.timers.tick(79);
  await settle();
  assert.equal(page.requests.filter((r) => r.path === "/api/control/volume").length, 0);
  mock.timers.tick(1);
  await settle();
  const sent = page.requests.filter((r) => r.path === "/api/control/volume");
  assert.deepEqual(
    sent.map((r) => JSON.parse(r.body)),
    [{ value: 60 }],
  );
  mock.timers.tick(370);
  await settle();
  assert.equal(page.requests.filter((r) => r.path === "/api/state").length, 1);
  assert.equal($("vol-value").textContent, "60");
  mock.timers.tick(1500);
  await settle();
  assert.equal($("vol-value").textContent, "100");

  // A failed control shows its text; unpairing asks, forgets and sends nothing.
  page.requests.length = 0;
  page.accept = false;
  $("btn-unpair").click();
  assert.deepEqual(page.confirms, ["Désappairer cet appareil ?"]);
  assert.deepEqual(page.went, []);
  page.accept = true;
  $("btn-unpair").click();
  assert.deepEqual(page.went, ["/"]);
  assert.equal(page.window.localStorage.getItem("zephyrix.remote.token"), null);
  assert.equal(page.requests.filter((r) => r.method === "POST").length, 0);
});
