// How well each live channel shown finds its guide channel: the outcomes of the back end's matching,
// kept for the streams on screen, and the warning badge drawn next to a channel whose guide is unreliable.
import { invoke } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";
import { openEpgMappingModal } from "./epg-mapping.js";

// A score of 70 or more (an exact id, or a close enough name) needs no warning.
export const SCORE_HIDE_BADGE = 70;

const METHOD_LABELS = {
  exact: "guide.epg_confidence_method_exact",
  fuzzy_strong: "guide.epg_confidence_method_fuzzy",
  fuzzy_weak: "guide.epg_confidence_method_fuzzy",
  none: "guide.epg_confidence_method_none",
};

let outcomes = new Map();

function isSet(id) {
  return id !== null && id !== undefined;
}

// Scores every stream of the list in one call and replaces the outcomes kept so far; never fails.
export async function loadEpgConfidence(streams) {
  if (!Array.isArray(streams) || streams.length === 0) {
    outcomes = new Map();
    return;
  }
  const items = streams
    .filter((s) => isSet(s?.stream_id))
    .map((s) => ({
      stream_id: Number(s.stream_id),
      name: s.name ?? "",
      epg_channel_id: s.epg_channel_id ?? null,
    }));
  if (items.length === 0) {
    outcomes = new Map();
    return;
  }
  try {
    const answer = await invoke("xtream_compute_epg_matches", { streams: items });
    if (!Array.isArray(answer)) return;
    const next = new Map();
    for (const result of answer) {
      if (isSet(result?.stream_id)) next.set(Number(result.stream_id), result);
    }
    outcomes = next;
  } catch (err) {
    console.error("[epg-confidence] compute failed", err);
    outcomes = new Map();
  }
}

export function getConfidenceForStream(streamId) {
  if (!isSet(streamId)) return null;
  return outcomes.get(Number(streamId)) ?? null;
}

function tooltipOf(result) {
  if (result.method === "none") return t("guide.epg_unreliable");
  const label = METHOD_LABELS[result.method];
  return t("guide.epg_confidence", { score: result.score, method: label ? t(label) : "" });
}

// The badge for a stream whose guide match is weak or missing, or null when none is due. A click
// opens the mapping dialog instead of reaching the row under it (which would start playback).
export function renderConfidenceBadge(stream) {
  if (!stream) return null;
  const result = getConfidenceForStream(stream.stream_id);
  if (!result || Number(result.score) >= SCORE_HIDE_BADGE) return null;
  const badge = document.createElement("button");
  badge.type = "button";
  badge.className = `epg-confidence-badge ${
    result.method === "none" ? "epg-confidence-badge--danger" : "epg-confidence-badge--warn"
  }`;
  badge.textContent = "⚠";
  badge.title = tooltipOf(result);
  badge.setAttribute("aria-label", badge.title);
  badge.addEventListener("click", (event) => {
    event.stopPropagation();
    event.preventDefault();
    openEpgMappingModal(stream);
  });
  return badge;
}
