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

// A category's list the page has had from the provider (the Live page's grid, a channel started
// elsewhere), without asking again.
export function heldCategoryList(categoryId) {
  if (isEmpty(categoryId) || !state.credentials) return null;
  return held.get(heldKey(categoryId)) ?? null;
}

// Requests on their way, per source and category: the Live page opening a category and a channel of
// it started elsewhere meanwhile share one answer rather than ask the provider twice (a provider that
// serves one connection at a time would answer the second only after the first).
const asking = new Map();

// The category's list from the provider, held for the next channel of that category; rejects with
// the provider's failure.
export function fetchCategoryList(categoryId) {
  const key = heldKey(categoryId);
  const pending = asking.get(key);
  if (pending) return pending;
  const request = invoke("xtream_get_live_streams", { creds: state.credentials, categoryId: String(categoryId) })
    .then((answer) => {
      const list = Array.isArray(answer) ? answer : [];
      hold(key, list);
      return list;
    })
    .finally(() => {
      if (asking.get(key) === request) asking.delete(key);
    });
  asking.set(key, request);
  return request;
}

// As `fetchCategoryList`; null without a category, a login or an answer.
export async function askCategoryList(categoryId) {
  if (isEmpty(categoryId) || !state.credentials) return null;
  try {
    return await fetchCategoryList(categoryId);
  } catch (err) {
    console.warn("[player] xtream_get_live_streams failed", err);
    return null;
  }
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
