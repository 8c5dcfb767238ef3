// The phone's series page ("/series"): series categories, a search, the series of a category,
// and one series' detail with its seasons, the episodes watched on the desktop and the next one
// to watch. Provider texts are set as text only.
(function () {
  "use strict";

  var OPEN_SERIES_KEY = "zephyrix.remote.openSeries";
  var SEARCH_LIMIT = 100;
  var TRAILER_SITE = "https://www.youtube.com/watch?v=";

  var page = window.ZephyrixPage;
  var byId = page.byId;
  var el = page.el;
  var api = page.api;
  var errorBlock = page.errorBlock;

  if (!page.requireToken()) return;

  var search = byId("search");
  var controls = document.querySelector(".cat-controls");
  var tabCats = byId("tab-cats");
  var tabItems = byId("tab-items");
  var panelCats = byId("panel-cats");
  var panelItems = byId("panel-items");
  var panelDetail = byId("panel-detail");
  var detail = byId("detail");
  var catList = byId("cat-list");
  var grid = byId("items-grid");
  var count = byId("items-count");

  var categories = null;
  var open = null;
  var openSeq = 0;
  var detailSeq = 0;
  var cache = new Map();
  var watched = {};
  var showStatus = page.statusLine(byId("status"));

  function clean(title, kind) {
    var text = title || "";
    return window.ZephyrixClean ? window.ZephyrixClean.applyClean(text, kind) : text;
  }

  function displayName(series) {
    return clean(series.name, "series");
  }

  // "3" and 3 read 03; anything that is not a number reads ??.
  function two(value) {
    var n = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
    if (typeof n !== "number" || !Number.isInteger(n)) return "??";
    return n >= 0 && n < 10 ? "0" + n : String(n);
  }

  // The provider's id as a JSON number when it is a decimal text; null when it is no number.
  function numericId(value) {
    if (typeof value === "number") return Number.isSafeInteger(value) ? value : null;
    if (typeof value === "string" && /^-?\d+$/.test(value.trim())) {
      var n = Number(value.trim());
      return Number.isSafeInteger(n) ? n : null;
    }
    return null;
  }

  function isWatched(seriesId, episode) {
    var list = watched[String(seriesId)];
    return Array.isArray(list) && list.map(String).includes(String(episode.id));
  }

  function showPanel(which) {
    panelCats.hidden = which !== "cats";
    panelItems.hidden = which !== "items";
    panelDetail.hidden = which !== "detail";
    controls.hidden = which === "detail";
    tabCats.classList.toggle("active", which === "cats");
    tabItems.classList.toggle("active", which === "items");
  }

  function drawCategories() {
    if (categories !== null) page.drawCategories(catList, categories, openCategory);
  }

  function drawResults(list) {
    if (list.length === 0) {
      catList.replaceChildren(el("div", "empty", "Aucune série trouvée."));
      return;
    }
    catList.replaceChildren.apply(
      catList,
      list.map(function (series) {
        var row = el("button", "list-row search-row");
        row.type = "button";
        row.append(el("strong", "", displayName(series) || "—"), el("small", "dim", series.category_name || ""));
        row.addEventListener("click", function () {
          openSeries(series);
        });
        return row;
      }),
    );
  }

  var seriesSearch = page.debouncedSearch({
    box: catList,
    input: search,
    request: function (text, signal) {
      return api("/api/catalog/series/search?q=" + encodeURIComponent(text) + "&limit=" + SEARCH_LIMIT, signal);
    },
    draw: function (list) {
      drawResults(Array.isArray(list) ? list : []);
    },
    idle: drawCategories,
  });

  function refreshCategoryPanel() {
    seriesSearch.refresh();
  }

  function cardLine(series) {
    var parts = [];
    var rating = Number(series.rating);
    if (!(rating > 0)) rating = Number(series.rating_5based);
    if (rating > 0) parts.push("★ " + rating.toFixed(1));
    var stamp = Number(series.last_modified);
    if (Number.isInteger(stamp) && stamp > 0) {
      var year = new Date(stamp * 1000).getFullYear();
      if (year > 1970) parts.push(String(year));
    }
    return parts.join(" · ");
  }

  function posterImage(url, className, placeholder) {
    var img = el("img", className);
    img.loading = "lazy";
    img.referrerPolicy = "no-referrer";
    img.alt = "";
    img.addEventListener("error", function () {
      img.replaceWith(placeholder);
    });
    img.src = String(url);
    return img;
  }

  function card(series) {
    var box = el("div", "card poster-card");
    var tap = el("button", "card-tap");
    tap.type = "button";
    var name = displayName(series);
    var art = el("div", "card-art poster-frame");
    var placeholder = el("span", "placeholder", (name.charAt(0) || "?").toUpperCase());
    var poster = series.cover || series.cover_big || series.stream_icon;
    art.appendChild(poster ? posterImage(poster, "card-poster", placeholder) : placeholder);
    tap.append(art, el("span", "card-name", name || "—"), el("span", "card-meta", cardLine(series)));
    tap.addEventListener("click", function () {
      openSeries(series);
    });
    box.appendChild(tap);
    return box;
  }

  function drawItems() {
    var items = open && cache.get(open.id);
    if (!items) return;
    var wanted = search.value.trim().toLowerCase();
    var shown = items.filter(function (series) {
      return displayName(series).toLowerCase().includes(wanted);
    });
    count.textContent = String(shown.length);
    if (shown.length === 0) {
      grid.replaceChildren(el("div", "empty", "Aucune série."));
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
    showPanel("items");
    if (cache.has(id)) {
      drawItems();
      return;
    }
    grid.replaceChildren(el("div", "loading", "Chargement des séries…"));
    api("/api/catalog/series/list?cat=" + encodeURIComponent(id)).then(
      function (items) {
        cache.set(id, Array.isArray(items) ? items : []);
        if (seq === openSeq) drawItems();
      },
      function (e) {
        if (seq === openSeq) grid.replaceChildren(errorBlock(e));
      },
    );
  }

  // Seasons in number order (keys that are no numbers dropped), episodes in the order answered.
  function flatten(episodesBySeason) {
    var seasons = Object.keys(episodesBySeason || {})
      .filter(function (key) {
        return /^\s*\d+\s*$/.test(key);
      })
      .map(function (key) {
        return { key: key, number: parseInt(key, 10) };
      })
      .sort(function (a, b) {
        return a.number - b.number;
      });
    var flat = [];
    seasons.forEach(function (season) {
      var list = episodesBySeason[season.key];
      (Array.isArray(list) ? list : []).forEach(function (episode) {
        flat.push({ season: season.number, episode: episode });
      });
    });
    return {
      seasons: seasons.map(function (s) {
        return s.number;
      }),
      flat: flat,
    };
  }

  function trailerUrl(key) {
    var text = String(key);
    if (/^https?:\/\//i.test(text)) return text;
    if (/^http/i.test(text)) return null;
    return TRAILER_SITE + encodeURIComponent(text);
  }

  function episodeLabel(seriesName, season, episode) {
    var label = seriesName + " — S" + two(season) + " E" + two(episode.episode_num);
    var title = clean(episode.title, "episode");
    return title ? label + " · " + title : label;
  }

  function drawDetail(series, answer) {
    var info = (answer && answer.info) || {};
    var seriesId = series.series_id;
    var name = displayName(series) || clean(info.name, "series") || "Série";
    detail.replaceChildren();

    var head = el("div", "sd-head");
    var placeholder = el("span", "placeholder sd-placeholder", name.charAt(0).toUpperCase());
    var poster = info.cover || series.cover || series.cover_big;
    head.appendChild(poster ? posterImage(poster, "sd-poster", placeholder) : placeholder);
    var titles = el("div", "sd-titles");
    titles.appendChild(el("h2", "sd-title", name));
    if (info.plot) titles.appendChild(el("p", "sd-plot", info.plot));
    head.appendChild(titles);
    detail.appendChild(head);

    var parts = flatten(answer && answer.episodes);
    var actions = el("div", "sd-actions");
    var target = null;
    if (parts.flat.length > 0) {
      target =
        parts.flat.find(function (entry) {
          return !isWatched(seriesId, entry.episode);
        }) || null;
      var again = target === null;
      if (again) target = parts.flat[0];
      var where = "S" + two(target.season) + " E" + two(target.episode.episode_num);
      var primary = el(
        "button",
        "btn btn-primary sd-play",
        again ? "▶ Revoir depuis le début (" + where + ")" : "▶ Lire " + where,
      );
      primary.type = "button";
      var chosen = target;
      primary.addEventListener("click", function () {
        playEpisode(chosen.episode, chosen.season, name, seriesId);
      });
      actions.appendChild(primary);
    }

    var favourite = false;
    var fav = el("button", "btn sd-fav", "♡ Favori");
    fav.type = "button";
    function showFav(on) {
      favourite = on;
      fav.textContent = on ? "♥ Favori" : "♡ Favori";
      fav.setAttribute("data-fav", on ? "1" : "0");
    }
    showFav(false);
    fav.addEventListener("click", function () {
      var adding = !favourite;
      showFav(adding);
      var request = adding
        ? page.postJson("/api/control/favorite_add", { kind: "series", id: seriesId })
        : page.postJson("/api/control/favorite_remove", { kind: "series", id: seriesId });
      request.catch(function () {
        showFav(!adding);
      });
    });
    actions.appendChild(fav);
    api("/api/favorites/check?kind=series&id=" + encodeURIComponent(seriesId)).then(
      function (answer) {
        showFav(Boolean(answer && answer.favorite));
      },
      function () {
        /* not a favourite as far as the phone knows */
      },
    );
    if (info.youtube_trailer) {
      var trailer = el("button", "btn sd-trailer", "🎬 Bande-annonce");
      trailer.type = "button";
      trailer.addEventListener("click", function () {
        var url = trailerUrl(info.youtube_trailer);
        if (url) window.open(url, "_blank", "noopener,noreferrer");
      });
      actions.appendChild(trailer);
    }
    detail.appendChild(actions);

    if (parts.seasons.length === 0) {
      detail.appendChild(el("div", "empty", "Aucun épisode disponible."));
      return;
    }

    var seasonRow = el("div", "season-tabs");
    var episodeList = el("div", "episode-list");
    var buttons = new Map();
    parts.seasons.forEach(function (season) {
      var button = el("button", "season-btn", "S" + two(season));
      button.type = "button";
      var episodes = parts.flat.filter(function (entry) {
        return entry.season === season;
      });
      var complete =
        episodes.length > 0 &&
        episodes.every(function (entry) {
          return isWatched(seriesId, entry.episode);
        });
      button.classList.toggle("complete", complete);
      button.addEventListener("click", function () {
        showSeason(season);
      });
      buttons.set(season, button);
      seasonRow.appendChild(button);
    });

    function showSeason(season) {
      buttons.forEach(function (button, number) {
        button.classList.toggle("active", number === season);
      });
      var rows = parts.flat
        .filter(function (entry) {
          return entry.season === season;
        })
        .map(function (entry) {
          var episode = entry.episode;
          var seen = isWatched(seriesId, episode);
          var row = el("div", "episode-row" + (seen ? " watched" : ""));
          var tap = el("button", "episode-tap");
          tap.type = "button";
          tap.append(
            el("span", "episode-num", "E" + two(episode.episode_num)),
            el("span", "episode-title", clean(episode.title, "episode") || "Épisode " + episode.episode_num),
          );
          if (seen) tap.appendChild(el("span", "episode-seen", "✓"));
          tap.addEventListener("click", function () {
            playEpisode(episode, season, name, seriesId);
          });
          row.appendChild(tap);
          if (typeof window.showCastModal === "function") {
            var cast = el("button", "cast-btn", "📺");
            cast.type = "button";
            cast.title = "Caster vers TV";
            cast.addEventListener("click", function () {
              window.showCastModal({
                title: episodeLabel(name, season, episode),
                kind: "series",
                stream: episode,
              });
            });
            row.appendChild(cast);
          }
          return row;
        });
      episodeList.replaceChildren.apply(episodeList, rows);
    }

    detail.append(seasonRow, episodeList);
    showSeason(target ? target.season : parts.seasons[0]);
  }

  function openSeries(series) {
    var seq = ++detailSeq;
    showPanel("detail");
    detail.replaceChildren(el("div", "loading", "Chargement…"));
    api("/api/catalog/series/info?series_id=" + encodeURIComponent(series.series_id)).then(
      function (answer) {
        if (seq === detailSeq && !panelDetail.hidden) drawDetail(series, answer);
      },
      function (e) {
        if (seq === detailSeq) detail.replaceChildren(errorBlock(e));
      },
    );
  }

  async function playEpisode(episode, season, seriesName, seriesId) {
    try {
      var mode = null;
      var resume = await page.resumePosition("series", episode.id);
      if (resume) {
        mode = await window.showDetailHero.askResume(
          episodeLabel(seriesName, season, episode),
          resume.position,
          resume.duration,
        );
        if (mode === "cancel") return;
      }
      var stream = Object.assign({}, episode, { _seasonNumber: season });
      await page.postJson("/api/control/play_episode", {
        stream: stream,
        seriesName: seriesName,
        seasonNumber: numericId(season),
        seriesId: numericId(seriesId),
        mode: mode,
      });
      location.assign("/remote");
    } catch (e) {
      showStatus((e && e.message) || "Erreur", true);
    }
  }

  byId("detail-back").addEventListener("click", function () {
    detailSeq += 1;
    showPanel(open ? "items" : "cats");
    if (open) drawItems();
    else refreshCategoryPanel();
  });
  tabCats.addEventListener("click", function () {
    showPanel("cats");
    refreshCategoryPanel();
  });
  tabItems.addEventListener("click", function () {
    if (!open) return;
    showPanel("items");
    drawItems();
  });
  search.addEventListener("input", function () {
    if (!panelCats.hidden) refreshCategoryPanel();
    else if (!panelItems.hidden) drawItems();
  });

  catList.replaceChildren(el("div", "loading", "Chargement…"));
  var watchedLoad = api("/api/watched").then(
    function (answer) {
      watched = (answer && answer.episodes) || {};
    },
    function () {
      watched = {};
    },
  );
  var categoriesLoad = api("/api/catalog/series/categories").then(
    function (list) {
      categories = Array.isArray(list) ? list : [];
      if (search.value.trim().length < 2) drawCategories();
    },
    function (e) {
      catList.replaceChildren(errorBlock(e));
    },
  );
  var cleanLoad = window.ZephyrixClean ? window.ZephyrixClean.loadCleanSettings() : Promise.resolve();

  // The favourites page hands over one series to open on arrival, once.
  Promise.allSettled([watchedLoad, categoriesLoad, cleanLoad]).then(function () {
    try {
      var stored = sessionStorage.getItem(OPEN_SERIES_KEY);
      if (stored === null) return;
      sessionStorage.removeItem(OPEN_SERIES_KEY);
      var series = JSON.parse(stored);
      if (series && series.series_id !== undefined && series.series_id !== null) openSeries(series);
    } catch {
      /* nothing to open */
    }
  });
})();
