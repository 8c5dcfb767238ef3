// The Settings dashboard: files set aside since last shown, a recordings index that cannot be used,
// counts of the library, the active source with a live connection test, and the time of the last
// library synchronisation. Drawn afresh each time the section opens.
import { invoke, state } from "../lib/app-state.js";
import { getLocale, t } from "../lib/i18n.js";
import { formatRelativeTime, el, errorText } from "../lib/utils.js";
import { formatWhen, fromSeconds } from "../lib/time-format.js";
import { prepareCatalogueSearch } from "../films/vod-series-controller.js";
import { isRefusedLogin } from "./settings-controller.js";
import { SECTION_CHANGE_EVENT } from "./settings-nav.js";

const DAY_MS = 86_400_000;
const K = "view.settings.dashboard.";

// The total of live channels, counted once per server and user name for the life of the page.
let liveTotal = { key: null, count: null };
let bound = false;

const byId = (id) => document.getElementById(id);

// "host:port" of the server; an address that does not parse loses its scheme and path.
export function serverHost(server) {
  const text = String(server ?? "");
  try {
    const url = new URL(text);
    if (url.host) return url.host;
  } catch {
    // falls through
  }
  return text.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "").split("/")[0];
}

// The expiry row of the connection test: the date, the days left, and how worrying that is.
export function expiryInfo(expUnix, now = Date.now(), locale = getLocale()) {
  const seconds = Number(expUnix);
  if (expUnix === null || expUnix === undefined || expUnix === "" || !Number.isFinite(seconds) || seconds === 0)
    return null;
  const days = Math.floor((seconds * 1000 - now) / DAY_MS);
  const date = formatWhen(fromSeconds(seconds), { day: "2-digit", month: "short", year: "numeric" }, { locale });
  const suffix = days >= 0 ? t(`${K}expires_in`, { days }) : t(`${K}expired`);
  const level = days <= 0 ? "error" : days <= 7 ? "warning" : "";
  return { text: `${date} (${suffix})`, level };
}

function card(title, value, sub) {
  const box = el("div", "dashboard-card");
  box.append(el("div", "dashboard-card-title", title), el("div", "dashboard-card-value", value));
  if (sub !== undefined) box.append(sub);
  return box;
}

function fieldRow(label, value, level = "") {
  const row = el("div", `dashboard-row${level ? ` ${level}` : ""}`);
  row.append(el("span", "dashboard-row-label", label), el("span", "dashboard-row-value", value));
  return row;
}

async function countLiveChannels(creds) {
  const key = `${creds.server}\u0000${creds.username}`;
  if (liveTotal.key === key && liveTotal.count !== null) return liveTotal.count;
  const list = await invoke("xtream_get_live_streams", { creds, categoryId: null });
  const count = Array.isArray(list) ? list.length : null;
  liveTotal = { key, count };
  return count;
}

function subLine(load, key) {
  const line = el("div", "dashboard-card-sub", "…");
  Promise.resolve()
    .then(load)
    .then(
      (count) => {
        line.textContent = Number.isFinite(count) ? t(`${K}${key}`, { count }) : "—";
      },
      () => {
        line.textContent = "—";
      },
    );
  return line;
}

async function favouritesCount() {
  try {
    const list = JSON.parse((await invoke("storage_get", { key: "favorites.entries" })) ?? "[]");
    return Array.isArray(list) ? list.length : 0;
  } catch {
    return 0;
  }
}

// The back end holds the whole catalogues, prepared for the search: it counts them.
async function catalogueSize(scope) {
  return Number((await prepareCatalogueSearch(scope))?.total);
}

function countsCards(creds, favourites) {
  const noSource = () => Promise.reject(new Error("no source"));
  const grid = el("div", "dashboard-cards");
  grid.append(
    card(
      t(`${K}card_live`),
      String(state.categories.length),
      subLine(creds ? () => countLiveChannels(creds) : noSource, "channels_count"),
    ),
    card(
      t(`${K}card_vod`),
      String(state.vod.categories.length),
      subLine(creds ? () => catalogueSize("vod") : noSource, "films_count"),
    ),
    card(
      t(`${K}card_series`),
      String(state.series.categories.length),
      subLine(creds ? () => catalogueSize("series") : noSource, "series_count"),
    ),
    card(t(`${K}card_favorites`), String(favourites)),
  );
  return grid;
}

