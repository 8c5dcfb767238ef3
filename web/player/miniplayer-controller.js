// The guide's own mini-player: the native video window pinned over a place ("slot") of the main
// window's page, moved whenever that place moves (resize, scroll, main window moved or resized).
import { shellInvoke } from "../lib/shell-api.js";

const MIN_SLOT_PX = 10;
const RESYNC_DELAYS_MS = [50, 250, 700];

let slot = null;
let active = false;
let frame = null;
let observer = null;
let lastRect = null;
let generation = 0;
let unlisteners = [];

function currentWindow() {
  return globalThis.__ZEPHYRIX__?.window?.getCurrent?.() ?? null;
}

// The slot in screen pixels: the main window's client origin plus the slot's place in the page,
// scaled by the device pixel ratio and rounded (halves upward). None for a slot under 10 × 10.
export async function computeRect() {
  if (!slot) return null;
  const box = slot.getBoundingClientRect();
  if (box.width < MIN_SLOT_PX || box.height < MIN_SLOT_PX) return null;
  const dpr = globalThis.window?.devicePixelRatio || 1;
  let origin = { x: 0, y: 0 };
  try {
    const p = await currentWindow()?.innerPosition();
    if (p && Number.isFinite(p.x) && Number.isFinite(p.y)) origin = p;
  } catch {
    // The page's own coordinates then.
  }
  return {
    x: Math.floor(origin.x + box.left * dpr + 0.5),
    y: Math.floor(origin.y + box.top * dpr + 0.5),
    w: Math.floor(box.width * dpr + 0.5),
    h: Math.floor(box.height * dpr + 0.5),
  };
}

const sameRect = (a, b) => a && b && a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h;

async function sendRect() {
  const rect = await computeRect();
  if (!active || !rect || sameRect(rect, lastRect)) return;
  lastRect = rect;
  try {
    await shellInvoke("player_update_pin_rect", rect);
  } catch (err) {
    console.warn("[miniplayer] player_update_pin_rect", err);
  }
}

export function scheduleUpdate() {
  if (!active || frame !== null) return;
  frame = requestAnimationFrame(() => {
    frame = null;
    sendRect();
  });
}

function teardown() {
  if (frame !== null) cancelAnimationFrame(frame);
  frame = null;
  observer?.disconnect();
  observer = null;
  for (const off of unlisteners) {
    Promise.resolve(off)
      .then((fn) => (typeof fn === "function" ? fn() : undefined))
      .catch(() => {});
  }
  unlisteners = [];
  document.removeEventListener("scroll", scheduleUpdate, true);
  slot = null;
  lastRect = null;
  active = false;
}

export function isMiniPlayerActive() {
  return active;
}

export async function enableMiniPlayer(slotEl) {
  if (active) return;
  if (!slotEl) throw new Error("slot DOM requis");
  generation += 1;
  const mine = generation;
  slot = slotEl;
  const rect = await computeRect();
  if (generation !== mine) {
    slot = null;
    return;
  }
  if (!rect) {
    slot = null;
    throw new Error("Slot mini-player introuvable ou trop petit");
  }
  await shellInvoke("player_pin_to_rect", rect);
  if (generation !== mine) {
    slot = null;
    // The pin landed after the mini-player was given up: no video window stays over the page.
    shellInvoke("close_player").catch(() => {});
    return;
  }
  lastRect = rect;
  active = true;
  if (typeof ResizeObserver === "function") {
    observer = new ResizeObserver(() => scheduleUpdate());
    observer.observe(slotEl);
  }
  const win = currentWindow();
  if (win)
    unlisteners.push(
      win.onMoved(() => scheduleUpdate()),
      win.onResized(() => scheduleUpdate()),
    );
  document.addEventListener("scroll", scheduleUpdate, true);
  // The view that holds the slot may still be settling (the grid filling in below the header, a
  // font arriving): a slot that moves without changing its size tells no observer, and the window
  // would stay where the slot first was. Looked at again a few times.
  for (const delay of RESYNC_DELAYS_MS) {
    setTimeout(() => {
      if (generation === mine) sendRect();
    }, delay);
  }
}

// Gives the close's promise, so that a caller can start the full player once the window is gone.
export function disableMiniPlayer() {
  generation += 1;
  if (!active) return Promise.resolve();
  teardown();
  return shellInvoke("close_player").catch((err) => console.warn("[miniplayer] close_player", err));
}

// Gives the unpin's promise: the full screen and the overlay are asked of a window no longer
// pinned (the player refuses its overlay to a pinned window).
export function promoteMiniToFullPlayer() {
  generation += 1;
  if (!active) return Promise.resolve();
  teardown();
  return shellInvoke("player_unpin").catch((err) => console.warn("[miniplayer] player_unpin", err));
}

export async function playInMiniPlayer(url) {
  if (!active) throw new Error("Mini-player non actif");
  await shellInvoke("play_stream", { url, fullscreen: false });
  for (const delay of RESYNC_DELAYS_MS) {
    setTimeout(async () => {
      if (!active) return;
      const rect = await computeRect();
      if (!active || !rect) return;
      lastRect = rect;
      shellInvoke("player_update_pin_rect", rect).catch((err) =>
        console.warn("[miniplayer] player_update_pin_rect", err),
      );
    }, delay);
  }
}
