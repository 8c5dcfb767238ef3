// The guide grid: where blocks stand and how wide they are, which rows exist, and how the
// programme search orders what it finds.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { installDom, installFetch, installShell, WEB_DIR } from "../helpers.js";

installDom();
// jsdom lays nothing out: give the scroll area a size and let it keep its scroll offsets.
for (const [prop, size] of [
  ["clientWidth", 1400],
  ["clientHeight", 640],
]) {
  Object.defineProperty(window.HTMLElement.prototype, prop, {
    configurable: true,
    get() {
      return this.classList.contains("guide-scroll") ? size : 0;
    },
  });
}
for (const prop of ["scrollLeft", "scrollTop"]) {
  Object.defineProperty(window.Element.prototype, prop, {
    configurable: true,
    get() {
      return this[`_${prop}`] ?? 0;
    },
    set(v) {
      this[`_${prop}`] = v;
    },
  });
}
installFetch();
installShell({ img_cache_get: () => null });
const { loadI18n } = await import("../../../web/lib/i18n.js");
await loadI18n();
const grid = await import("../../../web/guide/guide-controller.js");
const nowPlaying = await import("../../../web/guide/guide-now-playing.js");
const clock = await import("../../../web/lib/clock-prefs.js");

const AXIS_START = 1_800_000_000;
const AXIS_END = AXIS_START + 192 * 3600;

test("block geometry on the time axis at the default scale", () => {
  const cases = [
    // name, start, stop, expected {left, width, withText} or null
    [
      "a 10-minute programme is 58 px wide, without text",
      AXIS_START + 600,
      AXIS_START + 1200,
      { left: 60, width: 58, withText: false },
    ],
    ["a 30-minute programme shows its text", AXIS_START, AXIS_START + 1800, { left: 0, width: 178, withText: true }],
    [
      "a programme begun before the axis starts at its left edge",
      AXIS_START - 3600,
      AXIS_START + 1800,
      { left: 0, width: 178, withText: true },
    ],
    [
      "a programme ending after the axis is cut at its end",
      AXIS_END - 600,
      AXIS_END + 3600,
      { left: (192 * 60 - 10) * 6, width: 58, withText: true },
    ],
    [
      "a 3-minute programme keeps the 12 px minimum",
      AXIS_START + 60,
      AXIS_START + 120,
      { left: 6, width: 12, withText: false },
    ],
    [
      "a short programme at the axis' end keeps within the axis",
      AXIS_END - 60,
      AXIS_END + 60,
      { left: (192 * 60 - 1) * 6, width: 6, withText: false },
    ],
    ["40 seconds inside the axis are not drawn", AXIS_START + 600, AXIS_START + 640, null],
    ["a programme wholly before the axis is not drawn", AXIS_START - 7200, AXIS_START - 3600, null],
  ];
  for (const [name, start, stop, expected] of cases) {
    assert.deepEqual(grid.blockGeometry({ start, stop }, AXIS_START, AXIS_END, grid.DEFAULT_SCALE), expected, name);
  }
});

test("a block cut by the axis' end below the minimum width is as wide as the axis leaves it", async (t) => {
  // The padding of a block would otherwise widen it to 12 px, past the axis' end, and the grid
  // could then be scrolled beyond the end that "Tomorrow" takes it to.
  const sheet = document.createElement("style");
  sheet.textContent = await readFile(path.join(WEB_DIR, "guide/styles-guide.css"), "utf8");
  document.head.append(sheet);
  // A moment of its own, so that the axis' end cannot move by a minute while the test runs.
  const now = AXIS_START + 30;
  t.mock.method(Date, "now", () => now * 1000);
  t.after(() => sheet.remove());
  const { container, g } = mountGuide(t, { windowHours: 2, hoursBeforeNow: 1 });
  const axisEnd = Math.floor(now / 60) * 60 + 3600;
  const [channel] = makeChannels(1);
  g.setData(
    [channel],
    new Map([
      [
        channel.epg_channel_id,
        [
          { start: axisEnd - 1800, stop: axisEnd - 60, title: "Avant", desc: "" },
          { start: axisEnd - 60, stop: axisEnd + 1800, title: "Après", desc: "" },
        ],
      ],
    ]),
  );
  await nextFrames();
  const blocks = [...container.querySelectorAll(".guide-block")];
  const byTitle = (title) => blocks.find((b) => b.title.startsWith(title));
  const cut = byTitle("Après");
  assert.equal(cut.style.width, "6px");
  assert.equal(window.getComputedStyle(cut).paddingLeft, "0px");
  assert.equal(window.getComputedStyle(cut).paddingRight, "0px");
  assert.equal(
    window.getComputedStyle(byTitle("Avant")).paddingLeft,
    "6px",
    "a block of its full width keeps its padding",
  );
});