async function runConnectionTest(creds, box) {
  const status = el("div", "dashboard-test form-status", t(`${K}testing`));
  box.append(status);
  const started = performance.now();
  let answer;
  try {
    answer = await invoke("xtream_connect", { creds });
  } catch (err) {
    status.textContent = t("status.source_check_failed", { err: errorText(err) });
    status.className = "dashboard-test form-status error";
    return;
  }
  const latency = Math.round(performance.now() - started);
  if (isRefusedLogin(answer)) {
    status.textContent = t(`${K}bad_creds`);
    status.className = "dashboard-test form-status error";
    return;
  }
  const info = answer?.user_info ?? {};
  const expiry = expiryInfo(info.exp_date);
  if (expiry) box.insertBefore(fieldRow(t(`${K}expiry`), expiry.text, expiry.level), status);
  if (info.max_connections !== undefined && info.max_connections !== null) {
    const active = info.active_cons ?? "?";
    box.insertBefore(fieldRow(t(`${K}connections`), `${active} / ${info.max_connections}`), status);
  }
  status.textContent = t(`${K}connection_ok`, { latency });
  status.className = "dashboard-test form-status success";
}

function sourceCard(creds) {
  const box = el("div", "dashboard-card dashboard-card--wide");
  box.append(el("div", "dashboard-card-title", t(`${K}source_title`)));
  if (!creds) {
    box.append(el("div", "dashboard-empty", t(`${K}no_source`)));
    return box;
  }
  box.append(fieldRow(t(`${K}server`), serverHost(creds.server)), fieldRow(t(`${K}username`), creds.username ?? ""));
  runConnectionTest(creds, box).catch((err) => console.warn("[dashboard] test", err));
  return box;
}

async function syncCard() {
  const box = el("div", "dashboard-card dashboard-card--wide");
  box.append(el("div", "dashboard-card-title", t(`${K}sync_title`)));
  let last = null;
  try {
    last = await invoke("storage_get", { key: "library.last_sync" });
  } catch {
    last = null;
  }
  const ms = Number(last);
  const text = last && Number.isFinite(ms) && ms !== 0 ? formatRelativeTime(ms) : t(`${K}never`);
  box.append(fieldRow(t(`${K}last_sync`), text));
  return box;
}

const SET_ASIDE_SEEN_KEY = "dashboard.set_aside_seen";

// The state files that could not be read and were set aside, each told once: the names already
// shown are remembered.
async function setAsideCard() {
  let files;
  let seen;
  try {
    files = await invoke("storage_set_aside_files");
    seen = JSON.parse((await invoke("storage_get", { key: SET_ASIDE_SEEN_KEY })) ?? "[]");
  } catch {
    return null;
  }
  if (!Array.isArray(files)) return null;
  if (!Array.isArray(seen)) seen = [];
  const fresh = files.filter((f) => !seen.includes(f.aside));
  if (fresh.length === 0) return null;
  await invoke("storage_set", {
    key: SET_ASIDE_SEEN_KEY,
    value: JSON.stringify([...new Set([...seen, ...fresh.map((f) => f.aside)])]),
  }).catch(() => {});
  const box = el("div", "dashboard-card dashboard-card--wide dashboard-set-aside");
  box.append(el("div", "dashboard-card-title", t(`${K}set_aside_title`)));
  for (const f of fresh) {
    const row = el("div", "dashboard-row warning");
    row.append(el("span", "dashboard-row-value", t(`${K}set_aside_line`, f)));
    box.append(row);
  }
  return box;
}

// The recordings index while it cannot be read or written (a folder or a FIFO in its place): told
// at every visit until it is gone, since finished recordings wait in the folder until then.
export async function recordingsIndexCard() {
  let problem;
  try {
    problem = await invoke("recordings_index_problem");
  } catch {
    return null;
  }
  if (!problem || typeof problem !== "object") return null;
  const kinds = ["folder", "special", "too_large"];
  const kind = kinds.includes(problem.kind) ? problem.kind : "unreadable";
  const reason = t(`${K}index_reason_${kind}`, { detail: problem.reason ?? "" });
  const box = el("div", "dashboard-card dashboard-card--wide dashboard-index-problem");
  box.append(el("div", "dashboard-card-title", t(`${K}index_unusable_title`)));
  const row = el("div", "dashboard-row warning");
  row.append(
    el(
      "span",
      "dashboard-row-value",
      t(`${K}index_unusable_line`, { file: problem.file, folder: problem.folder, reason }),
    ),
  );
  box.append(row);
  return box;
}

export async function renderDashboard() {
  const root = byId("settings-dashboard-root");
  if (!root) return;
  const creds = state.credentials?.server ? state.credentials : null;
  const favourites = await favouritesCount();
  const setAside = await setAsideCard();
  const indexProblem = await recordingsIndexCard();
  root.replaceChildren(
    ...(setAside ? [setAside] : []),
    ...(indexProblem ? [indexProblem] : []),
    countsCards(creds, favourites),
    sourceCard(creds),
    await syncCard(),
  );
}

export function initDashboardAutoRender() {
  if (bound) return;
  bound = true;
  document.addEventListener(SECTION_CHANGE_EVENT, (event) => {
    if (event.detail?.name !== "dashboard") return;
    renderDashboard().catch((err) => console.warn("[dashboard] render", err));
  });
}
