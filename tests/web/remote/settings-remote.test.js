import { test, beforeEach, afterEach, mock } from "node:test";
import assert from "node:assert/strict";
import {
  installDom,
  installBridge,
  settingsPageHtml,
  importFresh,
  loadTranslations,
  settle,
  change,
  click,
} from "../settings-fixture.js";

const SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 25 25"><rect x="2" y="2" width="1" height="1"/></svg>';

let bridge;

function byId(id) {
  return document.getElementById(id);
}

function status(overrides = {}) {
  return {
    enabled: true,
    lanIp: "192.168.1.20",
    port: 7710,
    pin: null,
    pinRemainingSeconds: 0,
    clientCount: 0,
    ...overrides,
  };
}

function view() {
  return {
    toggle: byId("remote-toggle").checked,
    panel: !byId("remote-active-panel").hidden,
    url: byId("remote-url").textContent,
    pin: byId("remote-pin").textContent,
    ttl: byId("remote-pin-ttl").textContent,
    qr: !byId("remote-qr-wrap").hidden,
    reconnect: !byId("remote-reconnect-actions").hidden,
  };
}

function statusLine() {
  const el = byId("remote-status");
  return { text: el.textContent, error: el.classList.contains("error") };
}

async function openSection(answer = status(), clients = []) {
  bridge.handlers.remote_status = () => answer;
  bridge.handlers.remote_list_clients = () => clients;
  bridge.handlers.remote_get_pairing_qr = () => SVG;
  const remote = await importFresh("remote/settings-remote.js");
  remote.initSettingsRemote();
  enterSection();
  await settle(6);
  return remote;
}

// As the Settings menu does: the section is shown, then announced.
function enterSection(name = "remote") {
  for (const section of document.querySelectorAll(".settings-section"))
    section.hidden = section.dataset.section !== name;
  document.dispatchEvent(new CustomEvent("settings:section-change", { detail: { name } }));
}

beforeEach(async () => {
  await loadTranslations("fr");
  installDom(settingsPageHtml());
  bridge = installBridge();
  mock.timers.enable({ apis: ["setTimeout", "setInterval", "Date"], now: 1_700_000_000_000 });
});

afterEach(() => mock.timers.reset());

test("applying statuses: off, on without a PIN, a PIN with 4:59 left", async () => {
  const cases = [
    {
      name: "off",
      answer: status({ enabled: false, port: null }),
      want: { toggle: false, panel: false, url: "—", pin: "—", ttl: "", qr: false, reconnect: false },
    },
    {
      name: "on without a PIN, no address",
      answer: status({ lanIp: null }),
      want: { toggle: true, panel: true, url: "http://—:7710/", pin: "—", ttl: "", qr: false, reconnect: false },
    },
    {
      name: "a PIN at 4:59 with a client",
      answer: status({ pin: "004211", pinRemainingSeconds: 299, clientCount: 1 }),
      want: {
        toggle: true,
        panel: true,
        url: "http://192.168.1.20:7710/",
        pin: "004211",
        ttl: "expire dans 4:59",
        qr: true,
        reconnect: true,
      },
    },
  ];
  for (const c of cases) {
    installDom(settingsPageHtml());
    await openSection(c.answer, c.answer.clientCount ? [{ id: "c_1", name: "Pixel", pairedAt: 1, lastSeen: 1 }] : []);
    assert.deepEqual(view(), c.want, c.name);
    if (c.want.qr) assert.equal(byId("remote-qr").querySelector("svg").getAttribute("viewBox"), "0 0 25 25");
  }
  // Nothing asks for clients while the server is off.
  assert.equal(bridge.callsOf("remote_list_clients").length, 2);
});

test("the countdown runs down to 0, then the PIN reads —", async () => {
  await openSection(status({ pin: "123456", pinRemainingSeconds: 3 }));
  assert.equal(view().ttl, "expire dans 0:03");
  mock.timers.tick(1000);
  assert.equal(view().ttl, "expire dans 0:02");
  mock.timers.tick(2000);
  assert.equal(view().ttl, "");
  assert.equal(view().pin, "—");
  // The code stays until the next status refresh hides it.
  assert.equal(view().qr, true);
  bridge.handlers.remote_status = () => status();
  mock.timers.tick(2000);
  await settle(6);
  assert.equal(view().qr, false);
});

