// The "Catégories" section of the settings, second level: the items of one category. Live channels
// can be hidden and ordered, show their guide-match badge, and their category can get automatic
// rename rules; films and series are listed only.
import { invoke, state } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";
import { normalizeSearch } from "../lib/utils.js";
import {
  sortStreamsByLiveOrder,
  saveLiveStreamOrder,
  setStreamHidden,
  isStreamHiddenIn,
} from "../categories/categories-helpers.js";
import { runRenameIt } from "../categories/categories-controller.js";
import * as epgMapping from "../guide/epg-mapping.js";
import * as vodSeries from "../films/vod-series-controller.js";
import * as liveView from "../live/live-view-controller.js";
import { guideState } from "../guide/guide-state.js";
import {
  view,
  el,
  button,
  makeMoveButtons,
  visibilitySwitch,
  searchField,
  renderRoot,
} from "./settings-categories-view.js";

let mappingListener = null;
// The guide-match scores come from their own module, loaded with the first live category opened.
let epgConfidence = {};

async function loadConfidenceModule() {
  try {
    epgConfidence = await import("../guide/epg-confidence.js");
  } catch (err) {
    console.warn("[settings-streams] guide matches unavailable", err);
  }
}

function itemId(item) {
  return item?.stream_id ?? item?.series_id ?? null;
}

function itemTitle(item) {
  return String(item?.name || item?.title || t("fallback.stream"));
}

async function withGuideMatches(streams) {
  try {
    if (typeof epgMapping.applyEpgOverrides === "function") await epgMapping.applyEpgOverrides(streams);
  } catch (err) {
    console.warn("[settings-streams] guide mappings", err);
  }
  try {
    if (typeof epgConfidence.loadEpgConfidence === "function") await epgConfidence.loadEpgConfidence(streams);
  } catch (err) {
    console.warn("[settings-streams] guide matches", err);
  }
}

async function fetchLiveStreams(catId) {
  const answer = await invoke("xtream_get_live_streams", { creds: state.credentials, categoryId: catId });
  return Array.isArray(answer) ? answer : [];
}

async function fetchItems(kind, catId) {
  if (kind === "live") {
    await loadConfidenceModule();
    const streams = sortStreamsByLiveOrder(await fetchLiveStreams(catId), catId);
    await withGuideMatches(streams);
    return streams;
  }
  if (typeof vodSeries.fetchCategoryItemsCached !== "function") return [];
  const answer = await vodSeries.fetchCategoryItemsCached(kind, catId);
  return Array.isArray(answer) ? answer : [];
}

function dropGuideChannels(catId) {
  const cache = guideState?.streamsByCat;
  if (cache instanceof Map) cache.delete(catId);
  else if (cache && typeof cache === "object") delete cache[catId];
}

function liveShows(catId) {
  return String(state.currentCategoryId) === catId;
}

function listenForMappings() {
  if (mappingListener) return;
  mappingListener = async () => {
    if (view.level !== 2 || view.kind !== "live" || view.streams.length === 0) return;
    await withGuideMatches(view.streams);
    renderRoot();
  };
  document.addEventListener("epg-mapping:applied", mappingListener);
}

export async function openLevel2(catId, catName) {
  const kind = view.kind;
  Object.assign(view, {
    level: 2,
    currentCatId: String(catId),
    currentCatName: catName,
    streamSearch: "",
    streams: [],
    streamsLoading: true,
  });
  renderRoot();
  let items = [];
  try {
    items = await fetchItems(kind, String(catId));
  } catch (err) {
    console.error("[settings-streams] items", err);
  }
  view.streamsLoading = false;
  if (view.level !== 2 || view.currentCatId !== String(catId) || view.kind !== kind) return;
  view.streams = items;
  if (kind === "live") listenForMappings();
  renderRoot();
}

function backToCategories() {
  Object.assign(view, { level: 1, currentCatId: null, currentCatName: null, streams: [], streamSearch: "" });
  renderRoot();
}

// A refused order leaves the list as it is saved: the back end told no change, the page shows none.
async function saveOrder(catId, order) {
  if (!(await saveLiveStreamOrder(catId, order))) return;
  const byId = new Map(view.streams.map((item) => [Number(item.stream_id), item]));
  view.streams = order.map((id) => byId.get(Number(id))).filter(Boolean);
  dropGuideChannels(catId);
  if (liveShows(catId)) liveView.setLiveGridStreams(sortStreamsByLiveOrder(liveView.liveGridStreams(), catId));
}

