// The Guide view against a fake back end and a fake main window: its rail when the categories
// come after the view was opened, and the hand-over between its pinned mini-player and the full
// player.
import { test, beforeEach, after } from "node:test";
import assert from "node:assert/strict";
import { installDom, installFetch, installShell, storeHandlers, settle } from "../helpers.js";

installDom(`<!DOCTYPE html><body><main>
  <section id="view-guide" class="view view-guide">
    <aside class="category-rail guide-rail">
      <div id="guide-rail-search-body"></div>
      <ul id="guide-category-list" class="category-list"></ul>
      <button class="rail-pseudo-item" data-scope="guide" data-category-id="__favorites"></button>
    </aside>
    <div id="guide-container"></div>
  </section></main></body>`);
globalThis.requestAnimationFrame = (fn) => setTimeout(fn, 0);
globalThis.cancelAnimationFrame = (id) => clearTimeout(id);
const store = storeHandlers({ "ui.lang": "fr" });
// Each command answers when its turn comes: `order` lists them as the back end finished them.
const order = [];
const shell = installShell(store.handlers);
globalThis.__ZEPHYRIX__.window = {
  getCurrent: () => ({
    innerPosition: async () => ({ x: 0, y: 0 }),
    onMoved: async () => () => {},
    onResized: async () => () => {},
  }),
};
installFetch();
const i18n = await import("../../../web/lib/i18n.js");
await i18n.loadI18n();
const { state } = await import("../../../web/lib/app-state.js");
const { appCtx } = await import("../../../web/lib/app-context.js");
const guide = await import("../../../web/guide/guide-view-controller.js");
const { guideState, epgLoad } = await import("../../../web/guide/guide-state.js");
const mini = await import("../../../web/player/miniplayer-controller.js");

const CHANNELS = [
  { stream_id: 11, name: "Un", category_id: "1", epg_channel_id: "" },
  { stream_id: 12, name: "Deux", category_id: "1", epg_channel_id: "" },
];
const railIds = () =>
  [...document.querySelectorAll("#guide-category-list [data-category-id]")].map((li) => li.dataset.categoryId);
const sent = (cmd) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

beforeEach(() => {
  state.credentials = { server: "http://127.0.0.1:9", username: "u", password: "p" };
  Object.assign(shell.handlers, {
    player_get_state: () => ({ active: false }),
    xtream_get_live_streams: () => CHANNELS,
    xtream_epg_for_channels: () => ({}),
    xtream_load_xmltv_epg: () => ({ totalChannels: 0, totalPrograms: 0 }),
    xtream_get_short_epg: () => ({ epg_listings: [] }),
    storage_list: () => [],
    xtream_compute_epg_matches: () => [],
    player_pin_to_rect: () => order.push("pin"),
    player_update_pin_rect: () => null,
    player_unpin: () => order.push("unpin"),
    close_player: () => new Promise((resolve) => setTimeout(() => resolve(order.push("close")), 20)),
    play_stream: (args) => order.push(args.fullscreen ? "play full" : "play mini"),
    player_set_fullscreen: (args) => order.push(`fullscreen ${args.enable}`),
    player_show_overlay: (args) => order.push(`overlay ${args.metadata.title}`),
    sync_set_last_channel: () => null,
    sync_run_now: () => null,
  });
});

// The grid's minute tick would keep the process alive.
after(() => guideState.instance?.destroy());

test("a Guide opened before the categories arrive draws its rail and first category once they do", async () => {
  state.categories = [];
  await guide.openGuideView();
  assert.deepEqual(railIds(), []);
  assert.equal(guideState.currentCatId, null);

  state.categories = [
    { category_id: "1", category_name: "Infos" },
    { category_id: "2", category_name: "Sport" },
  ];
  await guide.prefetchGuideInitialCategory();
  await settle();
  assert.deepEqual(railIds(), ["1", "2"]);
  assert.equal(guideState.currentCatId, "1");
  assert.ok(document.querySelector('#guide-category-list [data-category-id="1"]').classList.contains("active"));
  assert.deepEqual(
    [...document.querySelectorAll(".guide-channel-name")].map((el) => el.textContent),
    ["Un", "Deux"],
  );
});

