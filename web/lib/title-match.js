// Finds the loaded catalogue item that a synchronised title names. Other devices send the title as their
// provider spells it ("Top Gun" here, "Top Gun : Maverick (MULTI) FHD 2022" there), so a title matches
// exactly, else the shortest local title that starts with it and a space, else the longest local title
// that it starts with, followed by a space. Ties go to the first item of the pool.
//
// Each matcher keeps one index per pool (the normalised titles, sorted), so that reconciling thousands of
// rows against a large catalogue costs a lookup per row instead of a scan.

function buildIndex(pool, normalise, titleOf) {
  const exact = new Map();
  const sorted = [];
  pool.forEach((item, index) => {
    const norm = normalise(titleOf(item));
    if (!norm) return;
    if (!exact.has(norm)) exact.set(norm, item);
    sorted.push({ norm, index, item });
  });
  sorted.sort((a, b) => (a.norm < b.norm ? -1 : a.norm > b.norm ? 1 : a.index - b.index));
  return { exact, sorted, length: pool.length };
}

function lowerBound(sorted, text) {
  let lo = 0;
  let hi = sorted.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (sorted[mid].norm < text) lo = mid + 1;
    else hi = mid;
  }
  return lo;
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
    const { exact, sorted } = indexOf(pool);
    const same = exact.get(wanted);
    if (same !== undefined) return { item: same, exact: true };

    const prefix = `${wanted} `;
    let best = null;
    for (let i = lowerBound(sorted, prefix); i < sorted.length && sorted[i].norm.startsWith(prefix); i += 1) {
      const row = sorted[i];
      if (
        !best ||
        row.norm.length < best.norm.length ||
        (row.norm.length === best.norm.length && row.index < best.index)
      ) {
        best = row;
      }
    }
    if (best) return { item: best.item, exact: false };

    for (let cut = wanted.lastIndexOf(" "); cut > 0; cut = wanted.lastIndexOf(" ", cut - 1)) {
      const shorter = exact.get(wanted.slice(0, cut));
      if (shorter !== undefined) return { item: shorter, exact: false };
    }
    return null;
  };
}
