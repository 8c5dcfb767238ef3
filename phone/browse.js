// The phone's live page ("/browse"): live categories, the channels of one category, and a tap
// that plays a channel on the desktop. Names from the provider are set as text only.
(function () {
  "use strict";

  var TOKEN_KEY = "zephyrix.remote.token";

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

  async function api(path) {
    var res = await fetch(path, { headers: { Authorization: "Bearer " + readToken() } });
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

  function showStatus(text, isError) {
    statusLine.textContent = text || "";
    statusLine.classList.toggle("error", Boolean(isError));
  }

  function replaceWith(box, node) {
    box.replaceChildren(node);
  }

  function errorBlock(e) {
    return el("div", "error-msg", (e && e.message) || "Erreur");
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
    if (categories === null) return;
    if (categories.length === 0) {
      replaceWith(catList, el("div", "empty", "Aucune catégorie."));
      return;
    }
    var wanted = filterText();
    var rows = categories.filter(function (c) {
      return String(c.category_name || "")
        .toLowerCase()
        .includes(wanted);
    });
    catList.replaceChildren.apply(
      catList,
      rows.map(function (c) {
        var row = el("button", "list-row", c.category_name || "—");
        row.type = "button";
        row.addEventListener("click", function () {
          openCategory(c);
        });
        return row;
      }),
    );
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

  function drawItems() {
    var items = open && cache.get(open.id);
    if (!items) return;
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
    postJson("/api/control/play_live", { stream: item, categoryId: open ? open.id : null }).then(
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
