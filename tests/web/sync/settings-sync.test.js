// Settings › Synchronisation: the library re-fetch and its messages, the guide timer, the cross-device card
// (pending count, never pulled, synchronise now) and the profile file's export and import.
process.env.TZ = "Europe/Paris";
import { test, describe, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom, installShell, installFetch, storeHandlers, settle } from "../helpers.js";
import { readWeb } from "../settings-fixture.js";

installDom(
  `<!DOCTYPE html><body><section id="view-home" class="view" hidden></section>${readWeb("view-settings.html")}</body>`,
);
installFetch();
const { store, handlers } = storeHandlers({ "ui.lang": "fr" });
const shell = installShell(handlers);
await (await import("../../../web/lib/i18n.js")).loadI18n();
const { state } = await import("../../../web/lib/app-state.js");
const { appCtx } = await import("../../../web/lib/app-context.js");
const sync = await import("../../../web/sync/settings-sync.js");

const byId = (id) => document.getElementById(id);
const status = () => [byId("sync-status").textContent, byId("sync-status").className];
const root = () => byId("settings-sync-root");
const cards = () => [...root().querySelectorAll(".sync-card")];
const cardTitled = (title) => cards().find((c) => c.querySelector(".sync-card-title").textContent === title);
const buttonIn = (card, label) => [...card.querySelectorAll("button")].find((b) => b.textContent === label);
const rowValue = (card, label) =>
  [...card.querySelectorAll(".sync-row")].find((r) => r.querySelector(".settings-label").textContent === label)
    ?.lastChild.textContent;
const calls = (cmd) => shell.calls.filter((c) => c.cmd === cmd);

async function openSection() {
  document.dispatchEvent(new CustomEvent("settings:section-change", { detail: { name: "sync" } }));
  await settle();
}

const baseStatus = {
  last_pull_at: 0,
  last_push_at: 0,
  pending_media_state: 0,
  pending_favorites: 0,
  pending_history: 0,
  pending_tv_last_channel: false,
  pending_prefs: false,
  last_error_code: null,
};

// The files the page saves, as the back end writes them into the download folder.
const DOWNLOADS = "/home/u/Téléchargements";
const downloads = [];

// A file chooser that picks `pick.file` (null closes it without a file).
const pick = { file: null };
window.HTMLInputElement.prototype.click = function click() {
  if (this.type !== "file") return;
  Object.defineProperty(this, "files", { value: pick.file ? [pick.file] : [], configurable: true });
  this.dispatchEvent(new window.Event(pick.file ? "change" : "cancel"));
};

sync.initSettingsSync();

beforeEach(() => {
  store.clear();
  store.set("ui.lang", "fr");
  shell.calls.length = 0;
  downloads.length = 0;
  shell.handlers.app_save_export = ({ fileName, text }) => {
    downloads.push({ name: fileName, text });
    return `${DOWNLOADS}/${fileName}`;
  };
  for (const name of Object.keys(shell.handlers)) if (!(name in handlers)) delete shell.handlers[name];
  shell.handlers.sync_status = () => ({ ...baseStatus });
  shell.handlers.sync_get_share_enabled = () => true;
  state.credentials = { server: "http://127.0.0.1:1", username: "u", password: "p" };
  appCtx.forgetCatalogueCaches = () => {};
  appCtx.renderHomeView = null;
  root().replaceChildren();
});

describe("library re-fetch", () => {
  const ok = () => Promise.resolve();
  const fail = (why) => () => Promise.reject(new Error(why));
  const cases = [
    {
      name: "all three fail: no time stored, failure message",
      loads: [fail("HTTP 502"), fail("délai dépassé"), fail("HTTP 401")],
      status: [
        "Échec sync bibliothèque : Direct : HTTP 502 · Films : délai dépassé · Séries : HTTP 401",
        "form-status error",
      ],
      stored: false,
      answer: false,
    },
    {
      name: "one fails: time stored, partial message",
      loads: [ok, fail("HTTP 500"), ok],
      status: ["Sync partielle : Films : HTTP 500", "form-status error"],
      stored: true,
      answer: false,
    },
    {
      name: "all succeed",
      loads: [ok, ok, ok],
      status: ["Bibliothèque synchronisée ✓", "form-status success"],
      stored: true,
      answer: true,
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      let forgotten = 0;
      appCtx.forgetCatalogueCaches = () => (forgotten += 1);
      [appCtx.loadLiveCategories, appCtx.loadVodCategories, appCtx.loadSeriesCategories] = c.loads;
      await openSection();
      assert.equal(await sync.runLibrarySync(), c.answer);
      await settle();
      assert.equal(forgotten, 1);
      assert.deepEqual(status(), c.status);
      assert.equal(store.has("library.last_sync"), c.stored);
      const shown = rowValue(cardTitled("Bibliothèque"), "Dernière sync");
      assert.equal(shown, c.stored ? "à l'instant" : "Jamais");
    });
  }

  test("at start it runs in the background only when the start-up re-fetch is on", async () => {
    let loads = 0;
    appCtx.loadLiveCategories =
      appCtx.loadVodCategories =
      appCtx.loadSeriesCategories =
        () => {
          loads += 1;
          return Promise.reject(new Error("hors ligne"));
        };
    await sync.bootstrapSync();
    await settle();
    assert.equal(loads, 0);

    store.set("library.sync_on_startup", "1");
    await sync.bootstrapSync();
    await settle();
    assert.equal(loads, 3);
    assert.equal(store.has("library.last_sync"), false);
    assert.equal(
      status()[0],
      "Échec sync bibliothèque : Direct : hors ligne · Films : hors ligne · Séries : hors ligne",
    );
  });

  test("without a connected provider nothing is asked", async () => {
    state.credentials = null;
    let loads = 0;
    appCtx.loadLiveCategories = () => (loads += 1);
    assert.equal(await sync.runLibrarySync(), false);
    assert.equal(loads, 0);
  });
});

