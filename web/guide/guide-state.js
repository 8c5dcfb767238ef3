// What the Guide shares with the rest of the page before its view is first opened (the view's
// module is imported on first use, see guide-loader.js): its state and the session's XMLTV load,
// which the Live and Home pages wait for too.
import { invoke, state } from "../lib/app-state.js";
import { t } from "../lib/i18n.js";

export const guideState = {
  instance: null,
  loaded: false,
  currentCatId: null,
  // The category whose channels the grid shows: drawn again, it keeps its place.
  drawnCatId: null,
  streamsByCat: new Map(),
  miniChannel: null,
  miniCatId: null,
};

function nowSecs() {
  return Math.floor(Date.now() / 1000);
}

export function markEpgSynced(stats) {
  const fetched = Number(stats?.fetchedAt);
  const secs = Number.isFinite(fetched) && fetched > 0 ? fetched : nowSecs();
  invoke("storage_set", { key: "epg.last_sync", value: String(secs * 1000) }).catch((err) =>
    console.warn("[guide] last sync", err),
  );
}

// The shared load stays set for the session once it succeeded; only one not yet settled counts as
// in flight.
export const epgLoad = { inFlight: null };

export function ensureXmltvLoaded() {
  if (state.xmltvLoadPromise) return state.xmltvLoadPromise;
  if (!state.credentials) return Promise.reject(new Error(t("view.settings.dashboard.no_source")));
  const promise = invoke("xtream_load_xmltv_epg", { creds: state.credentials, forceRefresh: false }).then(
    (stats) => {
      if (epgLoad.inFlight === promise) epgLoad.inFlight = null;
      guideState.loaded = true;
      markEpgSynced(stats);
      console.log("[epg] loaded", stats?.totalChannels, "channels,", stats?.totalPrograms, "programmes");
      return stats;
    },
    (err) => {
      if (epgLoad.inFlight === promise) epgLoad.inFlight = null;
      if (state.xmltvLoadPromise === promise) state.xmltvLoadPromise = null;
      throw err;
    },
  );
  state.xmltvLoadPromise = promise;
  epgLoad.inFlight = promise;
  return promise;
}
