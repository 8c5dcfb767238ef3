// Helpers shared by the views of every subsystem: element lookup, text functions, catalogue search,
// sort and filter bars, relative times, empty-state messages, letter placeholders and the category rail.
import { state } from "./app-state.js";
import { appCtx } from "./app-context.js";
import { t } from "./i18n.js";
import { cleanTitle, cleanEpisodeTitle } from "./cleaner.js";
import { retryWhenProviderAnswers } from "./provider-answers.js";
import { formatWhen } from "./time-format.js";

export const $ = (selector) => document.querySelector(selector);
export const $$ = (selector) => Array.from(document.querySelectorAll(selector));

// A new element with its class and its text (set as text, never as markup).
export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// What a failed command or a thrown error says, for a status line.
export function errorText(err) {
  return err instanceof Error ? err.message : String(err);
}

export function padNum(n) {
  return String(n).padStart(2, "0");
}

export function maybeClean(title, kind) {
  if (!title) return title;
  const { autoMovies, autoSeries, autoEpisodes, extraParen, extraBare } = state.clean;
  if ((kind === "movie" && autoMovies) || (kind === "series" && autoSeries)) {
    return cleanTitle(title, extraParen, extraBare);
  }
  if (kind === "episode" && autoEpisodes) return cleanEpisodeTitle(title, extraParen, extraBare);
  return title;
}

export function detectQuality(name) {
  const up = String(name ?? "").toUpperCase();
  if (/(^|[^A-Z0-9])4K([^A-Z0-9]|$)/.test(up) || up.includes("UHD") || up.includes("2160P")) return "4K";
  if (up.includes("1080P") || up.includes("FHD") || up.includes("720P") || /(^|[^A-Z0-9])HD([^A-Z0-9]|$)/.test(up)) {
    return "FHD";
  }
  if (/(^|[^A-Z0-9])SD([^A-Z0-9]|$)/.test(up) || up.includes("480P") || up.includes("360P")) return "SD";
  return "";
}

// Folds accents and case so that "ETE" finds "été".
export function normalizeSearch(text) {
  return String(text ?? "")
    .normalize("NFD")
    .replace(/\p{Diacritic}/gu, "")
    .toLowerCase();
}

function itemName(item) {
  return item?._displayName || item?.name || item?.title || "";
}

export function applySearch(items, query) {
  if (!query) return items;
  const needle = normalizeSearch(query);
  return items.filter((item) => normalizeSearch(itemName(item)).includes(needle));
}

const collator = new Intl.Collator("fr", { numeric: true, sensitivity: "base" });

function num(value) {
  const n = parseFloat(value);
  return Number.isFinite(n) ? n : 0;
}

function itemDate(item) {
  return num(item?.added) || num(item?.last_modified);
}

const byName = (a, b) => collator.compare(itemName(a), itemName(b));
const byDateDesc = (a, b) => itemDate(b) - itemDate(a);

const SORTS = {
  "name-asc": byName,
  "name-desc": (a, b) => byName(b, a),
  "added-desc": (a, b) => byDateDesc(a, b) || byName(a, b),
  "added-asc": (a, b) => itemDate(a) - itemDate(b) || byName(a, b),
  "rating-desc": (a, b) => num(b?.rating) - num(a?.rating) || byDateDesc(a, b) || byName(a, b),
  "rating-asc": (a, b) => num(a?.rating) - num(b?.rating) || byDateDesc(a, b) || byName(a, b),
};

export function applySort(items, mode) {
  if (!items) return [];
  if (items.length < 2) return items;
  return items.slice().sort(SORTS[mode] ?? SORTS["added-desc"]);
}

// An element of the page that is drawn: in the document, under no hidden page, section or dialog.
export function isOnScreen(el) {
  return Boolean(el?.isConnected) && el.closest("[hidden]") === null;
}

export function debounce(fn, delay) {
  let timer = null;
  return (...args) => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      fn(...args);
    }, delay);
  };
}

function filtersActive(filters) {
  if (!filters) return false;
  return (
    (filters.quality?.size ?? 0) > 0 || filters.ratingMin > 0 || filters.yearMin != null || filters.yearMax != null
  );
}

export function setSearchCount(scope, shown, total) {
  const el = document.getElementById(`${scope}-search-count`);
  if (!el) return;
  const searching = Boolean(state.search[scope]) || filtersActive(state.filters[scope]);
  el.textContent = searching ? `${shown} / ${total}` : "";
}

