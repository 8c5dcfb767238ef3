// The phone's guide page in Paris time with a fixed clock: day tabs and row labels, the day
// window across a clock change, the default category, channel rows, the programme dialog's
// actions and bodies, answers that arrive for a channel or day already left, and the search.
process.env.TZ = "Europe/Paris";

import { test, beforeEach, afterEach, mock } from "node:test";
import assert from "node:assert/strict";
import { openPage, json, reply, held, settle, typeInto, click, texts, button } from "./phone-page.js";

// Wednesday 15 January 2025, 20:30 in Paris.
const NOW = Date.UTC(2025, 0, 15, 19, 30);
const H = 3600_000;

let clock = NOW;
beforeEach(() => mock.timers.enable({ apis: ["setTimeout", "Date"], now: clock }));
afterEach(() => mock.timers.reset());

const CATEGORIES = [
  { category_id: "1", category_name: "Généralistes" },
  { category_id: "4", category_name: "Sport" },
];

const CHANNEL = {
  stream_id: 11,
  name: "Canal Test",
  stream_icon: "http://logo/c.png",
  epg_channel_id: "canal.fr",
  category_id: "4",
  tv_archive: 1,
  current: { title: "Journal", start: NOW - 30 * 60_000, end: NOW + 30 * 60_000, progress: 0.347 },
  next: { title: "<b>Film</b>", start: NOW + 30 * 60_000, end: NOW + 150 * 60_000 },
};

function programme(title, startOffsetH, hours = 1) {
  return { title, description: "", start: NOW + startOffsetH * H, end: NOW + (startOffsetH + hours) * H, progress: 0 };
}

function guidePage({ channels = [CHANNEL], programs, defaultCategory = { categoryId: 4 }, routes = {} } = {}) {
  return openPage("guide.html", {
    timers: { setTimeout, clearTimeout, Date },
    routes: {
      "/api/capabilities": json({ catchup: true, reminders: true, recordingSchedule: true }),
      "/api/catalog/live/categories": json(CATEGORIES),
      "/api/guide/default_category": json(defaultCategory),
      "/api/guide/channels": json(channels),
      "/api/guide/programs": programs ?? json([]),
      "/api/control/play_live": reply(204, ""),
      "/api/control/play_catchup": reply(204, ""),
      "/api/control/reminder_add": reply(204, ""),
      "/api/control/recording_schedule": reply(204, ""),
      ...routes,
    },
  });
}

async function openChannel(page) {
  await settle();
  click(page, page.document.querySelector("#channel-list .channel-row"));
  await settle();
}

test("the last live category opens by itself, else the first one", async () => {
  const cases = [
    [{ categoryId: 4 }, "Sport", "4"],
    [{ categoryId: "99" }, "Généralistes", "1"],
    [{ categoryId: null }, "Généralistes", "1"],
  ];
  for (const [answer, title, cat] of cases) {
    const page = guidePage({ defaultCategory: answer });
    await settle();
    assert.equal(page.document.getElementById("channels-title").textContent, title);
    assert.deepEqual(page.gets("/api/guide/channels"), [`/api/guide/channels?cat=${cat}`]);
  }
  const failing = guidePage({ routes: { "/api/guide/default_category": reply(500, "", "text/plain") } });
  await settle();
  assert.equal(failing.document.getElementById("channels-title").textContent, "Généralistes");
});

test("channel rows: now and next in Paris time, the share of the programme on air", async () => {
  const page = guidePage({ channels: [CHANNEL, { stream_id: 12, name: "Sans guide", current: null, next: null }] });
  await settle();
  assert.equal(page.document.getElementById("channels-count").textContent, "2");
  assert.deepEqual(texts(page.document, ".channel-name"), ["Canal Test", "Sans guide"]);
  assert.deepEqual(texts(page.document, ".channel-now"), ["▶ 20:00–21:00 · Journal"]);
  assert.deepEqual(texts(page.document, ".channel-next"), ["▷ 21:00 · <b>Film</b>"]);
  assert.equal(page.document.querySelector(".channel-fill").style.width, "35%");
  assert.equal(page.document.querySelectorAll(".channel-logo").length, 1);
});

