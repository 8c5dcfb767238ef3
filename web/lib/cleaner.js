// Display-time cleaning of film, series and episode titles: quality, language and year tags and
// bracketed labels go; the stored titles never change.

const DEFAULT_PAREN_TOKENS = [
  "4K",
  "UHD",
  "HDR\\+?",
  "3D",
  "MULTI",
  "FR",
  "VF",
  "VOSTFR",
  "VOST",
  "1080p",
  "720p",
  "FHD",
  "HD",
  "SD",
  "DOLBY(?:\\s*VISION)?",
  "DV",
  "ATMOS",
];

// FR, VF, 3D, DV and DOLBY VISION go only when they stand in parentheses: bare, they are often words.
const DEFAULT_BARE_TOKENS = [
  "4K",
  "UHD",
  "HDR\\+?",
  "MULTI",
  "VOSTFR",
  "VOST",
  "1080p",
  "720p",
  "FHD",
  "HD",
  "SD",
  "DOLBY",
  "ATMOS",
];

const BRACKET_BLOCK = /\[[^\]]*\]/g;
const PAREN_YEAR = /\((19|20)\d{2}\)/;
const LAST_BARE_YEAR = /\b(19|20)\d{2}\b(?!.*\b(19|20)\d{2}\b)/;
const EPISODE_MARKER = /\s-\s+S\d+E\d+\s-\s+/i;
const TRAILING_PUNCT = /[-–—:|.,\s]+$/;
const LEADING_PUNCT = /^[-–—:|.,\s]+/;

// The user's tokens match literally.
function escapeToken(token) {
  return String(token).replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

function tokenAlternation(defaults, extra) {
  const user = Array.isArray(extra) ? extra.filter((t) => typeof t === "string" && t !== "").map(escapeToken) : [];
  return [...defaults, ...user].join("|");
}

export function cleanTitle(raw, extraParen = [], extraBare = []) {
  if (!raw) return "";
  const title = String(raw);
  let s = title.replace(BRACKET_BLOCK, " ");
  s = PAREN_YEAR.test(s) ? s.replace(PAREN_YEAR, "") : s.replace(LAST_BARE_YEAR, "");

  const paren = new RegExp(`\\(\\s*(?:${tokenAlternation(DEFAULT_PAREN_TOKENS, extraParen)})\\s*\\)`, "gi");
  const bare = new RegExp(`\\b(?:${tokenAlternation(DEFAULT_BARE_TOKENS, extraBare)})\\b`, "gi");
  s = s.replace(paren, " ").replace(bare, " ").replace(paren, " ");

  s = s.replace(/\s+/g, " ").trim();
  s = s.replace(TRAILING_PUNCT, "").trim();
  s = s.replace(LEADING_PUNCT, "").trim();
  return s === "" ? title : s;
}

export function cleanEpisodeTitle(raw, extraParen = [], extraBare = []) {
  if (!raw) return "";
  const title = String(raw);
  const marker = EPISODE_MARKER.exec(title);
  const kept = marker ? title.slice(marker.index + marker[0].length) : title;
  return cleanTitle(kept, extraParen, extraBare) || kept;
}
