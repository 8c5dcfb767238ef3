import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { installDom, installShell, storeHandlers, settle } from "../helpers.js";

installDom();
installShell();
const prefs = await import("../../../web/lib/theme-prefs.js");
const clock = await import("../../../web/lib/clock-prefs.js");

function fresh({ stored, mirror, failSet = false, failGet = false } = {}) {
  installDom();
  if (mirror !== undefined) localStorage.setItem("zephyrix.theme", mirror);
  const { store, handlers } = storeHandlers(stored === undefined ? {} : { "ui.theme": stored, "ui.clock_12h": stored });
  if (failSet)
    handlers.storage_set = () => {
      throw new Error("disque plein");
    };
  if (failGet)
    handlers.storage_get = () => {
      throw new Error("store down");
    };
  return { shell: installShell(handlers), store };
}

const rootTheme = () => document.documentElement.getAttribute("data-theme");

describe("theme reconciliation at start", () => {
  const cases = [
    {
      name: "store wins and refreshes the mirror",
      stored: "forest",
      mirror: "slate",
      want: "forest",
      mirrorAfter: "forest",
      storeAfter: "forest",
    },
    {
      name: "unknown stored value falls back to the mirror, store untouched",
      stored: "neon",
      mirror: "amethyst",
      want: "amethyst",
      mirrorAfter: "amethyst",
      storeAfter: "neon",
    },
    {
      name: "nothing valid anywhere gives Carbon",
      stored: "neon",
      mirror: "zz",
      want: "carbon",
      mirrorAfter: "zz",
      storeAfter: "neon",
    },
    {
      name: "a failing store reads as no value",
      failGet: true,
      mirror: "sunset",
      want: "sunset",
      mirrorAfter: "sunset",
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const { store } = fresh(c);
      assert.equal(await prefs.loadThemePref(), c.want);
      assert.equal(prefs.getCurrentTheme(), c.want);
      assert.equal(rootTheme(), c.want === "carbon" ? null : c.want);
      assert.equal(localStorage.getItem("zephyrix.theme"), c.mirrorAfter);
      if (c.storeAfter !== undefined) assert.equal(store.get("ui.theme"), c.storeAfter);
    });
  }
});

describe("changing the theme", () => {
  test("a valid choice is applied, mirrored, stored and announced; Carbon removes the attribute", async () => {
    const { shell, store } = fresh();
    await prefs.setThemePref("crimson");
    assert.equal(rootTheme(), "crimson");
    assert.equal(localStorage.getItem("zephyrix.theme"), "crimson");
    assert.equal(store.get("ui.theme"), "crimson");
    await prefs.setThemePref("carbon");
    assert.equal(rootTheme(), null);
    assert.equal(document.querySelector('[data-theme="carbon"]'), null);
    assert.deepEqual(shell.emitted, [
      { name: "ui-theme-changed", payload: "crimson" },
      { name: "ui-theme-changed", payload: "carbon" },
    ]);
  });

  test("an unknown id changes nothing and sends nothing", async () => {
    const { shell } = fresh();
    await prefs.setThemePref("slate");
    await prefs.setThemePref("neon");
    assert.equal(rootTheme(), "slate");
    assert.equal(shell.emitted.length, 1);
  });

  test("a failed save keeps the choice here and sends no event", async () => {
    const { shell } = fresh({ failSet: true });
    await prefs.setThemePref("terminal");
    assert.equal(rootTheme(), "terminal");
    assert.equal(shell.emitted.length, 0);
  });

  test("a second window follows the event; an unknown id reaches the handler only", async () => {
    const { shell } = fresh();
    prefs.applyThemeToDOM("graphite");
    const seen = [];
    await prefs.onThemeChange((id) => seen.push(id));
    await globalThis.__ZEPHYRIX__.emit("ui-theme-changed", "blue-night");
    assert.equal(rootTheme(), "blue-night");
    await globalThis.__ZEPHYRIX__.emit("ui-theme-changed", "neon");
    assert.equal(rootTheme(), "blue-night");
    assert.deepEqual(seen, ["blue-night", "neon"]);
    assert.ok(shell.listeners.get("ui-theme-changed").size === 1);
  });
});

describe("12-hour clock preference", () => {
  const reads = [
    ["true", true],
    ["1", false],
    ["TRUE", false],
    ["false", false],
  ];
  for (const [stored, want] of reads) {
    test(`stored ${stored} reads as ${want}`, async () => {
      fresh({ stored });
      assert.equal(await clock.loadClock12hPref(), want);
      assert.equal(clock.getClock12h(), want);
    });
  }

  test("a change is stored as text, announced, and followed by listeners", async () => {
    const { shell, store } = fresh();
    const seen = [];
    await clock.onClock12hChange((flag) => seen.push(flag));
    await clock.setClock12h(1);
    await settle();
    assert.equal(store.get("ui.clock_12h"), "true");
    assert.deepEqual(shell.emitted, [{ name: "ui-clock-12h-changed", payload: true }]);
    assert.deepEqual(seen, [true]);
    assert.equal(clock.getClock12h(), true);
  });
});