test("day tabs and row labels around Wednesday 15 January", async () => {
  const page = guidePage({
    programs: json([
      programme("Hier soir", -24),
      programme("Maintenant", -0.5),
      programme("Demain", 24),
      programme("Lundi", -72),
    ]),
  });
  await openChannel(page);
  assert.deepEqual(texts(page.document, ".day-tab"), ["lun. 13", "Hier", "Aujourd'hui", "Demain", "ven. 17"]);
  assert.equal(page.document.querySelector(".day-tab.active").textContent, "Aujourd'hui");
  assert.deepEqual(texts(page.document, ".program-when"), [
    "mar 14 · 20:30–21:30",
    "20:00–21:00 · EN COURS",
    "Demain · 20:30–21:30",
    "dim 12 · 20:30–21:30",
  ]);
  assert.deepEqual(page.gets("/api/guide/programs"), [
    `/api/guide/programs?epg_channel_id=canal.fr&from=${Date.UTC(2025, 0, 14, 23)}&to=${Date.UTC(2025, 0, 15, 23)}`,
  ]);
  click(page, button(page.document, "Hier"));
  await settle();
  assert.equal(
    page.gets("/api/guide/programs")[1],
    `/api/guide/programs?epg_channel_id=canal.fr&from=${Date.UTC(2025, 0, 13, 23)}&to=${Date.UTC(2025, 0, 14, 23)}`,
  );
  assert.equal(page.document.querySelector(".day-tab.active").textContent, "Hier");
});

test("across the spring clock change the window starts at local midnight and lasts 24 hours", async () => {
  mock.timers.setTime(Date.UTC(2025, 2, 29, 12)); // Saturday 29 March, the clock goes forward that night.
  const page = guidePage();
  await openChannel(page);
  assert.deepEqual(texts(page.document, ".day-tab"), ["jeu. 27", "Hier", "Aujourd'hui", "Demain", "lun. 31"]);
  click(page, button(page.document, "Demain"));
  await settle();
  const from = Date.UTC(2025, 2, 29, 23); // Sunday 00:00 in Paris, still winter time.
  assert.equal(
    page.gets("/api/guide/programs")[1],
    `/api/guide/programs?epg_channel_id=canal.fr&from=${from}&to=${from + 24 * H}`,
  );
  click(page, button(page.document, "lun. 31"));
  await settle();
  const monday = Date.UTC(2025, 2, 30, 22); // Monday 00:00 in Paris, summer time.
  assert.equal(
    page.gets("/api/guide/programs")[2],
    `/api/guide/programs?epg_channel_id=canal.fr&from=${monday}&to=${monday + 24 * H}`,
  );
});

test("an answer for a channel or day already left never replaces the one shown", async () => {
  const slow = held();
  const page = guidePage({
    programs: (sent) =>
      sent.query.from === String(Date.UTC(2025, 0, 14, 23)) ? slow.promise : json([programme("Hier", -24)]),
  });
  await openChannel(page);
  click(page, button(page.document, "Hier"));
  await settle();
  assert.deepEqual(texts(page.document, ".program-title"), ["Hier"]);
  slow.open(json([programme("Aujourd'hui", 0)]));
  await settle();
  assert.deepEqual(texts(page.document, ".program-title"), ["Hier"]);
  // The same for the channels of a category left before its answer.
  const slowChannels = held();
  const other = guidePage({
    routes: {
      "/api/guide/channels": (sent) =>
        sent.query.cat === "4" ? slowChannels.promise : json([{ stream_id: 1, name: "Première" }]),
    },
  });
  await settle();
  click(other, other.document.getElementById("tab-cats"));
  click(other, other.document.querySelector("#cat-list .list-row"));
  await settle();
  slowChannels.open(json([CHANNEL]));
  await settle();
  assert.deepEqual(texts(other.document, ".channel-name"), ["Première"]);
});