test("the status is polled only while the section is on screen, and again on the next entry", async () => {
  await openSection();
  const polls = () => bridge.callsOf("remote_status").length;
  const first = polls();
  mock.timers.tick(5000);
  await settle(6);
  assert.equal(polls(), first + 1);
  byId("view-settings").hidden = true; // another page of the window
  mock.timers.tick(60_000);
  await settle(6);
  assert.equal(polls(), first + 1, "nothing asked while Settings is not shown");
  byId("view-settings").hidden = false;
  enterSection();
  await settle(6);
  mock.timers.tick(5000);
  await settle(6);
  assert.equal(polls(), first + 3, "the entry asks at once, then every 5 s");
  enterSection("about");
  mock.timers.tick(60_000);
  await settle(6);
  assert.equal(polls(), first + 3, "nor in another section");
});

test("switching on enables, writes the setting and makes a PIN; a failure puts the box back", async () => {
  await openSection(status({ enabled: false, port: null }));
  bridge.handlers.remote_enable = () => status();
  bridge.handlers.remote_generate_pin = () => ({ pin: "654321", ttlSeconds: 299 });
  bridge.handlers.remote_status = () => status({ pin: "654321", pinRemainingSeconds: 300 });
  byId("remote-toggle").checked = true;
  change(byId("remote-toggle"));
  await settle(10);
  assert.deepEqual(
    bridge.calls
      .map((c) => c.cmd)
      .filter((c) => c === "remote_enable" || c === "storage_set" || c === "remote_generate_pin"),
    ["remote_enable", "storage_set", "remote_generate_pin"],
  );
  assert.deepEqual(bridge.callsOf("remote_enable"), [{ port: null }]);
  assert.equal(bridge.store.get("remote.enabled"), "1");
  assert.equal(view().pin, "654321");
  assert.equal(view().ttl, "expire dans 5:00");

  // Port taken: the error shows, the box goes back off, the setting is not written.
  installDom(settingsPageHtml());
  bridge = installBridge();
  await openSection(status({ enabled: false, port: null }));
  bridge.handlers.remote_enable = () => {
    throw new Error("Bind 0.0.0.0:7710 : Address already in use");
  };
  byId("remote-toggle").checked = true;
  change(byId("remote-toggle"));
  await settle(6);
  assert.equal(byId("remote-toggle").checked, false);
  assert.deepEqual(statusLine(), { text: "Erreur : Bind 0.0.0.0:7710 : Address already in use", error: true });
  assert.equal(bridge.store.has("remote.enabled"), false);
  assert.equal(bridge.callsOf("remote_generate_pin").length, 0);
});

test("switching off while the poll reads the server: the box ends off, with no error, whatever the poll hears", async () => {
  // The server stops slowly (a cast is being ended) and the 5-second poll overlaps the switch: it
  // began just before the click or comes while the server stops. It may find the server still on,
  // its clients refused with it, or the status itself refused.
  const pixel = [{ id: "c_1", name: "Pixel", pairedAt: 1, lastSeen: 1 }];
  const refuse = () => {
    throw "Télécommande non active.";
  };
  const cases = [
    { name: "poll first, still on, clients refused", pollFirst: true, status: () => status(), clients: refuse },
    { name: "poll first, still on with its clients", pollFirst: true, status: () => status(), clients: () => pixel },
    { name: "poll first, status refused", pollFirst: true, status: refuse, clients: () => pixel },
    { name: "poll during, still on, clients refused", pollFirst: false, status: () => status(), clients: refuse },
    { name: "poll during, status refused", pollFirst: false, status: refuse, clients: () => pixel },
  ];
  for (const c of cases) {
    // A page of its own each time: the previous one's timers go with it.
    mock.timers.reset();
    mock.timers.enable({ apis: ["setTimeout", "setInterval", "Date"], now: 1_700_000_000_000 });
    installDom(settingsPageHtml());
    bridge = installBridge();
    await openSection(status({ clientCount: 1 }), pixel);
    let stopped = null;
    bridge.handlers.remote_disable = () => new Promise((resolve) => (stopped = resolve));
    bridge.handlers.remote_list_clients = c.clients;
    let answerPoll = () => {};
    if (c.pollFirst) {
      bridge.handlers.remote_status = () =>
        new Promise((resolve, reject) => {
          answerPoll = () => {
            try {
              resolve(c.status());
            } catch (err) {
              reject(err);
            }
          };
        });
      mock.timers.tick(5000);
      await settle(4);
    } else {
      bridge.handlers.remote_status = c.status;
    }
    byId("remote-toggle").checked = false;
    change(byId("remote-toggle"));
    await settle(4);
    assert.equal(typeof stopped, "function", c.name);
    if (c.pollFirst) bridge.handlers.remote_status = c.status;
    answerPoll();
    mock.timers.tick(5000);
    await settle(8);
    assert.equal(byId("remote-toggle").checked, false, `${c.name}: the box stays off while it stops`);
    assert.deepEqual(statusLine(), { text: "", error: false }, `${c.name}: no error while it stops`);
    // The server is off once the switch's own command returns.
    bridge.handlers.remote_status = () => status({ enabled: false, port: null });
    stopped(null);
    await settle(10);
    assert.deepEqual(statusLine(), { text: "", error: false }, c.name);
    assert.equal(view().toggle, false, c.name);
    assert.equal(view().panel, false, c.name);
    assert.equal(bridge.store.get("remote.enabled"), "0", c.name);
  }
});

