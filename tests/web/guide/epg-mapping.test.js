// Guide channels chosen by hand and the guide-match badge: what is stored per provider, how the
// choices reach the streams, when a badge shows and what it says, and the mapping dialog's flow.
import { test, beforeEach, afterEach, mock } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { installDom, installBridge, loadTranslations, readWeb, settle, click } from "../settings-fixture.js";

await loadTranslations("fr");
const fr = JSON.parse(readWeb("i18n/fr.json"));
installDom(readWeb("modals.html") + `<ul><li id="row"></li></ul>`);
const { state } = await import("../../../web/lib/app-state.js");
const mapping = await import("../../../web/guide/epg-mapping.js");
const confidence = await import("../../../web/guide/epg-confidence.js");
mapping.initEpgMapping();

const SERVER = "http://provider.test:8080";
// The key that names the server's guide database: the first 8 bytes of the SHA-256 of the
// address without its trailing "/".
const keyOf = (server) => createHash("sha256").update(server).digest("hex").slice(0, 16);
const PREFIX = `epg_override.${keyOf(SERVER)}.`;

let bridge;
let applied;
const onApplied = (event) => applied.push(event.detail);
const byId = (id) => document.getElementById(id);
// Waits for a condition that a chain of promises (the provider key's digest among them) brings.
async function until(condition) {
  for (let i = 0; i < 5000 && !condition(); i += 1) await new Promise((resolve) => setImmediate(resolve));
  assert.ok(condition(), "condition reached");
}
const resultTexts = () => [...byId("epg-mapping-results").children].map((el) => el.textContent);

// The settings store answers storage_list by prefix, as the back end does.
function useBridge(handlers = {}) {
  bridge = installBridge({
    storage_list: ({ prefix }) => [...bridge.store].filter(([key]) => key.startsWith(prefix)),
    player_pinned_hide: () => null,
    player_pinned_show: () => null,
    ...handlers,
  });
  return bridge;
}

beforeEach(() => {
  state.credentials = { server: `${SERVER}/`, username: "u", password: "p" };
  applied = [];
  document.addEventListener("epg-mapping:applied", onApplied);
  useBridge();
  mock.method(console, "error", () => {});
  mock.method(console, "warn", () => {});
});

afterEach(() => {
  document.removeEventListener("epg-mapping:applied", onApplied);
  byId("btn-epg-mapping-cancel").click();
  mock.timers.reset();
  mock.restoreAll();
});

test("stored choices of the active provider reach the streams, in place", async () => {
  for (const [key, value] of [
    [`${PREFIX}1`, "tf1.fr"],
    [`${PREFIX}12abc`, "m6.fr"], // leading digits are the stream id
    [`${PREFIX}abc`, "x.fr"], // no stream id
    [`${PREFIX}3`, ""], // an empty choice is none
    [`epg_override.${keyOf("http://other.test")}.4`, "other.fr"], // another provider's
    ["epg_override.4", "bare.fr"], // not under a provider
  ])
    bridge.store.set(key, value);
  const streams = [
    { stream_id: 1, epg_channel_id: "TF1" },
    { stream_id: "12", epg_channel_id: null },
    { stream_id: 3, epg_channel_id: "own.fr" },
    { stream_id: 4, epg_channel_id: "own4.fr" },
    { stream_id: null, epg_channel_id: "n.fr" },
    { name: "no id" },
  ];
  await mapping.applyEpgOverrides(streams);
  assert.deepEqual(
    streams.map((s) => s.epg_channel_id),
    ["tf1.fr", "m6.fr", "own.fr", "own4.fr", "n.fr", undefined],
  );
  assert.deepEqual(bridge.callsOf("storage_list"), [{ prefix: PREFIX }]);

  // The same server typed without its "/" is the same provider; another server is not.
  for (const [server, want] of [
    [SERVER, "tf1.fr"],
    ["http://other.test", "TF1"],
  ]) {
    state.credentials = { server, username: "u", password: "p" };
    const list = [{ stream_id: 1, epg_channel_id: "TF1" }];
    await mapping.applyEpgOverrides(list);
    assert.equal(list[0].epg_channel_id, want, server);
  }
});

