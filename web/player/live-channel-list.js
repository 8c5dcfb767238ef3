// A live channel started outside the Live page (a Home rail, the Favourites and History views, the
// phone) plays as it does from that page: the catalogue's own record (guide id, archive, container)
// within the list of its category, in the page's order and under its names. The player takes the
// overlay's category, the channel's programme and the neighbours zapped through from that list, so a
// stored or short copy of the record played against whatever list is current shows another
// category, no programme and zaps through the wrong channels.
//
// The picture never waits for that list: the stored record holds what the address needs, and the
// list, asked beside the start, describes the channel once it comes. A category's list the page
// already holds (the Live page's, or one asked here before) is used without asking the provider
// again.
import { invoke, state } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";
import { resolveLiveCategoryName, sortStreamsByLiveOrder } from "../categories/categories-helpers.js";
import { applyRenameRules } from "../categories/rename-it.js";

function isEmpty(value) {
  return value === null || value === undefined || value === "";
}

// The provider's lists of the categories the page holds, as the provider gave them, per source:
// a list of another login is never taken for this one's. The last few categories only: a catalogue
// browsed category after category is not kept whole in memory.
const held = new Map();
const HELD_LISTS = 16;

function hold(key, list) {
  held.delete(key);
  held.set(key, list);
  if (held.size > HELD_LISTS) held.delete(held.keys().next().value);
}

function heldKey(categoryId) {
  const creds = state.credentials;
  return `${creds?.server ?? ""}\u0000${creds?.username ?? ""}\u0000${String(categoryId)}`;
}

// A category's list the page has just loaded from the provider (the Live page's grid): a channel of
// that category started elsewhere is described from it without a new request.
export function holdCategoryList(categoryId, list) {
  if (isEmpty(categoryId) || !state.credentials || !Array.isArray(list)) return;
  hold(heldKey(categoryId), list);
}

export function heldCategoryList(categoryId) {
  if (isEmpty(categoryId) || !state.credentials) return null;
  return held.get(heldKey(categoryId)) ?? null;
}

// The category's list from the provider, held for the next channel of that category; null without
// a category, a login or an answer.
export async function askCategoryList(categoryId) {
  if (isEmpty(categoryId) || !state.credentials) return null;
  const key = heldKey(categoryId);
  let answer;
  try {
    answer = await invoke("xtream_get_live_streams", { creds: state.credentials, categoryId: String(categoryId) });
  } catch (err) {
    console.warn("[player] xtream_get_live_streams failed", err);
    return null;
  }
  const list = Array.isArray(answer) ? answer : [];
  hold(key, list);
  return list;
}

// Makes `list`, the provider's list of the channel's category, the list zapped through and answers
// the catalogue's record of the channel; null, with the current list left as it is, when the channel
// is not in it.
export function takeChannelFrom(list, stream, categoryId = stream?.category_id) {
  if (!Array.isArray(list) || isEmpty(categoryId)) return null;
  const ordered = sortStreamsByLiveOrder(list, categoryId);
  const at = ordered.findIndex((s) => String(s?.stream_id) === String(stream?.stream_id));
  if (at < 0) return null;
  for (const s of ordered) {
    s._displayName = applyRenameRules(s?.name || t("fallback.stream"), state.liveRenameRules?.[String(s?.category_id)]);
  }
  state.streams = ordered;
  state.currentLiveIndex = at;
  state.currentCategoryName = resolveLiveCategoryName(categoryId) || null;
  return ordered[at];
}