test("the mini-player goes to the full player with its overlay and back, and a double click waits for its close", async () => {
  // The Guide of the test above, showing category 1.
  const grid = guideState.instance;
  grid.miniplayerSlot.getBoundingClientRect = () => ({ left: 10, top: 20, width: 498, height: 280 });
  appCtx.playStream = async (channel) => order.push(`play full ${channel.name}`);
  const click = (name) =>
    [...document.querySelectorAll(".guide-channel-cell")]
      .find((c) => c.textContent.includes(name))
      .dispatchEvent(new window.MouseEvent(name === "Deux" ? "dblclick" : "click", { bubbles: true }));

  // A click plays the channel in the slot.
  order.length = 0;
  click("Un");
  await new Promise((r) => setTimeout(r, 300));
  await settle();
  assert.deepEqual(order, ["pin", "play mini"]);
  assert.deepEqual(sent("player_pin_to_rect").at(-1), { x: 10, y: 20, w: 498, h: 280 });
  assert.equal(document.querySelector(".guide-promote-btn").hidden, false);

  // Promoted: unpinned, full screen, the overlay titled with the channel; nothing restarts.
  order.length = 0;
  document.querySelector(".guide-promote-btn").click();
  await settle();
  assert.deepEqual(order.slice(0, 3), ["unpin", "fullscreen true", "overlay Un"]);
  assert.equal(mini.isMiniPlayerActive(), false);

  // A film played full screen over the Guide (the phone started it) is no channel for the slot: its
  // close closes the player.
  order.length = 0;
  state.nowPlaying = { kind: "movie", id: 100001, title: "Heat" };
  assert.equal(await guide.demoteFullToGuideMini(), false);
  assert.deepEqual(order, []);
  assert.equal(mini.isMiniPlayerActive(), false);
  state.nowPlaying = null;

  // Taken back: only the pin, which leaves full screen itself.
  order.length = 0;
  assert.equal(await guide.demoteFullToGuideMini(), true);
  await settle();
  assert.deepEqual(order, ["pin"]);
  assert.equal(mini.isMiniPlayerActive(), true);

  // A double click closes the pinned player before the full player starts.
  order.length = 0;
  click("Deux");
  await new Promise((r) => setTimeout(r, 60));
  await settle();
  assert.deepEqual(order, ["close", "play full Deux"]);
  assert.equal(mini.isMiniPlayerActive(), false);
});

// A double click waits for the pinned player to close before the full player starts; a channel started
// elsewhere meanwhile (the phone, a Home card) is the one the user chose last: the Guide's start then
// neither plays nor makes its list the one zapped through.
test("a double click overtaken by another start while the pinned player closes plays nothing", async () => {
  const player = await import("../../../web/player/player-controller.js");
  const grid = guideState.instance;
  grid.miniplayerSlot.getBoundingClientRect = () => ({ left: 10, top: 20, width: 498, height: 280 });
  appCtx.playStream = async (channel) => order.push(`play full ${channel.name}`);
  const cell = (name) =>
    [...document.querySelectorAll(".guide-channel-cell")].find((c) => c.textContent.includes(name));
  cell("Un").dispatchEvent(new window.MouseEvent("click", { bubbles: true }));
  await new Promise((r) => setTimeout(r, 300));
  await settle();
  assert.equal(mini.isMiniPlayerActive(), true);

  const closing = shell.handlers.close_player;
  let closed;
  shell.handlers.close_player = () => new Promise((resolve) => (closed = () => resolve(order.push("close"))));
  try {
    const zapped = [{ stream_id: 99, name: "Ailleurs" }];
    state.streams = zapped;
    order.length = 0;
    cell("Deux").dispatchEvent(new window.MouseEvent("dblclick", { bubbles: true }));
    for (let i = 0; i < 200 && !closed; i += 1) await new Promise((r) => setTimeout(r, 5));
    assert.ok(closed, "the pinned player is closing");
    await player.asStart(async () => order.push("another start"));
    closed();
    await new Promise((r) => setTimeout(r, 60));
    await settle();
    assert.deepEqual(order, ["another start", "close"]);
    assert.equal(state.streams, zapped);
  } finally {
    shell.handlers.close_player = closing;
  }
});