test("the programme dialog offers what each moment and channel allows", async () => {
  const cases = [
    {
      channel: CHANNEL,
      p: programme("Direct", -0.5),
      buttons: ["▶ Regarder en direct", "↺ Reprendre depuis le début", "Annuler"],
    },
    {
      channel: { ...CHANNEL, tv_archive: 0 },
      p: programme("Direct", -0.5),
      buttons: ["▶ Regarder en direct", "Annuler"],
    },
    { channel: CHANNEL, p: programme("Passé", -3), buttons: ["▶ Lire en catchup", "Annuler"], when: " · TERMINÉ" },
    { channel: { ...CHANNEL, tv_archive: "1" }, p: programme("Passé", -3), buttons: ["▶ Lire en catchup", "Annuler"] },
    {
      channel: { ...CHANNEL, tv_archive: undefined, has_catchup: true },
      p: programme("Passé", -3),
      buttons: ["▶ Lire en catchup", "Annuler"],
    },
    {
      channel: { ...CHANNEL, tv_archive: 0 },
      p: programme("Passé", -3),
      buttons: ["Annuler"],
      note: "Catchup non disponible sur cette chaîne.",
    },
    {
      channel: CHANNEL,
      p: programme("Futur", 2),
      buttons: ["🔔 Programmer un rappel", "⏺ Programmer un enregistrement", "Annuler"],
    },
    {
      channel: CHANNEL,
      p: programme("Futur", 2),
      caps: reply(500, "", "text/plain"),
      buttons: ["Annuler"],
      note: "Aucune action disponible pour ce programme.",
    },
  ];
  for (const c of cases) {
    const page = guidePage({
      channels: [c.channel],
      programs: json([c.p]),
      routes: c.caps ? { "/api/capabilities": c.caps } : {},
    });
    await openChannel(page);
    click(page, page.document.querySelector(".program-row"));
    const card = page.document.querySelector(".prog-card");
    assert.deepEqual(texts(card, "button"), c.buttons, c.p.title);
    assert.deepEqual(texts(card, ".prog-note"), c.note ? [c.note] : [], c.p.title);
    if (c.when) assert.ok(card.querySelector(".prog-when").textContent.endsWith(c.when));
  }
});

test("catch-up, reminder and recording send whole seconds and the channel's category", async () => {
  const past = programme("Journal <i>", -3);
  const future = programme("Match", 2);
  const page = guidePage({ programs: json([past, future]) });
  await openChannel(page);
  const rows = () => page.document.querySelectorAll(".program-row");
  click(page, rows()[0]);
  click(page, button(page.document.querySelector(".prog-card"), "▶ Lire en catchup"));
  await settle();
  assert.deepEqual(page.posts("/api/control/play_catchup"), [
    {
      stream: { stream_id: 11, name: "Canal Test", stream_icon: "http://logo/c.png", tv_archive: 1 },
      programStart: Math.floor(past.start / 1000),
      programStop: Math.floor(past.end / 1000),
      programTitle: "Journal <i>",
      categoryId: "4",
    },
  ]);
  assert.deepEqual(page.went, ["/remote"]);
  assert.equal(page.document.querySelector(".prog-card"), null);

  click(page, rows()[1]);
  click(page, button(page.document.querySelector(".prog-card"), "🔔 Programmer un rappel"));
  await settle();
  assert.deepEqual(page.posts("/api/control/reminder_add"), [
    {
      channelId: "canal.fr",
      streamId: 11,
      channelName: "Canal Test",
      programTitle: "Match",
      start: future.start / 1000,
      stop: future.end / 1000,
    },
  ]);
  assert.equal(page.document.getElementById("status").textContent, "Rappel programmé.");

  click(page, rows()[1]);
  click(page, button(page.document.querySelector(".prog-card"), "⏺ Programmer un enregistrement"));
  await settle();
  assert.deepEqual(page.posts("/api/control/recording_schedule"), [
    {
      stream: { stream_id: 11, name: "Canal Test", stream_icon: "http://logo/c.png" },
      programTitle: "Match",
      start: future.start / 1000,
      stop: future.end / 1000,
      categoryId: "4",
    },
  ]);
  assert.equal(page.document.getElementById("status").textContent, "Enregistrement programmé.");
});

test("a refused action stays in the open dialog with the server's text in red", async () => {
  // The desktop's own refusal of a reminder (no notification service) reads as such, never as done.
  const refusal = "Rappel non programmé : l'ordinateur n'a pas de service de notifications pour l'afficher.";
  const cases = [
    ["/api/control/recording_schedule", "⏺ Programmer un enregistrement", 422, "Plage invalide"],
    ["/api/control/reminder_add", "🔔 Programmer un rappel", 409, refusal],
  ];
  for (const [route, label, status, text] of cases) {
    const page = guidePage({
      programs: json([programme("Match", 2)]),
      routes: { [route]: reply(status, text, "text/plain") },
    });
    await openChannel(page);
    click(page, page.document.querySelector(".program-row"));
    click(page, button(page.document.querySelector(".prog-card"), label));
    await settle();
    const line = page.document.getElementById("status");
    assert.equal(line.textContent, text, label);
    assert.ok(line.classList.contains("error"), label);
    assert.notEqual(page.document.querySelector(".prog-card"), null, label);
  }
});

