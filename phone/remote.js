// The phone's pairing page ("/") and remote-control page ("/remote"). Plain script, run at load:
// the body's data-page says which page this is. Everything the server or the desktop sends is
// set as text; the token lives in local storage, so no outside text ever becomes markup.
(function () {
  "use strict";

  var TOKEN_KEY = "zephyrix.remote.token";
  var NAME_KEY = "zephyrix.remote.name";
  var POLL_MS = 1500;
  var VOLUME_HOLD_MS = 800;
  var VOLUME_SEND_MS = 80;
  var QR_SUBMIT_MS = 80;
  var VOLUME_MAX = 130;

  function byId(id) {
    return document.getElementById(id);
  }

  // Storage may throw (private browsing): reading gives no token, writing does nothing.
  function readToken() {
    try {
      return localStorage.getItem(TOKEN_KEY);
    } catch {
      return null;
    }
  }

  function remember(key, value) {
    try {
      localStorage.setItem(key, value);
    } catch {
      /* nothing kept */
    }
  }

  function forget() {
    try {
      localStorage.removeItem(TOKEN_KEY);
      localStorage.removeItem(NAME_KEY);
    } catch {
      /* nothing to remove */
    }
  }

  function go(path) {
    location.replace(path);
  }

  // One helper for every request of these pages: the token on every path but the pairing one,
  // JSON both ways, and a 401 (pairing excepted) sends the phone back to the pairing page.
  async function api(path, options) {
    var opts = options || {};
    var pairing = path === "/api/pair";
    var headers = {};
    var token = readToken();
    if (token && !pairing) headers.Authorization = "Bearer " + token;
    var init = { method: opts.method || "GET", headers: headers };
    if (opts.body !== undefined) {
      headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(opts.body);
    }
    var res = await fetch(path, init);
    if (res.status === 401 && !pairing) {
      forget();
      go("/");
      throw new Error("Auth expirée");
    }
    if (res.status < 200 || res.status > 299) {
      var text = "";
      try {
        text = await res.text();
      } catch {
        text = "";
      }
      throw new Error(text || "HTTP " + res.status);
    }
    if (res.status === 204) return null;
    var type = (res.headers && res.headers.get("content-type")) || "";
    return type.indexOf("application/json") >= 0 ? res.json() : res.text();
  }

  // --- Pairing page ---------------------------------------------------------------------------

  function guessDeviceName(agent) {
    var ua = agent || "";
    if (ua.indexOf("iPhone") >= 0) return "iPhone";
    if (ua.indexOf("iPad") >= 0) return "iPad";
    if (/Android.*Mobile/.test(ua)) return "Téléphone Android";
    if (ua.indexOf("Android") >= 0) return "Tablette Android";
    return "";
  }

  function sixDigits(text) {
    return String(text || "")
      .replace(/\D/g, "")
      .slice(0, 6);
  }

  function initPair() {
    if (readToken()) {
      go("/remote");
      return;
    }
    var form = byId("pair-form");
    var pin = byId("pair-pin");
    var name = byId("pair-name");
    var button = byId("pair-submit");
    var error = byId("pair-error");
    var sending = false;

    name.value = guessDeviceName(navigator.userAgent);

    async function submit() {
      if (sending) return;
      sending = true;
      error.hidden = true;
      button.disabled = true;
      try {
        var answer = await api("/api/pair", { method: "POST", body: { pin: pin.value, name: name.value } });
        remember(TOKEN_KEY, answer.token);
        if (answer.name) remember(NAME_KEY, answer.name);
        go("/remote");
      } catch (e) {
        error.textContent = (e && e.message) || "Erreur d'appairage";
        error.hidden = false;
        button.disabled = false;
        pin.select();
      } finally {
        sending = false;
      }
    }

    form.addEventListener("submit", function (event) {
      event.preventDefault();
      submit();
    });
    pin.addEventListener("input", function () {
      var digits = sixDigits(pin.value);
      pin.value = digits;
      if (digits.length === 6) submit();
    });

    // The pairing QR code opens this page with the PIN in its address.
    var fromLink = sixDigits(new URLSearchParams(location.search).get("pin"));
    if (fromLink.length === 6) {
      pin.value = fromLink;
      setTimeout(submit, QR_SUBMIT_MS);
    }
    pin.focus();
  }

  // --- Remote page ----------------------------------------------------------------------------

  var KIND_LABELS = { live: "Direct", movie: "Film", series: "Série" };

  function pad2(n) {
    return (n < 10 ? "0" : "") + n;
  }

  function formatTime(seconds) {
    var total = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
    var h = Math.floor(total / 3600);
    var m = Math.floor((total % 3600) / 60);
    var s = total % 60;
    return h > 0 ? h + ":" + pad2(m) + ":" + pad2(s) : m + ":" + pad2(s);
  }

  function volumeLevel(v) {
    if (v === 0) return "off";
    return v < 50 ? "low" : "high";
  }

  function initRemote() {
    if (!readToken()) {
      go("/");
      return;
    }
    var statusLine = byId("status");
    var poster = byId("np-poster");
    var image = byId("np-image");
    var slider = byId("vol-slider");
    var lastVolumeTouch = -Infinity;
    var pendingVolume = null;

    function showStatus(text, isError) {
      statusLine.textContent = text || "";
      statusLine.classList.toggle("error", Boolean(isError));
    }

    function showFailure(e) {
      showStatus((e && e.message) || "Erreur", true);
    }

    function showImage(visible) {
      image.hidden = !visible;
      poster.classList.toggle("has-image", visible);
    }

    image.addEventListener("error", function () {
      showImage(false);
    });

    function showVolume(v) {
      slider.value = String(v);
      byId("vol-value").textContent = String(v);
      slider.style.setProperty("--vol-progress", ((v / VOLUME_MAX) * 100).toFixed(2) + "%");
      byId("vol-icon").setAttribute("data-vol", volumeLevel(v));
    }

    function render(s) {
      var kind = s.kind;
      byId("np-kind").textContent = KIND_LABELS[kind] || "—";
      byId("np-title").textContent = s.title || "Aucun média";
      byId("np-subtitle").textContent = s.subtitle || "";
      byId("np-epg").textContent = s.epgNowTitle || "";
      poster.classList.remove("kind-live", "kind-movie", "kind-series");
      if (KIND_LABELS[kind]) poster.classList.add("kind-" + kind);

      if (s.active && s.posterUrl) {
        // Reassigned only when it changed, so the picture does not reload every poll.
        if (image.getAttribute("src") !== s.posterUrl) image.setAttribute("src", s.posterUrl);
        showImage(true);
      } else {
        showImage(false);
      }

      var live = kind === "live";
      byId("zap-row").hidden = !live;
      byId("btn-prev").disabled = !s.hasPrev;
      byId("btn-next").disabled = !s.hasNext;
      byId("btn-live").disabled = !live;

      var active = Boolean(s.active);
      ["btn-back", "btn-forward", "btn-play", "btn-close", "btn-fullscreen"].forEach(function (id) {
        byId(id).disabled = !active;
      });
      byId("btn-play").classList.toggle("is-playing", active && !s.paused);
      byId("btn-fullscreen").classList.toggle("is-fullscreen", Boolean(s.fullscreen));
      byId("fs-label").textContent = s.fullscreen ? "Quitter" : "Plein écran";

      var progress = byId("np-progress");
      var showProgress = active && Number.isFinite(s.duration) && s.duration > 1;
      progress.hidden = !showProgress;
      if (showProgress) {
        var share = Math.min(100, Math.max(0, (s.position / s.duration) * 100 || 0));
        progress.style.setProperty("--np-progress", share.toFixed(2) + "%");
        byId("np-position").textContent = formatTime(s.position);
        byId("np-duration").textContent = formatTime(s.duration);
      }

      // The slider stays under the user's finger while it was moved less than 800 ms ago.
      if (Date.now() - lastVolumeTouch >= VOLUME_HOLD_MS) {
        var volume = Math.round(Number(s.volume) || 0);
        showVolume(Math.min(VOLUME_MAX, Math.max(0, volume)));
      }
    }

    // Whether the status line shows a failure of the polling: the next state that arrives
    // clears it (the remote is back), while a control's failure stays until the next control.
    var pollFailed = false;

    function poll() {
      api("/api/state").then(
        function (s) {
          if (pollFailed) showStatus("", false);
          pollFailed = false;
          render(s);
        },
        function (e) {
          pollFailed = true;
          showFailure(e);
        },
      );
    }

    function control(path, body) {
      return function () {
        var options = { method: "POST" };
        if (body !== undefined) options.body = body;
        api(path, options).then(
          function () {
            pollFailed = false;
            showStatus("", false);
          },
          function (e) {
            pollFailed = false;
            showFailure(e);
          },
        );
      };
    }

    byId("btn-play").addEventListener("click", control("/api/control/play_pause"));
    byId("btn-back").addEventListener("click", control("/api/control/seek", { delta: -10 }));
    byId("btn-forward").addEventListener("click", control("/api/control/seek", { delta: 10 }));
    byId("btn-prev").addEventListener("click", control("/api/control/channel_prev"));
    byId("btn-next").addEventListener("click", control("/api/control/channel_next"));
    byId("btn-live").addEventListener("click", control("/api/control/return_live"));
    byId("btn-close").addEventListener("click", control("/api/control/close"));
    byId("btn-fullscreen").addEventListener("click", control("/api/control/toggle_fullscreen", {}));

    slider.addEventListener("input", function () {
      lastVolumeTouch = Date.now();
      showVolume(Number(slider.value));
    });
    slider.addEventListener("change", function () {
      lastVolumeTouch = Date.now();
      if (pendingVolume !== null) clearTimeout(pendingVolume);
      pendingVolume = setTimeout(function () {
        pendingVolume = null;
        control("/api/control/volume", { value: Number(slider.value) })();
      }, VOLUME_SEND_MS);
    });

    byId("btn-unpair").addEventListener("click", function () {
      if (!confirm("Désappairer cet appareil ?")) return;
      // Nothing is sent: the desktop lists this phone until it is revoked there.
      forget();
      go("/");
    });

    poll();
    setInterval(poll, POLL_MS);
  }

  var page = document.body && document.body.getAttribute("data-page");
  if (page === "pair") initPair();
  else if (page === "remote") initRemote();
})();
