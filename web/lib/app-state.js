// The bridge to the back end and the one UI state object that every page module of the main window shares.
import { shellInvoke, shellListen, shellEmit } from "./shell-api.js";
import { noteProviderAnswered } from "./provider-answers.js";

// The commands that ask the provider itself (its login, lists and details), whatever their answer
// holds: one that succeeds says the provider answers.
const PROVIDER_REQUEST = /^xtream_(connect|get_)/;

export function invoke(cmd, args) {
  const answer = shellInvoke(cmd, args);
  const server = args?.creds?.server;
  if (server && PROVIDER_REQUEST.test(cmd)) answer.then(() => noteProviderAnswered(server)).catch(() => {});
  return answer;
}

export const eventApi = {
  listen: (name, handler) => shellListen(name, handler),
  emit: (name, payload) => shellEmit(name, payload),
};

function emptyCatalogue() {
  return {
    loaded: false,
    categories: [],
    currentCategoryId: null,
    items: [],
    allItems: [],
    allLoaded: false,
    allLoadingPromise: null,
    searchPrepared: false,
  };
}

function emptyFilters() {
  return { quality: new Set(), ratingMin: 0, yearMin: null, yearMax: null };
}

export const state = {
  credentials: null,
  currentCategoryId: null,
  currentCategoryName: null,
  currentLiveIndex: -1,
  activeTimeshift: null,
  lastLiveEpg: null,
  livePlayingStreamId: null,
  search: { live: "", vod: "", series: "" },
  sort: { vod: "added-desc", series: "added-desc" },
  filters: { vod: emptyFilters(), series: emptyFilters() },
  showHiddenCats: { live: false, vod: false, series: false, guide: false },
  nowPlaying: null,
  resumeCache: new Map(),
  resumeTrackTimer: null,
  nextEpisodeTimer: null,
  catchupChainTimer: null,
  categories: [],
  streams: [],
  vod: emptyCatalogue(),
  series: emptyCatalogue(),
  overrides: { movie: {}, series: {}, live: {} },
  hiddenStreams: new Map(),
  hiddenStreamsVer: 0,
  showHiddenStreams: new Map(),
  categoryOrder: { live: [], movie: [], series: [] },
  liveStreamOrder: new Map(),
  clean: { autoMovies: false, autoSeries: false, autoEpisodes: false, extraParen: [], extraBare: [] },
  liveRenameRules: {},
  xmltvLoadPromise: null,
  xmltvEpgByChannel: new Map(),
  watchedEpisodes: new Map(),
};

// A fresh Films or Series record, as a logout leaves it.
export function freshCatalogueState() {
  return emptyCatalogue();
}

export const SCOPE_TO_KIND = Object.freeze({ live: "live", vod: "movie", series: "series", guide: "live" });

export function bumpHiddenStreamsVer() {
  // The counter is an unsigned 32-bit value: it wraps to 0 after 4294967295.
  state.hiddenStreamsVer = (state.hiddenStreamsVer + 1) >>> 0;
  return state.hiddenStreamsVer;
}
