// The page over the video window: shows what is playing, read from the back end at load and
// again on each "overlay-refresh".
import { shellInvoke, shellListen } from "./shell-api.js";

const titleEl = document.getElementById("ov-title");

async function applyMetadata() {
  let metadata = null;
  try {
    metadata = await shellInvoke("player_get_metadata");
  } catch (_) {
    metadata = null;
  }
  titleEl.textContent = metadata ? metadata.title : "";
  titleEl.hidden = !metadata;
}

shellListen("overlay-refresh", () => {
  applyMetadata();
});
applyMetadata();
