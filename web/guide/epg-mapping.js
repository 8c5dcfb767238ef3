// Guide channels chosen by hand for live streams whose own guide id is missing or wrong: kept in the
// settings store, written into the streams before anything reads their `epg_channel_id`, and chosen
// in the mapping dialog (a search among the guide's channels, or the whole list).
//
// A provider's stream ids mean nothing to another provider, so the choices are kept per provider
// server: "epg_override.<server key>.<stream id>", where the server key is the one that names the
// server's guide database (the first 8 bytes of the SHA-256 of the address without trailing "/",
// in lower-case hex).
import { invoke, state } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";

export const OVERRIDE_PREFIX = "epg_override.";
export const APPLIED_EVENT = "epg-mapping:applied";
const NO_EPG_PREFIX = "__noepg_";
const SEARCH_DELAY_MS = 300;
const LIST_LIMIT = 500;

const byId = (id) => document.getElementById(id);

// The server key of a provider address, or null without one.
export async function serverKey(server) {
  const normalised = String(server ?? "").replace(/\/+$/, "");
  if (!normalised) return null;
  const digest = await globalThis.crypto.subtle.digest("SHA-256", new TextEncoder().encode(normalised));
  return Array.from(new Uint8Array(digest).slice(0, 8), (b) => b.toString(16).padStart(2, "0")).join("");
}

// The settings-store prefix of the active provider's choices, or null when no provider is active.
async function activePrefix() {
  try {
    const key = await serverKey(state.credentials?.server);
    return key ? `${OVERRIDE_PREFIX}${key}.` : null;
  } catch (err) {
    console.error("[epg-mapping] server key", err);
    return null;
  }
}

// Writes the stored choices of the active provider into the streams' `epg_channel_id`, in place.
export async function applyEpgOverrides(streams) {
  if (!Array.isArray(streams) || streams.length === 0) return;
  const prefix = await activePrefix();
  if (!prefix) return;
  let pairs;
  try {
    pairs = await invoke("storage_list", { prefix });
  } catch (err) {
    console.error("[epg-mapping] list overrides", err);
    return;
  }
  if (!Array.isArray(pairs) || pairs.length === 0) return;
  const chosen = new Map();
  for (const pair of pairs) {
    if (!Array.isArray(pair)) continue;
    const [key, value] = pair;
    if (typeof key !== "string" || !key.startsWith(prefix) || value === null || value === undefined) continue;
    if (String(value) === "") continue;
    const digits = /^\d+/.exec(key.slice(prefix.length));
    if (!digits) continue;
    chosen.set(Number(digits[0]), String(value));
  }
  if (chosen.size === 0) return;
  for (const stream of streams) {
    if (stream?.stream_id === null || stream?.stream_id === undefined) continue;
    const id = chosen.get(Number(stream.stream_id));
    if (id !== undefined) stream.epg_channel_id = id;
  }
}

// ---- Dialog -----------------------------------------------------------------------------------------

const dialog = {
  stream: null,
  storeKey: null,
  selected: null,
  timer: null,
  // Answers of a search or list that a newer one, or a closing, has overtaken are dropped.
  generation: 0,
};

function setText(el, className, text) {
  el.className = className;
  el.textContent = text;
  return el;
}

function message(className, text) {
  return setText(document.createElement("div"), className, text);
}

function showMessage(key, className = "epg-mapping-empty") {
  byId("epg-mapping-results")?.replaceChildren(message(className, t(key)));
}

function pinnedPlayer(command) {
  invoke(command).catch((err) => console.warn(`[epg-mapping] ${command}`, err));
}

function cancelTimer() {
  if (dialog.timer !== null) {
    clearTimeout(dialog.timer);
    dialog.timer = null;
  }
}

function candidateRow(candidate) {
  const id = String(candidate?.channel_id ?? "");
  const row = document.createElement("button");
  row.type = "button";
  row.className = "epg-mapping-candidate";
  row.dataset.channelId = id;
  const name = candidate?.display_name ? String(candidate.display_name) : id;
  row.append(message("epg-mapping-candidate-name", name));
  const meta = document.createElement("div");
  meta.className = "epg-mapping-candidate-meta";
  meta.append(
    setText(document.createElement("span"), "epg-mapping-candidate-id", id),
    setText(document.createElement("span"), "epg-mapping-candidate-score", `${Number(candidate?.score ?? 0)}%`),
    setText(
      document.createElement("span"),
      "epg-mapping-candidate-programs",
      t("modal.epg_mapping.programs_count", { n: Number(candidate?.programs_count ?? 0) }),
    ),
  );
  row.append(meta);
  row.addEventListener("click", () => {
    dialog.selected = id;
    for (const other of document.querySelectorAll("#epg-mapping-results .epg-mapping-candidate")) {
      other.classList.toggle("selected", other === row);
    }
    const apply = byId("btn-epg-mapping-apply");
    if (apply) apply.disabled = false;
  });
  return row;
}

// Asks the back end for rows of the result area. Gives {answer}, or null when the call failed (the
// error is shown) or when a newer search, or the closing, has overtaken it.
async function lookUp(command, args, logTag) {
  const generation = ++dialog.generation;
  try {
    const answer = await invoke(command, args);
    return generation === dialog.generation ? { answer } : null;
  } catch (err) {
    if (generation === dialog.generation) {
      console.error(`[epg-mapping] ${logTag}`, err);
      showMessage("modal.epg_mapping.search_error");
    }
    return null;
  }
}