test("clicks made while a switch waits run after it, in order: the last one is what runs, is stored and is shown", async () => {
  // A server as the back end keeps it: "off" stops it and says so at once, then waits for the
  // phones' requests to end (held here until the test lets it go); a PIN needs a running server.
  const cases = [
    { name: "off, then on", from: true, clicks: [false, true], on: true, pins: 1 },
    { name: "off, on, off", from: true, clicks: [false, true, false], on: false, pins: 0 },
    { name: "on, then off", from: false, clicks: [true, false], on: false, pins: 0 },
    { name: "on, off, on", from: false, clicks: [true, false, true], on: true, pins: 1 },
  ];
  for (const c of cases) {
    mock.timers.reset();
    mock.timers.enable({ apis: ["setTimeout", "setInterval", "Date"], now: 1_700_000_000_000 });
    installDom(settingsPageHtml());
    bridge = installBridge();
    const server = { on: c.from, pin: null };
    const current = () =>
      server.on
        ? status({ pin: server.pin, pinRemainingSeconds: server.pin ? 300 : 0 })
        : status({ enabled: false, port: null });
    await openSection(current());
    let release = null;
    const held = (result) => (release === null ? new Promise((resolve) => (release = () => resolve(result))) : result);
    bridge.handlers.remote_status = current;
    bridge.handlers.remote_disable = () => {
      server.on = false;
      server.pin = null;
      return held(null);
    };
    bridge.handlers.remote_enable = () => {
      server.on = true;
      return held(current());
    };
    bridge.handlers.remote_generate_pin = () => {
      if (!server.on) throw "Télécommande non active.";
      server.pin = "654321";
      return { pin: server.pin, ttlSeconds: 299 };
    };
    for (const wanted of c.clicks) {
      byId("remote-toggle").checked = wanted;
      change(byId("remote-toggle"));
      await settle(4);
    }
    assert.equal(typeof release, "function", c.name);
    release();
    await settle(30);
    assert.equal(server.on, c.on, `${c.name}: the server`);
    assert.equal(bridge.store.get("remote.enabled"), c.on ? "1" : "0", `${c.name}: the setting`);
    assert.equal(view().toggle, c.on, `${c.name}: the box`);
    assert.equal(view().panel, c.on, `${c.name}: the panel`);
    // A PIN exists only when it is on screen.
    assert.equal(bridge.callsOf("remote_generate_pin").length, c.pins, `${c.name}: PINs made`);
    assert.equal(server.pin ?? "—", view().pin, `${c.name}: the PIN`);
    assert.deepEqual(statusLine(), { text: "", error: false }, c.name);
  }
});

