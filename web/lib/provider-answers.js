// Lists that failed to load while their provider did not answer wait here, each with the retry of
// its page; the first request that the same provider answers again (a list of any page, a stream
// that plays) runs them, so that a page left on its error reloads by itself once the provider is
// back. A retry runs once; a list that fails again waits anew.

const waiting = new Set();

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

// Registers `retry` for the next answer of `server`; gives the function that withdraws it.
export function retryWhenProviderAnswers(server, retry) {
  const key = providerKey(server);
  if (!key || typeof retry !== "function") return () => {};
  const entry = { key, retry };
  waiting.add(entry);
  return () => waiting.delete(entry);
}

// `server` answered a request: the lists that wait for it try again.
export function noteProviderAnswered(server) {
  const key = providerKey(server);
  if (!key) return;
  for (const entry of [...waiting]) {
    if (entry.key !== key) continue;
    waiting.delete(entry);
    Promise.resolve()
      .then(entry.retry)
      .catch((err) => console.warn("[provider] retry", err));
  }
}
