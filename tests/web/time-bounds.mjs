// Loaded before each test file (`node --import`, package.json and the phone scripts' runner) so
// that every test ends, failed rather than hung:
//
// - Each test and hook that sets no timeout of its own gets one (ZX_TEST_LIMIT_MS, three minutes
//   unless told). `node --test --test-timeout` bounds a whole file, but node 20 does not hand that
//   bound to the tests inside the file's process, so a hang would be reported as the file's
//   timeout with no word of which test hung; with a bound of its own, the hung test fails by name
//   and the file goes on.
// - The timers still pending once a file's tests are over are cleared. A test that fails half-way
//   can leave one running (a watcher's interval that its last step would have stopped), and a
//   live timer keeps the file's process, and so the whole run, from ever ending. A file whose
//   tests all passed leaves none: it could not end otherwise.
//
// `test`, `it` and the hooks are replaced in place of node:test's own exports, which is what the
// files' `import { test } from "node:test"` reads; node's report gives the place of a failing test
// as this file, and its stack the test's own line.
import { createRequire, syncBuiltinESMExports } from "node:module";
import { promisify } from "node:util";

const require = createRequire(import.meta.url);
const nodeTest = require("node:test");

const limit = Number(process.env.ZX_TEST_LIMIT_MS) > 0 ? Number(process.env.ZX_TEST_LIMIT_MS) : 180_000;

// test([name][, options][, fn]), read as node reads it.
function bounded(original) {
  return function test(name, options, fn) {
    if (typeof name === "function") {
      fn = name;
      options = undefined;
      name = undefined;
    } else if (name !== null && typeof name === "object") {
      fn = options;
      options = name;
      name = undefined;
    } else if (typeof options === "function") {
      fn = options;
      options = undefined;
    }
    return original(name, { timeout: limit, ...(options ?? {}) }, fn);
  };
}

for (const name of ["test", "it"]) {
  const original = nodeTest[name];
  const wrapped = bounded(original);
  for (const keyword of ["skip", "todo", "only"]) wrapped[keyword] = bounded(original[keyword]);
  nodeTest[name] = wrapped;
}
for (const name of ["before", "after", "beforeEach", "afterEach"]) {
  const original = nodeTest[name];
  nodeTest[name] = (fn, options) => original(fn, { timeout: limit, ...(options ?? {}) });
}
syncBuiltinESMExports();

// The timers made through the globals (the page modules' and the tests' own) and not yet run out
// or cleared.
const pending = new Set();
const real = {
  setTimeout: globalThis.setTimeout,
  setInterval: globalThis.setInterval,
  clearTimeout: globalThis.clearTimeout,
  clearInterval: globalThis.clearInterval,
};

function setTimeout(callback, delay, ...args) {
  if (typeof callback !== "function") return real.setTimeout(callback, delay, ...args);
  const handle = real.setTimeout(
    function ranOut(...given) {
      pending.delete(handle);
      return callback.apply(this, given);
    },
    delay,
    ...args,
  );
  pending.add(handle);
  return handle;
}
setTimeout[promisify.custom] = real.setTimeout[promisify.custom];

function setInterval(callback, delay, ...args) {
  const handle = real.setInterval(callback, delay, ...args);
  pending.add(handle);
  return handle;
}

function clearTimeout(handle) {
  pending.delete(handle);
  real.clearTimeout(handle);
}

function clearInterval(handle) {
  pending.delete(handle);
  real.clearInterval(handle);
}

Object.assign(globalThis, { setTimeout, setInterval, clearTimeout, clearInterval });

// Only in a process that runs tests: `node --test` itself only starts one per file.
if (!process.execArgv.includes("--test")) {
  nodeTest.after(() => {
    for (const handle of pending) real.clearTimeout(handle);
    pending.clear();
  });
}
