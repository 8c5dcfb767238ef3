// The phone's guide page ("/guide"): live categories, the channels of one with what is on now and
// next, one channel's programmes day by day, a programme search, and the programme dialog that
// plays live or catch-up, adds a reminder or schedules a recording on the desktop. Times are the
// phone's local time. Guide and provider texts are set as text only.
(function () {
  "use strict";

  var DAY_MS = 86400000;
  var SEARCH_LIMIT = 100;
  var WEEKDAYS = ["dim", "lun", "mar", "mer", "jeu", "ven", "sam"];

  var page = window.ZephyrixPage;
  var byId = page.byId;
  var el = page.el;
  var api = page.api;
  var postJson = page.postJson;
  var errorBlock = page.errorBlock;

  // --- Times and days, in the phone's local time -------------------------------------------

  function pad2(n) {
    return (n < 10 ? "0" : "") + n;
  }

  function hhmm(ms) {
    var d = new Date(ms);
    return pad2(d.getHours()) + ":" + pad2(d.getMinutes());
  }

  // Local midnight of today plus `offset` days (a clock change keeps the calendar day).
  function midnight(offset) {
    var d = new Date(Date.now());
    d.setHours(0, 0, 0, 0);
    d.setDate(d.getDate() + offset);
    return d.getTime();
  }

  function daysFromToday(ms) {
    var day = new Date(ms);
    day.setHours(0, 0, 0, 0);
    return Math.round((day.getTime() - midnight(0)) / DAY_MS);
  }

  // Row label: empty today, "Demain" tomorrow, otherwise "lun 13" (yesterday too).
  function fmtDay(ms) {
    var offset = daysFromToday(ms);
    if (offset === 0) return "";
    if (offset === 1) return "Demain";
    var d = new Date(ms);
    return WEEKDAYS[d.getDay()] + " " + d.getDate();
  }

  function dayLabel(offset) {
    if (offset === 0) return "Aujourd'hui";
    if (offset === -1) return "Hier";
    if (offset === 1) return "Demain";
    var d = new Date(midnight(offset));
    return WEEKDAYS[d.getDay()] + ". " + d.getDate();
  }

  function withDay(ms, text) {
    var label = fmtDay(ms);
    return label ? label + " · " + text : text;
  }

  if (!page.requireToken()) return;

  var search = byId("search");
  var tabs = { cats: byId("tab-cats"), channels: byId("tab-channels"), programs: byId("tab-programs") };
  var panels = { cats: byId("panel-cats"), channels: byId("panel-channels"), programs: byId("panel-programs") };
  var catList = byId("cat-list");
  var channelList = byId("channel-list");
  var programList = byId("program-list");
  var statusLine = byId("status");

  var categories = null;
  var currentCategory = null;
  var currentChannel = null;
  var firstCategoryHandled = false;
  var dayOffset = 0;
  var capabilities = { catchup: true, reminders: false, recordingSchedule: false };
  var channelsSeq = 0;
  var programsSeq = 0;

  var showStatus = page.statusLine(statusLine);

  function showFailure(e) {
    showStatus((e && e.message) || "Erreur", true);
  }

  function showPanel(which) {
    Object.keys(panels).forEach(function (key) {
      panels[key].hidden = key !== which;
      tabs[key].classList.toggle("active", key === which);
    });
  }

  function logo(url, className) {
    var img = el("img", className);
    img.loading = "lazy";
    img.referrerPolicy = "no-referrer";
    img.alt = "";
    img.addEventListener("error", function () {
      img.remove();
    });
    img.src = String(url);
    return img;
  }

  function categoryOf(channel) {
    if (channel && channel.category_id !== undefined && channel.category_id !== null && channel.category_id !== "")
      return String(channel.category_id);
    return currentCategory ? currentCategory.id : null;
  }

  function liveStream(channel) {
    return { stream_id: channel.stream_id, name: channel.name, stream_icon: channel.stream_icon };
  }

  function seconds(ms) {
    return Math.floor(Number(ms) / 1000);
  }

  // --- Categories ------------------------------------------------------------------------------

  function drawCategories() {
    if (categories !== null) page.drawCategories(catList, categories, openCategory);
  }

  function openDefaultCategory() {
    if (firstCategoryHandled || !categories || categories.length === 0) return;
    firstCategoryHandled = true;
    api("/api/guide/default_category")
      .then(
        function (answer) {
          var wanted = answer && answer.categoryId;
          if (wanted === undefined || wanted === null) return null;
          return (
            categories.find(function (c) {
              return String(c.category_id) === String(wanted);
            }) || null
          );
        },
        function () {
          return null;
        },
      )
      .then(function (found) {
        // The user may have opened a category meanwhile: theirs stays.
        if (currentCategory === null) openCategory(found || categories[0]);
      });
  }

  // --- Channels --------------------------------------------------------------------------------

  function channelRow(channel) {
    var row = el("button", "list-row channel-row");
    row.type = "button";
    if (channel.stream_icon) row.appendChild(logo(channel.stream_icon, "channel-logo"));
    var text = el("div", "channel-text");
    text.appendChild(el("strong", "channel-name", channel.name || "—"));
    var now = channel.current;
    if (now && typeof now === "object") {
      text.appendChild(
        el("div", "channel-now", "▶ " + hhmm(now.start) + "–" + hhmm(now.end) + " · " + (now.title || "—")),
      );
      if (typeof now.progress === "number") {
        var bar = el("div", "channel-bar");
        var fill = el("div", "channel-fill");
        fill.style.width = Math.round(now.progress * 100) + "%";
        bar.appendChild(fill);
        text.appendChild(bar);
      }
    }
    var next = channel.next;
    if (next && typeof next === "object") {
      text.appendChild(el("div", "channel-next", "▷ " + hhmm(next.start) + " · " + (next.title || "—")));
    }
    row.appendChild(text);
    row.addEventListener("click", function () {
      openChannel(channel);
    });
    return row;
  }

  function openCategory(category) {
    var seq = ++channelsSeq;
    currentCategory = { id: String(category.category_id), name: category.category_name };
    tabs.channels.disabled = false;
    byId("channels-title").textContent = category.category_name || "—";
    var count = byId("channels-count");
    count.textContent = "";
    showPanel("channels");
    channelList.replaceChildren(el("div", "loading", "Chargement des chaînes…"));
    api("/api/guide/channels?cat=" + encodeURIComponent(currentCategory.id)).then(
      function (rows) {
        if (seq !== channelsSeq) return;
        var list = Array.isArray(rows) ? rows : [];
        count.textContent = String(list.length);
        if (list.length === 0) channelList.replaceChildren(el("div", "empty", "Aucune chaîne."));
        else channelList.replaceChildren.apply(channelList, list.map(channelRow));
      },
      function (e) {
        if (seq === channelsSeq) channelList.replaceChildren(errorBlock(e));
      },
    );
  }

  // --- Programmes ------------------------------------------------------------------------------

  function drawDayTabs() {
    var box = byId("day-tabs");
    var buttons = [];
    for (var offset = -2; offset <= 2; offset += 1) {
      (function (value) {
        var button = el("button", "day-tab" + (value === dayOffset ? " active" : ""), dayLabel(value));
        button.type = "button";
        button.addEventListener("click", function () {
          if (value === dayOffset) return;
          dayOffset = value;
          drawDayTabs();
          loadPrograms();
        });
        buttons.push(button);
      })(offset);
    }
    box.replaceChildren.apply(box, buttons);
  }

  function liveButton(channel) {
    var button = el("button", "watch-live", "▶ Regarder en direct");
    button.type = "button";
    button.addEventListener("click", function () {
      playLive(channel);
    });
    return button;
  }

  function programRow(channel, p, now) {
    var live = p.start <= now && now < p.end;
    var past = p.end <= now;
    var row = el("button", "list-row program-row" + (past ? " past" : "") + (live ? " live" : ""));
    row.type = "button";
    var when = withDay(p.start, hhmm(p.start) + "–" + hhmm(p.end)) + (live ? " · EN COURS" : "");
    row.append(el("div", "program-when", when), el("strong", "program-title", p.title || "—"));
    if (p.description) row.appendChild(el("div", "program-desc", p.description));
    row.addEventListener("click", function () {
      openProgram(channel, p);
    });
    return row;
  }

  function loadPrograms() {
    var channel = currentChannel;
    var seq = ++programsSeq;
    var count = byId("programs-count");
    count.textContent = "";
    programList.replaceChildren(el("div", "loading", "Chargement des programmes…"));
    if (!channel.epg_channel_id) {
      programList.replaceChildren(liveButton(channel), el("div", "empty", "Pas d'EPG pour cette chaîne."));
      return;
    }
    var from = midnight(dayOffset);
    var to = from + DAY_MS;
    var path =
      "/api/guide/programs?epg_channel_id=" +
      encodeURIComponent(channel.epg_channel_id) +
      "&from=" +
      from +
      "&to=" +
      to;
    api(path).then(
      function (items) {
        // An answer for a channel or day already left draws nothing.
        if (seq !== programsSeq) return;
        var list = Array.isArray(items) ? items : [];
        count.textContent = String(list.length);
        var now = Date.now();
        var rows = [liveButton(channel)];
        if (list.length === 0) rows.push(el("div", "empty", "Aucun programme dans la fenêtre."));
        list.forEach(function (p) {
          rows.push(programRow(channel, p, now));
        });
        programList.replaceChildren.apply(programList, rows);
      },
      function (e) {
        if (seq === programsSeq) programList.replaceChildren(errorBlock(e));
      },
    );
  }

  function openChannel(channel) {
    currentChannel = channel;
    dayOffset = 0;
    drawDayTabs();
    tabs.programs.disabled = false;
    byId("programs-title").textContent = channel.name || "—";
    showPanel("programs");
    loadPrograms();
  }

  // --- Programme dialog ------------------------------------------------------------------------

  function hasCatchup(channel) {
    return Boolean(channel.has_catchup) || channel.tv_archive === 1 || channel.tv_archive === "1";
  }

  function openProgram(channel, p) {
    var now = Date.now();
    var live = p.start <= now && now < p.end;
    var past = p.end <= now;
    var future = p.start > now;
    var catchup = hasCatchup(channel);

    var overlay = el("div", "prog-overlay");
    var card = el("div", "prog-card");
    card.appendChild(el("h2", "prog-title", p.title || "—"));
    var when = (channel.name || "") + " · " + withDay(p.start, hhmm(p.start) + "–" + hhmm(p.end));
    if (live) when += " · EN COURS";
    else if (past) when += " · TERMINÉ";
    card.appendChild(el("p", "prog-when", when));
    if (p.description) card.appendChild(el("p", "prog-desc", p.description));
    var actions = el("div", "prog-actions");

    function close() {
      overlay.remove();
    }

    function action(label, style, run) {
      var button = el("button", "btn " + style, label);
      button.type = "button";
      button.addEventListener("click", function () {
        run(button);
      });
      actions.appendChild(button);
    }

    // A request the desktop answers once it has acted (a reminder, a recording) may take a few
    // seconds: its button stays pressed meanwhile, so that a second tap never asks twice. A
    // refusal gives it back, with the reason on the status line.
    function awaited(button, send, done) {
      if (button.disabled) return;
      button.disabled = true;
      send().then(done, function (e) {
        button.disabled = false;
        showFailure(e);
      });
    }

    function note(text) {
      actions.appendChild(el("p", "prog-note", text));
    }

    function catchupBody() {
      return {
        stream: {
          stream_id: channel.stream_id,
          name: channel.name,
          stream_icon: channel.stream_icon,
          tv_archive: 1,
        },
        programStart: seconds(p.start),
        programStop: seconds(p.end),
        programTitle: p.title || "",
        categoryId: categoryOf(channel),
      };
    }

    function playCatchup() {
      postJson("/api/control/play_catchup", catchupBody()).then(function () {
        close();
        location.assign("/remote");
      }, showFailure);
    }

    if (live) {
      action("▶ Regarder en direct", "btn-primary", function () {
        close();
        playLive(channel);
      });
      if (catchup) action("↺ Reprendre depuis le début", "btn-secondary", playCatchup);
    } else if (past) {
      if (catchup) action("▶ Lire en catchup", "btn-primary", playCatchup);
      else note("Catchup non disponible sur cette chaîne.");
    } else if (future) {
      if (capabilities.reminders) {
        action("🔔 Programmer un rappel", "btn-primary", function (button) {
          awaited(
            button,
            function () {
              return postJson("/api/control/reminder_add", {
                channelId: channel.epg_channel_id || String(channel.stream_id),
                streamId: channel.stream_id,
                channelName: channel.name || "",
                programTitle: p.title || "",
                start: seconds(p.start),
                stop: seconds(p.end),
              });
            },
            function () {
              showStatus("Rappel programmé.", false);
              close();
            },
          );
        });
      }
      if (capabilities.recordingSchedule) {
        action("⏺ Programmer un enregistrement", "btn-secondary", function (button) {
          awaited(
            button,
            function () {
              return postJson("/api/control/recording_schedule", {
                stream: liveStream(channel),
                programTitle: p.title || "",
                start: seconds(p.start),
                stop: seconds(p.end),
                categoryId: categoryOf(channel),
              });
            },
            function () {
              showStatus("Enregistrement programmé.", false);
              close();
            },
          );
        });
      }
      if (!capabilities.reminders && !capabilities.recordingSchedule)
        note("Aucune action disponible pour ce programme.");
    }
    action("Annuler", "btn-cancel", close);

    card.appendChild(actions);
    overlay.appendChild(card);
    overlay.addEventListener("click", function (event) {
      if (event.target === overlay) close();
    });
    document.body.appendChild(overlay);
  }

  function playLive(channel, categoryId) {
    var body = { stream: liveStream(channel), categoryId: categoryId !== undefined ? categoryId : categoryOf(channel) };
    postJson("/api/control/play_live", body).then(function () {
      location.assign("/remote");
    }, showFailure);
  }

  // --- Search ----------------------------------------------------------------------------------

  function hitRow(hit) {
    var row = el("button", "list-row channel-row search-hit");
    row.type = "button";
    if (hit.channel_logo) row.appendChild(logo(hit.channel_logo, "channel-logo hit-logo"));
    var text = el("div", "channel-text");
    text.append(
      el("strong", "program-title", hit.title || "—"),
      el(
        "div",
        "program-when",
        withDay(hit.start, hhmm(hit.start) + "–" + hhmm(hit.end)) + " · " + (hit.channel_name || ""),
      ),
    );
    row.appendChild(text);
    row.addEventListener("click", function () {
      if (!hit.stream_id) return;
      var category =
        hit.category_id !== undefined && hit.category_id !== null && hit.category_id !== ""
          ? String(hit.category_id)
          : currentCategory
            ? currentCategory.id
            : null;
      playLive({ stream_id: hit.stream_id, name: hit.channel_name, stream_icon: hit.channel_logo }, category);
    });
    return row;
  }

  var programSearch = page.debouncedSearch({
    box: catList,
    input: search,
    request: function (text, signal) {
      return api("/api/guide/search?q=" + encodeURIComponent(text) + "&limit=" + SEARCH_LIMIT, signal);
    },
    draw: function (hits) {
      var list = Array.isArray(hits) ? hits : [];
      if (list.length === 0) catList.replaceChildren(el("div", "empty", "Aucun programme trouvé."));
      else catList.replaceChildren.apply(catList, list.map(hitRow));
    },
    idle: drawCategories,
  });

  search.addEventListener("input", function () {
    showPanel("cats");
    programSearch.refresh();
  });

  tabs.cats.addEventListener("click", function () {
    showPanel("cats");
  });
  tabs.channels.addEventListener("click", function () {
    if (currentCategory) showPanel("channels");
  });
  tabs.programs.addEventListener("click", function () {
    if (currentChannel) showPanel("programs");
  });

  // --- Start -----------------------------------------------------------------------------------

  api("/api/capabilities").then(
    function (caps) {
      if (!caps || typeof caps !== "object") return;
      capabilities = {
        catchup: caps.catchup !== false,
        reminders: Boolean(caps.reminders),
        recordingSchedule: Boolean(caps.recordingSchedule),
      };
    },
    function () {
      /* the initial capabilities stay */
    },
  );
  catList.replaceChildren(el("div", "loading", "Chargement…"));
  api("/api/catalog/live/categories").then(
    function (list) {
      categories = Array.isArray(list) ? list : [];
      if (search.value.trim().length < 2) drawCategories();
      openDefaultCategory();
    },
    function (e) {
      catList.replaceChildren(errorBlock(e));
    },
  );
})();