test("a channel mapped by hand is asked for and drawn under its chosen guide channel, with its match badge", async () => {
  const { serverKey } = await import("../../../web/guide/epg-mapping.js");
  const prefix = `epg_override.${await serverKey(state.credentials.server)}.`;
  const now = Math.floor(Date.now() / 1000);
  const asked = [];
  Object.assign(shell.handlers, {
    storage_list: ({ prefix: p }) => (p === prefix ? [[`${prefix}11`, "arte.de"]] : []),
    xtream_get_live_streams: () => [{ ...CHANNELS[0], epg_channel_id: "arte.fr" }, CHANNELS[1]],
    xtream_epg_for_channels: ({ channelIds }) => {
      asked.push(...channelIds);
      return { "arte.de": [{ channelId: "arte.de", start: now - 600, stop: now + 600, title: "Tagesschau" }] };
    },
    xtream_compute_epg_matches: ({ streams }) =>
      streams.map((s) => ({
        stream_id: s.stream_id,
        score: s.stream_id === 12 ? 0 : 100,
        method: s.stream_id === 12 ? "none" : "exact",
      })),
  });
  guideState.streamsByCat.clear();
  guideState.loaded = true;
  await guide.selectGuideCategory("2");
  await settle();
  assert.deepEqual(asked, ["arte.de"]);
  const rowOf = (name) =>
    [...document.querySelectorAll(".guide-row")].find(
      (r) => r.querySelector(".guide-channel-name").textContent === name,
    );
  assert.ok([...rowOf("Un").querySelectorAll(".guide-block-title")].some((b) => b.textContent === "Tagesschau"));
  assert.equal(rowOf("Un").querySelector(".epg-confidence-badge"), null);
  assert.ok(rowOf("Deux").querySelector(".epg-confidence-badge"));
});

test("the refresh button reloads the guide once the start-up load has settled, and not while a load runs", async () => {
  let answer = null;
  shell.handlers.xtream_load_xmltv_epg = () =>
    new Promise((resolve) => {
      answer = () => resolve({ totalChannels: 3, totalPrograms: 40 });
    });
  const forced = () => sent("xtream_load_xmltv_epg").filter((a) => a.forceRefresh === true).length;
  const button = document.querySelector(".guide-qn-refresh");
  // The start-up load of the first test has settled: the click loads again, forcing the download.
  button.click();
  await settle();
  assert.equal(forced(), 1);
  assert.equal(button.disabled, true);
  // A second click while that load runs sends nothing.
  button.disabled = false;
  button.click();
  await settle();
  assert.equal(forced(), 1);
  answer();
  await settle();
  assert.equal(button.disabled, false);
  assert.match(document.querySelector(".guide-status-text").textContent, /3.*40/);
});

test("a failed refresh says that the stored guide is kept only when one was loaded", async () => {
  shell.handlers.xtream_load_xmltv_epg = () => Promise.reject(new Error("HTTP 503"));
  const status = () => document.querySelector(".guide-status-text").textContent;
  const button = document.querySelector(".guide-qn-refresh");
  const loaded = guideState.loaded;
  // A load that the previous test's fake back end left waiting for its answer would make the
  // button's click wait for it: this test starts with no load running.
  epgLoad.inFlight = null;
  state.xmltvLoadPromise = null;
  try {
    button.click();
    await settle();
    assert.equal(status(), i18n.t("guide.refresh_failed", { err: "HTTP 503" }));
    guideState.loaded = false;
    button.click();
    await settle();
    assert.equal(status(), i18n.t("guide.refresh_failed_none", { err: "HTTP 503" }));
    assert.doesNotMatch(status(), /conserv/);
  } finally {
    guideState.loaded = loaded;
  }
});

