// Lists that failed to load while their provider did not answer wait here, each with the retry of
// its page; the first request that the same provider answers again (a list of any page, a stream
// that plays) runs them, so that a page left on its error reloads by itself once the provider is
// back. A retry runs once. A list can also fail for its own reason while the provider answers
// everything else (its film list times out while live plays): such a list, failing again at its
// retry, waits longer each time before the next answer retries it, so that it does not hold one of
// the user's few provider connections at every zap.

// The first wait after a retry that failed, doubled at each further failure up to the longest.
export const FIRST_BACKOFF_MS = 30_000;
export const LONGEST_BACKOFF_MS = 30 * 60_000;

const waiting = new Set();
// Per list (the element that shows it): how many of its retries in a row failed, and whether its
// retry is running now, so that a failure it reports is known as the retry's own.
const failedRetries = new WeakMap();
const retrying = new Set();
const failedAgain = new WeakSet();

// The provider's server as one text: scheme and host in lower case, without a path, a login or a
// trailing slash; "" when there is none.
export function providerKey(server) {
  const text = String(server ?? "").trim();
  if (!text) return "";
  try {
    const url = new URL(text);
    return `${url.protocol}//${url.host}`.toLowerCase();
  } catch {
    return text.replace(/\/+$/, "").toLowerCase();
  }
}

function backoffAfter(failures) {
  return Math.min(LONGEST_BACKOFF_MS, FIRST_BACKOFF_MS * 2 ** (failures - 1));
}

// Registers `retry` for the next answer of `server`; gives the function that withdraws it. `list`
// names the list the retry reloads: a list waits with one retry at most, its latest, and one whose
// retry failed waits its back-off before an answer runs it again. `retry` may give a promise that
// settles once the list has loaded or failed.
export function retryWhenProviderAnswers(server, retry, { list = null } = {}) {
  const key = providerKey(server);
  if (!key || typeof retry !== "function") return () => {};
  let notBefore = 0;
  if (list !== null) {
    for (const entry of waiting) if (entry.list === list) waiting.delete(entry);
    if (retrying.has(list)) {
      const failures = (failedRetries.get(list) ?? 0) + 1;
      failedRetries.set(list, failures);
      failedAgain.add(list);
      notBefore = Date.now() + backoffAfter(failures);
    }
  }
  const entry = { key, retry, list, notBefore };
  waiting.add(entry);
  return () => waiting.delete(entry);
}

function run(entry) {
  const { list } = entry;
  if (list !== null) {
    retrying.add(list);
    failedAgain.delete(list);
  }
  Promise.resolve()
    .then(entry.retry)
    .catch((err) => console.warn("[provider] retry", err))
    .finally(() => {
      if (list === null) return;
      retrying.delete(list);
      // A list whose retry reported no failure has loaded: its next failure starts afresh.
      if (!failedAgain.has(list)) failedRetries.delete(list);
    });
}

// `server` answered a request: the lists that wait for it try again, each when its back-off is over.
export function noteProviderAnswered(server) {
  const key = providerKey(server);
  if (!key) return;
  const now = Date.now();
  for (const entry of [...waiting]) {
    if (entry.key !== key || entry.notBefore > now) continue;
    waiting.delete(entry);
    run(entry);
  }
}