async function resetOrder(catId) {
  if (!window.confirm(t("settings.streams.reset_order_confirm"))) return;
  await saveLiveStreamOrder(catId, []);
  dropGuideChannels(catId);
  try {
    const fresh = await fetchLiveStreams(catId);
    view.streams = fresh;
    if (liveShows(catId)) liveView.setLiveGridStreams([...fresh]);
  } catch (err) {
    console.error("[settings-streams] reload", err);
  }
  renderRoot();
}

function itemRow(item, idx, live, searching, catId, redraw) {
  const id = itemId(item);
  const hidden = live && id !== null && isStreamHiddenIn(catId, id);
  const row = el("div", "settings-stream-row");
  row.classList.toggle("is-hidden", hidden);
  if (id !== null) row.dataset.itemId = String(id);
  if (live && !searching) {
    row.append(
      makeMoveButtons(
        idx,
        () => view.streams.map((s) => Number(s.stream_id)),
        async (order) => {
          await saveOrder(catId, order);
          redraw();
        },
      ),
    );
  } else {
    row.append(el("span", "settings-move settings-move--placeholder"));
  }
  if (live) {
    const toggle = visibilitySwitch(!hidden, async (visible) => {
      row.classList.toggle("is-hidden", !visible);
      // A refused change is told, and the list is drawn again from what is saved.
      if (id !== null && !(await setStreamHidden(catId, id, !visible))) redraw();
    });
    row.append(toggle);
  } else {
    row.append(el("span", "settings-switch settings-switch--placeholder"));
  }
  row.append(el("span", "settings-stream-title", itemTitle(item)));
  if (live && typeof epgConfidence.renderConfidenceBadge === "function") {
    const badge = epgConfidence.renderConfidenceBadge(item);
    if (badge) {
      badge.classList.add("settings-stream-epg-badge");
      row.append(badge);
    }
  }
  return row;
}

function renderItems(listEl, counter, catId) {
  const live = view.kind === "live";
  const query = normalizeSearch(view.streamSearch);
  const searching = query !== "";
  const total = view.streams.length;
  const shown = searching
    ? view.streams.filter((item) => normalizeSearch(itemTitle(item)).includes(query))
    : view.streams;
  counter.textContent = searching ? `${shown.length} / ${total}` : String(shown.length);
  listEl.replaceChildren();
  if (view.streamsLoading) {
    listEl.append(el("p", "settings-cats-empty", t("grid.loading")));
    return;
  }
  if (shown.length === 0) {
    listEl.append(el("p", "settings-cats-empty", t(searching ? "settings.cats.empty_search" : "grid.empty_channels")));
    return;
  }
  const redraw = () => renderItems(listEl, counter, catId);
  shown.forEach((item, idx) => listEl.append(itemRow(item, idx, live, searching, catId, redraw)));
}

export function renderLevel2(host) {
  const catId = view.currentCatId;
  const crumb = el("div", "settings-cats-breadcrumb");
  crumb.append(
    button(`← ${t("settings.cats.back_to_categories")}`, "btn-secondary settings-cats-back", backToCategories),
    el("span", "settings-cats-crumb-sep", "/"),
    el("span", "settings-cats-crumb-name", view.currentCatName ?? ""),
  );
  const list = el("div", "settings-streams-list");
  const counter = el("span", "settings-streams-count");
  const toolbar = el("div", "settings-cats-toolbar");
  toolbar.append(
    searchField("settings.cats.search_streams_placeholder", view.streamSearch, (text) => {
      view.streamSearch = text;
      renderItems(list, counter, catId);
    }),
    counter,
  );
  if (view.kind === "live") {
    const rules = state.liveRenameRules?.[catId] ?? [];
    const label =
      rules.length > 0
        ? t("cat_modal.action_auto_rename_count", { count: rules.length })
        : t("cat_modal.action_auto_rename");
    toolbar.append(
      button(
        label,
        "btn-secondary settings-auto-rename",
        async () => {
          await runRenameIt(catId);
          renderRoot();
        },
        t("cat_modal.action_auto_rename_title"),
      ),
    );
    if ((state.liveStreamOrder.get(catId) ?? []).length > 0) {
      toolbar.append(
        button(
          t("settings.streams.reset_order"),
          "btn-secondary settings-streams-reset-order",
          () => resetOrder(catId),
          t("settings.streams.reset_order_title"),
        ),
      );
    }
  }
  host.append(crumb, toolbar, list);
  renderItems(list, counter, catId);
}
