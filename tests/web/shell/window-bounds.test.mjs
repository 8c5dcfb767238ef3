// The page module runs against a stand-in command bridge and window: it is copied beside a fake
// "lib/app-state.js" in a temporary folder and imported from there.
import { test, mock } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, mkdirSync, copyFileSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const webDir = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "web");

async function loadModule() {
  const dir = mkdtempSync(join(tmpdir(), "zx-web-"));
  for (const folder of ["shell", "lib"]) mkdirSync(join(dir, folder));
  copyFileSync(join(webDir, "shell/window-bounds.js"), join(dir, "shell/window-bounds.js"));
  writeFileSync(
    join(dir, "lib/app-state.js"),
    "export const calls = [];\n" +
      "export let failWith = null;\n" +
      "export function setFailure(e) { failWith = e; }\n" +
      "export async function invoke(cmd, args) { calls.push([cmd, args]); if (failWith) throw failWith; return null; }\n",
  );
  const mod = await import(pathToFileURL(join(dir, "shell/window-bounds.js")));
  const state = await import(pathToFileURL(join(dir, "lib/app-state.js")));
  rmSync(dir, { recursive: true, force: true });
  return { mod, state };
}

function fakeWindow() {
  const handlers = { moved: [], resized: [] };
  return {
    handlers,
    outerPosition: async () => ({ x: -8, y: 40 }),
    outerSize: async () => ({ width: 1280, height: 720 }),
    isMaximized: async () => 0,
    isFullscreen: async () => "yes",
    onMoved: async (h) => {
      handlers.moved.push(h);
      return () => {};
    },
    onResized: async (h) => {
      handlers.resized.push(h);
      return () => {};
    },
  };
}

function quietConsole(t) {
  const warnings = [];
  t.mock.method(console, "warn", (...args) => warnings.push(args.map(String).join(" ")));
  return warnings;
}

test("restore invokes the command and keeps its failure to the console", async (t) => {
  const warnings = quietConsole(t);
  const { mod, state } = await loadModule();
  await mod.restoreWindowBounds();
  assert.deepEqual(state.calls, [["app_restore_window_bounds", {}]]);
  state.setFailure("Fenêtre 'main' introuvable");
  await mod.restoreWindowBounds();
  assert.equal(warnings.length, 1);
  assert.match(warnings[0], /^\[window-bounds\] restore failed/);
});

test("a burst of moves gives one save, 300 ms after the last", async (t) => {
  quietConsole(t);
  mock.timers.enable({ apis: ["setTimeout"] });
  t.after(() => mock.timers.reset());
  const win = fakeWindow();
  globalThis.__ZEPHYRIX__ = { window: { getCurrent: () => win } };
  t.after(() => {
    delete globalThis.__ZEPHYRIX__;
  });
  const { mod, state } = await loadModule();

  await mod.initWindowBoundsListeners();
  await mod.initWindowBoundsListeners();
  assert.equal(win.handlers.moved.length, 1);
  assert.equal(win.handlers.resized.length, 1);

  for (let i = 0; i < 10; i++) {
    (i % 2 ? win.handlers.resized : win.handlers.moved)[0]({});
    mock.timers.tick(100);
  }
  assert.equal(state.calls.length, 0);
  mock.timers.tick(199);
  assert.equal(state.calls.length, 0);
  mock.timers.tick(1);
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(state.calls, [
    [
      "app_save_window_bounds",
      {
        bounds: { x: -8, y: 40, width: 1280, height: 720, maximized: false, fullscreen: true },
      },
    ],
  ]);
});

test("nothing is saved when the window cannot be read", async (t) => {
  const warnings = quietConsole(t);
  mock.timers.enable({ apis: ["setTimeout"] });
  t.after(() => mock.timers.reset());
  const win = fakeWindow();
  win.outerSize = async () => {
    throw new Error("gone");
  };
  globalThis.__ZEPHYRIX__ = { window: { getCurrent: () => win } };
  t.after(() => {
    delete globalThis.__ZEPHYRIX__;
  });
  const { mod, state } = await loadModule();
  await mod.initWindowBoundsListeners();
  win.handlers.moved[0]({});
  mock.timers.tick(300);
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(state.calls.length, 0);
  assert.ok(warnings.some((w) => w.startsWith("[window-bounds] capture failed")));
});

test("without a window interface the listeners fail quietly", async (t) => {
  const warnings = quietConsole(t);
  const { mod } = await loadModule();
  await mod.initWindowBoundsListeners();
  assert.ok(warnings.some((w) => w.startsWith("[window-bounds] listeners failed")));
});
