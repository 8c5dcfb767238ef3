// The Guide's mini-player, as far as the Guide view needs it today: the video plays in the
// player's own window (not fullscreen) while the Guide stays usable, and is closed when the Guide
// lets it go. Moving the video window into the slot is the player's mini-player work.
import { invoke } from "./app-state.js";

let active = false;

export function isMiniPlayerActive() {
  return active;
}

export async function enableMiniPlayer(slotEl) {
  if (!slotEl) throw new Error("slot DOM requis");
  active = true;
}

export async function disableMiniPlayer() {
  if (!active) return;
  active = false;
  try {
    await invoke("close_player");
  } catch (err) {
    console.warn("[mini-player] close", err);
  }
}

// The playback goes on; the caller asks for fullscreen and the overlay.
export async function promoteMiniToFullPlayer() {
  active = false;
}

export async function playInMiniPlayer(url) {
  if (!active) throw new Error("Mini-player non actif");
  await invoke("play_stream", { url, startSeconds: null, fullscreen: false });
}