async function loadAllChannels() {
  const results = byId("epg-mapping-results");
  if (!results) return;
  showMessage("modal.epg_mapping.loading_all");
  const reply = await lookUp("xtream_list_all_epg_channels", { limit: LIST_LIMIT }, "list all");
  if (!reply) return;
  const channels = reply.answer;
  if (!Array.isArray(channels) || channels.length === 0) {
    showMessage("modal.epg_mapping.no_channels_at_all");
    return;
  }
  results.replaceChildren(
    message("epg-mapping-help", t("modal.epg_mapping.all_count", { n: channels.length })),
    ...channels.map(candidateRow),
  );
}

function noResults() {
  const showAll = document.createElement("button");
  showAll.type = "button";
  showAll.className = "btn btn-secondary epg-mapping-show-all";
  showAll.textContent = t("modal.epg_mapping.show_all");
  showAll.addEventListener("click", () => loadAllChannels());
  byId("epg-mapping-results")?.replaceChildren(
    message("epg-mapping-empty", t("modal.epg_mapping.no_results")),
    message("epg-mapping-help", t("modal.epg_mapping.no_results_help")),
    showAll,
  );
}

async function searchCandidates(query) {
  const results = byId("epg-mapping-results");
  if (!results) return;
  results.replaceChildren();
  const text = String(query ?? "").trim();
  if (!text) {
    dialog.generation += 1;
    showMessage("modal.epg_mapping.empty_search");
    return;
  }
  const reply = await lookUp("xtream_search_epg_candidates", { query: text }, "search");
  if (!reply) return;
  const candidates = reply.answer;
  if (!Array.isArray(candidates) || candidates.length === 0) {
    noResults();
    return;
  }
  results.replaceChildren(...candidates.map(candidateRow));
}

function closeEpgMappingModal() {
  const modal = byId("epg-mapping-modal");
  if (modal) modal.hidden = true;
  dialog.stream = null;
  dialog.storeKey = null;
  dialog.selected = null;
  dialog.generation += 1;
  byId("epg-mapping-results")?.replaceChildren();
  pinnedPlayer("player_pinned_show");
  cancelTimer();
}

function announce(streamId, channelId) {
  document.dispatchEvent(new CustomEvent(APPLIED_EVENT, { detail: { streamId, channelId } }));
}

// A choice that could not be stored is said so in the dialog, which stays open: closing it as if
// the choice were kept would leave the user believing it was.
async function store(command, args, logTag) {
  try {
    await invoke(command, args);
    return true;
  } catch (err) {
    console.error(`[epg-mapping] ${logTag}`, err);
    showMessage("modal.epg_mapping.save_error", "epg-mapping-empty epg-mapping-error");
    return false;
  }
}

async function applySelection() {
  const stream = dialog.stream;
  const channelId = dialog.selected;
  if (!stream || !channelId) return;
  if (dialog.storeKey && !(await store("storage_set", { key: dialog.storeKey, value: channelId }, "save"))) return;
  announce(stream.stream_id, channelId);
  closeEpgMappingModal();
}

async function resetMapping() {
  const stream = dialog.stream;
  if (!stream) return;
  if (dialog.storeKey && !(await store("storage_delete", { key: dialog.storeKey }, "clear"))) return;
  announce(stream.stream_id, null);
  closeEpgMappingModal();
}

export async function openEpgMappingModal(stream) {
  if (!stream || stream.stream_id === null || stream.stream_id === undefined) return;
  const modal = byId("epg-mapping-modal");
  if (!modal) return;
  cancelTimer();
  dialog.stream = stream;
  dialog.selected = null;
  dialog.generation += 1;
  const opened = dialog.generation;
  modal.hidden = false;
  pinnedPlayer("player_pinned_hide");

  const prefix = await activePrefix();
  dialog.storeKey = prefix ? `${prefix}${Number(stream.stream_id)}` : null;
  let mapped = false;
  if (dialog.storeKey) {
    try {
      mapped = typeof (await invoke("storage_get", { key: dialog.storeKey })) === "string";
    } catch {
      mapped = false;
    }
  }
  // Closed, or opened on another stream, meanwhile.
  if (dialog.stream !== stream || opened !== dialog.generation) return;

  const current = stream.epg_channel_id;
  const epg =
    current === null || current === undefined || current === "" || String(current).startsWith(NO_EPG_PREFIX)
      ? t("modal.epg_mapping.none")
      : String(current);
  const line = byId("epg-mapping-current");
  if (line) line.textContent = t("modal.epg_mapping.current", { name: stream.name || "?", epg });
  const reset = byId("btn-epg-mapping-reset");
  if (reset) reset.hidden = !mapped;
  const apply = byId("btn-epg-mapping-apply");
  if (apply) apply.disabled = true;

  const field = byId("epg-mapping-search");
  const query = stream.name ?? "";
  if (field) {
    field.value = query;
    field.focus();
    field.select();
  }
  await searchCandidates(query);
}

export function initEpgMapping() {
  for (const id of ["epg-mapping-modal-close", "btn-epg-mapping-cancel", "epg-mapping-modal-backdrop"]) {
    byId(id)?.addEventListener("click", closeEpgMappingModal);
  }
  byId("btn-epg-mapping-apply")?.addEventListener("click", () => applySelection());
  byId("btn-epg-mapping-reset")?.addEventListener("click", () => resetMapping());
  const field = byId("epg-mapping-search");
  if (!field) return;
  field.addEventListener("input", () => {
    cancelTimer();
    dialog.timer = setTimeout(() => {
      dialog.timer = null;
      searchCandidates(field.value);
    }, SEARCH_DELAY_MS);
  });
  field.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    closeEpgMappingModal();
  });
}