test("without a provider or a readable store the streams stay as they are", async () => {
  bridge.store.set(`${PREFIX}1`, "tf1.fr");
  const cases = [
    { name: "no login", creds: null, handlers: {} },
    { name: "store fails", creds: { server: SERVER }, handlers: { storage_list: () => Promise.reject("down") } },
    { name: "not a list", creds: { server: SERVER }, handlers: { storage_list: () => ({}) } },
  ];
  for (const c of cases) {
    state.credentials = c.creds;
    useBridge(c.handlers);
    const list = [{ stream_id: 1, epg_channel_id: "TF1" }];
    await mapping.applyEpgOverrides(list);
    assert.equal(list[0].epg_channel_id, "TF1", c.name);
  }
});

async function scored(results) {
  useBridge({ xtream_compute_epg_matches: () => results });
  await confidence.loadEpgConfidence(results.map((r) => ({ stream_id: r.stream_id, name: "x" })));
}

test("a badge shows below a score of 70, with what the match was", async () => {
  const cases = [
    { method: "fuzzy_weak", score: 70, badge: null },
    { method: "exact", score: 100, badge: null },
    { method: "none", score: 0, badge: "danger", title: "EPG indisponible (correspondance peu fiable)" },
    { method: "fuzzy_weak", score: 69, badge: "warn", title: "EPG : 69 % (approximatif)" },
    { method: "fuzzy_strong", score: 40, badge: "warn", title: "EPG : 40 % (approximatif)" },
    { method: "exact", score: 10, badge: "warn", title: "EPG : 10 % (correspondance exacte)" },
    { method: "other", score: 5, badge: "warn", title: "EPG : 5 % " },
  ];
  await scored(cases.map((c, i) => ({ stream_id: i + 1, ...c, matched_channel_id: null })));
  cases.forEach((c, i) => {
    const badge = confidence.renderConfidenceBadge({ stream_id: String(i + 1), name: "x" });
    if (c.badge === null) {
      assert.equal(badge, null, `${c.method} ${c.score}`);
      return;
    }
    assert.equal(badge.tagName, "BUTTON");
    assert.equal(badge.type, "button");
    assert.equal(badge.textContent, "⚠");
    assert.deepEqual([...badge.classList], ["epg-confidence-badge", `epg-confidence-badge--${c.badge}`]);
    assert.equal(badge.title, c.title);
  });
  assert.equal(confidence.renderConfidenceBadge({ stream_id: 99 }), null, "a stream without outcome");
  assert.equal(confidence.renderConfidenceBadge(null), null);
  assert.equal(confidence.getConfidenceForStream(null), null);
});

test("the streams are scored in one call, and a failure or an empty list leaves no badge", async () => {
  await scored([{ stream_id: 5, method: "none", score: 0, matched_channel_id: null }]);
  useBridge({ xtream_compute_epg_matches: () => [{ stream_id: 5, method: "none", score: 0 }] });
  await confidence.loadEpgConfidence([
    { stream_id: "5", name: "TF1 HD", epg_channel_id: "tf1.fr", num: 1 },
    { stream_id: 6 },
    { stream_id: null, name: "left out" },
    { name: "left out too" },
  ]);
  assert.deepEqual(bridge.callsOf("xtream_compute_epg_matches"), [
    {
      streams: [
        { stream_id: 5, name: "TF1 HD", epg_channel_id: "tf1.fr" },
        { stream_id: 6, name: "", epg_channel_id: null },
      ],
    },
  ]);
  assert.ok(confidence.renderConfidenceBadge({ stream_id: 5 }));

  for (const [name, run] of [
    ["failed computation", () => Promise.reject("boom")],
    ["empty list", null],
    ["no stream with an id", undefined],
  ]) {
    await scored([{ stream_id: 5, method: "none", score: 0 }]);
    useBridge({ xtream_compute_epg_matches: run ?? (() => []) });
    await confidence.loadEpgConfidence(run === null ? [] : run === undefined ? [{ name: "x" }] : [{ stream_id: 5 }]);
    assert.equal(confidence.renderConfidenceBadge({ stream_id: 5 }), null, name);
  }
});

function candidates(list) {
  return () => list.map((c) => ({ score: 80, programs_count: 0, display_name: "", ...c }));
}

async function openFor(stream, handlers = {}) {
  useBridge(handlers);
  await confidence.loadEpgConfidence([]);
  await mapping.openEpgMappingModal(stream);
  await settle();
}

