// A live channel started outside the Live page (a Home rail, the Favourites and History views, the
// phone) plays as it does from that page: the catalogue's own record (guide id, archive, container)
// within the list of its category, in the page's order and under its names. The player takes the
// overlay's category, the channel's programme and the neighbours zapped through from that list, so a
// stored or short copy of the record played against whatever list is current shows another
// category, no programme and zaps through the wrong channels.
import { invoke, state } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";
import { resolveLiveCategoryName, sortStreamsByLiveOrder } from "../categories/categories-helpers.js";
import { applyRenameRules } from "../categories/rename-it.js";

function isEmpty(value) {
  return value === null || value === undefined || value === "";
}

// Makes the channel's category the list zapped through and answers the catalogue's record of the
// channel. Without the provider's list, or a channel missing from it, the record given plays as it
// came and the current list stays.
export async function takeChannelFromCatalogue(stream, categoryId = stream?.category_id) {
  if (isEmpty(categoryId) || !state.credentials) return stream;
  let answer;
  try {
    answer = await invoke("xtream_get_live_streams", { creds: state.credentials, categoryId: String(categoryId) });
  } catch (err) {
    console.warn("[player] xtream_get_live_streams failed", err);
    return stream;
  }
  const list = sortStreamsByLiveOrder(Array.isArray(answer) ? answer : [], categoryId);
  const at = list.findIndex((s) => String(s?.stream_id) === String(stream?.stream_id));
  if (at < 0) return stream;
  for (const s of list) {
    s._displayName = applyRenameRules(s?.name || t("fallback.stream"), state.liveRenameRules?.[String(s?.category_id)]);
  }
  state.streams = list;
  state.currentLiveIndex = at;
  state.currentCategoryName = resolveLiveCategoryName(categoryId) || null;
  return list[at];
}
