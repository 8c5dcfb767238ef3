// The detail dialog of a film or a series (showDetailHero) and the resume choice that the film
// and series pages open before playing (showDetailHero.askResume). Every text from the provider
// is set as text, never as markup: the bearer token sits in this origin's storage.
(function () {
  "use strict";

  var CLOSE_MS = 180;
  var TRAILER_SITE = "https://www.youtube.com/watch?v=";

  var page = window.ZephyrixPage;
  var el = page.el;

  function authHeaders() {
    return { Authorization: "Bearer " + (page.readToken() || "") };
  }

  // The dialog's own requests: no 401 rule, a failure is "HTTP " and the status.
  async function getJson(path) {
    var res = await fetch(path, { headers: authHeaders() });
    if (!res.ok) throw new Error("HTTP " + res.status);
    return res.json();
  }

  function pad2(n) {
    return (n < 10 ? "0" : "") + n;
  }

  function cleaned(title, kind) {
    var clean = window.ZephyrixClean;
    return clean ? clean.applyClean(title, kind) : title;
  }

  function present(value) {
    return value !== undefined && value !== null && value !== "";
  }

  // 5400 s reads 1h30, 2700 s reads 45min; nothing when not above 0.
  function durationText(value) {
    var secs = Math.floor(Number(value));
    if (!(secs > 0)) return "";
    var h = Math.floor(secs / 3600);
    var m = Math.floor((secs % 3600) / 60);
    return h > 0 ? h + "h" + pad2(m) : m + "min";
  }

  function detailLine(info, kind) {
    var parts = [];
    var year = present(info.year)
      ? String(info.year)
      : present(info.releasedate)
        ? String(info.releasedate).slice(0, 4)
        : "";
    if (year) parts.push(year);
    var rating = Number(info.rating);
    if (rating > 0) parts.push("★ " + rating.toFixed(1));
    var duration = durationText(present(info.duration_secs) ? info.duration_secs : info.duration);
    if (duration) parts.push(duration);
    if (present(info.genre)) parts.push(String(info.genre));
    if (kind === "series" && Number(info.episode_run_time) > 0) parts.push(info.episode_run_time + "min/ép.");
    return parts.join("  ·  ");
  }

  // Only an http(s) address as it is, or the video site's watch page for a bare key.
  function trailerUrl(key) {
    var text = String(key);
    if (/^https?:\/\//i.test(text)) return text;
    if (/^http/i.test(text)) return null;
    return TRAILER_SITE + encodeURIComponent(text);
  }

  function openTrailer(key) {
    var url = trailerUrl(key);
    if (url) window.open(url, "_blank", "noopener,noreferrer");
  }

  function showDetailHero(options) {
    var kind = options.kind;
    var stream = options.stream || {};
    var id = present(stream.stream_id) ? stream.stream_id : present(stream.id) ? stream.id : stream.series_id;
    if (!present(id)) return;

    var overlay = el("div", "dh-overlay");
    var card = el("div", "dh-card");
    var close = el("button", "dh-close", "✕");
    close.type = "button";
    close.setAttribute("aria-label", "Fermer");
    var head = el("div", "dh-head");
    var posterUrl = stream.stream_icon || stream.cover || stream.cover_big;
    if (posterUrl) {
      var poster = el("img", "dh-poster");
      poster.referrerPolicy = "no-referrer";
      poster.alt = "";
      poster.addEventListener("error", function () {
        poster.remove();
      });
      poster.src = String(posterUrl);
      head.appendChild(poster);
    }
    var titles = el("div", "dh-titles");
    titles.appendChild(el("h2", "dh-title", cleaned(stream.name || "", kind) || "—"));
    var line = el("p", "dh-line", "");
    titles.appendChild(line);
    head.appendChild(titles);
    var description = el("p", "dh-plot", "Chargement…");
    var credits = el("div", "dh-credits");
    var buttons = el("div", "dh-actions");
    card.append(close, head, description, credits, buttons);
    overlay.appendChild(card);
    document.body.appendChild(overlay);

    var closed = false;
    function dismiss() {
      if (closed) return;
      closed = true;
      overlay.classList.add("dh-closing");
      setTimeout(function () {
        overlay.remove();
      }, CLOSE_MS);
    }
    close.addEventListener("click", dismiss);
    overlay.addEventListener("click", function (event) {
      if (event.target === overlay) dismiss();
    });

    function creditRow(label, value) {
      var row = el("div", "dh-credit");
      row.append(el("span", "dh-credit-label", label), el("span", "dh-credit-value", value));
      credits.appendChild(row);
    }

    function drawButtons(info) {
      var play = el("button", "btn btn-primary dh-play", "▶ Lecture");
      play.type = "button";
      play.addEventListener("click", function () {
        dismiss();
        if (options.onPlay) options.onPlay({ stream: stream, info: info });
      });
      buttons.appendChild(play);

      var favourite = false;
      var fav = el("button", "btn dh-fav", "♡ Favori");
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
          ? page.postJson("/api/control/favorite_add", { kind: kind, id: id, stream: stream })
          : page.postJson("/api/control/favorite_remove", { kind: kind, id: id });
        request.catch(function () {
          showFav(!adding);
        });
      });
      buttons.appendChild(fav);
      getJson("/api/favorites/check?kind=" + encodeURIComponent(kind) + "&id=" + encodeURIComponent(id)).then(
        function (answer) {
          showFav(Boolean(answer && answer.favorite));
        },
        function () {
          /* not a favourite as far as the phone knows */
        },
      );

      if (info && present(info.youtube_trailer)) {
        var trailer = el("button", "btn dh-trailer", "🎬 Bande-annonce");
        trailer.type = "button";
        trailer.addEventListener("click", function () {
          if (options.onTrailer) options.onTrailer(info.youtube_trailer);
          else openTrailer(info.youtube_trailer);
        });
        buttons.appendChild(trailer);
      }
    }

    var path =
      kind === "series"
        ? "/api/catalog/series/info?series_id=" + encodeURIComponent(id)
        : "/api/catalog/movies/info?stream_id=" + encodeURIComponent(id);
    getJson(path).then(
      function (answer) {
        var info = answer && typeof answer.info === "object" && answer.info ? answer.info : answer || {};
        line.textContent = detailLine(info, kind);
        description.textContent = info.plot || info.description || "Pas de description.";
        if (present(info.director)) creditRow("Réalisation", info.director);
        var cast = present(info.cast) ? info.cast : info.actors;
        if (present(cast)) creditRow("Distribution", cast);
        drawButtons(info);
      },
      function (e) {
        description.textContent = "Erreur : " + ((e && e.message) || "");
        drawButtons(null);
      },
    );
  }

  // Whole seconds, never negative: 1h05 from one hour on, else 3:07.
  function resumeTime(value) {
    var secs = Math.max(0, Math.floor(Number(value) || 0));
    var h = Math.floor(secs / 3600);
    var m = Math.floor((secs % 3600) / 60);
    return h > 0 ? h + "h" + pad2(m) : m + ":" + pad2(secs % 60);
  }

  // Resolves to "resume", "restart" or "cancel".
  function askResume(title, position, duration) {
    return new Promise(function (resolve) {
      var overlay = el("div", "resume-overlay");
      var card = el("div", "resume-card");
      card.appendChild(el("h2", "resume-heading", "Reprendre la lecture ?"));
      card.appendChild(el("p", "resume-title", title));
      var bar = el("div", "resume-bar");
      var fill = el("div", "resume-fill");
      var share = duration > 0 ? Math.min(100, (position / duration) * 100) : 0;
      fill.style.width = Math.max(0, share) + "%";
      bar.appendChild(fill);
      card.appendChild(bar);
      var where = "Tu étais à " + resumeTime(position);
      if (duration > 0) where += " sur " + resumeTime(duration);
      card.appendChild(el("p", "resume-where", where));
      var row = el("div", "resume-actions");
      function choice(label, className, value) {
        var button = el("button", className, label);
        button.type = "button";
        button.addEventListener("click", function () {
          done(value);
        });
        row.appendChild(button);
      }
      function done(value) {
        overlay.remove();
        resolve(value);
      }
      choice("▶ Reprendre", "btn btn-primary", "resume");
      choice("↻ Recommencer", "btn", "restart");
      choice("Annuler", "btn btn-cancel", "cancel");
      card.appendChild(row);
      overlay.appendChild(card);
      overlay.addEventListener("click", function (event) {
        if (event.target === overlay) done("cancel");
      });
      document.body.appendChild(overlay);
    });
  }

  showDetailHero.askResume = askResume;
  window.showDetailHero = showDetailHero;
})();