test("a stored guide that cannot be read is told in the status line, not drawn as rows without programmes", async () => {
  const err = "Base EPG endommagée, mise de côté : le guide est à recharger";
  shell.handlers.xtream_get_live_streams = () => [
    { stream_id: 21, name: "Trois", category_id: "1", epg_channel_id: "trois.fr" },
  ];
  shell.handlers.xtream_epg_for_channels = () => Promise.reject(err);
  const loaded = guideState.loaded;
  guideState.streamsByCat.clear();
  guideState.loaded = true;
  try {
    assert.notEqual(guideState.currentCatId, null);
    await guide.refreshGuideGrid();
    assert.deepEqual(sent("xtream_epg_for_channels").at(-1), { channelIds: ["trois.fr"] });
    assert.equal(document.querySelector(".guide-status-text").textContent, i18n.t("status.epg_unavailable", { err }));
  } finally {
    guideState.loaded = loaded;
    guideState.streamsByCat.clear();
  }
});

test("the category warmed up at start-up is the latest channel in the history that has one", async () => {
  const live = (stream) => ({ kind: "live", id: stream.stream_id, replay: { stream } });
  const cases = [
    // name, history entries (latest first), category fetched
    ["latest has a category", [live({ stream_id: 5, category_id: "2" })], "2"],
    ["latest without one", [live({ stream_id: 5 }), live({ stream_id: 6, category_id: "2" })], "2"],
    ["unknown category", [live({ stream_id: 5, category_id: "99" })], "1"],
    ["no history", [], "1"],
  ];
  state.categories = [
    { category_id: "1", category_name: "Infos" },
    { category_id: "2", category_name: "Sport" },
  ];
  for (const [name, entries, want] of cases) {
    store.store.set("history.entries", JSON.stringify(entries));
    guideState.streamsByCat.clear();
    const before = sent("xtream_get_live_streams").length;
    await guide.prefetchGuideInitialCategory();
    assert.deepEqual(
      sent("xtream_get_live_streams")
        .slice(before)
        .map((a) => a.categoryId),
      [want],
      name,
    );
  }
  store.store.delete("history.entries");
});

test("PageDown zaps from anywhere, ArrowDown only outside the search box", async () => {
  const grid = guideState.instance;
  const calls = [];
  const real = grid.navigateChannel;
  grid.navigateChannel = (d) => calls.push(d);
  const search = document.querySelector(".guide-search-input");
  const cases = [
    // key, target, direction zapped or null
    ["PageDown", search, 1],
    ["PageUp", search, -1],
    ["ArrowDown", search, null],
    ["ArrowUp", search, null],
    ["ArrowDown", document.body, 1],
  ];
  try {
    for (const [key, target, want] of cases) {
      calls.length = 0;
      target.dispatchEvent(new window.KeyboardEvent("keydown", { key, bubbles: true }));
      assert.deepEqual(calls, want === null ? [] : [want], `${key} in ${target.className || target.tagName}`);
    }
  } finally {
    grid.navigateChannel = real;
  }
});