// A guide of the default eight days in a container of the page; both go when the test ends.
function mountGuide(t, options = {}) {
  const container = document.createElement("div");
  document.body.append(container);
  const g = grid.createGuide({ container, windowHours: 192, hoursBeforeNow: 168, ...options });
  t.after(() => {
    g.destroy();
    container.remove();
  });
  return { container, g };
}

function makeChannels(n) {
  return Array.from({ length: n }, (_, i) => ({
    stream_id: i + 1,
    name: `Chaîne ${i + 1}`,
    epg_channel_id: `c${i + 1}`,
  }));
}

const nextFrames = () => new Promise((resolve) => setTimeout(resolve, 60));

test("the grid places the programme on now under the now line and builds only the rows near the viewport", async (t) => {
  const { container, g } = mountGuide(t);
  const now = Math.floor(Date.now() / 1000);
  const start = now - 300;
  const programs = new Map();
  const channels = makeChannels(500);
  for (const c of channels) {
    programs.set(c.epg_channel_id, [
      { channelId: c.epg_channel_id, start: now - 100 * 3600, stop: now - 99 * 3600, title: "Ancien", desc: "" },
      { channelId: c.epg_channel_id, start, stop: start + 600, title: "Le journal", desc: "" },
      { channelId: c.epg_channel_id, start: start + 600, stop: start + 4200, title: "Le film", desc: "" },
    ]);
  }
  g.setData(channels, programs);
  await nextFrames();
  const scroller = container.querySelector(".guide-scroll");
  // Now stands at 0.65 of the programme viewport (1400 - 200 px wide).
  const windowStart = Math.floor(now / 60) * 60 - 168 * 3600;
  assert.ok(Math.abs(scroller.scrollLeft - (((now - windowStart) / 60) * 6 - 0.65 * 1200)) < 1);
  const rows = container.querySelectorAll(".guide-row");
  assert.ok(rows.length > 0 && rows.length < 40, `rows in the document: ${rows.length}`);
  const block = [...rows[0].querySelectorAll(".guide-block")].find((b) => b.title.startsWith("Le journal"));
  assert.equal(block.style.left, `${((start - windowStart) / 60) * 6}px`);
  assert.equal(block.style.width, "58px");
  assert.ok(block.classList.contains("live"));
  assert.equal(block.textContent, "", "a 10-minute block shows its text in the tooltip only");
  assert.match(block.title, /^Le journal\n\d\d:\d\d – \d\d:\d\d$/);
  const nowLine = container.querySelector(".guide-now-line");
  assert.equal(nowLine.style.left, `${200 + 168 * 60 * 6}px`);
  // The now line stands inside the block on now.
  const lineX = 168 * 60 * 6;
  const left = parseFloat(block.style.left);
  assert.ok(left <= lineX && lineX <= left + 60);
  // Far from the visible hours, no block is drawn.
  const titles = [...container.querySelectorAll(".guide-block")].map((b) => b.title.split("\n")[0]);
  assert.equal(titles.length, rows.length * 2);
  assert.ok(!titles.includes("Ancien"));
});

