// A view imported when first opened must stay out of the modules the main page's boot imports:
// one static import anywhere in the boot's graph brings the whole view back into every start.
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

test("the views imported when first opened stay out of the boot's imports", () => {
  const graph = bootGraph();
  assert.ok(graph.includes("guide/guide-loader.js"), "the boot reaches the Guide through its loader");
  for (const view of ["guide/guide-view-controller.js", "guide/guide-controller.js"]) {
    assert.equal(graph.includes(view), false, `${view} is imported by the boot`);
  }
});
