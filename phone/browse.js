// The phone's live page ("/browse"): live categories, the channels of one category, and a tap
// that plays a channel on the desktop. Names from the provider are set as text only.
(function () {
  "use strict";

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
  // The first channels of the open category while the rest of its list is still arriving.
  var partial = null;
  var folded = new WeakMap();

  var showStatus = page.statusLine(byId("status"));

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

  var cards = page.cardGrid(grid, card);

  // A channel's name lower-cased once, for the filter of each typed letter.
  function foldedName(item) {
    var name = folded.get(item);
    if (name === undefined) {
      name = String(item.name || "").toLowerCase();
      folded.set(item, name);
    }
    return name;
  }

  // The first cards fill the screen at once; the others follow in batches after it is painted,
  // so that a category of thousands of channels shows without waiting for all of them.
  function drawItems() {
    if (!open) return;
    var items = cache.get(open.id);
    var whole = Boolean(items);
    if (!whole && partial !== null && partial.id === open.id) items = partial.items;
    if (!items) return;
    var wanted = filterText();
    var shown = wanted
      ? items.filter(function (item) {
          return foldedName(item).includes(wanted);
        })
      : items;
    // The count waits for the whole list.
    count.textContent = whole ? String(shown.length) : "";
    if (shown.length === 0 && !whole) {
      cards.show(el("div", "loading", "Chargement des chaînes…"));
      return;
    }
    if (shown.length === 0) {
      cards.show(el("div", "empty", "Aucune chaîne."));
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
    cards.show(el("div", "loading", "Chargement des chaînes…"));
    // The first screenful is drawn as soon as it has arrived (if its category is still open), and
    // painted before the rest of the list is read.
    function first(items) {
      partial = { id: id, items: items };
      drawItems();
      return new Promise(function (resolve) {
        page.afterPaint(resolve);
      });
    }
    page.apiList("/api/catalog/live/streams?cat=" + encodeURIComponent(id), page.FIRST_CARDS, first).then(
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

  catList.replaceChildren(el("div", "loading", "Chargement…"));
  api("/api/catalog/live/categories").then(
    function (list) {
      categories = Array.isArray(list) ? list : [];
      drawCategories();
    },
    function (e) {
      catList.replaceChildren(errorBlock(e));
    },
  );
})();
