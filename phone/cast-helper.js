// The cast dialog (showCastModal) that the live, film and series pages open from the "📺" button
// of a card: it sends one stream to a DLNA television the desktop found, or gives a link to paste
// into a DLNA application. Renderer names, titles and server messages are set as text only.
(function () {
  "use strict";

  var CLOSE_AFTER_PLAY_MS = 1200;
  var CLOSE_AFTER_COPY_MS = 600;
  var NO_TV = "Aucune TV DLNA détectée. Vérifie que la TV est allumée et que DLNA / Partage réseau est activé.";

  var el = window.ZephyrixPage.el;

  function button(className, text) {
    var node = el("button", className, text);
    node.type = "button";
    return node;
  }

  // The dialog's requests have no 401 rule: a failure is shown as the catalogue pages show it.
  async function request(path, token, body) {
    var init = { headers: { Authorization: "Bearer " + token } };
    if (body !== undefined) {
      init.method = "POST";
      init.headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    var res = await fetch(path, init);
    if (!res.ok) {
      var text = "";
      try {
        text = await res.text();
      } catch {
        text = "";
      }
      throw new Error(window.ZephyrixPage.failureText(res.status, text));
    }
    return res;
  }

  function message(e) {
    return (e && e.message) || "";
  }

  function showCastModal(options) {
    var token = window.ZephyrixPage.readToken();
    if (!token) return;
    var title = options.title;
    var kind = options.kind;
    var stream = options.stream;

    var linkRequest = request("/api/cast/url", token, { kind: kind, stream: stream }).then(function (res) {
      return res.json();
    });

    var overlay = el("div", "cast-overlay");
    var card = el("div", "cast-card");
    card.appendChild(el("h2", "cast-heading", "📺 Caster vers la TV"));
    card.appendChild(el("p", "cast-title", title));
    var tvLabel = el("p", "cast-label", "Recherche des TV…");
    var tvList = el("div", "cast-list");
    card.append(tvLabel, tvList);
    var more = el("details", "cast-more");
    more.appendChild(el("summary", "", "Ou utiliser une app DLNA tierce ›"));
    var linkBox = el("div", "cast-link", "Génération…");
    more.append(linkBox, el("p", "cast-hint", "Colle cette URL dans BubbleUPnP, AllConnect, VLC mobile…"));
    card.appendChild(more);
    var messageLine = el("p", "cast-msg", "");
    card.appendChild(messageLine);
    var actions = el("div", "cast-actions");
    var refresh = button("btn", "🔄");
    refresh.title = "Relancer la recherche";
    var copy = button("btn btn-primary", "Copier l'URL");
    copy.disabled = true;
    var close = button("btn btn-cancel", "Fermer");
    actions.append(refresh, copy, close);
    card.appendChild(actions);
    overlay.appendChild(card);
    document.body.appendChild(overlay);

    function dismiss() {
      overlay.remove();
    }
    close.addEventListener("click", dismiss);
    overlay.addEventListener("click", function (event) {
      if (event.target === overlay) dismiss();
    });

    linkRequest.then(
      function (answer) {
        linkBox.textContent = answer && answer.url !== undefined && answer.url !== null ? String(answer.url) : "";
        copy.disabled = false;
      },
      function (e) {
        linkBox.textContent = "Erreur : " + message(e);
      },
    );

    function renderer(tv) {
      var name = tv && tv.name !== undefined && tv.name !== null ? String(tv.name) : "";
      var row = button("cast-tv");
      var arrow = el("span", "cast-tv-arrow", "▶");
      row.append(el("span", "cast-tv-icon", "📺"), el("span", "cast-tv-name", name), arrow);
      row.addEventListener("click", function () {
        row.disabled = true;
        arrow.textContent = "…";
        messageLine.textContent = "";
        request("/api/cast/play_renderer", token, {
          rendererId: tv.id,
          stream: stream,
          kind: kind,
          title: title,
        }).then(
          function () {
            messageLine.textContent = "✓ Lecture sur " + name;
            if (typeof options.onStatus === "function") options.onStatus("ok", name);
            setTimeout(dismiss, CLOSE_AFTER_PLAY_MS);
          },
          function (e) {
            messageLine.textContent = "Échec : " + message(e);
            row.disabled = false;
            arrow.textContent = "▶";
          },
        );
      });
      return row;
    }

    function discover(again) {
      tvLabel.textContent = "Recherche des TV…";
      tvList.replaceChildren();
      request("/api/cast/renderers" + (again ? "?refresh=1" : ""), token)
        .then(function (res) {
          return res.json();
        })
        .then(
          function (list) {
            var found = Array.isArray(list) ? list : [];
            if (found.length === 0) {
              tvLabel.textContent = NO_TV;
              tvList.replaceChildren();
              return;
            }
            tvLabel.textContent = found.length + " TV trouvée" + (found.length > 1 ? "s" : "") + " :";
            tvList.replaceChildren.apply(tvList, found.map(renderer));
          },
          function (e) {
            tvLabel.textContent = "Erreur : " + message(e);
          },
        );
    }
    refresh.addEventListener("click", function () {
      discover(true);
    });
    discover(false);

    copy.addEventListener("click", function () {
      var text = linkBox.textContent;
      var clipboard = navigator.clipboard;
      var written =
        clipboard && typeof clipboard.writeText === "function"
          ? Promise.resolve().then(function () {
              return clipboard.writeText(text);
            })
          : Promise.reject(new Error("no clipboard"));
      written.then(
        function () {
          messageLine.textContent = "✓ Copié";
          setTimeout(dismiss, CLOSE_AFTER_COPY_MS);
        },
        function () {
          more.open = true;
          var range = document.createRange();
          range.selectNodeContents(linkBox);
          var selection = window.getSelection();
          selection.removeAllRanges();
          selection.addRange(range);
          messageLine.textContent = "Sélectionné — copie avec ⎘";
        },
      );
    });
  }

  window.showCastModal = showCastModal;
})();