test("client rows show names as text and revoke after confirmation", async () => {
  const clients = [
    { id: "c_1", name: "<img src=x onerror=alert(1)>", pairedAt: 1_700_000_000, lastSeen: 0 },
    { id: "c_2", name: "", pairedAt: 0, lastSeen: 0 },
  ];
  await openSection(status({ clientCount: 2 }), clients);
  const rows = [...document.querySelectorAll("#remote-clients-list .remote-client-row")];
  assert.equal(rows.length, 2);
  assert.equal(rows[0].querySelector(".remote-client-name").textContent, clients[0].name);
  assert.equal(rows[0].querySelector("img"), null);
  assert.equal(rows[1].querySelector(".remote-client-name").textContent, "—");
  assert.equal(rows[1].querySelector(".remote-client-meta").textContent, "Appairé le —");
  assert.match(rows[0].querySelector(".remote-client-meta").textContent, /^Appairé le .*2023/);

  const asked = [];
  let accept = false;
  window.confirm = (text) => {
    asked.push(text);
    return accept;
  };
  bridge.handlers.remote_revoke_client = () => null;
  bridge.handlers.remote_revoke_all_clients = () => null;
  click(rows[1].querySelector("button"));
  await settle();
  assert.equal(bridge.callsOf("remote_revoke_client").length, 0);
  accept = true;
  click(rows[1].querySelector("button"));
  await settle();
  assert.deepEqual(bridge.callsOf("remote_revoke_client"), [{ id: "c_2" }]);
  assert.equal(asked[0], "Révoquer l'accès de « — » ? L'appareil devra ré-appairer pour piloter à nouveau.");

  // Revoking the last one hides the connection-QR button and its code.
  bridge.handlers.remote_get_url_qr = () => SVG;
  click(byId("btn-remote-show-url-qr"));
  await settle();
  assert.equal(byId("remote-url-qr-wrap").hidden, false);
  assert.equal(byId("remote-url-qr-text").textContent, "http://192.168.1.20:7710/");
  bridge.handlers.remote_status = () => status();
  bridge.handlers.remote_list_clients = () => [];
  click(byId("btn-remote-revoke-all"));
  await settle(8);
  assert.equal(asked.at(-1), "Révoquer tous les appareils appairés ?");
  assert.equal(bridge.callsOf("remote_revoke_all_clients").length, 1);
  assert.equal(view().reconnect, false);
  assert.equal(byId("remote-url-qr-wrap").hidden, true);
  assert.equal(byId("remote-clients-list").textContent, "Aucun appareil appairé.");

  bridge.handlers.remote_revoke_all_clients = () => {
    throw "Télécommande non active.";
  };
  click(byId("btn-remote-revoke-all"));
  await settle();
  assert.deepEqual(statusLine(), { text: "Erreur : Télécommande non active.", error: true });
});

test("restore at start enables on 1 and true only, and only logs a failure", async () => {
  const cases = [
    { stored: "1", enables: true },
    { stored: "true", enables: true },
    { stored: "0", enables: false },
    { stored: null, enables: false },
    { stored: "yes", enables: false },
  ];
  for (const c of cases) {
    bridge = installBridge({ remote_enable: () => status() });
    if (c.stored !== null) bridge.store.set("remote.enabled", c.stored);
    const remote = await importFresh("remote/settings-remote.js");
    await remote.restoreRemoteOnBoot();
    assert.deepEqual(bridge.callsOf("remote_enable"), c.enables ? [{ port: null }] : [], String(c.stored));
    assert.equal(bridge.callsOf("remote_generate_pin").length, 0);
  }
  bridge = installBridge({
    remote_enable: () => {
      throw "Bind 0.0.0.0:7710 : Address already in use";
    },
  });
  bridge.store.set("remote.enabled", "1");
  const warned = mock.method(console, "warn", () => {});
  const remote = await importFresh("remote/settings-remote.js");
  await remote.restoreRemoteOnBoot();
  assert.equal(warned.mock.calls[0].arguments[0], "[remote] restore on boot");
  warned.mock.restore();
});

test("copy puts the address on the clipboard, or shows it when the clipboard refuses", async () => {
  await openSection(status());
  const copied = [];
  Object.defineProperty(globalThis, "navigator", {
    value: { clipboard: { writeText: async (text) => copied.push(text) } },
    configurable: true,
  });
  click(byId("btn-remote-copy-url"));
  await settle();
  assert.deepEqual(copied, ["http://192.168.1.20:7710/"]);
  assert.deepEqual(statusLine(), { text: "Copié ✓ — http://192.168.1.20:7710/", error: false });
  mock.timers.tick(2000);
  assert.equal(statusLine().text, "");

  navigator.clipboard.writeText = async () => {
    throw new Error("denied");
  };
  click(byId("btn-remote-copy-url"));
  await settle();
  assert.deepEqual(statusLine(), { text: "http://192.168.1.20:7710/", error: false });
});

test("the pairing date is written in the interface language", async () => {
  await loadTranslations("de");
  await openSection(status({ clientCount: 1 }), [{ id: "c_1", name: "Pixel", pairedAt: 1_700_000_000, lastSeen: 0 }]);
  const meta = document.querySelector("#remote-clients-list .remote-client-meta").textContent;
  assert.match(meta, /^Gekoppelt am 1[45]\.11\.23, \d\d:\d\d:\d\d$/);
});