test("programmes on air in the drawn hours are drawn however long ago they began", async (t) => {
  const { container, g } = mountGuide(t);
  const now = Math.floor(Date.now() / 1000);
  const H = 3600;
  const cases = [
    // name, programmes (sorted by start), titles drawn
    ["a 30-hour marathon on air", [["Marathon", now - 30 * H, now + 2 * H]], ["Marathon"]],
    [
      "a loop begun 5 days ago, then a short one before now",
      [
        ["Boucle", now - 120 * H, now + H],
        ["Flash", now - 2 * H, now - 1.5 * H],
      ],
      ["Boucle", "Flash"],
    ],
    ["an old programme long over", [["Ancien", now - 100 * H, now - 99 * H]], []],
  ];
  const channels = cases.map(([name], i) => ({ stream_id: i + 1, name, epg_channel_id: `c${i}` }));
  const programs = new Map(
    cases.map(([, list], i) => [
      `c${i}`,
      list.map(([title, start, stop]) => ({ channelId: `c${i}`, start, stop, title })),
    ]),
  );
  g.setData(channels, programs);
  await nextFrames();
  const rows = [...container.querySelectorAll(".guide-row")].sort((a, b) => a.dataset.index - b.dataset.index);
  cases.forEach(([name, , drawn], i) => {
    const titles = [...rows[i].querySelectorAll(".guide-block")].map((b) => b.title.split("\n")[0]);
    assert.deepEqual(titles, drawn, name);
  });
});

test("search folds accents and case, puts programmes on now first and keeps 200", () => {
  const now = 1_800_000_000;
  const channels = makeChannels(3);
  const lists = {
    c1: [
      { start: now - 7200, stop: now - 3600, title: "Café du matin" },
      { start: now + 3600, stop: now + 7200, title: "CAFÉ du soir" },
    ],
    c2: [
      { start: now - 600, stop: now + 600, title: "Le cafe" },
      { start: now + 600, stop: now + 1200, title: "Météo" },
    ],
    c3: [
      { start: now - 3600, stop: now - 1800, title: "Cafe noir" },
      { start: now + 1800, stop: now + 3600, title: "café crème" },
    ],
  };
  const found = grid.searchPrograms(channels, (c) => lists[c.epg_channel_id], "café", now);
  assert.deepEqual(
    found.map((r) => r.program.title),
    ["Le cafe", "café crème", "CAFÉ du soir", "Cafe noir", "Café du matin"],
  );

  // 500 matches: 400 gathered, 200 shown, the ones on now first.
  const many = makeChannels(250);
  const byId = new Map(
    many.map((c, i) => [
      c.epg_channel_id,
      [
        { start: now - 86400 + i, stop: now - 86000, title: "Info" },
        i === 99
          ? { start: now - 60, stop: now + 60, title: "Info direct" }
          : { start: now + 600 + i, stop: now + 900 + i, title: "Info" },
      ],
    ]),
  );
  const capped = grid.searchPrograms(many, (c) => byId.get(c.epg_channel_id), "info", now);
  assert.equal(capped.length, 200);
  assert.equal(capped[0].program.title, "Info direct");
  assert.equal(capped[1].status, "future");
  assert.equal(grid.searchHeadText(capped.length), "200 résultats (max)");
  assert.equal(grid.searchHeadText(1), "1 résultat");
  assert.equal(grid.searchHeadText(0), "Aucun résultat");
});

