// The personal live lists: the pages' copy of the lists of the category document, and the only code
// that sends the live-list commands. Every change is sent first; the copy changes only when the
// command succeeded, then every subscriber hears of it.
import { invoke } from "../lib/app-state.js";

const CATEGORY_PREFIX = "favlist_";

let lists = [];
const subscribers = new Set();

function textOrNull(value) {
  return typeof value === "string" && value !== "" ? value : null;
}

function readItem(raw) {
  const item = raw ?? {};
  const extra = item.extra && typeof item.extra === "object" ? item.extra : {};
  return {
    streamId: Number(item.streamId ?? item.stream_id),
    name: typeof item.name === "string" ? item.name : "",
    streamIcon: textOrNull(item.streamIcon ?? item.stream_icon),
    containerExtension: textOrNull(item.containerExtension ?? item.container_extension),
    epgChannelId: textOrNull(item.epgChannelId ?? item.epg_channel_id),
    extra,
  };
}

function readList(raw) {
  return {
    id: Number(raw?.id),
    name: typeof raw?.name === "string" ? raw.name : "",
    icon: textOrNull(raw?.icon),
    items: Array.isArray(raw?.items) ? raw.items.map(readItem) : [],
  };
}

function notify() {
  for (const fn of subscribers) {
    try {
      fn(getLists());
    } catch (err) {
      console.error("[live-lists] subscriber", err);
    }
  }
}

export function hydrateFromData(data) {
  lists = Array.isArray(data?.liveLists) ? data.liveLists.map(readList) : [];
  notify();
}

export function onChange(fn) {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

export function getLists() {
  return lists.slice();
}

export function getList(id) {
  const n = Number(id);
  return lists.find((l) => l.id === n) ?? null;
}

export function categoryIdFor(list) {
  return `${CATEGORY_PREFIX}${list.id}`;
}

export function parseCategoryId(catId) {
  if (typeof catId !== "string" || !catId.startsWith(CATEGORY_PREFIX)) return null;
  const rest = catId.slice(CATEGORY_PREFIX.length);
  if (rest.trim() === "") return null;
  const n = Number(rest);
  return Number.isFinite(n) ? n : null;
}

export function isFavListCategory(catId) {
  return parseCategoryId(catId) !== null;
}

export function containsStream(listId, streamId) {
  const n = Number(streamId);
  return getList(listId)?.items.some((i) => i.streamId === n) ?? false;
}

export function listsContaining(streamId) {
  const n = Number(streamId);
  return lists.filter((l) => l.items.some((i) => i.streamId === n));
}

export function buildItemFromStream(stream) {
  return {
    streamId: Number(stream?.stream_id),
    name: typeof stream?.name === "string" ? stream.name : "",
    streamIcon: textOrNull(stream?.stream_icon),
    containerExtension: textOrNull(stream?.container_extension),
    epgChannelId: textOrNull(stream?.epg_channel_id),
    extra: stream && typeof stream === "object" ? stream : {},
  };
}

// A list item as a live stream record, the form every page plays and shows: the saved fields of
// the stream first, then the item's own.
export function streamFromListItem(item) {
  return {
    ...(item.extra ?? {}),
    stream_id: item.streamId,
    name: item.name,
    stream_icon: item.streamIcon,
    container_extension: item.containerExtension,
    epg_channel_id: item.epgChannelId,
  };
}

export async function createList(name, icon = null) {
  const id = Number(await invoke("live_list_create", { name, icon }));
  lists.push({ id, name: String(name).trim(), icon: textOrNull(icon), items: [] });
  notify();
  return id;
}

export async function renameList(id, name, icon = null) {
  await invoke("live_list_rename", { id: Number(id), name, icon });
  const list = getList(id);
  if (list) {
    list.name = String(name).trim();
    list.icon = textOrNull(icon);
  }
  notify();
}

export async function deleteList(id) {
  await invoke("live_list_delete", { id: Number(id) });
  lists = lists.filter((l) => l.id !== Number(id));
  notify();
}

export async function reorderLists(orderedIds) {
  const ids = orderedIds.map(Number);
  await invoke("live_list_reorder", { orderedIds: ids });
  const rank = new Map(ids.map((id, i) => [id, i]));
  lists = lists
    .map((l, i) => ({ l, i }))
    .sort((a, b) => (rank.get(a.l.id) ?? Infinity) - (rank.get(b.l.id) ?? Infinity) || a.i - b.i)
    .map(({ l }) => l);
  notify();
}

export async function addStreamToList(listId, stream) {
  const item = buildItemFromStream(stream);
  await invoke("live_list_add_item", { listId: Number(listId), item });
  const list = getList(listId);
  if (list && !list.items.some((i) => i.streamId === item.streamId)) list.items.push(item);
  notify();
}

export async function removeStreamFromList(listId, streamId) {
  await invoke("live_list_remove_item", { listId: Number(listId), streamId: Number(streamId) });
  const list = getList(listId);
  if (list) list.items = list.items.filter((i) => i.streamId !== Number(streamId));
  notify();
}

export async function setListItems(listId, items) {
  const full = items.map(readItem);
  await invoke("live_list_set_items", { listId: Number(listId), items: full });
  const list = getList(listId);
  if (list) list.items = full;
  notify();
}

export async function moveItemRel(listId, streamId, delta) {
  const list = getList(listId);
  if (!list) return;
  const at = list.items.findIndex((i) => i.streamId === Number(streamId));
  const to = at + delta;
  if (at < 0 || to < 0 || to >= list.items.length) return;
  const items = list.items.slice();
  [items[at], items[to]] = [items[to], items[at]];
  await setListItems(listId, items);
}