describe("guide timer", () => {
  for (const [stored, hours] of [
    ["8", 12],
    ["6", 6],
    ["", 12],
  ]) {
    test(`a stored interval of "${stored}" re-loads the guide every ${hours} h`, async (t) => {
      t.mock.timers.enable({ apis: ["setInterval"] });
      store.set("epg.auto_refresh", "1");
      store.set("epg.refresh_interval", stored);
      store.set("epg.retention_days", "10");
      store.set("epg.offset_hours", "-2");
      shell.handlers.xtream_load_xmltv_epg = () => ({ fetchedAt: 1 });
      let marked = 0;
      appCtx.markGuideLoaded = () => (marked += 1);
      await sync.bootstrapSync();
      await settle();
      t.mock.timers.tick(hours * 3_600_000 - 1);
      await settle();
      assert.equal(calls("xtream_load_xmltv_epg").length, 0);
      t.mock.timers.tick(1);
      await settle();
      assert.deepEqual(
        calls("xtream_load_xmltv_epg").map((c) => c.args),
        [{ creds: state.credentials, forceRefresh: true, retentionDays: 10, offsetHours: -2 }],
      );
      assert.equal(marked, 1);
      assert.deepEqual(status(), ["EPG synchronisé ✓", "form-status success"]);

      // Switched off, the timer stops.
      store.set("epg.auto_refresh", "0");
      await sync.bootstrapSync();
      t.mock.timers.tick(24 * 3_600_000);
      await settle();
      assert.equal(calls("xtream_load_xmltv_epg").length, 1);
    });
  }

  test("a failed re-load says why", async () => {
    shell.handlers.xtream_load_xmltv_epg = () => Promise.reject("HTTP 404");
    assert.equal(await sync.runEpgSync(), false);
    assert.deepEqual(status(), ["Échec sync EPG : HTTP 404", "form-status error"]);
  });
});

describe("cross-device card", () => {
  test("pending changes add up, a time of 0 reads Jamais, the last error is shown in red", async () => {
    shell.handlers.sync_status = () => ({
      ...baseStatus,
      pending_media_state: 3,
      pending_favorites: 1,
      pending_tv_last_channel: true,
      last_push_at: 0,
      last_error_code: "<b>http_500</b>",
    });
    await openSection();
    const card = cardTitled("Synchronisation entre appareils");
    assert.ok(card.textContent.includes("Partager mes données entre appareils"));
    assert.equal(rowValue(card, "Dernier pull"), "Jamais");
    assert.equal(rowValue(card, "Dernier envoi"), "Jamais");
    assert.equal(card.querySelector(".sync-pending").textContent, "5 changement(s) en attente");
    const error = card.querySelector(".sync-last-error");
    assert.equal(error.textContent, "Dernière erreur : <b>http_500</b>");
    assert.equal(error.querySelector("b"), null);
    assert.equal(error.style.color, "rgb(255, 82, 82)");
  });

  test("a change the store refused and records it skipped are told, the refusal in red with its time", async () => {
    const refused = "sync.json dépasserait 67108864 octets : modification refusée";
    shell.handlers.sync_status = () => ({
      ...baseStatus,
      refused_change: refused,
      refused_change_at: Math.floor(Date.now() / 1000),
      skipped_records: 2,
    });
    await openSection();
    const card = cardTitled("Synchronisation entre appareils");
    const line = card.querySelector(".sync-refused");
    assert.equal(line.textContent, `Modification refusée (à l'instant) : ${refused}`);
    assert.equal(line.style.color, "rgb(255, 82, 82)");
    assert.equal(card.querySelector(".sync-skipped").textContent, "2 éléments reçus illisibles ont été ignorés");

    // One record skipped is told as several are, in its own words; none, not at all.
    const skippedCases = [
      [1, "1 élément reçu illisible a été ignoré"],
      [0, null],
    ];
    for (const [count, text] of skippedCases) {
      shell.handlers.sync_status = () => ({ ...baseStatus, refused_change: null, skipped_records: count });
      await openSection();
      const quiet = cardTitled("Synchronisation entre appareils");
      assert.equal(quiet.querySelector(".sync-refused"), null);
      assert.equal(quiet.querySelector(".sync-skipped")?.textContent ?? null, text, `${count} skipped`);
    }
  });

  test("without pending changes there is no pending row; an unreadable store is told in the card", async () => {
    await openSection();
    assert.equal(cardTitled("Synchronisation entre appareils").querySelector(".sync-pending"), null);
    const reason = "read sync.account-0123456789abcdef0123456789abcdef.json: Too many open files (os error 24)";
    shell.handlers.sync_status = () => Promise.reject(reason);
    await openSection();
    assert.deepEqual(
      cards().map((c) => c.querySelector(".sync-card-title").textContent),
      ["Bibliothèque", "Programme EPG", "Synchronisation entre appareils"],
    );
    const card = cardTitled("Synchronisation entre appareils");
    assert.equal(card.querySelector(".sync-last-error").textContent, `Dernière erreur : ${reason}`);
    assert.equal(card.querySelector("button"), null);
  });

  test("Synchroniser runs a pass and the card shows the new last pull", async () => {
    let pulled = 0;
    shell.handlers.sync_status = () => ({ ...baseStatus, last_pull_at: pulled });
    shell.handlers.sync_run_now = () => {
      pulled = Math.floor(Date.now() / 1000);
      return null;
    };
    shell.handlers.sync_list_favorites = () => [];
    shell.handlers.sync_list_media_states = () => [];
    await openSection();
    assert.equal(rowValue(cardTitled("Synchronisation entre appareils"), "Dernier pull"), "Jamais");
    buttonIn(cardTitled("Synchronisation entre appareils"), "Synchroniser").click();
    await settle(40);
    assert.equal(calls("sync_run_now").length, 1);
    assert.equal(rowValue(cardTitled("Synchronisation entre appareils"), "Dernier pull"), "à l'instant");
  });

  test("the sharing switch stores its state", async () => {
    shell.handlers.sync_set_share_enabled = () => null;
    await openSection();
    const box = cardTitled("Synchronisation entre appareils").querySelector(".sync-share input");
    assert.equal(box.checked, true);
    box.checked = false;
    box.dispatchEvent(new window.Event("change"));
    await settle();
    assert.deepEqual(calls("sync_set_share_enabled").at(-1).args, { enabled: false });
  });
});