test("the dates bar, the half-hour marks and the day jumps at midnight and on clock-change days (Paris)", async (t) => {
  const zone = process.env.TZ;
  process.env.TZ = "Europe/Paris";
  t.after(() => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });
  // The local time `hour`:00 `days` days from the day of `ts`, from the calendar rather than by adding hours.
  const midnightOf = (ts, days = 0, hour = 0) => {
    const d = new Date(ts * 1000);
    return new Date(d.getFullYear(), d.getMonth(), d.getDate() + days, hour).getTime() / 1000;
  };
  const wallClock = new Intl.DateTimeFormat("en-GB", {
    timeZone: "Europe/Paris",
    hour: "2-digit",
    minute: "2-digit",
    hourCycle: "h23",
  });
  // The instants of the two changes, and the labels of the marks from an hour before to an hour after.
  const clockChanges = [
    [Date.parse("2027-03-28T01:00:00Z") / 1000, ["01:00", "01:30", "03:00", "03:30", "04:00"]],
    [Date.parse("2026-10-25T01:00:00Z") / 1000, ["02:00", "02:30", "02:00", "02:30", "03:00"]],
  ];
  const cases = [
    ["five past midnight", "2026-12-15T00:05:00+01:00"],
    ["five to midnight", "2026-12-15T23:55:00+01:00"],
    ["the spring change lies ahead, on the axis' last day", "2027-03-28T00:05:00+01:00"],
    ["the spring change lies two days back", "2027-03-30T12:00:00+02:00"],
    ["the autumn change lies behind, earlier the same day", "2026-10-25T23:55:00+01:00"],
  ];
  for (const [name, at] of cases) {
    const now = Date.parse(at) / 1000;
    t.mock.timers.enable({ apis: ["Date"], now: now * 1000 });
    const container = document.createElement("div");
    document.body.append(container);
    const g = grid.createGuide({ container, windowHours: 192, hoursBeforeNow: 168 });
    try {
      g.setData(makeChannels(3), new Map());
      await nextFrames();
      const windowStart = Math.floor(now / 60) * 60 - 168 * 3600;
      const axisEnd = windowStart + 192 * 3600;
      const xOf = (ts) => ((ts - windowStart) / 60) * 6;

      const cells = [...container.querySelectorAll(".guide-day")];
      const expected = [];
      for (let i = 0; midnightOf(windowStart, i) < axisEnd; i++) expected.push(midnightOf(windowStart, i));
      assert.deepEqual(
        cells.map((c) => Number(c.dataset.day)),
        expected,
        `${name}: one cell per local day, from its midnight`,
      );
      cells.forEach((c, i) => {
        assert.equal(c.style.left, `${xOf(expected[i])}px`, `${name}: day ${i} left`);
        assert.equal(
          c.style.width,
          `${xOf(midnightOf(expected[i], 1)) - xOf(expected[i])}px`,
          `${name}: day ${i} width`,
        );
      });
      // Half-hour marks on the half hours of the axis, each labelled with the wall-clock time at
      // its place: on a clock-change day the labels jump (spring) or repeat (autumn).
      const marks = [...container.querySelectorAll(".guide-half-hour")];
      const expectedMarks = [];
      for (let ts = Math.ceil(windowStart / 1800) * 1800; ts < axisEnd; ts += 1800) expectedMarks.push(ts);
      assert.deepEqual(
        marks.map((m) => [m.style.left, m.style.width, m.textContent]),
        expectedMarks.map((ts) => [`${xOf(ts)}px`, "180px", wallClock.format(ts * 1000)]),
        `${name}: half-hour marks`,
      );
      for (const [change, around] of clockChanges) {
        if (change < windowStart || change >= axisEnd) continue;
        const at = marks.findIndex((m) => m.style.left === `${xOf(change)}px`);
        assert.deepEqual(
          marks.slice(at - 2, at + 3).map((m) => m.textContent),
          around,
          `${name}: marks around the clock change`,
        );
      }

      const today = cells.filter((c) => c.classList.contains("today"));
      assert.deepEqual(
        today.map((c) => Number(c.dataset.day)),
        [midnightOf(now)],
        `${name}: today is the day holding now`,
      );

      const scroller = container.querySelector(".guide-scroll");
      const jumps = [
        [".guide-qn-yesterday", midnightOf(now, -1)],
        [".guide-qn-tonight", midnightOf(now, 0, 20)],
        [".guide-qn-tomorrow", midnightOf(now, 1)],
      ];
      for (const [button, ts] of jumps) {
        container.querySelector(button).click();
        assert.equal(scroller.scrollLeft, xOf(ts), `${name}: ${button}`);
      }
      const days = [...container.querySelectorAll(".guide-qn-days option")].slice(1).map((o) => Number(o.value));
      assert.deepEqual(
        days,
        [1, 2, 3, 4, 5, 6, 7].map((n) => midnightOf(now, -n)),
        `${name}: the seven previous days`,
      );
    } finally {
      g.destroy();
      container.remove();
      t.mock.timers.reset();
    }
  }
});

