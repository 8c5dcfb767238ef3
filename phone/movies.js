// The phone's film page ("/movies"): film categories, a cross-category search, poster cards, the
// detail dialog and the resume choice before a film plays on the desktop. Provider texts are set
// as text only.
(function () {
  "use strict";

  var TOKEN_KEY = "zephyrix.remote.token";
  var SEARCH_DELAY_MS = 250;
  var SEARCH_LIMIT = 100;

  function byId(id) {
    return document.getElementById(id);
  }

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  function readToken() {
    try {
      return localStorage.getItem(TOKEN_KEY);
    } catch {
      return null;
    }
  }

  function forgetToken() {
    try {
      localStorage.removeItem(TOKEN_KEY);
    } catch {
      /* nothing to remove */
    }
  }

  async function failure(res) {
    var text = "";
    try {
      text = await res.text();
    } catch {
      text = "";
    }
    return new Error(text || "HTTP " + res.status);
  }

  async function api(path, signal) {
    var res = await fetch(path, { headers: { Authorization: "Bearer " + readToken() }, signal: signal });
    if (res.status === 401) {
      forgetToken();
      location.replace("/");
      throw new Error("Auth expirée");
    }
    if (!res.ok) throw await failure(res);
    return res.json();
  }

  async function postJson(path, body) {
    var res = await fetch(path, {
      method: "POST",
      headers: { Authorization: "Bearer " + readToken(), "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    if (!res.ok) throw await failure(res);
  }

  if (!readToken()) {
    location.replace("/");
    return;
  }

  var search = byId("search");
  var tabCats = byId("tab-cats");
  var tabItems = byId("tab-items");
  var panelCats = byId("panel-cats");
  var panelItems = byId("panel-items");
  var catList = byId("cat-list");
  var grid = byId("items-grid");
  var count = byId("items-count");
  var statusLine = byId("status");

  var categories = null;
  var open = null;
  var openSeq = 0;
  var cache = new Map();
  var searchTimer = null;
  var searchAbort = null;

  function showStatus(text, isError) {
    statusLine.textContent = text || "";
    statusLine.classList.toggle("error", Boolean(isError));
  }

  function errorBlock(e) {
    return el("div", "error-msg", (e && e.message) || "Erreur");
  }

  function displayName(item) {
    var name = item.name || "";
    return window.ZephyrixClean ? window.ZephyrixClean.applyClean(name, "movie") : name;
  }

  function showPanel(items) {
    panelCats.hidden = items;
    panelItems.hidden = !items;
    tabCats.classList.toggle("active", !items);
    tabItems.classList.toggle("active", items);
  }

  function cancelSearch() {
    if (searchTimer !== null) clearTimeout(searchTimer);
    searchTimer = null;
    if (searchAbort) searchAbort.abort();
    searchAbort = null;
  }

  function drawCategories() {
    if (categories === null) return;
    if (categories.length === 0) {
      catList.replaceChildren(el("div", "empty", "Aucune catégorie."));
      return;
    }
    catList.replaceChildren.apply(
      catList,
      categories.map(function (c) {
        var row = el("button", "list-row", c.category_name || "—");
        row.type = "button";
        row.addEventListener("click", function () {
          openCategory(c);
        });
        return row;
      }),
    );
  }

  function drawResults(films) {
    if (films.length === 0) {
      catList.replaceChildren(el("div", "empty", "Aucun film trouvé."));
      return;
    }
    catList.replaceChildren.apply(
      catList,
      films.map(function (film) {
        var row = el("button", "list-row search-row");
        row.type = "button";
        row.append(el("strong", "", displayName(film) || "—"), el("small", "dim", film.category_name || ""));
        row.addEventListener("click", function () {
          openDetail(film);
        });
        return row;
      }),
    );
  }

  function runSearch(query) {
    var controller = typeof AbortController === "function" ? new AbortController() : null;
    searchAbort = controller;
    var path = "/api/catalog/movies/search?q=" + encodeURIComponent(query) + "&limit=" + SEARCH_LIMIT;
    api(path, controller ? controller.signal : undefined).then(
      function (films) {
        if (search.value.trim() !== query) return;
        drawResults(Array.isArray(films) ? films : []);
      },
      function (e) {
        if ((e && e.name === "AbortError") || search.value.trim() !== query) return;
        catList.replaceChildren(errorBlock(e));
      },
    );
  }

  // The category panel: a search from two characters on, else every category.
  function refreshCategoryPanel() {
    var query = search.value.trim();
    cancelSearch();
    if (query.length < 2) {
      drawCategories();
      return;
    }
    catList.replaceChildren(el("div", "loading", "Recherche…"));
    searchTimer = setTimeout(function () {
      searchTimer = null;
      runSearch(query);
    }, SEARCH_DELAY_MS);
  }

  function yearOf(item) {
    var date = item.releaseDate || item.releasedate || item.release_date || "";
    var found = /(19|20)\d{2}/.exec(String(date));
    return found ? found[0] : "";
  }

  function cardLine(item) {
    var parts = [];
    var rating = Number(item.rating);
    if (!(rating > 0)) rating = Number(item.rating_5based);
    if (rating > 0) parts.push("★ " + rating.toFixed(1));
    var year = yearOf(item);
    if (year) parts.push(year);
    return parts.join(" · ");
  }

  function card(item) {
    var box = el("div", "card poster-card");
    var tap = el("button", "card-tap");
    tap.type = "button";
    var name = displayName(item);
    var art = el("div", "card-art poster-frame");
    var placeholder = el("span", "placeholder", (name.charAt(0) || "?").toUpperCase());
    var poster = item.stream_icon || item.cover_big || item.cover;
    if (poster) {
      var img = el("img", "card-poster");
      img.loading = "lazy";
      img.referrerPolicy = "no-referrer";
      img.alt = "";
      img.addEventListener("error", function () {
        img.replaceWith(placeholder);
      });
      img.src = String(poster);
      art.appendChild(img);
    } else {
      art.appendChild(placeholder);
    }
    tap.append(art, el("span", "card-name", name || "—"), el("span", "card-meta", cardLine(item)));
    tap.addEventListener("click", function () {
      openDetail(item);
    });
    box.appendChild(tap);
    if (typeof window.showCastModal === "function") {
      var cast = el("button", "cast-btn", "📺");
      cast.type = "button";
      cast.title = "Caster vers TV";
      cast.addEventListener("click", function () {
        window.showCastModal({ title: name || "Film", kind: "movie", stream: item });
      });
      box.appendChild(cast);
    }
    return box;
  }

  function drawItems() {
    var items = open && cache.get(open.id);
    if (!items) return;
    var wanted = search.value.trim().toLowerCase();
    var shown = items.filter(function (item) {
      return displayName(item).toLowerCase().includes(wanted);
    });
    count.textContent = String(shown.length);
    if (shown.length === 0) {
      grid.replaceChildren(el("div", "empty", "Aucun film."));
      return;
    }
    grid.replaceChildren.apply(grid, shown.map(card));
  }

  function openCategory(category) {
    var id = String(category.category_id);
    var seq = ++openSeq;
    open = { id: id, name: category.category_name };
    tabItems.disabled = false;
    byId("items-title").textContent = category.category_name || "—";
    count.textContent = "";
    showPanel(true);
    if (cache.has(id)) {
      drawItems();
      return;
    }
    grid.replaceChildren(el("div", "loading", "Chargement des films…"));
    api("/api/catalog/movies/streams?cat=" + encodeURIComponent(id)).then(
      function (items) {
        cache.set(id, Array.isArray(items) ? items : []);
        if (seq === openSeq) drawItems();
      },
      function (e) {
        if (seq === openSeq) grid.replaceChildren(errorBlock(e));
      },
    );
  }

  function openDetail(item) {
    if (typeof window.showDetailHero !== "function") {
      play(item);
      return;
    }
    window.showDetailHero({
      kind: "movie",
      stream: item,
      onPlay: function (chosen) {
        play(chosen.stream);
      },
    });
  }

  // The resume position never blocks playing: any failure counts as none.
  async function resumePosition(kind, id) {
    try {
      var res = await fetch("/api/resume?kind=" + kind + "&id=" + encodeURIComponent(id), {
        headers: { Authorization: "Bearer " + readToken() },
      });
      if (!res.ok) return null;
      var answer = await res.json();
      return answer && typeof answer.position === "number" ? answer : null;
    } catch {
      return null;
    }
  }

  async function play(item) {
    try {
      var mode = null;
      var resume = await resumePosition("movie", item.stream_id);
      if (resume) {
        mode = await window.showDetailHero.askResume(displayName(item) || "Film", resume.position, resume.duration);
        if (mode === "cancel") return;
      }
      await postJson("/api/control/play_movie", { stream: item, mode: mode });
      location.assign("/remote");
    } catch (e) {
      showStatus((e && e.message) || "Erreur", true);
    }
  }

  tabCats.addEventListener("click", function () {
    showPanel(false);
    refreshCategoryPanel();
  });
  tabItems.addEventListener("click", function () {
    if (!open) return;
    showPanel(true);
    drawItems();
  });
  search.addEventListener("input", function () {
    if (!panelCats.hidden) refreshCategoryPanel();
    else drawItems();
  });

  catList.replaceChildren(el("div", "loading", "Chargement…"));
  var ready = window.ZephyrixClean ? window.ZephyrixClean.loadCleanSettings() : Promise.resolve();
  ready
    .then(function () {
      return api("/api/catalog/movies/categories");
    })
    .then(
      function (list) {
        categories = Array.isArray(list) ? list : [];
        if (search.value.trim().length < 2) drawCategories();
      },
      function (e) {
        catList.replaceChildren(errorBlock(e));
      },
    );
})();