test("a reminder or a recording is asked once however often its button is tapped while it waits", async () => {
  const already =
    "Enregistrement non programmé : il est déjà programmé sur l'ordinateur pour cette chaîne à ces heures.";
  const cases = [
    ["/api/control/recording_schedule", "⏺ Programmer un enregistrement", reply(409, already, "text/plain"), already],
    ["/api/control/reminder_add", "🔔 Programmer un rappel", reply(204, ""), "Rappel programmé."],
  ];
  for (const [route, label, answer, shown] of cases) {
    const gate = held();
    const page = guidePage({ programs: json([programme("Match", 2)]), routes: { [route]: () => gate.promise } });
    await openChannel(page);
    click(page, page.document.querySelector(".program-row"));
    const pressed = button(page.document.querySelector(".prog-card"), label);
    click(page, pressed);
    click(page, pressed);
    await settle();
    click(page, pressed);
    await settle();
    assert.equal(page.posts(route).length, 1, label);
    assert.equal(pressed.disabled, true, label);
    gate.open(answer);
    await settle();
    assert.equal(page.document.getElementById("status").textContent, shown, label);
    // A refusal gives the button back in the dialog left open; a success closes the dialog.
    if (answer.ok) assert.equal(page.document.querySelector(".prog-card"), null, label);
    else assert.equal(pressed.disabled, false, label);
  }
});

test("a channel without a guide id can still be watched live", async () => {
  const page = guidePage({ channels: [{ ...CHANNEL, epg_channel_id: "" }] });
  await openChannel(page);
  assert.deepEqual(texts(page.document, "#program-list > *"), [
    "▶ Regarder en direct",
    "Pas d'EPG pour cette chaîne.",
  ]);
  assert.deepEqual(page.gets("/api/guide/programs"), []);
  click(page, button(page.document, "▶ Regarder en direct"));
  await settle();
  assert.deepEqual(page.posts("/api/control/play_live"), [
    { stream: { stream_id: 11, name: "Canal Test", stream_icon: "http://logo/c.png" }, categoryId: "4" },
  ]);
});

test("guide search: debounced, stale answers dropped, hits play their channel", async () => {
  const answers = {};
  const page = guidePage({
    routes: {
      "/api/guide/search": (sent) => {
        answers[sent.query.q] = held();
        return answers[sent.query.q].promise;
      },
    },
  });
  await settle();
  const search = page.document.getElementById("search");
  typeInto(page, search, "ma");
  assert.equal(page.document.getElementById("panel-cats").hidden, false);
  mock.timers.tick(250);
  typeInto(page, search, "mat");
  mock.timers.tick(250);
  const hit = {
    title: "Match",
    start: NOW + 24 * H,
    end: NOW + 26 * H,
    channel_name: "Sport 1",
    channel_logo: "",
    stream_id: 21,
    category_id: "",
  };
  answers.mat.open(json([hit, { ...hit, title: "Sans flux", stream_id: 0 }]));
  await settle();
  answers.ma.open(json([]));
  await settle();
  assert.deepEqual(texts(page.document, "#cat-list .program-title"), ["Match", "Sans flux"]);
  assert.deepEqual(texts(page.document, "#cat-list .program-when"), [
    "Demain · 20:30–22:30 · Sport 1",
    "Demain · 20:30–22:30 · Sport 1",
  ]);
  click(page, page.document.querySelectorAll("#cat-list .list-row")[1]);
  click(page, page.document.querySelectorAll("#cat-list .list-row")[0]);
  await settle();
  assert.deepEqual(page.posts("/api/control/play_live"), [
    { stream: { stream_id: 21, name: "Sport 1", stream_icon: "" }, categoryId: "4" },
  ]);
  typeInto(page, search, "x");
  assert.deepEqual(texts(page.document, "#cat-list .list-row"), ["Généralistes", "Sport"]);
});