describe("profile file", () => {
  const profile = JSON.stringify(
    { version: 1, app: "zephyrix", exportedAt: 5, mediaState: [{}, {}], favorites: [{}], tvLastChannel: null },
    null,
    2,
  );

  test("export saves the text unchanged as zephyrix-profile-<ms>.json and counts its entries", async () => {
    shell.handlers.sync_export_profile = () => profile;
    await openSection();
    const before = Date.now();
    buttonIn(cardTitled("Synchronisation entre appareils"), "Exporter le profil").click();
    await settle();
    assert.equal(downloads.length, 1);
    const ms = Number(downloads[0].name.match(/^zephyrix-profile-(\d+)\.json$/)?.[1]);
    assert.ok(ms >= before && ms <= Date.now(), downloads[0].name);
    assert.equal(downloads[0].text, profile);
    assert.deepEqual(status(), [
      `Profil exporté — 3 entrées Fichier enregistré : ${DOWNLOADS}/${downloads[0].name}`,
      "form-status success",
    ]);
  });

  test("a file that cannot be written is no export", async () => {
    shell.handlers.sync_export_profile = () => profile;
    shell.handlers.app_save_export = () => Promise.reject("Écriture tmp : No space left on device");
    await openSection();
    buttonIn(cardTitled("Synchronisation entre appareils"), "Exporter le profil").click();
    await settle();
    assert.deepEqual(status(), ["Échec export : Écriture tmp : No space left on device", "form-status error"]);
  });

  test("a failed export says it failed", async () => {
    shell.handlers.sync_export_profile = () => Promise.reject("store unreadable");
    await openSection();
    buttonIn(cardTitled("Synchronisation entre appareils"), "Exporter le profil").click();
    await settle();
    assert.equal(downloads.length, 0);
    assert.deepEqual(status(), ["Échec export : store unreadable", "form-status error"]);
  });

  test("import hands the chosen file's text over and counts what was accepted", async () => {
    const answers = [{ media_state: 2, favorites: 3, tv_last_channel: true, prefs: false }, "not_a_zephyrix_profile"];
    shell.handlers.sync_import_profile = () => {
      const answer = answers.shift();
      return typeof answer === "string" ? Promise.reject(answer) : answer;
    };
    await openSection();
    const importButton = () => buttonIn(cardTitled("Synchronisation entre appareils"), "Importer un profil");

    pick.file = null;
    const before = status();
    importButton().click();
    await settle();
    assert.equal(calls("sync_import_profile").length, 0);
    assert.deepEqual(status(), before, "closing the chooser without a file says nothing");

    pick.file = new File([profile], "zephyrix-profile-1.json", { type: "application/json" });
    importButton().click();
    await settle();
    assert.deepEqual(calls("sync_import_profile")[0].args, { json: profile });
    assert.deepEqual(status(), ["Profil importé — 5 entrées", "form-status success"]);

    importButton().click();
    await settle();
    assert.deepEqual(status(), ["Échec import : not_a_zephyrix_profile", "form-status error"]);
  });
});
