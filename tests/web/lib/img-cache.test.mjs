import { test } from "node:test";
import assert from "node:assert/strict";

const loaded = [];
globalThis.Image = class {
  set src(value) {
    loaded.push({ src: value, referrerPolicy: this.referrerPolicy });
  }
};
globalThis.__ZEPHYRIX__ = { assetBase: "asset://localhost/", pageBase: "app://localhost/" };
const { cachedImg, prefetchImages } = await import("../../../web/lib/img-cache.js");

function decode(address) {
  const u = new URL(address).searchParams.get("u");
  assert.ok(!u.includes("=") && !u.includes("+") && !u.includes("/"), u);
  const b64 = u.replace(/-/g, "+").replace(/_/g, "/");
  return new TextDecoder().decode(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)));
}

test("addresses that go through the cache and those that do not", () => {
  const cases = [
    [null, ""],
    [undefined, ""],
    ["", ""],
    [0, 0],
    ["data:image/png;base64,AAAA", "data:image/png;base64,AAAA"],
    ["blob:app://localhost/1", "blob:app://localhost/1"],
    ["/logo.png", "/logo.png"],
    ["file:///etc/passwd", "file:///etc/passwd"],
    ["app://localhost/img/icon.png", "app://localhost/img/icon.png"],
  ];
  for (const [input, expected] of cases) assert.equal(cachedImg(input), expected, String(input));

  for (const url of ["http://img.example/a.png", "HTTPS://img.example/é?x=1&y=~>>", "https://a/" + "x".repeat(70000)]) {
    const address = cachedImg(url);
    assert.ok(address.startsWith("asset://localhost/?u="), address.slice(0, 40));
    assert.equal(decode(address.replace("asset://localhost/", "http://h/")), url);
    assert.equal(cachedImg(address), address, "idempotent");
  }
});

test("the bases come from the shell", () => {
  const saved = globalThis.__ZEPHYRIX__;
  globalThis.__ZEPHYRIX__ = { assetBase: "http://asset.localhost", pageBase: "http://pages.localhost" };
  try {
    assert.equal(cachedImg("http://x/y"), "http://asset.localhost/?u=aHR0cDovL3gveQ");
    assert.equal(cachedImg("http://asset.localhost/?u=aHR0cDovL3gveQ"), "http://asset.localhost/?u=aHR0cDovL3gveQ");
    assert.equal(cachedImg("http://pages.localhost/a.png"), "http://pages.localhost/a.png");
    globalThis.__ZEPHYRIX__ = {};
    assert.equal(cachedImg("http://x/y"), "asset://localhost/?u=aHR0cDovL3gveQ");
  } finally {
    globalThis.__ZEPHYRIX__ = saved;
  }
});

test("prefetch loads each new cache address once, without referrer", () => {
  loaded.length = 0;
  prefetchImages("http://not/a/list");
  prefetchImages(["http://img/1.png", "", null, "data:x", "http://img/1.png", "https://img/2.png"]);
  prefetchImages(["http://img/1.png"]);
  assert.deepEqual(
    loaded.map((l) => decode(l.src.replace("asset://localhost/", "http://h/"))),
    ["http://img/1.png", "https://img/2.png"],
  );
  assert.ok(loaded.every((l) => l.referrerPolicy === "no-referrer"));
});