export function clearSearch(scope) {
  state.search[scope] = "";
  const input = document.getElementById(`${scope}-search`);
  if (input) input.value = "";
  const count = document.getElementById(`${scope}-search-count`);
  if (count) count.textContent = "";
}

export function bindSortSelect(scope, refresh) {
  const select = document.getElementById(`${scope}-sort`);
  if (!select || !state.sort[scope]) return;
  select.value = state.sort[scope];
  select.addEventListener("change", () => {
    state.sort[scope] = select.value;
    refresh();
  });
}

function itemYear(item) {
  const fourDigits = /(19|20)\d{2}/;
  for (const field of ["year", "releasedate", "releaseDate"]) {
    const value = item?.[field];
    if (value === undefined || value === null || value === "") continue;
    const m = String(value).match(fourDigits);
    if (m) return Number(m[0]);
  }
  const m = String(item?.name || item?.title || "").match(fourDigits);
  return m ? Number(m[0]) : null;
}

export function applyFilters(items, filters) {
  if (!items) return [];
  if (items.length === 0 || !filtersActive(filters)) return items;
  const { quality, ratingMin, yearMin, yearMax } = filters;
  return items.filter((item) => {
    if (quality?.size > 0 && !quality.has(detectQuality(item?.name || item?.title))) return false;
    if (ratingMin > 0) {
      const rating = parseFloat(item?.rating);
      if (!Number.isFinite(rating) || rating < ratingMin) return false;
    }
    if (yearMin != null || yearMax != null) {
      const year = itemYear(item);
      if (year === null) return false;
      if (yearMin != null && year < yearMin) return false;
      if (yearMax != null && year > yearMax) return false;
    }
    return true;
  });
}

function parseYearBound(text) {
  const m = String(text)
    .trim()
    .match(/^[+-]?\d+/);
  return m ? parseInt(m[0], 10) : null;
}

export function bindFilterBar(scope, refresh) {
  const bar = document.getElementById(`${scope}-filter-bar`);
  const filters = state.filters[scope];
  if (!bar || !filters) return;
  const clearBtn = bar.querySelector(".filter-clear");
  const qualityChips = Array.from(bar.querySelectorAll('.filter-chip[data-filter="quality"]'));
  const ratingChips = Array.from(bar.querySelectorAll('.filter-chip[data-filter="rating-min"]'));
  const yearInputs = Array.from(bar.querySelectorAll(".filter-num"));

  const syncClear = () => {
    if (clearBtn) clearBtn.hidden = !filtersActive(filters);
  };
  const changed = () => {
    syncClear();
    refresh();
  };

  for (const chip of qualityChips) {
    chip.addEventListener("click", () => {
      const tier = chip.dataset.value;
      if (filters.quality.has(tier)) filters.quality.delete(tier);
      else filters.quality.add(tier);
      chip.classList.toggle("active", filters.quality.has(tier));
      changed();
    });
  }
  for (const chip of ratingChips) {
    chip.addEventListener("click", () => {
      const value = Number(chip.dataset.value);
      filters.ratingMin = filters.ratingMin === value ? 0 : value;
      for (const other of ratingChips)
        other.classList.toggle("active", Number(other.dataset.value) === filters.ratingMin);
      changed();
    });
  }
  for (const input of yearInputs) {
    const field =
      input.dataset.filter === "year-min" ? "yearMin" : input.dataset.filter === "year-max" ? "yearMax" : null;
    if (!field) continue;
    input.addEventListener("change", () => {
      filters[field] = parseYearBound(input.value);
      changed();
    });
    input.addEventListener("keydown", (e) => {
      if (e.key === "Enter") input.blur();
    });
  }
  clearBtn?.addEventListener("click", () => {
    filters.quality.clear();
    filters.ratingMin = 0;
    filters.yearMin = null;
    filters.yearMax = null;
    for (const chip of [...qualityChips, ...ratingChips]) chip.classList.remove("active");
    for (const input of yearInputs) input.value = "";
    changed();
  });
  syncClear();
}

export function bindSearchInput(scope, refresh) {
  const input = document.getElementById(`${scope}-search`);
  if (!input || state.search[scope] === undefined) return;
  const commit = debounce(() => {
    state.search[scope] = input.value;
    refresh();
  }, 300);
  input.addEventListener("input", () => commit());
  input.addEventListener("keydown", (e) => {
    if (e.key !== "Escape" || input.value === "") return;
    e.preventDefault();
    input.value = "";
    state.search[scope] = "";
    refresh();
  });
}

