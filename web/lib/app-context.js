// Late-bound callbacks between page modules that cannot import one another without a cycle.
// The boot fills every slot once; a caller that may run earlier checks that its slot holds a function.
export const appCtx = {
  playStream: null,
  pushHistoryForPlayback: null,
  attachFavButton: null,
  attachHideButton: null,
  ensureXmltvLoaded: null,
  refreshGuideGrid: null,
  playCatchupInGuideMini: null,
  renderHomeView: null,
  refreshHiddenToggle: null,
  refreshRailForKind: null,
  loadCategoryOverrides: null,
  showView: null,
  handleLogout: null,
  refreshSettingsSection: null,
  openAddSourceModal: null,
};