test("a right click opens the channel menu on a channel and the programme menu on a programme", async () => {
  const menus = await import("../../../web/live/live-menus-controller.js");
  appCtx.openLiveListMenu = menus.openLiveListMenu;
  appCtx.openProgramContextMenu = menus.openProgramContextMenu;
  const now = Math.floor(Date.now() / 1000);
  shell.handlers.xtream_get_live_streams = () => [
    { stream_id: 21, name: "Trois", category_id: "1", epg_channel_id: "trois" },
  ];
  shell.handlers.xtream_epg_for_channels = () => ({
    trois: [{ channelId: "trois", start: now - 1800, stop: now - 60, title: "Le journal" }],
  });
  guideState.streamsByCat.clear();
  guideState.loaded = true;
  await guide.selectGuideCategory("1");
  await settle();
  const fr = i18n.t;
  const cases = [
    // what is right-clicked, text the menu holds
    [".guide-channel-cell", fr("live_menu.title")],
    [".guide-block[title^='Le journal']", fr("live_menu.catchup_unavailable")],
  ];
  for (const [selector, want] of cases) {
    const target = document.querySelector(`.guide-row ${selector}`);
    const title = target.getAttribute("title");
    // The pointer rests where it was clicked.
    document.elementFromPoint = (x, y) => (x === 30 && y === 40 ? target : null);
    target.dispatchEvent(new window.MouseEvent("contextmenu", { bubbles: true, clientX: 30, clientY: 40 }));
    await settle();
    const menu = document.querySelector(".live-list-menu");
    assert.ok(menu?.textContent.includes(want), `${selector}: ${menu?.textContent}`);
    // No tooltip of what lies under the pointer opens over the menu; it comes back with the menu gone.
    assert.equal(target.closest("[title]"), null, `${selector}: a tooltip over the menu`);
    menus.closeLiveListMenu();
    assert.equal(target.getAttribute("title"), title, selector);
  }
  delete document.elementFromPoint;
});

test("the grid drawn again for its category (a reminder set, back from full screen) keeps its place", async () => {
  guideState.streamsByCat.clear();
  guideState.loaded = true;
  await guide.selectGuideCategory("1");
  await settle();
  const scroller = document.querySelector("#guide-container .guide-scroll");
  let top = 0;
  Object.defineProperty(scroller, "scrollTop", {
    configurable: true,
    get: () => top,
    set: (v) => {
      top = v;
    },
  });
  scroller.scrollTop = 96;
  await guide.refreshGuideGrid();
  await settle();
  assert.equal(scroller.scrollTop, 96);
  await guide.selectGuideCategory("2");
  await settle();
  assert.equal(scroller.scrollTop, 0, "another category starts at its top");
  delete scroller.scrollTop;
});

// The panel describes the channel playing in the slot whatever category the grid shows: its
// programme comes from the guide of that channel, fetched on its own when the grid never drew it.
test("the panel tells the programme of the channel playing while the grid shows another category", async () => {
  const now = Math.floor(Date.now() / 1000);
  const programmes = {
    "tf1.fr": [{ channelId: "tf1.fr", start: now - 600, stop: now + 3000, title: "Journal de TF1", desc: "" }],
    "lci.fr": [{ channelId: "lci.fr", start: now - 600, stop: now + 3000, title: "LCI Midi", desc: "" }],
  };
  const byCategory = {
    1: [{ stream_id: 21, name: "TF1", category_id: "1", epg_channel_id: "tf1.fr" }],
    2: [{ stream_id: 22, name: "LCI", category_id: "2", epg_channel_id: "lci.fr" }],
  };
  const asked = [];
  shell.handlers.xtream_get_live_streams = ({ categoryId }) => byCategory[categoryId] ?? [];
  shell.handlers.xtream_epg_for_channels = ({ channelIds }) => {
    asked.push(channelIds);
    return Object.fromEntries(channelIds.filter((id) => programmes[id]).map((id) => [id, programmes[id]]));
  };
  state.categories = [
    { category_id: "1", category_name: "Généraliste" },
    { category_id: "2", category_name: "Info" },
  ];
  state.activeTimeshift = null;
  state.xmltvEpgByChannel = new Map();
  guideState.streamsByCat.clear();
  guideState.loaded = true;
  const grid = guideState.instance;
  grid.miniplayerSlot.getBoundingClientRect = () => ({ left: 10, top: 20, width: 498, height: 280 });
  const panelText = (selector) => document.querySelector(`.guide-now-playing ${selector}`)?.textContent;

  // TF1 started in the slot from its own category, then the grid goes to another one.
  await guide.selectGuideCategory("1");
  await settle();
  [...document.querySelectorAll(".guide-channel-cell")]
    .find((c) => c.textContent.includes("TF1"))
    .dispatchEvent(new window.MouseEvent("click", { bubbles: true }));
  await new Promise((r) => setTimeout(r, 300));
  await settle();
  await guide.selectGuideCategory("2");
  await settle();
  assert.equal(panelText(".gnp-channel"), "TF1");
  assert.equal(panelText(".gnp-title"), "Journal de TF1");

  // A channel taken back from the full player that the grid never drew (played from the Live page):
  // its programmes are asked for alone.
  await guide.selectGuideCategory("1");
  await settle();
  state.xmltvEpgByChannel.delete("lci.fr");
  state.streams = byCategory[2];
  state.currentLiveIndex = 0;
  asked.length = 0;
  assert.equal(await guide.demoteFullToGuideMini(), true);
  await settle();
  assert.ok(
    asked.some((ids) => ids.length === 1 && ids[0] === "lci.fr"),
    JSON.stringify(asked),
  );
  assert.equal(panelText(".gnp-channel"), "LCI");
  assert.equal(panelText(".gnp-title"), "LCI Midi");
});

