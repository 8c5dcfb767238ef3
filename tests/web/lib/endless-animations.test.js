// An animation that never ends keeps the program and its web process drawing while nothing else
// moves: only what is shown while something is under way may loop, and it goes with it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const WEB = fileURLToPath(new URL("../../../web/", import.meta.url));

// Selector of each endless animation, with what ends it.
const WHILE_UNDER_WAY = new Map([
  [".zephyrix-preboot__logo", "the start-up splash, removed once the page is up"],
  [".zephyrix-preboot__label", "the start-up splash"],
  ['.loading-step[data-status="active"] .loading-step-icon', "a catalogue step while it loads"],
  [".dvr-status-dot", "the header's pill, shown while a recording runs"],
  [".recording-dot", "a running recording's card in Settings"],
  [".ov-btn-rec.is-recording .ov-rec-dot", "the player's record button while recording, its bar shown (overlay test)"],
  [".ov-live-dot", "the player's bar over a live picture playing in sight (overlay test)"],
]);

function styleTexts(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== "i18n") out.push(...styleTexts(path));
    } else if (entry.name.endsWith(".css")) {
      out.push([relative(WEB, path), readFileSync(path, "utf8")]);
    } else if (entry.name.endsWith(".html")) {
      for (const m of readFileSync(path, "utf8").matchAll(/<style[^>]*>([\s\S]*?)<\/style>/g))
        out.push([relative(WEB, path), m[1]]);
    }
  }
  return out;
}

function endlessRules(css) {
  const found = [];
  const bare = css.replace(/\/\*[\s\S]*?\*\//g, "");
  for (const [, selector, body] of bare.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    const loops = /\banimation(-iteration-count)?\s*:[^;]*\binfinite\b/.test(body);
    if (loops) found.push(...selector.split(",").map((one) => one.trim().replace(/\s+/g, " ")));
  }
  return found;
}

test("only what is shown while something is under way animates without end", () => {
  const seen = [];
  for (const [file, css] of styleTexts(WEB)) {
    for (const selector of endlessRules(css)) {
      seen.push(selector);
      assert.ok(WHILE_UNDER_WAY.has(selector), `${file}: "${selector}" animates for ever`);
    }
  }
  // The reader finds the loops it is meant to find.
  assert.ok(seen.includes(".dvr-status-dot"), seen.join(", "));
});