test("block times and half-hour marks follow the clock setting", async (t) => {
  const zone = process.env.TZ;
  process.env.TZ = "UTC";
  t.after(async () => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
    await clock.setClock12h(false);
  });
  const now = Date.UTC(2027, 0, 15, 17, 5) / 1000;
  t.mock.method(Date, "now", () => now * 1000);
  const [channel] = makeChannels(1);
  const programs = new Map([[channel.epg_channel_id, [{ start: now - 300, stop: now + 5100, title: "Le film" }]]]);
  const cases = [
    // 12-hour clock, the block's times, the mark at 17:30
    [false, /^17:00–18:30$/, /^17:30$/],
    [true, /^05:00\sPM–06:30\sPM$/, /^05:30\sPM$/],
  ];
  for (const [twelveHour, times, mark] of cases) {
    await clock.setClock12h(twelveHour);
    const { container, g } = mountGuide(t);
    g.setData([channel], programs);
    await nextFrames();
    assert.match(container.querySelector(".guide-block-time").textContent, times, `12 h ${twelveHour}`);
    const marks = [...container.querySelectorAll(".guide-half-hour")].map((m) => m.textContent);
    assert.ok(
      marks.some((text) => mark.test(text)),
      `12 h ${twelveHour}: ${marks.slice(0, 4)}`,
    );
  }
});

test("the now-playing panel follows the programme on air at its tick", (t) => {
  const start = 1_800_000_000;
  t.mock.timers.enable({ apis: ["setInterval", "Date"], now: start * 1000 });
  const { createNowPlayingPanel } = nowPlaying;
  const list = [
    { start: start - 600, stop: start + 10, title: "Le journal" },
    { start: start + 10, stop: start + 3600, title: "Le film" },
  ];
  const panel = createNowPlayingPanel({ programsOf: () => list });
  t.after(() => panel.destroy());
  panel.set({ channel: { stream_id: 1, name: "Une", epg_channel_id: "une" }, categoryName: "" });
  const title = () => panel.el.querySelector(".gnp-title").textContent;
  const cases = [
    // seconds after the start, title shown
    [0, "Le journal"],
    [15, "Le film"],
    [30, "Le film"],
  ];
  let at = 0;
  for (const [secs, want] of cases) {
    t.mock.timers.tick((secs - at) * 1000);
    at = secs;
    assert.equal(title(), want, `${secs} s`);
  }
});

test("time axis, zapping with nothing playing and scale changes", async (t) => {
  const played = [];
  const { container, g } = mountGuide(t, { onChannelPlay: (c) => played.push(c.name) });
  g.setData(makeChannels(5), new Map());
  await nextFrames();

  // One label every half hour, on the half hour, 30 minutes wide.
  const labels = [...container.querySelectorAll(".guide-half-hour")];
  assert.equal(labels.length, 192 * 2);
  for (const label of labels.slice(0, 4)) assert.match(label.textContent, /^\d\d:(00|30)$/);
  const lefts = labels.slice(0, 3).map((l) => parseFloat(l.style.left));
  assert.deepEqual([lefts[1] - lefts[0], lefts[2] - lefts[1]], [180, 180]);
  assert.equal(labels[0].style.width, "180px");

  // With nothing playing, previous starts the last channel and next the first.
  for (const [direction, want] of [
    [-1, "Chaîne 5"],
    [1, "Chaîne 1"],
  ]) {
    played.length = 0;
    g.navigateChannel(direction);
    assert.deepEqual(played, [want], `direction ${direction}`);
  }

  // A scale change keeps the time at the centre of the view.
  const scroller = container.querySelector(".guide-scroll");
  const vw = 1400 - 200;
  const centreAt = (perMinute) => scroller.scrollLeft / perMinute + vw / 2 / perMinute;
  // The scale list shows the scale in use: at first the default one, 6 px a minute over 1200 px.
  const scaleList = container.querySelector(".guide-qn-scale");
  const shown = () => scaleList.selectedOptions[0].textContent;
  assert.equal(shown(), "3,3 h");
  let perMinute = 6;
  for (const hours of [3, 4, 6]) {
    const before = centreAt(perMinute);
    g.setHoursVisible(hours);
    perMinute = vw / (hours * 60);
    assert.ok(Math.abs(centreAt(perMinute) - before) < 1, `${hours} h: ${centreAt(perMinute)} vs ${before}`);
    assert.equal(scaleList.value, String(hours));
  }
});