test("a badge click opens the dialog for its stream, not the row under it", async () => {
  await scored([{ stream_id: 7, method: "none", score: 0 }]);
  bridge.handlers.xtream_search_epg_candidates = candidates([{ channel_id: "tf1.fr", display_name: "TF1" }]);
  const row = byId("row");
  let played = 0;
  row.onclick = () => (played += 1);
  const badge = confidence.renderConfidenceBadge({ stream_id: 7, name: "TF1 FHD", epg_channel_id: "__noepg_7" });
  row.replaceChildren(badge);
  click(badge);
  await until(() => bridge.callsOf("xtream_search_epg_candidates").length > 0);
  assert.equal(played, 0);
  assert.equal(byId("epg-mapping-modal").hidden, false);
  assert.equal(byId("epg-mapping-current").textContent, "Chaîne : « TF1 FHD » — EPG actuel : (aucun)");
  assert.equal(byId("epg-mapping-search").value, "TF1 FHD");
  assert.deepEqual(bridge.callsOf("xtream_search_epg_candidates"), [{ query: "TF1 FHD" }]);
  assert.equal(bridge.callsOf("player_pinned_hide").length, 1);
});

test("a row click selects a channel, Apply stores it for this provider and tells the pages", async () => {
  await openFor(
    { stream_id: 42, name: "<b>Ciné</b>", epg_channel_id: "cine.fr" },
    {
      xtream_search_epg_candidates: candidates([
        { channel_id: "cine.fr", display_name: "<img src=x onerror=alert(1)>", score: 91, programs_count: 12 },
        { channel_id: "cine2.fr" },
      ]),
    },
  );
  assert.equal(byId("epg-mapping-current").textContent, "Chaîne : « <b>Ciné</b> » — EPG actuel : cine.fr");
  assert.equal(byId("btn-epg-mapping-reset").hidden, true, "no stored choice yet");
  const apply = byId("btn-epg-mapping-apply");
  assert.equal(apply.disabled, true);
  const rows = [...document.querySelectorAll(".epg-mapping-candidate")];
  assert.equal(document.querySelector("#epg-mapping-results img, #epg-mapping-modal b"), null, "names stay text");
  assert.deepEqual(resultTexts(), [
    "<img src=x onerror=alert(1)>cine.fr91%12 programmes",
    "cine2.frcine2.fr80%0 programmes",
  ]);
  click(rows[1]);
  click(rows[0]);
  assert.deepEqual(
    rows.map((r) => r.classList.contains("selected")),
    [true, false],
  );
  assert.equal(apply.disabled, false);
  click(apply);
  await settle();
  assert.deepEqual(bridge.callsOf("storage_set"), [{ key: `${PREFIX}42`, value: "cine.fr" }]);
  assert.deepEqual(applied, [{ streamId: 42, channelId: "cine.fr" }]);
  assert.equal(byId("epg-mapping-modal").hidden, true);
  assert.equal(byId("epg-mapping-results").children.length, 0);
  assert.equal(bridge.callsOf("player_pinned_show").length, 1);

  // Opened again: the stored choice can be reset.
  await openFor({ stream_id: 42, name: "Ciné" }, { xtream_search_epg_candidates: () => [] });
  bridge.store.set(`${PREFIX}42`, "cine.fr");
  await mapping.openEpgMappingModal({ stream_id: 42, name: "Ciné" });
  await settle();
  assert.equal(byId("btn-epg-mapping-reset").hidden, false);
  assert.equal(byId("btn-epg-mapping-apply").disabled, true, "a new opening has no selection");
  click(byId("btn-epg-mapping-reset"));
  await settle();
  assert.equal(bridge.store.has(`${PREFIX}42`), false);
  assert.deepEqual(applied.at(-1), { streamId: 42, channelId: null });
  assert.equal(byId("epg-mapping-modal").hidden, true);
});

test("a choice that cannot be stored keeps the dialog open and says so", async () => {
  await openFor(
    { stream_id: 8, name: "M6" },
    {
      xtream_search_epg_candidates: candidates([{ channel_id: "m6.fr" }]),
      storage_set: () => Promise.reject("disk full"),
    },
  );
  click(document.querySelector(".epg-mapping-candidate"));
  click(byId("btn-epg-mapping-apply"));
  await settle();
  assert.deepEqual(applied, []);
  assert.equal(byId("epg-mapping-modal").hidden, false);
  assert.deepEqual(resultTexts(), [fr["modal.epg_mapping.save_error"]]);
});

