// The guide's pinned mini-player against a fake shell and main window: the rectangle it pins,
// its updates when the slot or the window moves, and the cancellation of a pin in flight.
import { test } from "node:test";
import assert from "node:assert/strict";
import { installDom, installShell, settle, waitFor } from "../helpers.js";

installDom();
globalThis.requestAnimationFrame = (fn) => setTimeout(fn, 0);
globalThis.cancelAnimationFrame = (id) => clearTimeout(id);

let run = 0;
async function setUp({
  position = { x: 100, y: 50 },
  box = { left: 20.5, top: 10.2, width: 320, height: 180 },
  dpr = 1.5,
  pin,
  unpin,
} = {}) {
  installDom();
  window.devicePixelRatio = dpr;
  const moved = [];
  const shell = installShell({
    player_pin_to_rect: pin ?? (() => null),
    player_update_pin_rect: () => null,
    close_player: () => null,
    player_unpin: unpin ?? (() => null),
    play_stream: () => null,
  });
  globalThis.__ZEPHYRIX__.window = {
    getCurrent: () => ({
      innerPosition: async () => position,
      onMoved: async (fn) => (moved.push(fn), () => {}),
      onResized: async () => () => {},
    }),
  };
  const slot = document.createElement("div");
  slot.getBoundingClientRect = () => ({ ...box });
  document.body.append(slot);
  run += 1;
  const mod = await import(`../../../web/player/miniplayer-controller.js?run=${run}`);
  const sent = (cmd) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  return { mod, shell, slot, box, moved, sent };
}

test("pins the slot in screen pixels and follows it", async () => {
  const s = await setUp();
  await s.mod.enableMiniPlayer(s.slot);
  // 100 + 20.5 × 1.5 = 130.75 → 131; 50 + 10.2 × 1.5 = 65.3 → 65; 480 × 270.
  assert.deepEqual(s.sent("player_pin_to_rect"), [{ x: 131, y: 65, w: 480, h: 270 }]);
  assert.equal(s.mod.isMiniPlayerActive(), true);

  // The window moves: one update; the same place again: none.
  s.box.left = 40;
  s.moved[0]();
  s.moved[0]();
  await new Promise((r) => setTimeout(r, 5));
  await settle();
  assert.deepEqual(s.sent("player_update_pin_rect"), [{ x: 160, y: 65, w: 480, h: 270 }]);
  s.moved[0]();
  await new Promise((r) => setTimeout(r, 5));
  await settle();
  assert.equal(s.sent("player_update_pin_rect").length, 1);

  s.mod.promoteMiniToFullPlayer();
  await settle();
  assert.equal(s.sent("player_unpin").length, 1);
  assert.equal(s.sent("close_player").length, 0);
  assert.equal(s.mod.isMiniPlayerActive(), false);
  await assert.rejects(s.mod.playInMiniPlayer("http://127.0.0.1/x.ts"), /Mini-player non actif/);
});

// The Guide pins its slot as it opens, while the view is still settling: a slot that then moves
// without changing its size (nothing observes that) still gets the window.
test("a slot that moves while the view settles is followed", async () => {
  const s = await setUp();
  await s.mod.enableMiniPlayer(s.slot);
  s.box.top = 110;
  await waitFor(() => s.sent("player_update_pin_rect").length > 0, "the slot's new place");
  assert.deepEqual(s.sent("player_update_pin_rect"), [{ x: 131, y: 215, w: 480, h: 270 }]);
  // Given up meanwhile: nothing more is sent.
  await s.mod.disableMiniPlayer();
  s.box.top = 300;
  await new Promise((r) => setTimeout(r, 800));
  assert.equal(s.sent("player_update_pin_rect").length, 1);
});

test("a promotion is over once the window is unpinned, not before", async () => {
  let land;
  const s = await setUp({ unpin: () => new Promise((resolve) => (land = resolve)) });
  await s.mod.enableMiniPlayer(s.slot);
  let promoted = false;
  const promoting = s.mod.promoteMiniToFullPlayer().then(() => (promoted = true));
  await settle();
  assert.equal(s.sent("player_unpin").length, 1);
  assert.equal(promoted, false, "the caller would ask for full screen while the window is still pinned");
  land(null);
  await promoting;
  assert.equal(promoted, true);
});

test("a slot too small or missing is refused", async () => {
  const s = await setUp({ box: { left: 0, top: 0, width: 9, height: 200 } });
  await assert.rejects(s.mod.enableMiniPlayer(s.slot), /Slot mini-player introuvable ou trop petit/);
  await assert.rejects(s.mod.enableMiniPlayer(null), /slot DOM requis/);
  assert.deepEqual(s.sent("player_pin_to_rect"), []);
});

test("given up while the pin is on its way: the player is closed", async () => {
  let land;
  const s = await setUp({ pin: () => new Promise((resolve) => (land = resolve)) });
  const enabling = s.mod.enableMiniPlayer(s.slot);
  await settle();
  s.mod.disableMiniPlayer();
  land(null);
  await enabling;
  await settle();
  assert.equal(s.mod.isMiniPlayerActive(), false);
  assert.equal(s.sent("close_player").length, 1);

  // Enabled, then disabled: closed once more, without unpinning first.
  const again = s.mod.enableMiniPlayer(s.slot);
  await settle();
  land(null);
  await again;
  assert.equal(s.mod.isMiniPlayerActive(), true);
  s.mod.disableMiniPlayer();
  await settle();
  assert.equal(s.sent("close_player").length, 2);
  assert.equal(s.sent("player_unpin").length, 0);
});
