// The phone's favourites page ("/favorites"): the desktop's favourite channels, films and series,
// filtered by kind, played on the desktop or removed. Titles come from the desktop's list and are
// set as text only.
(function () {
  "use strict";

  var OPEN_SERIES_KEY = "zephyrix.remote.openSeries";
  var KIND_LABELS = { live: "Direct", movie: "Film", series: "Série" };

  var page = window.ZephyrixPage;
  var byId = page.byId;
  var el = page.el;
  var postJson = page.postJson;

  if (!page.requireToken()) return;

  var grid = byId("fav-grid");
  var filters = Array.prototype.slice.call(document.querySelectorAll(".fav-filters [data-kind]"));

  var favorites = null;
  var filter = "all";

  var showStatus = page.statusLine(byId("status"));

  function fail(e) {
    showStatus((e && e.message) || "Erreur", true);
  }

  function displayTitle(fav) {
    var title = fav.title === undefined || fav.title === null ? "" : String(fav.title);
    if ((fav.kind === "movie" || fav.kind === "series") && window.ZephyrixClean) {
      return window.ZephyrixClean.applyClean(title, fav.kind);
    }
    return title;
  }

  function placeholder(title) {
    return el("span", "placeholder", (title.charAt(0) || "?").toUpperCase());
  }

  function card(fav) {
    var title = displayTitle(fav);
    var box = el("div", "card fav-card fav-card-" + fav.kind);
    var tap = el("button", "card-tap");
    tap.type = "button";
    var art = el("div", fav.kind === "live" ? "card-art" : "card-art poster-frame");
    var cover = typeof fav.coverUrl === "string" ? fav.coverUrl.trim() : "";
    if (cover) {
      var img = el("img", fav.kind === "live" ? "card-logo" : "card-poster");
      img.loading = "lazy";
      img.referrerPolicy = "no-referrer";
      img.alt = "";
      img.addEventListener("error", function () {
        img.replaceWith(placeholder(title));
      });
      img.src = cover;
      art.appendChild(img);
    } else {
      art.appendChild(placeholder(title));
    }
    tap.append(art, el("span", "card-name", title || "—"), el("span", "card-meta", KIND_LABELS[fav.kind] || "—"));
    tap.addEventListener("click", function () {
      play(fav, title);
    });
    var remove = el("button", "fav-remove", "♥");
    remove.type = "button";
    remove.title = "Retirer des favoris";
    remove.addEventListener("click", function () {
      removeFavorite(fav, title);
    });
    box.append(tap, remove);
    return box;
  }

  function draw() {
    if (favorites === null) return;
    var shown = favorites.filter(function (fav) {
      return filter === "all" || fav.kind === filter;
    });
    if (shown.length === 0) {
      grid.replaceChildren(
        el(
          "div",
          "empty",
          filter === "all"
            ? "Aucun favori. Ajoute-en depuis l'app Desktop avec le clic droit → Ajouter aux favoris."
            : "Aucun favori dans cette catégorie.",
        ),
      );
      return;
    }
    grid.replaceChildren.apply(grid, shown.map(card));
  }

  function removeFavorite(fav, title) {
    if (!window.confirm("Retirer « " + (title || "—") + " » des favoris ?")) return;
    postJson("/api/control/favorite_remove", { kind: fav.kind, id: fav.id }).then(function () {
      // The desktop may have stored the same favourite with its id as a number and as a text.
      favorites = favorites.filter(function (other) {
        return !(other.kind === fav.kind && String(other.id) === String(fav.id));
      });
      draw();
    }, fail);
  }

  async function play(fav, title) {
    var data = fav.data;
    if (data === undefined || data === null) {
      showStatus("Données du favori absentes — retire-le et ré-ajoute depuis le Desktop.", true);
      return;
    }
    try {
      if (fav.kind === "live") {
        var category = data.category_id === undefined ? null : data.category_id;
        await postJson("/api/control/play_live", { stream: data, categoryId: category });
        location.assign("/remote");
      } else if (fav.kind === "movie") {
        var mode = null;
        var resume = await page.resumePosition("movie", fav.id);
        if (resume) {
          mode = await window.showDetailHero.askResume(title || "Film", resume.position, resume.duration);
          if (mode === "cancel") return;
        }
        await postJson("/api/control/play_movie", { stream: data, mode: mode });
        location.assign("/remote");
      } else if (fav.kind === "series") {
        try {
          sessionStorage.setItem(OPEN_SERIES_KEY, JSON.stringify(data));
        } catch {
          /* the series page then opens on its categories */
        }
        location.assign("/series");
      }
    } catch (e) {
      fail(e);
    }
  }

  filters.forEach(function (buttonNode) {
    buttonNode.addEventListener("click", function () {
      filter = buttonNode.getAttribute("data-kind");
      filters.forEach(function (other) {
        var on = other === buttonNode;
        other.classList.toggle("active", on);
        other.setAttribute("aria-pressed", on ? "true" : "false");
      });
      draw();
    });
  });

  grid.replaceChildren(el("div", "loading", "Chargement…"));
  var ready = window.ZephyrixClean ? window.ZephyrixClean.loadCleanSettings() : Promise.resolve();
  ready
    .then(function () {
      return page.api("/api/favorites");
    })
    .then(
      function (list) {
        favorites = Array.isArray(list) ? list : [];
        draw();
      },
      function (e) {
        grid.replaceChildren(page.errorBlock(e));
      },
    );
})();