// ⛶ then the overlay's mini-player button: the picture goes to the floating mini-player, and the
// panel beside the Guide's empty slot goes on telling the channel playing until it leaves it.
test("the panel tells the channel playing in the floating mini-player over the Guide", async () => {
  const grid = guideState.instance;
  grid.miniplayerSlot.getBoundingClientRect = () => ({ left: 10, top: 20, width: 498, height: 280 });
  const now = Math.floor(Date.now() / 1000);
  const tf1 = { stream_id: 21, name: "TF1", category_id: "1", epg_channel_id: "tf1.fr" };
  shell.handlers.xtream_get_live_streams = () => [tf1];
  state.categories = [{ category_id: "1", category_name: "Généraliste" }];
  state.xmltvEpgByChannel = new Map([
    ["tf1.fr", [{ channelId: "tf1.fr", start: now - 600, stop: now + 3000, title: "Journal de TF1", desc: "" }]],
  ]);
  state.activeTimeshift = null;
  guideState.streamsByCat.clear();
  await guide.selectGuideCategory("1");
  await settle();
  [...document.querySelectorAll(".guide-channel-cell")]
    .find((c) => c.textContent.includes("TF1"))
    .dispatchEvent(new window.MouseEvent("click", { bubbles: true }));
  await new Promise((r) => setTimeout(r, 300));
  await settle();
  const panel = () => document.querySelector(".guide-now-playing");

  document.querySelector(".guide-promote-btn").click();
  await settle();
  assert.equal(panel().hidden, true, "the panel is cleared while the full player is up");

  const notice = () => document.querySelector(".guide-miniplayer-slot .guide-slot-notice");
  globalThis.__ZEPHYRIX__.emit("pip-state-changed", true);
  await settle();
  assert.equal(panel().hidden, false);
  assert.equal(panel().querySelector(".gnp-channel").textContent, "TF1");
  assert.equal(panel().querySelector(".gnp-title").textContent, "Journal de TF1");
  // The slot, black without its picture, says where the picture is.
  assert.deepEqual([notice().hidden, notice().textContent], [false, i18n.t("guide.slot_in_pip")]);

  // Back to the full player: the Guide is out of sight again.
  globalThis.__ZEPHYRIX__.emit("pip-state-changed", false);
  await settle();
  assert.equal(panel().hidden, true);
  assert.equal(notice().hidden, true);
});
