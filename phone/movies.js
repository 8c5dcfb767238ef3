// The phone's film page ("/movies"): film categories, a cross-category search, poster cards, the
// detail dialog and the resume choice before a film plays on the desktop. Provider texts are set
// as text only.
(function () {
  "use strict";

  var SEARCH_LIMIT = 100;

  var page = window.ZephyrixPage;
  var byId = page.byId;
  var el = page.el;
  var api = page.api;
  var errorBlock = page.errorBlock;

  if (!page.requireToken()) return;

  var search = byId("search");
  var tabCats = byId("tab-cats");
  var tabItems = byId("tab-items");
  var panelCats = byId("panel-cats");
  var panelItems = byId("panel-items");
  var catList = byId("cat-list");
  var grid = byId("items-grid");
  var count = byId("items-count");

  var categories = null;
  var open = null;
  var openSeq = 0;
  var cache = new Map();
  // The first films of the open category while the rest of its list is still arriving.
  var partial = null;
  var folded = new WeakMap();
  var showStatus = page.statusLine(byId("status"));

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

  function drawCategories() {
    if (categories !== null) page.drawCategories(catList, categories, openCategory);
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

  // The category panel: a search from two characters on, else every category.
  var filmSearch = page.debouncedSearch({
    box: catList,
    input: search,
    request: function (text, signal) {
      return api("/api/catalog/movies/search?q=" + encodeURIComponent(text) + "&limit=" + SEARCH_LIMIT, signal);
    },
    draw: function (films) {
      drawResults(Array.isArray(films) ? films : []);
    },
    idle: drawCategories,
  });

  function refreshCategoryPanel() {
    filmSearch.refresh();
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

  var cards = page.cardGrid(grid, card);

  // A film's display name lower-cased once, for the filter of each typed letter.
  function foldedName(item) {
    var name = folded.get(item);
    if (name === undefined) {
      name = displayName(item).toLowerCase();
      folded.set(item, name);
    }
    return name;
  }

  // The first posters fill the screen at once; the others follow in batches after it is painted,
  // so that a category of thousands of films shows without waiting for all of them.
  function drawItems() {
    if (!open) return;
    var items = cache.get(open.id);
    var whole = Boolean(items);
    if (!whole && partial !== null && partial.id === open.id) items = partial.items;
    if (!items) return;
    var wanted = search.value.trim().toLowerCase();
    var shown = wanted
      ? items.filter(function (item) {
          return foldedName(item).includes(wanted);
        })
      : items;
    // The count waits for the whole list.
    count.textContent = whole ? String(shown.length) : "";
    if (shown.length === 0 && !whole) {
      cards.show(el("div", "loading", "Chargement des films…"));
      return;
    }
    if (shown.length === 0) {
      cards.show(el("div", "empty", "Aucun film."));
      return;
    }
    cards.draw(shown);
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
    cards.show(el("div", "loading", "Chargement des films…"));
    // The first screenful is drawn as soon as it has arrived (if its category is still open), and
    // painted before the rest of the list is read.
    function first(items) {
      partial = { id: id, items: items };
      drawItems();
      return new Promise(function (resolve) {
        page.afterPaint(resolve);
      });
    }
    page.apiList("/api/catalog/movies/streams?cat=" + encodeURIComponent(id), page.FIRST_CARDS, first).then(
      function (items) {
        if (partial !== null && partial.id === id) partial = null;
        cache.set(id, Array.isArray(items) ? items : []);
        // A category left in the meantime keeps its answer for later but draws nothing.
        if (seq === openSeq) drawItems();
      },
      function (e) {
        if (partial !== null && partial.id === id) partial = null;
        if (seq === openSeq) cards.show(errorBlock(e));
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

  async function play(item) {
    try {
      var mode = null;
      var resume = await page.resumePosition("movie", item.stream_id);
      if (resume) {
        mode = await window.showDetailHero.askResume(displayName(item) || "Film", resume.position, resume.duration);
        if (mode === "cancel") return;
      }
      await page.postJson("/api/control/play_movie", { stream: item, mode: mode });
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
