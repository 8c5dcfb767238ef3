// What the phone's catalogue pages share (window.ZephyrixPage): the element builder, the requests
// with the stored bearer token and the 401 rule, the category list, the debounced search and the
// grid of cards drawn in batches. Texts from the server are always set as text, never as markup.
(function () {
  "use strict";

  var TOKEN_KEY = "zephyrix.remote.token";
  var SEARCH_DELAY_MS = 250;
  var SEARCH_MIN_LENGTH = 2;

  function byId(id) {
    return document.getElementById(id);
  }

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  // A storage that throws (private browsing) reads as no token.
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

  // Without a token the page goes to pairing; answers whether the page may go on.
  function requireToken() {
    if (readToken()) return true;
    location.replace("/");
    return false;
  }

  // The desktop's answer when it is signed in to no provider: the phone cannot fix that, the
  // desktop can.
  var NO_SOURCE = "Aucune source Xtream active.";
  var NO_SOURCE_TEXT =
    "Zephyrix Desktop n'est connecté à aucun compte IPTV. Connecte-toi sur l'ordinateur, puis recharge cette page.";

  // What the phone shows for a refused answer: its text, else "HTTP " and the status.
  function failureText(status, text) {
    if (status === 503 && text === NO_SOURCE) return NO_SOURCE_TEXT;
    return text || "HTTP " + status;
  }

  async function failure(res) {
    var text = "";
    try {
      text = await res.text();
    } catch {
      text = "";
    }
    return new Error(failureText(res.status, text));
  }

  // A GET whose 401 means the desktop forgot this phone: the token goes and pairing opens.
  async function get(path, signal) {
    var res = await fetch(path, { headers: { Authorization: "Bearer " + readToken() }, signal: signal });
    if (res.status === 401) {
      forgetToken();
      location.replace("/");
      throw new Error("Auth expirée");
    }
    if (!res.ok) throw await failure(res);
    return res;
  }

  async function api(path, signal) {
    return (await get(path, signal)).json();
  }

  function isJsonSpace(c) {
    return c === " " || c === "\n" || c === "\r" || c === "\t";
  }

  // Follows a JSON array text as it arrives and finds the "," between its elements (those inside
  // strings and nested values left alone) and the "]" that closes it: `feed(piece)` adds text,
  // `scan(wanted)` looks on until `wanted` commas are known or the text read so far ends;
  // `commas` lists where they are, `end` is where the array closed (-1 before), `broken` says the
  // text is no array. Only the characters that matter are looked at one by one.
  function arraySplitter() {
    var splitter = { text: "", commas: [], end: -1, broken: false, feed: feed, scan: scan };
    var structure = /[[\]{},"]/g;
    var quoteOrEscape = /["\\]/g;
    var at = 0;
    var depth = 0;
    var inString = false;

    function feed(piece) {
      splitter.text += piece;
    }

    function scan(wanted) {
      var text = splitter.text;
      var m;
      while (at < text.length && !splitter.broken && splitter.end < 0 && splitter.commas.length < wanted) {
        if (inString) {
          quoteOrEscape.lastIndex = at;
          m = quoteOrEscape.exec(text);
          if (m === null) {
            at = text.length;
          } else if (m[0] === '"') {
            inString = false;
            at = m.index + 1;
          } else {
            // Past the escaped character, even one still to come.
            at = m.index + 2;
          }
        } else if (depth === 0) {
          var c = text.charAt(at);
          if (c === "[") depth = 1;
          else if (!isJsonSpace(c)) splitter.broken = true;
          at += 1;
        } else {
          structure.lastIndex = at;
          m = structure.exec(text);
          if (m === null) {
            at = text.length;
            break;
          }
          at = m.index + 1;
          if (m[0] === '"') {
            inString = true;
          } else if (m[0] === "[" || m[0] === "{") {
            depth += 1;
          } else if (m[0] === "]" || m[0] === "}") {
            depth -= 1;
            if (depth === 0 && m[0] === "]") splitter.end = m.index;
            else if (depth === 0) splitter.broken = true;
          } else if (depth === 1) {
            splitter.commas.push(m.index);
          }
        }
      }
    }
    return splitter;
  }

  // Lets the page draw before the next piece of work.
  function pause() {
    return new Promise(function (resolve) {
      setTimeout(resolve, 0);
    });
  }

  var LIST_SLICE = 250;

  // A GET of a long JSON array that shows its start before its end is received: once its first
  // `count` elements are in, `onFirst(elements)` gets them (the very objects the whole answer
  // then holds; a promise it gives is waited for). The others are read in slices with a pause
  // between them, so that the page stays drawn and answers taps. Gives the whole answer, whatever
  // it holds; the 401 rule and the errors are those of `api`, and a body that is not JSON fails
  // as it would there.
  async function apiList(path, count, onFirst, signal) {
    var res = await get(path, signal);
    if (!res.body || typeof res.body.getReader !== "function" || typeof TextDecoder !== "function") {
      return res.json();
    }
    var reader = res.body.getReader();
    var decoder = new TextDecoder();
    var splitter = arraySplitter();
    var list = [];
    var from = -1; // where the next element starts: after "[" or after the "," before it
    var used = 0; // the commas whose elements are in `list`
    var valid = true;
    var told = false;

    // Parses the elements up to the comma `upTo` (or the closing "]" when `last`).
    function take(upTo, last) {
      var stop = last ? splitter.end : splitter.commas[upTo - 1];
      var body = splitter.text.slice(from + 1, stop);
      var parsed = JSON.parse("[" + body + "]");
      // An element stands before each comma and, in the last part, after the last one: only an
      // empty array has none.
      var expected = upTo - used;
      if (last && !(used === 0 && body.trim() === "")) expected += 1;
      if (parsed.length !== expected) throw new SyntaxError("JSON");
      for (var i = 0; i < parsed.length; i += 1) list.push(parsed[i]);
      from = stop;
      used = upTo;
    }

    for (;;) {
      var step = await reader.read();
      splitter.feed(step.done ? decoder.decode() : decoder.decode(step.value, { stream: true }));
      if (valid) {
        try {
          for (;;) {
            var wanted = used + (told ? LIST_SLICE : count);
            splitter.scan(wanted);
            if (splitter.broken || splitter.commas.length < wanted) break;
            if (from < 0) from = splitter.text.indexOf("[");
            take(wanted, false);
            if (!told) {
              told = true;
              await onFirst(list.slice());
            } else {
              await pause();
            }
          }
        } catch {
          valid = false;
        }
      }
      if (step.done) break;
    }
    if (valid) splitter.scan(Infinity);
    if (from < 0) from = splitter.text.indexOf("[");
    if (valid && !splitter.broken && splitter.end >= 0 && splitter.text.slice(splitter.end + 1).trim() === "") {
      try {
        take(splitter.commas.length, true);
        return list;
      } catch {
        /* read as a whole below: it throws the reader's error */
      }
    }
    return JSON.parse(splitter.text);
  }

  // A POST: every failure, a 401 included, is only shown.
  async function postJson(path, body) {
    var res = await fetch(path, {
      method: "POST",
      headers: { Authorization: "Bearer " + readToken(), "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    if (!res.ok) throw await failure(res);
  }

  // The desktop's resume position of a film ("movie") or an episode ("series"); it never blocks
  // playing: any failure counts as none.
  async function resumePosition(kind, id) {
    try {
      var res = await fetch("/api/resume?kind=" + kind + "&id=" + encodeURIComponent(id), {
        headers: { Authorization: "Bearer " + readToken() },
      });
      if (!res.ok) return null;
      var answer = await res.json();
      return answer && typeof answer.position === "number" ? answer : null;
    } catch {
      return null;
    }
  }

  function errorBlock(e) {
    return el("div", "error-msg", (e && e.message) || "Erreur");
  }

  // The page's status line: show(text, isError).
  function statusLine(node) {
    return function (text, isError) {
      node.textContent = text || "";
      node.classList.toggle("error", Boolean(isError));
    };
  }

  // One row per category (those whose name holds `wanted`, when given); a tap opens it.
  function drawCategories(box, categories, onOpen, wanted) {
    if (categories.length === 0) {
      box.replaceChildren(el("div", "empty", "Aucune catégorie."));
      return;
    }
    var shown = wanted
      ? categories.filter(function (c) {
          return String(c.category_name || "")
            .toLowerCase()
            .includes(wanted);
        })
      : categories;
    box.replaceChildren.apply(
      box,
      shown.map(function (c) {
        var row = el("button", "list-row", c.category_name || "—");
        row.type = "button";
        row.addEventListener("click", function () {
          onOpen(c);
        });
        return row;
      }),
    );
  }

  var FIRST_CARDS = 60;
  var MORE_CARDS = 500;
  // The time one batch may spend building cards, so that the frames keep coming while thousands
  // of them are added.
  var BATCH_MS = 8;

  function now() {
    return typeof performance === "object" ? performance.now() : Date.now();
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

  // A grid of cards for lists of thousands of items: `draw(items)` puts the first screenful in at
  // once and the others in batches, one after each painted frame, so that the first cards show
  // without waiting for all of them; `show(node)` puts a message in their place. Either ends the
  // batches of an older draw. An item's card is built once by `build(item)` and kept: a filter
  // only moves cards in and out of the grid.
  function cardGrid(box, build) {
    var cards = new WeakMap();
    var seq = 0;

    function cardOf(item) {
      var node = cards.get(item);
      if (!node) {
        node = build(item);
        cards.set(item, node);
      }
      return node;
    }

    function show(node) {
      seq += 1;
      box.replaceChildren(node);
    }

    function draw(items) {
      var mine = ++seq;
      var firstCards = items.slice(0, FIRST_CARDS).map(cardOf);
      // A first screenful already drawn (while the list arrived) stays in place: put back, the
      // cards would be laid out and their pictures looked at again.
      var drawn = box.children;
      var same =
        drawn.length === firstCards.length &&
        firstCards.every(function (node, i) {
          return drawn[i] === node;
        });
      if (!same) box.replaceChildren.apply(box, firstCards);
      var next = FIRST_CARDS;
      // Each batch: up to MORE_CARDS cards, fewer when building them takes longer than BATCH_MS.
      function more() {
        if (mine !== seq || next >= items.length) return;
        var until = now() + BATCH_MS;
        var end = Math.min(next + MORE_CARDS, items.length);
        var batch = [];
        while (next < end) {
          batch.push(cardOf(items[next]));
          next += 1;
          if (batch.length % 20 === 0 && now() > until) break;
        }
        box.append.apply(box, batch);
        afterPaint(more);
      }
      afterPaint(more);
    }

    return { draw: draw, show: show };
  }

  // A search of the server from two characters on, asked after 250 ms without typing in `input`:
  // `request(text, signal)` gives the answer's promise, `draw(answer)` shows it in `box`, `idle()`
  // redraws what the box shows without a search. An answer for a text no longer typed is dropped;
  // a newer search aborts the older request.
  function debouncedSearch(options) {
    var timer = null;
    var abort = null;

    function typed() {
      return options.input.value.trim();
    }

    function cancel() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      if (abort) abort.abort();
      abort = null;
    }

    function run(text) {
      var controller = typeof AbortController === "function" ? new AbortController() : null;
      abort = controller;
      options.request(text, controller ? controller.signal : undefined).then(
        function (answer) {
          if (typed() === text) options.draw(answer);
        },
        function (e) {
          if ((e && e.name === "AbortError") || typed() !== text) return;
          options.box.replaceChildren(errorBlock(e));
        },
      );
    }

    function refresh() {
      var text = typed();
      cancel();
      if (text.length < SEARCH_MIN_LENGTH) {
        options.idle();
        return;
      }
      options.box.replaceChildren(el("div", "loading", "Recherche…"));
      timer = setTimeout(function () {
        timer = null;
        run(text);
      }, SEARCH_DELAY_MS);
    }

    return { refresh: refresh, cancel: cancel };
  }

  window.ZephyrixPage = {
    byId: byId,
    el: el,
    readToken: readToken,
    forgetToken: forgetToken,
    requireToken: requireToken,
    api: api,
    apiList: apiList,
    postJson: postJson,
    resumePosition: resumePosition,
    errorBlock: errorBlock,
    failureText: failureText,
    statusLine: statusLine,
    drawCategories: drawCategories,
    debouncedSearch: debouncedSearch,
    afterPaint: afterPaint,
    cardGrid: cardGrid,
    FIRST_CARDS: FIRST_CARDS,
  };
})();