export function makePlaceholder(name) {
  const el = document.createElement("div");
  el.className = "channel-logo channel-placeholder";
  const trimmed = String(name ?? "").trim();
  el.textContent = (trimmed ? Array.from(trimmed)[0] : "?").toUpperCase();
  return el;
}

// The message may carry a server's text: it always goes in as text, never as markup.
export function setEmptyMessage(container, message, options = {}) {
  if (!container) return;
  const isList = container.tagName === "UL" || container.tagName === "OL";
  const el = document.createElement(isList ? "li" : "div");
  if (!isList) el.className = "grid-empty";
  el.textContent = message ?? "";
  if (options?.error) el.style.color = "var(--error)";
  container.replaceChildren(el);
}

// A list that could not load: a sentence the user can read, the technical text in a details line
// under it, and a button that loads the list again. A translated back-end message ("[i18n]key",
// optionally "|detail") is itself the sentence; any other text becomes the details. The list also
// loads again by itself once the active provider answers another request, unless the box is gone
// by then (the list drawn or the page left for another error).
export function setLoadError(container, err, onRetry) {
  if (!container) return;
  const raw = String(err?.message ?? err ?? "");
  let sentence = t("grid.load_failed");
  let details = raw;
  if (raw.startsWith("[i18n]")) {
    const [key, ...rest] = raw.slice("[i18n]".length).split("|");
    sentence = t(key);
    details = rest.join("|");
  }
  const isList = container.tagName === "UL" || container.tagName === "OL";
  const box = document.createElement(isList ? "li" : "div");
  box.className = isList ? "load-error" : "grid-empty load-error";
  box.setAttribute("role", "alert");
  const text = document.createElement("p");
  text.className = "load-error-text";
  text.textContent = sentence;
  box.append(text);
  if (details) {
    const more = document.createElement("p");
    more.className = "load-error-details";
    more.textContent = t("grid.load_details", { err: details });
    box.append(more);
  }
  if (typeof onRetry === "function") {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "btn btn-secondary load-error-retry";
    button.textContent = t("grid.retry");
    const retry = () => {
      button.disabled = true;
      return Promise.resolve()
        .then(onRetry)
        .catch((e) => console.warn("[grid] retry", e));
    };
    button.addEventListener("click", retry);
    box.append(button);
    // The container names the list: a failure that its retry reports is known as a failed retry.
    retryWhenProviderAnswers(
      state.credentials?.server,
      () => (box.isConnected && !button.disabled ? retry() : undefined),
      { list: container },
    );
  }
  container.replaceChildren(box);
}

export function formatRelativeTime(ts, now = Date.now()) {
  if (!ts || !Number.isFinite(ts)) return "";
  const age = Math.max(0, Math.floor((now - ts) / 1000));
  if (age < 60) return t("time.relative.just_now");
  if (age < 3600) return t("time.relative.minutes_ago", { n: Math.floor(age / 60) });
  if (age < 86400) return t("time.relative.hours_ago", { n: Math.floor(age / 3600) });
  if (age < 604800) return t("time.relative.days_ago", { n: Math.floor(age / 86400) });
  if (age < 28 * 86400) return t("time.relative.weeks_ago", { n: Math.floor(age / 604800) });
  try {
    return formatWhen(ts, { dateStyle: "short" });
  } catch {
    return "";
  }
}

export function renderCategoryRail(listEl, categories, onSelect, kind) {
  if (!listEl) return;
  listEl.replaceChildren();
  const rail = listEl.closest(".category-rail") ?? listEl;
  for (const cat of categories ?? []) {
    const li = document.createElement("li");
    li.textContent = cat.category_name ?? "";
    li.dataset.categoryId = cat.category_id;
    if (cat._temporarilyShown) li.classList.add("cat-hidden-temp");
    li.addEventListener("click", () => {
      for (const el of rail.querySelectorAll("[data-category-id]")) el.classList.toggle("active", el === li);
      onSelect?.(cat.category_id);
    });
    if (kind) {
      li.addEventListener("contextmenu", async (e) => {
        e.preventDefault();
        try {
          await appCtx.openCategoryContextMenu?.(e.clientX, e.clientY, kind, cat);
        } catch (err) {
          console.error("[rail] menu", err);
        }
      });
    }
    listEl.append(li);
  }
}
