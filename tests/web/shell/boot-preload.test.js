// The main page names every module of its boot in <link rel="modulepreload">, so the engine asks
// for them all at once instead of discovering them one import level after another. The list must
// follow the imports: a module missing from it is fetched late again, and a module it names that
// the boot does not import (a view imported when first opened) is paid for at every start.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join, normalize } from "node:path/posix";
import { fileURLToPath } from "node:url";
import * as acorn from "acorn";

const WEB = join(dirname(fileURLToPath(import.meta.url)), "../../../web");
const BOOT = "shell/main.js";

// The modules a module imports statically (import and export-from declarations), relative to web/.
function staticImports(path) {
  const source = readFileSync(join(WEB, path), "utf8");
  const program = acorn.parse(source, { ecmaVersion: "latest", sourceType: "module" });
  const out = [];
  for (const node of program.body) {
    const from = node.source?.value;
    if (typeof from === "string" && from.startsWith(".")) out.push(normalize(join(dirname(path), from)));
  }
  return out;
}

function bootGraph(start = BOOT) {
  const order = [start];
  for (let i = 0; i < order.length; i += 1) {
    for (const dep of staticImports(order[i])) if (!order.includes(dep)) order.push(dep);
  }
  return order;
}

function preloadedModules(html) {
  return [...html.matchAll(/<link rel="modulepreload" href="([^"]+)">/g)].map((m) => m[1]);
}

test("the main page preloads exactly the modules its boot imports, once each, before the boot script", () => {
  const html = readFileSync(join(WEB, "index.html"), "utf8");
  const preloaded = preloadedModules(html);
  const graph = bootGraph();
  const expected = graph.map((m) => `<link rel="modulepreload" href="${m}">`).join("\n");
  assert.deepEqual([...preloaded].sort(), [...graph].sort(), `index.html's preload list should be:\n${expected}\n`);
  assert.equal(new Set(preloaded).size, preloaded.length, "a module is named twice");
  // Views imported when first opened stay out of the boot.
  assert.equal(graph.includes("guide/guide-view-controller.js"), false);
  assert.ok(html.lastIndexOf('rel="modulepreload"') < html.indexOf(`<script type="module" src="${BOOT}">`));
});
