// The whole film catalogue, for the modules that look films up by title outside the Films page (the
// positions brought in from other devices, the copies of a title in History).
import { appCtx } from "./app-context.js";
import { state } from "./app-state.js";

// Loads the whole film catalogue when nothing has loaded it yet. Answers false when it cannot be loaded;
// `tag` names the caller in the console line that says so.
export async function ensureWholeFilmCatalogue(tag) {
  if (state.vod?.allLoaded === true || typeof appCtx.ensureAllVodLoaded !== "function") return true;
  try {
    await appCtx.ensureAllVodLoaded();
    return true;
  } catch (err) {
    console.warn(`${tag} film catalogue failed to load`, err);
    return false;
  }
}
