// The update toast, loaded from a copy beside stand-ins of the command bridge, the shell's
// progress channel and the translations, so that each test decides what the back end answers.
import { test, mock } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, mkdirSync, copyFileSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { installDom } from "../helpers.js";

const here = dirname(fileURLToPath(import.meta.url));
const EN = JSON.parse(
  await (await import("node:fs/promises")).readFile(join(here, "../../../web/i18n/en.json"), "utf8"),
);

async function loadModule() {
  const dir = mkdtempSync(join(tmpdir(), "updater-controller-"));
  for (const folder of ["shell", "lib"]) mkdirSync(join(dir, folder));
  copyFileSync(join(here, "../../../web/shell/updater-controller.js"), join(dir, "shell/updater-controller.js"));
  writeFileSync(
    join(dir, "lib/app-state.js"),
    "export const calls = []; export let handlers = {};\n" +
      "export function setHandlers(h) { handlers = h; }\n" +
      "export async function invoke(cmd, args) { calls.push([cmd, args]);\n" +
      "  const h = handlers[cmd]; if (!h) throw new Error('Command ' + cmd + ' not found'); return h(args); }\n",
  );
  writeFileSync(
    join(dir, "lib/shell-api.js"),
    "export const channels = [];\n" +
      "export class Channel { constructor() { this.id = channels.length + 1; this.onmessage = () => {}; channels.push(this); }\n" +
      "  toJSON() { return '__CHANNEL__:' + this.id; } }\n" +
      "export function shellProgressChannel() { return Channel; }\n",
  );
  writeFileSync(
    join(dir, "lib/i18n.js"),
    `const EN = ${JSON.stringify(EN)};\n` +
      "export function t(key, args) { let s = EN[key] ?? key;\n" +
      "  for (const [k, v] of Object.entries(args ?? {})) s = s.replaceAll('{' + k + '}', String(v)); return s; }\n",
  );
  const url = (name) => pathToFileURL(join(dir, name)).href;
  return {
    mod: await import(url("shell/updater-controller.js")),
    bridge: await import(url("lib/app-state.js")),
    shell: await import(url("lib/shell-api.js")),
    cleanup: () => rmSync(dir, { recursive: true, force: true }),
  };
}

const settle = () => new Promise((r) => setImmediate(r));

// Runs one check with the given answer and lets its promises settle.
async function check(mod, delayMs = 3000) {
  mod.checkForUpdates({ delayMs });
  mock.timers.tick(delayMs);
  await settle();
}

function toastText() {
  const el = document.getElementById("updater-toast");
  return el && !el.hidden ? el.textContent : null;
}

function button(label) {
  return Array.from(document.querySelectorAll("#updater-toast button")).find((b) => b.textContent === label);
}

test("the offer appears only for a strictly newer version, whatever the available flag", async () => {
  const cases = [
    { offered: "0.1.9", running: "0.1.10", shown: false },
    { offered: "0.1.10", running: "0.1.10", shown: false },
    { offered: "0.1.11", running: "0.1.10", shown: true },
    { offered: "0.2", running: "0.1.10", shown: true },
    { offered: "0.1.10.1", running: "0.1.10", shown: true },
    { offered: "1.0", running: "1.0.0", shown: false },
    { offered: "3-beta", running: "2.9", shown: true },
    { offered: "", running: "0.1.10", shown: false },
    { offered: "0.1.11", running: "0.1.10", shown: true, available: false },
  ];
  mock.timers.enable({ apis: ["setTimeout"] });
  try {
    for (const c of cases) {
      installDom();
      const { mod, bridge, cleanup } = await loadModule();
      bridge.setHandlers({
        "plugin:updater|check": () => ({
          rid: 1,
          currentVersion: c.running,
          version: c.offered,
          available: c.available ?? true,
        }),
      });
      await check(mod);
      const text = toastText();
      assert.equal(text !== null, c.shown, `${c.offered} vs ${c.running}`);
      if (c.shown) assert.match(text, new RegExp(`Update ${c.offered.replaceAll(".", "\\.")} available`));
      cleanup();
    }
  } finally {
    mock.timers.reset();
  }
});

test("the check waits for its delay, and its failures stay silent", async () => {
  installDom();
  mock.timers.enable({ apis: ["setTimeout"] });
  const debug = console.debug;
  const logged = [];
  console.debug = (...args) => logged.push(args);
  const { mod, bridge, cleanup } = await loadModule();
  try {
    bridge.setHandlers({
      "plugin:updater|check": () => {
        throw "Erreur réseau : Couldn't connect to server";
      },
    });
    mod.checkForUpdates({ delayMs: 3000 });
    mock.timers.tick(2999);
    await settle();
    assert.equal(bridge.calls.length, 0);
    mock.timers.tick(1);
    await settle();
    assert.deepEqual(bridge.calls, [["plugin:updater|check", {}]]);
    assert.equal(toastText(), null);
    assert.deepEqual(logged, [["[updater] check failed :", "Erreur réseau : Couldn't connect to server"]]);

    // No update: nothing shown either.
    bridge.setHandlers({ "plugin:updater|check": () => null });
    mod.checkForUpdates();
    mock.timers.tick(5000);
    await settle();
    assert.equal(bridge.calls.length, 2);
    assert.equal(toastText(), null);
  } finally {
    console.debug = debug;
    mock.timers.reset();
    cleanup();
  }
});

