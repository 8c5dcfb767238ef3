// Module customisation hooks for the page tests.
// - A page load: a module of web/ imported with "?page=N" imports every other module of web/ with
//   the same query, so each load evaluates the whole graph afresh, as a reload of the window does.
// - Spies: every exported function of the listed page modules is routed through
//   globalThis.__zxSpy, which records the call and may answer it with a test's own double. The
//   modules keep their own code otherwise, so the boot under test runs the real wiring and the
//   test sees which operation of another subsystem it reached.
let spied = new Set();

const PAGE_QUERY = /[?&]page=(\d+)/;

function underWeb(url) {
  if (!url.startsWith("file:")) return null;
  const { pathname } = new URL(url);
  const at = pathname.lastIndexOf("/web/");
  return at < 0 ? null : pathname.slice(at + "/web/".length);
}

export async function resolve(specifier, context, nextResolve) {
  const result = await nextResolve(specifier, context);
  const page = context.parentURL?.match(PAGE_QUERY);
  if (!page || !underWeb(result.url) || PAGE_QUERY.test(result.url)) return result;
  const url = new URL(result.url);
  url.searchParams.set("page", page[1]);
  return { ...result, url: url.href };
}

export async function initialize(data) {
  spied = new Set(data?.modules ?? []);
}

function spiedModule(url) {
  const name = underWeb(url);
  return name && spied.has(name) ? name : null;
}

export async function load(url, context, nextLoad) {
  const result = await nextLoad(url, context);
  const name = spiedModule(url);
  if (!name || result.format !== "module") return result;
  const source = typeof result.source === "string" ? result.source : new TextDecoder().decode(result.source);
  const exported = [...source.matchAll(/^export (?:async )?function (\w+)/gm)].map((m) => m[1]);
  // A module's function declarations are mutable bindings; importers see the wrapped ones.
  const wraps = exported.map(
    (fn) => `${fn} = globalThis.__zxSpy(${JSON.stringify(name)}, ${JSON.stringify(fn)}, ${fn});`,
  );
  return { ...result, source: `${source}\n${wraps.join("\n")}\n` };
}
