// Keeps the main window where the user left it: the saved geometry is applied at start, and
// saved again SAVE_DEBOUNCE_MS after each burst of moves and resizes.
import { invoke } from "../lib/app-state.js";

export const SAVE_DEBOUNCE_MS = 300;

let initialized = false;
let pendingTimer = null;

// The shell's interface of the window this page lives in, or null without one.
function currentWindow() {
  const shell = globalThis.__ZEPHYRIX__;
  const getter = shell && shell.window && shell.window.getCurrent;
  return typeof getter === "function" ? getter.call(shell.window) : null;
}

async function captureBounds() {
  try {
    const win = currentWindow();
    if (!win) throw new Error("no window interface");
    const [position, size, maximized, fullscreen] = await Promise.all([
      win.outerPosition(),
      win.outerSize(),
      win.isMaximized(),
      win.isFullscreen(),
    ]);
    return {
      x: position.x,
      y: position.y,
      width: size.width,
      height: size.height,
      maximized: Boolean(maximized),
      fullscreen: Boolean(fullscreen),
    };
  } catch (err) {
    console.warn("[window-bounds] capture failed", err);
    return null;
  }
}

async function persistNow() {
  const bounds = await captureBounds();
  if (!bounds) return;
  try {
    await invoke("app_save_window_bounds", { bounds });
  } catch (err) {
    console.warn("[window-bounds] save failed", err);
  }
}

function schedulePersist() {
  if (pendingTimer !== null) clearTimeout(pendingTimer);
  pendingTimer = setTimeout(() => {
    pendingTimer = null;
    persistNow();
  }, SAVE_DEBOUNCE_MS);
}

export async function restoreWindowBounds() {
  try {
    await invoke("app_restore_window_bounds", {});
  } catch (err) {
    console.warn("[window-bounds] restore failed", err);
  }
}

export async function initWindowBoundsListeners() {
  if (initialized) return;
  initialized = true;
  try {
    const win = currentWindow();
    if (!win) throw new Error("no window interface");
    await win.onMoved(schedulePersist);
    await win.onResized(schedulePersist);
  } catch (err) {
    console.warn("[window-bounds] listeners failed", err);
  }
}