test("Later hides the offer for the rest of the page's life", async () => {
  installDom();
  mock.timers.enable({ apis: ["setTimeout"] });
  const { mod, bridge, cleanup } = await loadModule();
  try {
    bridge.setHandlers({ "plugin:updater|check": () => ({ rid: 1, currentVersion: "0.1.10", version: "0.1.11" }) });
    await check(mod);
    assert.match(toastText(), /Download and install now\?/);
    button("Later").click();
    assert.equal(toastText(), null);
    await check(mod);
    assert.equal(toastText(), null);
    assert.equal(bridge.calls.length, 1, "a dismissed page does not even ask again");
  } finally {
    mock.timers.reset();
    cleanup();
  }
});

test("Install: progress from the channel, installing, restart; the percentage never passes 100", async () => {
  installDom();
  mock.timers.enable({ apis: ["setTimeout"] });
  const { mod, bridge, shell, cleanup } = await loadModule();
  const seen = [];
  let finishInstall;
  try {
    bridge.setHandlers({
      "plugin:updater|check": () => ({ rid: 7, currentVersion: "0.1.10", version: "0.1.11" }),
      "plugin:updater|download_and_install": (args) => {
        assert.equal(args.rid, 7);
        assert.equal(JSON.stringify(args.onEvent), '"__CHANNEL__:1"');
        return new Promise((resolve) => {
          finishInstall = resolve;
        });
      },
      "plugin:process|restart": () => null,
    });
    await check(mod);
    button("Install").click();
    await settle();
    seen.push(toastText());
    const channel = shell.channels[0];
    const steps = [
      { event: "Started", data: { contentLength: 1000 } },
      { event: "Progress", data: { chunkLength: 250 } },
      { event: "Progress", data: { chunkLength: 500 } },
      { event: "Progress", data: { chunkLength: 600 } },
      { event: "Finished" },
    ];
    for (const m of steps) {
      channel.onmessage(m);
      seen.push(toastText());
    }
    assert.deepEqual(seen, [
      "Downloading update (0 %)…",
      "Downloading update (0 %)…",
      "Downloading update (25 %)…",
      "Downloading update (75 %)…",
      "Downloading update (100 %)…",
      "Installing…",
    ]);
    assert.equal(document.querySelectorAll("#updater-toast button").length, 0);
    finishInstall(null);
    await settle();
    assert.equal(toastText(), "Restarting application…");
    assert.deepEqual(
      bridge.calls.map((c) => c[0]),
      ["plugin:updater|check", "plugin:updater|download_and_install", "plugin:process|restart"],
    );
    // A later entry into the application does not put an offer over the installation.
    await check(mod);
    assert.equal(toastText(), "Restarting application…");
  } finally {
    mock.timers.reset();
    cleanup();
  }
});

test("a download of unknown size stays at 0 % until it installs", async () => {
  installDom();
  mock.timers.enable({ apis: ["setTimeout"] });
  const { mod, bridge, shell, cleanup } = await loadModule();
  try {
    bridge.setHandlers({
      "plugin:updater|check": () => ({ rid: 1, currentVersion: "0.1.10", version: "0.2.0" }),
      "plugin:updater|download_and_install": () => new Promise(() => {}),
    });
    await check(mod);
    button("Install").click();
    await settle();
    const channel = shell.channels[0];
    channel.onmessage({ event: "Started", data: {} });
    channel.onmessage({ event: "Progress", data: { chunkLength: 4096 } });
    assert.equal(toastText(), "Downloading update (0 %)…");
    channel.onmessage({ event: "Finished" });
    assert.equal(toastText(), "Installing…");
  } finally {
    mock.timers.reset();
    cleanup();
  }
});

test("a refused package or a failed restart shows the error, which stays", async () => {
  for (const failing of ["plugin:updater|download_and_install", "plugin:process|restart"]) {
    installDom();
    mock.timers.enable({ apis: ["setTimeout"] });
    const { mod, bridge, cleanup } = await loadModule();
    try {
      const message = "Signature de la mise à jour refusée : le fichier ne correspond pas à sa signature";
      bridge.setHandlers({
        "plugin:updater|check": () => ({ rid: 1, currentVersion: "0.1.10", version: "0.1.11" }),
        "plugin:updater|download_and_install": () => null,
        "plugin:process|restart": () => null,
        [failing]: () => {
          throw message;
        },
      });
      await check(mod);
      button("Install").click();
      await settle();
      assert.equal(toastText(), `Update failed: ${message}`, failing);
      await check(mod);
      assert.equal(toastText(), `Update failed: ${message}`, failing);
    } finally {
      mock.timers.reset();
      cleanup();
    }
  }
});
