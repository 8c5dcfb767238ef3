// Title clean-up of the phone pages: release tags, bracketed notes and years leave film, series
// and episode titles as the desktop's title cleaner does, with the user's own tokens and switches
// read once from the server. Publishes the global ZephyrixClean.
(function () {
  "use strict";

  var TOKEN_KEY = "zephyrix.remote.token";

  var PAREN_TOKENS = [
    "4K",
    "UHD",
    "HDR\\+?",
    "3D",
    "MULTI",
    "FR",
    "VF",
    "VOSTFR",
    "VOST",
    "1080[Pp]",
    "720[Pp]",
    "FHD",
    "HD",
    "SD",
    "DOLBY(?:\\s+VISION)?",
    "DV",
    "ATMOS",
  ];
  var BARE_TOKENS = [
    "4K",
    "UHD",
    "HDR\\+?",
    "MULTI",
    "VOSTFR",
    "VOST",
    "1080[Pp]",
    "720[Pp]",
    "FHD",
    "HD",
    "SD",
    "DOLBY",
    "ATMOS",
  ];

  var BRACKET_BLOCK = /\[[^\]]*\]/g;
  var PAREN_YEAR = /\((19|20)\d{2}\)/;
  var BARE_YEAR = /\b(19|20)\d{2}\b(?!.*\b(19|20)\d{2}\b)/;
  var EPISODE_SEPARATOR = /\s-\s+S\d+E\d+\s-\s+/i;
  var TRAILING = /[-–—:|.,\s]+$/;
  var LEADING = /^[-–—:|.,\s]+/;

  var settings = {};
  var loading = null;

  function escapeLiteral(text) {
    return String(text).replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  }

  function tokenList(defaults, extra) {
    var own = Array.isArray(extra)
      ? extra.filter(function (t) {
          return typeof t === "string" && t !== "";
        })
      : [];
    return defaults.concat(own.map(escapeLiteral)).join("|");
  }

  function cleanTitle(raw, extraParen, extraBare) {
    if (raw === undefined || raw === null) return "";
    var title = String(raw);
    if (title === "") return title;
    var text = title.replace(BRACKET_BLOCK, " ");
    if (PAREN_YEAR.test(text)) text = text.replace(PAREN_YEAR, "");
    else if (BARE_YEAR.test(text)) text = text.replace(BARE_YEAR, "");
    var paren = new RegExp("\\(\\s*(?:" + tokenList(PAREN_TOKENS, extraParen) + ")\\s*\\)", "gi");
    var bare = new RegExp("\\b(?:" + tokenList(BARE_TOKENS, extraBare) + ")\\b", "gi");
    text = text.replace(paren, " ").replace(bare, " ").replace(paren, " ");
    text = text.replace(/\s+/g, " ").trim();
    text = text.replace(TRAILING, "").trim().replace(LEADING, "").trim();
    return text === "" ? title : text;
  }

  function cleanEpisodeTitle(raw, extraParen, extraBare) {
    if (raw === undefined || raw === null) return "";
    var title = String(raw);
    var found = EPISODE_SEPARATOR.exec(title);
    if (found) title = title.slice(found.index + found[0].length);
    return cleanTitle(title, extraParen, extraBare);
  }

  function readToken() {
    try {
      return localStorage.getItem(TOKEN_KEY);
    } catch {
      return null;
    }
  }

  // Asked once per page: a failure leaves nothing cleaned for the rest of the visit.
  function loadCleanSettings() {
    if (loading) return loading;
    loading = fetch("/api/catalog/clean_settings", { headers: { Authorization: "Bearer " + (readToken() || "") } })
      .then(function (res) {
        return res.ok ? res.json() : {};
      })
      .then(
        function (value) {
          settings = value && typeof value === "object" ? value : {};
          return settings;
        },
        function () {
          settings = {};
          return settings;
        },
      );
    return loading;
  }

  function applyClean(title, kind) {
    if (!title) return title;
    var paren = settings.extraParen || [];
    var bare = settings.extraBare || [];
    if (kind === "movie" && settings.autoMovies) return cleanTitle(title, paren, bare);
    if (kind === "series" && settings.autoSeries) return cleanTitle(title, paren, bare);
    if (kind === "episode" && settings.autoEpisodes) return cleanEpisodeTitle(title, paren, bare);
    return title;
  }

  window.ZephyrixClean = {
    loadCleanSettings: loadCleanSettings,
    cleanTitle: cleanTitle,
    cleanEpisodeTitle: cleanEpisodeTitle,
    applyClean: applyClean,
  };
})();
