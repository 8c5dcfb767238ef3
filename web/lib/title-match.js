// Finds the loaded catalogue item that a synchronised title names. Other devices send the title as their
// provider spells it ("Top Gun" here, "Top Gun : Maverick (MULTI) FHD 2022" there), so a title matches
// exactly, else the shortest local title that starts with it and a space, else the longest local title
// that it starts with, followed by a space. Ties go to the first item of the pool.
//
// Each matcher keeps one index per pool, kept while the pool keeps its length, so that reconciling thousands
// of rows against a large catalogue costs a few binary searches per row instead of a scan. Building it for a
// large catalogue takes a few hundred milliseconds: `prepareTitleIndexes` builds it as soon as a catalogue is
// loaded, in slices of a few milliseconds between which the page stays responsive, so that the first merge
// finds it built; a lookup that comes first finishes the building at once.

// The index is one sorted list of keys: the normalised title, a NUL and the item's position in the pool in
// fixed width, so that the engine's own string order sorts them by title, then by position.
const WIDTH = 9;
// Items normalised and sorted in one step; keys moved by one step of a merge.
const RUN = 500;
const MERGE_STEP = 4096;
// The longest a slice of a preparation keeps the page busy, in milliseconds.
export const PREPARE_SLICE_MS = 8;

// The building of an index, one bounded step per `next()`: sorted runs of RUN items, then merges of pairs
// of runs until one is left, which the generator returns.
function* buildSteps(pool, normalise, titleOf) {
  let runs = [];
  for (let start = 0; start < pool.length; start += RUN) {
    const keys = [];
    for (let at = start; at < Math.min(pool.length, start + RUN); at += 1) {
      const norm = normalise(titleOf(pool[at]));
      if (norm) keys.push(`${norm}\u0000${String(at).padStart(WIDTH, "0")}`);
    }
    runs.push(keys.sort());
    yield;
  }
  while (runs.length > 1) {
    const merged = [];
    for (let r = 0; r + 1 < runs.length; r += 2) {
      const a = runs[r];
      const b = runs[r + 1];
      const out = new Array(a.length + b.length);
      let i = 0;
      let j = 0;
      let k = 0;
      while (i < a.length && j < b.length) {
        out[k++] = a[i] < b[j] ? a[i++] : b[j++];
        if (k % MERGE_STEP === 0) yield;
      }
      while (i < a.length) out[k++] = a[i++];
      while (j < b.length) out[k++] = b[j++];
      merged.push(out);
    }
    if (runs.length % 2 === 1) merged.push(runs[runs.length - 1]);
    runs = merged;
    yield;
  }
  return runs[0] ?? [];
}

// Runs the rest of a building at once.
function finish(index) {
  while (!index.sorted) {
    const step = index.steps.next();
    if (step.done) index.sorted = step.value;
  }
  return index.sorted;
}

const now = () => globalThis.performance?.now?.() ?? Date.now();

// Every matcher made here, for `prepareTitleIndexes`.
const matchers = new Set();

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
      index = { length: pool.length, steps: buildSteps(pool, normalise, titleOf), sorted: null };
      indexes.set(pool, index);
    }
    return index;
  };
  const match = (pool, hint) => {
    if (!Array.isArray(pool) || pool.length === 0) return null;
    const wanted = normalise(hint);
    if (!wanted) return null;
    const sorted = finish(indexOf(pool));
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
  // Every item whose normalised title is exactly the hint's, in pool order.
  match.exactItems = (pool, hint) => {
    if (!Array.isArray(pool) || pool.length === 0) return [];
    const wanted = normalise(hint);
    if (!wanted) return [];
    const sorted = finish(indexOf(pool));
    const head = `${wanted}\u0000`;
    const items = [];
    for (let i = lowerBound(sorted, head); i < sorted.length && sorted[i].startsWith(head); i += 1) {
      if (titleLength(sorted[i]) === wanted.length) items.push(pool[positionOf(sorted[i])]);
    }
    return items;
  };
  // Builds the index of `pool` in slices of at most about `sliceMs`, each in a timer turn of its own; resolves
  // once it is built, or once the pool changed length (the next lookup then starts again).
  match.prepare = (pool, sliceMs = PREPARE_SLICE_MS) =>
    new Promise((resolve) => {
      if (!Array.isArray(pool) || pool.length === 0) {
        resolve();
        return;
      }
      const index = indexOf(pool);
      const slice = () => {
        const until = now() + sliceMs;
        while (!index.sorted && indexes.get(pool) === index && index.length === pool.length) {
          const step = index.steps.next();
          if (step.done) index.sorted = step.value;
          else if (now() >= until) {
            setTimeout(slice, 0);
            return;
          }
        }
        resolve();
      };
      setTimeout(slice, 0);
    });
  matchers.add(match);
  return match;
}

// Builds the title index of every matcher for a catalogue just loaded, in slices between which the page stays
// responsive.
export function prepareTitleIndexes(pool, sliceMs = PREPARE_SLICE_MS) {
  return Promise.all([...matchers].map((match) => match.prepare(pool, sliceMs)));
}
