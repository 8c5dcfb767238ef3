import { test } from "node:test";
import assert from "node:assert/strict";
import { installDom, installShell, installFetch, storeHandlers } from "../helpers.js";
import { mainPageHtml } from "../settings-fixture.js";

// In a file of its own: late calls of another test's entry would reach this test's shell.
installDom();
installShell(storeHandlers({ "ui.lang": "fr" }).handlers);
installFetch();
const i18n = await import("../../../web/lib/i18n.js");
await i18n.loadI18n();
const { state } = await import("../../../web/lib/app-state.js");
const shellPage = await import("../../../web/shell/app-shell.js");

installDom(`<!DOCTYPE html><body>${mainPageHtml()}</body>`);
installFetch();
const shell = installShell({});

test("without the loading screen, the catalogues are asked for only once Home's first frame is drawn", async () => {
  state.credentials = { server: "http://srv.example:8080", username: "alice", password: "s3cret" };
  const frames = [];
  const saved = globalThis.requestAnimationFrame;
  globalThis.requestAnimationFrame = (fn) => frames.push(fn);
  try {
    const catalogueAsked = () => shell.calls.some((c) => c.cmd.startsWith("xtream_get_"));
    const entering = shellPage.enterApp();
    await entering;
    for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setImmediate(resolve));
    assert.equal(catalogueAsked(), false, JSON.stringify(shell.calls.map((c) => c.cmd)));
    assert.ok(frames.length > 0, "no frame awaited");
    for (const fn of frames.splice(0)) fn();
    for (let i = 0; i < 10 && !catalogueAsked(); i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
    assert.equal(catalogueAsked(), true, "not asked after the frame");
  } finally {
    globalThis.requestAnimationFrame = saved;
    state.credentials = null;
  }
});
