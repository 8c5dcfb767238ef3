// Finds the loaded catalogue item that a synchronised title names. Other devices send the title as their
// provider spells it ("Top Gun" here, "Top Gun : Maverick (MULTI) FHD 2022" there), so a title matches
// exactly, else the shortest local title that starts with it and a space, else the longest local title
// that it starts with, followed by a space. Ties go to the first item of the pool.
//
// Each matcher keeps one index per pool, built on its first lookup and kept while the pool keeps its
// length, so that reconciling thousands of rows against a large catalogue costs a few binary searches
// per row instead of a scan.

// The index is one sorted list of keys: the normalised title, a NUL and the item's position in the pool in
// fixed width, so that the engine's own string sort orders them by title, then by position.
const WIDTH = 9;

function buildIndex(pool, normalise, titleOf) {
  const keys = [];
  for (let at = 0; at < pool.length; at += 1) {
    const norm = normalise(titleOf(pool[at]));
    if (norm) keys.push(`${norm}\u0000${String(at).padStart(WIDTH, "0")}`);
  }
  return { sorted: keys.sort(), length: pool.length };
}

function lowerBound(sorted, text) {
  let lo = 0;
  let hi = sorted.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (sorted[mid] < text) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

const positionOf = (key) => Number(key.slice(key.length - WIDTH));
const titleLength = (key) => key.length - WIDTH - 1;

// The position of the first item whose normalised title is `norm`, or -1.
function exactPosition(sorted, norm) {
  const head = `${norm}\u0000`;
  const i = lowerBound(sorted, head);
  return i < sorted.length && sorted[i].startsWith(head) && titleLength(sorted[i]) === norm.length
    ? positionOf(sorted[i])
    : -1;
}

// `normalise` turns a title into its comparable form (empty text: the item has no usable title);
// `titleOf` reads an item's title. The matcher answers {item, exact} or null.
export function createTitleMatcher(normalise, titleOf) {
  const indexes = new WeakMap();
  const indexOf = (pool) => {
    let index = indexes.get(pool);
    if (!index || index.length !== pool.length) {
      index = buildIndex(pool, normalise, titleOf);
      indexes.set(pool, index);
    }
    return index;
  };
  return (pool, hint) => {
    if (!Array.isArray(pool) || pool.length === 0) return null;
    const wanted = normalise(hint);
    if (!wanted) return null;
    const { sorted } = indexOf(pool);
    const same = exactPosition(sorted, wanted);
    if (same >= 0) return { item: pool[same], exact: true };

    // Among the titles that start with the hint and a space, the shortest, then the first.
    const prefix = `${wanted} `;
    let best = -1;
    let bestLength = Infinity;
    for (let i = lowerBound(sorted, prefix); i < sorted.length && sorted[i].startsWith(prefix); i += 1) {
      const length = titleLength(sorted[i]);
      const at = positionOf(sorted[i]);
      if (length < bestLength || (length === bestLength && at < best)) {
        best = at;
        bestLength = length;
      }
    }
    if (best >= 0) return { item: pool[best], exact: false };

    for (let cut = wanted.lastIndexOf(" "); cut > 0; cut = wanted.lastIndexOf(" ", cut - 1)) {
      const shorter = exactPosition(sorted, wanted.slice(0, cut));
      if (shorter >= 0) return { item: pool[shorter], exact: false };
    }
    return null;
  };
}
