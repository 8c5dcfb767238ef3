// The prefixes and suffixes that the channels of one live category share ("FR| ", " HD"), found
// so that the user can turn them into rename rules, and the rules applied to a channel's name
// wherever the channel is shown.

const PREFIX_SEPARATORS = new Set([":", "|", "-", "]", "_", "/"]);
const SUFFIX_SEPARATORS = new Set(["(", "[", "|", "-", "_"]);
const MIN_OCCURRENCES = 5;
const SCAN_LENGTH = 30;
const SWALLOW_RATIO = 0.8;
const SHORT_PREFIX = /^[A-Z]$/;
const TRAILING_TOKEN = /^[A-Z0-9]{2,5}$/;

function prefixCandidates(name) {
  const found = new Set();
  const end = Math.min(name.length, SCAN_LENGTH) - 1;
  for (let i = 1; i <= end; i += 1) {
    if (!PREFIX_SEPARATORS.has(name[i])) continue;
    let j = i + 1;
    while (j < name.length && name[j] === " ") j += 1;
    const candidate = name.slice(0, j);
    if (candidate.length >= 2 && candidate.length < name.length) found.add(candidate);
  }
  const space = name.indexOf(" ");
  if (space >= 2 && space <= 5 && SHORT_PREFIX.test(name[space + 1] ?? "")) found.add(name.slice(0, space + 1));
  return found;
}

function suffixCandidates(name) {
  const found = new Set();
  const stop = Math.max(0, name.length - SCAN_LENGTH);
  for (let i = name.length - 2; i >= stop; i -= 1) {
    if (!SUFFIX_SEPARATORS.has(name[i])) continue;
    let start = i;
    while (start > 0 && name[start - 1] === " ") start -= 1;
    const candidate = name.slice(start);
    if (candidate.length >= 2 && candidate.length < name.length) found.add(candidate);
  }
  const space = name.lastIndexOf(" ");
  if (space >= 0 && TRAILING_TOKEN.test(name.slice(space + 1).replace(/^\s+/, ""))) found.add(name.slice(space));
  return found;
}

function detect(names, type, candidatesOf) {
  if (names.length < MIN_OCCURRENCES) return [];
  const counts = new Map();
  for (const name of names) {
    if (name.length < 3) continue;
    for (const candidate of candidatesOf(name)) counts.set(candidate, (counts.get(candidate) ?? 0) + 1);
  }
  const kept = [...counts]
    .filter(([, count]) => count >= MIN_OCCURRENCES)
    .map(([affix, count]) => ({ affix, type, count }))
    .sort((a, b) => b.count - a.count);
  const contains = type === "prefix" ? (a, b) => a.startsWith(b) : (a, b) => a.endsWith(b);
  const out = new Set(kept);
  for (const longer of kept) {
    if (!out.has(longer)) continue;
    for (const shorter of kept) {
      if (shorter === longer || !out.has(shorter)) continue;
      if (contains(longer.affix, shorter.affix) && longer.count / shorter.count >= SWALLOW_RATIO) out.delete(shorter);
    }
  }
  return kept.filter((c) => out.has(c));
}

export function detectAffixes(titles) {
  const list = Array.isArray(titles) ? titles : [];
  const names = list.filter((t) => typeof t === "string" && t !== "");
  return {
    totalStreams: list.length,
    prefixes: detect(names, "prefix", prefixCandidates),
    suffixes: detect(names, "suffix", suffixCandidates),
  };
}

function longestFirst(rules, type) {
  return rules
    .filter((r) => r?.type === type && typeof r.affix === "string" && r.affix !== "")
    .sort((a, b) => b.affix.length - a.affix.length);
}

export function applyRenameRules(name, rules) {
  if (!name || !Array.isArray(rules) || rules.length === 0) return name;
  let out = String(name);
  const prefix = longestFirst(rules, "prefix").find((r) => out.toLowerCase().startsWith(r.affix.toLowerCase()));
  if (prefix) out = out.slice(prefix.affix.length).replace(/^\s+/, "");
  const suffix = longestFirst(rules, "suffix").find((r) => out.toLowerCase().endsWith(r.affix.toLowerCase()));
  if (suffix) out = out.slice(0, out.length - suffix.affix.length).replace(/\s+$/, "");
  return out === "" ? name : out;
}