test("the same list drawn again keeps the rows and the time shown; a new list starts at now", async (t) => {
  const { container, g } = mountGuide(t);
  const scroller = container.querySelector(".guide-scroll");
  g.setData(makeChannels(200), new Map());
  await nextFrames();
  const atNow = scroller.scrollLeft;
  const cases = [
    { name: "drawn again", keepPlace: true, top: 2400, left: atNow - 3000, wantTop: 2400, wantLeft: atNow - 3000 },
    { name: "a new list", keepPlace: false, top: 2400, left: atNow - 3000, wantTop: 0, wantLeft: atNow },
  ];
  for (const c of cases) {
    scroller.scrollTop = c.top;
    scroller.scrollLeft = c.left;
    g.setData(makeChannels(200), new Map(), { keepPlace: c.keepPlace });
    await nextFrames();
    assert.equal(scroller.scrollTop, c.wantTop, c.name);
    // The axis may have slid by a minute meanwhile: 6 px.
    assert.ok(Math.abs(scroller.scrollLeft - c.wantLeft) <= 6, `${c.name}: ${scroller.scrollLeft} vs ${c.wantLeft}`);
    assert.ok(container.querySelector(".guide-row"), c.name);
  }
});

test("a programme scheduled for recording is marked on its whole block and by its badge", async (t) => {
  const now = Math.floor(Date.now() / 1000);
  const scheduled = new Set([`2:${now + 1800}`]);
  const { container, g } = mountGuide(t, {
    findActiveScheduled: (streamId, start) => (scheduled.has(`${streamId}:${start}`) ? { id: "e" } : null),
    onScheduledCancel: () => {},
  });
  const channels = makeChannels(2);
  const programs = new Map(
    channels.map((c) => [
      c.epg_channel_id,
      [
        { channelId: c.epg_channel_id, start: now - 600, stop: now + 1800, title: "En cours" },
        { channelId: c.epg_channel_id, start: now + 1800, stop: now + 5400, title: "Le film" },
      ],
    ]),
  );
  g.setData(channels, programs);
  await nextFrames();
  const marks = [...container.querySelectorAll(".guide-row")]
    .sort((a, b) => a.dataset.index - b.dataset.index)
    .map((row) =>
      [...row.querySelectorAll(".guide-block")].map((b) => [
        b.title.split("\n")[0],
        b.classList.contains("scheduled"),
        Boolean(b.querySelector(".guide-scheduled-badge")),
      ]),
    );
  assert.deepEqual(marks, [
    [
      ["En cours", false, false],
      ["Le film", false, false],
    ],
    [
      ["En cours", false, false],
      ["Le film", true, true],
    ],
  ]);
});

test("the axis moves on as the clock's minute turns, with the programme marked on air", (t) => {
  const minute = 1_800_000_000;
  // Mounted 20 s into a minute: the axis must move on 40 s later, not a minute after the mount.
  t.mock.timers.enable({ apis: ["setTimeout", "Date"], now: (minute + 20) * 1000 });
  const { container, g } = mountGuide(t, { windowHours: 2, hoursBeforeNow: 1 });
  const [channel] = makeChannels(1);
  g.setData(
    [channel],
    new Map([
      [
        channel.epg_channel_id,
        [
          { start: minute, stop: minute + 60, title: "Une", desc: "" },
          { start: minute + 60, stop: minute + 120, title: "Deux", desc: "" },
        ],
      ],
    ]),
  );
  // The now line stands one hour into the axis: 360 px at 6 px a minute.
  const onAir = () => {
    const block = container.querySelector(".guide-block.live");
    return block && [block.guideProgram.title, parseFloat(block.style.left)];
  };
  assert.deepEqual(onAir(), ["Une", 360]);
  t.mock.timers.tick(39_000);
  assert.deepEqual(onAir(), ["Une", 360]);
  t.mock.timers.tick(1_000);
  assert.deepEqual(onAir(), ["Deux", 360]);
});
