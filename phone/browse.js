// The phone's live page ("/browse"): live categories, the channels of one category, and a tap
// that plays a channel on the desktop. Names from the provider are set as text only.
(function () {
  "use strict";

  var FIRST_CARDS = 60;
  var MORE_CARDS = 500;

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
  var cards = new WeakMap();
  var drawSeq = 0;

  var showStatus = page.statusLine(byId("status"));

  // Also ends the batches of cards still to come.
  function replaceWith(box, node) {
    drawSeq += 1;
    box.replaceChildren(node);
  }

  function showPanel(items) {
    panelCats.hidden = items;
    panelItems.hidden = !items;
    tabCats.classList.toggle("active", !items);
    tabItems.classList.toggle("active", items);
  }

  function filterText() {
    return search.value.trim().toLowerCase();
  }

  function drawCategories() {
    if (categories !== null) page.drawCategories(catList, categories, openCategory, filterText());
  }

  function card(item) {
    var box = el("div", "card logo-card");
    var tap = el("button", "card-tap");
    tap.type = "button";
    var name = item.name || "";
    var art = el("div", "card-art");
    var placeholder = el("span", "placeholder", (name.charAt(0) || "?").toUpperCase());
    if (item.stream_icon) {
      var img = el("img", "card-logo");
      img.loading = "lazy";
      img.referrerPolicy = "no-referrer";
      img.alt = "";
      img.addEventListener("error", function () {
        img.replaceWith(placeholder);
      });
      img.src = String(item.stream_icon);
      art.appendChild(img);
    } else {
      art.appendChild(placeholder);
    }
    tap.append(art, el("span", "card-name", name || "—"));
    tap.addEventListener("click", function () {
      play(item);
    });
    box.appendChild(tap);
    if (typeof window.showCastModal === "function") {
      var cast = el("button", "cast-btn", "📺");
      cast.type = "button";
      cast.title = "Caster vers TV";
      cast.addEventListener("click", function () {
        window.showCastModal({ title: name || "Chaîne", kind: "live", stream: item });
      });
      box.appendChild(cast);
    }
    return box;
  }

  // A channel's card is built once and kept: a filter only moves cards in and out of the grid.
  function cardOf(item) {
    var node = cards.get(item);
    if (!node) {
      node = card(item);
      cards.set(item, node);
    }
    return node;
  }

  // Runs `job` once the next frame is painted (at once where the page is never painted).
  function afterPaint(job) {
    if (typeof requestAnimationFrame !== "function") {
      setTimeout(job, 0);
      return;
    }
    requestAnimationFrame(function () {
      setTimeout(job, 0);
    });
  }

  // The first cards fill the screen at once; the others follow in batches after it is painted,
  // so that a category of thousands of channels shows without waiting for all of them.
  function drawItems() {
    var items = open && cache.get(open.id);
    if (!items) return;
    var seq = ++drawSeq;
    var wanted = filterText();
    var shown = items.filter(function (item) {
      return String(item.name || "")
        .toLowerCase()
        .includes(wanted);
    });
    count.textContent = String(shown.length);
    if (shown.length === 0) {
      replaceWith(grid, el("div", "empty", "Aucune chaîne."));
      return;
    }
    grid.replaceChildren.apply(grid, shown.slice(0, FIRST_CARDS).map(cardOf));
    var next = FIRST_CARDS;
    function more() {
      if (seq !== drawSeq || next >= shown.length) return;
      grid.append.apply(grid, shown.slice(next, next + MORE_CARDS).map(cardOf));
      next += MORE_CARDS;
      afterPaint(more);
    }
    afterPaint(more);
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
    replaceWith(grid, el("div", "loading", "Chargement des chaînes…"));
    api("/api/catalog/live/streams?cat=" + encodeURIComponent(id)).then(
      function (items) {
        cache.set(id, Array.isArray(items) ? items : []);
        // A category left in the meantime keeps its answer for later but draws nothing.
        if (seq === openSeq) drawItems();
      },
      function (e) {
        if (seq === openSeq) replaceWith(grid, errorBlock(e));
      },
    );
  }

  function play(item) {
    page.postJson("/api/control/play_live", { stream: item, categoryId: open ? open.id : null }).then(
      function () {
        location.assign("/remote");
      },
      function (e) {
        showStatus((e && e.message) || "Erreur", true);
      },
    );
  }

  tabCats.addEventListener("click", function () {
    showPanel(false);
    drawCategories();
  });
  tabItems.addEventListener("click", function () {
    if (!open) return;
    showPanel(true);
    drawItems();
  });
  search.addEventListener("input", function () {
    if (!panelCats.hidden) drawCategories();
    else drawItems();
  });

  replaceWith(catList, el("div", "loading", "Chargement…"));
  api("/api/catalog/live/categories").then(
    function (list) {
      categories = Array.isArray(list) ? list : [];
      drawCategories();
    },
    function (e) {
      replaceWith(catList, errorBlock(e));
    },
  );
})();