test("typing searches 300 ms after the last key; an empty field asks for a term without a call", async () => {
  mock.timers.enable({ apis: ["setTimeout"] });
  await openFor({ stream_id: 9, name: "" }, { xtream_search_epg_candidates: candidates([{ channel_id: "a" }]) });
  assert.deepEqual(resultTexts(), [fr["modal.epg_mapping.empty_search"]]);
  const field = byId("epg-mapping-search");
  for (const text of ["f", "fr", "fra"]) {
    field.value = text;
    field.dispatchEvent(new window.Event("input"));
    mock.timers.tick(100);
  }
  await settle();
  assert.deepEqual(bridge.callsOf("xtream_search_epg_candidates"), []);
  mock.timers.tick(200);
  await settle();
  assert.deepEqual(bridge.callsOf("xtream_search_epg_candidates"), [{ query: "fra" }]);

  field.value = "   ";
  field.dispatchEvent(new window.Event("input"));
  mock.timers.tick(300);
  await settle();
  assert.equal(bridge.callsOf("xtream_search_epg_candidates").length, 1);
  assert.deepEqual(resultTexts(), [fr["modal.epg_mapping.empty_search"]]);

  field.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape", cancelable: true }));
  assert.equal(byId("epg-mapping-modal").hidden, true);
});

test("no result offers the whole list, sorted by the back end; failures read as a search error", async () => {
  const all = [
    { channel_id: "b", display_name: "Bee", score: 0, programs_count: 5 },
    { channel_id: "a", display_name: "", score: 0, programs_count: 0 },
  ];
  await openFor(
    { stream_id: 10, name: "Zzz" },
    { xtream_search_epg_candidates: () => [], xtream_list_all_epg_channels: () => all },
  );
  assert.deepEqual(resultTexts(), [
    fr["modal.epg_mapping.no_results"],
    fr["modal.epg_mapping.no_results_help"],
    fr["modal.epg_mapping.show_all"],
  ]);
  click(document.querySelector(".epg-mapping-show-all"));
  await settle();
  assert.deepEqual(bridge.callsOf("xtream_list_all_epg_channels"), [{ limit: 500 }]);
  assert.deepEqual(resultTexts(), [
    "2 chaînes EPG disponibles, triées par nombre de programmes.",
    "Beeb0%5 programmes",
    "aa0%0 programmes",
  ]);

  for (const [name, handlers, want] of [
    ["search fails", { xtream_search_epg_candidates: () => Promise.reject("x") }, "search_error"],
    [
      "list fails",
      { xtream_search_epg_candidates: () => [], xtream_list_all_epg_channels: () => Promise.reject("x") },
      "search_error",
    ],
    [
      "list empty",
      { xtream_search_epg_candidates: () => [], xtream_list_all_epg_channels: () => [] },
      "no_channels_at_all",
    ],
  ]) {
    await openFor({ stream_id: 11, name: "Zzz" }, handlers);
    document.querySelector(".epg-mapping-show-all")?.click();
    await settle();
    assert.deepEqual(resultTexts(), [fr[`modal.epg_mapping.${want}`]], name);
  }
});

test("an answer that a newer search overtook is dropped", async () => {
  const pending = [];
  useBridge({
    xtream_search_epg_candidates: ({ query }) => new Promise((resolve) => pending.push({ query, resolve })),
  });
  const opening = mapping.openEpgMappingModal({ stream_id: 12, name: "old" });
  await until(() => pending.length === 1);
  mock.timers.enable({ apis: ["setTimeout"] });
  const field = byId("epg-mapping-search");
  field.value = "new";
  field.dispatchEvent(new window.Event("input"));
  mock.timers.tick(300);
  await settle();
  assert.deepEqual(
    pending.map((p) => p.query),
    ["old", "new"],
  );
  pending[1].resolve([{ channel_id: "new.fr", display_name: "New", score: 90, programs_count: 1 }]);
  await settle();
  pending[0].resolve([{ channel_id: "old.fr", display_name: "Old", score: 90, programs_count: 1 }]);
  await settle();
  assert.deepEqual(
    [...document.querySelectorAll(".epg-mapping-candidate")].map((r) => r.dataset.channelId),
    ["new.fr"],
  );
  await opening;
});
