import { test, beforeEach, afterEach, mock } from "node:test";
import assert from "node:assert/strict";
import {
  readWeb,
  installDom,
  installBridge,
  settingsPageHtml,
  importFresh,
  loadTranslations,
  settle,
  click,
} from "../settings-fixture.js";

let bridge;
let about;

function byId(id) {
  return document.getElementById(id);
}

function enterAbout() {
  document.dispatchEvent(new CustomEvent("settings:section-change", { detail: { name: "about" } }));
}

function status() {
  const el = byId("about-status");
  return { text: el.textContent, error: el.classList.contains("error"), success: el.classList.contains("success") };
}

beforeEach(async () => {
  await loadTranslations("fr");
  installDom(settingsPageHtml(readWeb("modals.html")));
  bridge = installBridge({
    app_get_version: () => "0.1.10",
    app_get_build_hash: () => "abc1234",
    img_cache_stats: () => ({ count: 12, total_bytes: 1536, quota_bytes: 209715200 }),
  });
  mock.timers.enable({ apis: ["setTimeout"] });
  about = await importFresh("settings/settings-about.js");
  about.initSettingsAbout();
});

afterEach(() => mock.timers.reset());

test("byte sizes are written as the interface language writes numbers, with its unit", async () => {
  const cases = [
    [0, "0 B"],
    [1, "1 B"],
    [1023, "1023 B"],
    [1024, "1,0 KB"],
    [1536, "1,5 KB"],
    [1048575, "1\u202f024,0 KB"],
    [1048576, "1,0 MB"],
    [209715200, "200,0 MB"],
    [-1, "—"],
    [Number.NaN, "—"],
    [Number.POSITIVE_INFINITY, "—"],
    [undefined, "—"],
    ["1024", "—"],
  ];
  for (const [value, text] of cases) assert.equal(about.formatBytes(value), text, `value ${value}`);
  const languages = [
    ["en", ["0 B", "1.5 KB", "200.0 MB"]],
    ["de", ["0 B", "1,5 KB", "200,0 MB"]],
    ["ru", ["0 Б", "1,5 КБ", "200,0 МБ"]],
  ];
  for (const [lang, texts] of languages) {
    await loadTranslations(lang);
    assert.deepEqual([0, 1536, 209715200].map(about.formatBytes), texts, lang);
  }
});

test("entering About shows version, build and the cache line; the version is asked once per page", async () => {
  enterAbout();
  await settle();
  assert.equal(byId("about-version").textContent, "v0.1.10");
  assert.equal(byId("about-build").textContent, "· abc1234");
  assert.equal(byId("about-build").hidden, false);
  assert.ok(byId("about-build").title.length > 0);
  assert.doesNotMatch(byId("about-build").title, /view\.settings/);
  assert.equal(byId("about-image-cache-value").textContent, "1,5 KB (12 fichiers, max 200,0 MB)");

  bridge.handlers.img_cache_stats = () => ({ count: 0, total_bytes: 0, quota_bytes: 209715200 });
  enterAbout();
  await settle();
  assert.equal(bridge.callsOf("app_get_version").length, 1);
  assert.equal(bridge.callsOf("img_cache_stats").length, 2);
  assert.equal(byId("about-image-cache-value").textContent, "0 B (0 fichiers, max 200,0 MB)");
});

test("an empty build identifier keeps the build line hidden; failures leave the lines as they were", async () => {
  bridge.handlers.app_get_build_hash = () => "";
  bridge.handlers.img_cache_stats = () => {
    throw "no cache";
  };
  enterAbout();
  await settle();
  assert.equal(byId("about-version").textContent, "v0.1.10");
  assert.equal(byId("about-build").hidden, true);
  assert.equal(byId("about-image-cache-value").textContent, "—");
});

test("a failed version request is not retried before the page reloads", async () => {
  bridge.handlers.app_get_version = () => {
    throw "down";
  };
  enterAbout();
  await settle();
  enterAbout();
  await settle();
  assert.equal(byId("about-version").textContent, "—");
  assert.equal(bridge.callsOf("app_get_version").length, 1);
});

test("emptying the cache refreshes the line and holds the button for 1.5 s, restoring its first label", async () => {
  const button = byId("btn-about-image-cache-clear");
  bridge.handlers.img_cache_clear = () => ({ count: 0, total_bytes: 0, quota_bytes: 209715200 });
  click(button);
  await settle();
  assert.equal(bridge.callsOf("img_cache_clear").length, 1);
  assert.equal(bridge.callsOf("img_cache_stats").length, 1);
  assert.equal(button.textContent, "Cache vidé ✓");
  assert.equal(button.disabled, true);
  mock.timers.tick(1499);
  assert.equal(button.disabled, true);
  mock.timers.tick(1);
  assert.equal(button.disabled, false);
  assert.equal(button.textContent, "Vider");

  bridge.handlers.img_cache_clear = () => {
    throw "permission denied";
  };
  click(button);
  await settle();
  assert.deepEqual(status(), { text: "Erreur : permission denied", error: true, success: false });
  assert.equal(button.disabled, false);
});

test("folder, wizard-reset and privacy buttons run their commands and report failures", async () => {
  bridge.store.set("wizard.completed", "1");
  bridge.handlers.app_open_app_data_dir = () => null;
  bridge.handlers.app_open_log_dir = () => {
    throw "Ouverture impossible";
  };
  bridge.handlers.open_external_url = () => null;

  click(byId("btn-about-open-data"));
  await settle();
  assert.deepEqual(status(), { text: "", error: false, success: false });

  click(byId("btn-about-open-logs"));
  await settle();
  assert.deepEqual(status(), { text: "Erreur : Ouverture impossible", error: true, success: false });

  click(byId("btn-about-reset-wizard"));
  await settle();
  assert.equal(bridge.store.has("wizard.completed"), false);
  assert.deepEqual(status(), {
    text: "Wizard réinitialisé — il s'affichera au prochain démarrage.",
    error: false,
    success: true,
  });

  click(byId("btn-about-privacy"));
  await settle();
  assert.deepEqual(bridge.callsOf("open_external_url"), [{ url: about.PRIVACY_URL }]);
  assert.match(about.PRIVACY_URL, /^https:\/\/[^/]+\/legal\/privacy$/);
  assert.equal(status().text, "");
});

// The page reads the notice in steps, each in a task of its own: the clock's timers run them.
async function noticeRead() {
  await settle();
  for (let step = 0; step < 2; step += 1) {
    mock.timers.tick(0);
    await settle();
  }
}

// The back end's answers to the dialog: the notice in parts of `size` characters, cut wherever
// that falls (inside a line, a word or an entry); `failAt` is a part that fails.
function noticeInParts(notice, size, { failAt = -1 } = {}) {
  const parts = Math.max(1, Math.ceil(notice.length / size));
  return ({ part }) => {
    if (part === failAt) throw "gone";
    return { part, parts, text: notice.slice(part * size, (part + 1) * size) };
  };
}

test("the licence text is asked again after a failure and only once after a success", async () => {
  const modal = byId("licenses-modal");
  const asked = () => bridge.callsOf("app_get_third_party_licenses").map((args) => args.part);
  assert.equal(byId("licenses-text").textContent, "Loading…");
  bridge.handlers.app_get_third_party_licenses = noticeInParts("<b>MIT</b> licence", 4, { failAt: 2 });
  click(byId("btn-about-licenses"));
  assert.equal(modal.hidden, false, "the dialog opens at once");
  await settle();
  assert.equal(byId("licenses-text").textContent, "Erreur : gone");
  assert.deepEqual(asked(), [0, 1, 2], "a part that fails ends the reading");
  click(byId("licenses-modal-backdrop"));
  assert.equal(modal.hidden, true);

  bridge.calls.length = 0;
  bridge.handlers.app_get_third_party_licenses = noticeInParts("<b>MIT</b> licence", 4);
  click(byId("btn-about-licenses"));
  // Opened again while it is read: the reading goes on, once.
  click(byId("licenses-modal-close"));
  click(byId("btn-about-licenses"));
  await noticeRead();
  assert.deepEqual(asked(), [0, 1, 2, 3, 4], "read again from its start");
  assert.equal(byId("licenses-text").textContent, "<b>MIT</b> licence");
  assert.equal(byId("licenses-text").querySelector("b"), null, "the notice is plain text");
  click(byId("licenses-modal-close"));
  click(byId("btn-about-licenses"));
  await settle();
  assert.equal(asked().length, 5, "a notice read is not asked again");
});

// A notice as the build writes it, small: a header, numbered sections, one entry per package (a
// copyright file shared by two packages printed once), and the licence texts.
const NOTICE = [
  "Zephyrix Desktop — third-party licences",
  "=======================================",
  "",
  "Header <i>text</i>.",
  "",
  "",
  "1. Components used from separate files",
  "--------------------------------------",
  "",
  "--- libmpv2 0.35.1-4 ---",
  "",
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
  "",
  "Files: *",
  "License: GPL-2+",
  "",
  "Files: audio/*",
  "License: LGPL-2.1+",
  "",
  "Files: video/*",
  "License: GPL-2+",
  "",
  "",
  "2. Libraries the program is built with",
  "--------------------------------------",
  "",
  "--- libcurl4 7.88.1 ---",
  "",
  "Copyright (c) 1996 - 2023, Daniel Stenberg",
  "1. Definitions",
  "--------------",
  "License: curl",
  "",
  "--- libcurl3-gnutls 7.88.1 ---",
  "",
  "Same copyright and licence terms as libcurl4 above.",
  "",
  "--- libbig 1.0 ---",
  "",
  ...Array.from({ length: 450 }, (_, i) => `line ${i + 1} <b>of</b> a long copyright file`),
  "",
  "",
  "3. Licence texts",
  "----------------",
  "",
  "--- GPL-2 ---",
  "",
  "GNU GENERAL PUBLIC LICENSE",
  "",
].join("\n");

test("the licence dialog lists the components with their licences and writes a text only when it is opened", async () => {
  // Parts cut inside lines, headings and entries read as the whole notice does.
  bridge.handlers.app_get_third_party_licenses = noticeInParts(NOTICE, 97);
  click(byId("btn-about-licenses"));
  await noticeRead();
  const box = byId("licenses-text");
  assert.ok(box.textContent.startsWith("Zephyrix Desktop — third-party licences\n===="));
  assert.equal(
    box.querySelector(".licenses-hint").textContent,
    "Ouvrez un composant pour lire ses mentions de droits d'auteur et les termes de sa licence.",
  );
  const sections = [...box.querySelectorAll(".licenses-section")].map((section) => ({
    title: section.querySelector(".licenses-section-title").textContent,
    entries: [...section.querySelectorAll(".licenses-entry")].map((entry) => [
      entry.querySelector(".licenses-entry-name").textContent,
      entry.querySelector(".licenses-entry-version")?.textContent ?? "",
      entry.querySelector(".licenses-entry-licences")?.textContent ?? "",
    ]),
  }));
  assert.deepEqual(sections, [
    { title: "1. Components used from separate files", entries: [["libmpv2", "0.35.1-4", "GPL-2+, LGPL-2.1+"]] },
    {
      title: "2. Libraries the program is built with",
      entries: [
        ["libcurl4", "7.88.1", "curl"],
        ["libcurl3-gnutls", "7.88.1", "curl"],
        ["libbig", "1.0", ""],
      ],
    },
    { title: "3. Licence texts", entries: [["GPL-2", "", ""]] },
  ]);
  // Closed, the entries hold no text: the dialog lays out a list, not the notice.
  assert.equal(box.querySelectorAll(".licenses-entry-text").length, 0);
  assert.ok(box.textContent.length < 1000, String(box.textContent.length));

  const entry = (name) => box.querySelector(`.licenses-entry[data-name="${name}"]`);
  // The engine tells a change of `open` by a "toggle" event in a task of its own.
  const setOpen = (name, open) => {
    entry(name).open = open;
    mock.timers.tick(1);
  };
  const open = (name) => {
    setOpen(name, true);
    return entry(name).querySelector(".licenses-entry-text");
  };
  const curl = open("libcurl4");
  assert.equal(
    curl.textContent,
    "Copyright (c) 1996 - 2023, Daniel Stenberg\n1. Definitions\n--------------\nLicense: curl",
    "a copyright file's own numbered heading stays in its text",
  );
  // A long text comes in blocks of lines, each telling its height before it is laid out; the
  // provider's markup stays text.
  const big = open("libbig");
  const blocks = [...big.querySelectorAll(".licenses-block")];
  assert.deepEqual(
    blocks.map((block) => block.style.getPropertyValue("--lines")),
    ["200", "200", "50"],
  );
  assert.equal(big.textContent, NOTICE.slice(NOTICE.indexOf("line 1 "), NOTICE.indexOf("\n\n\n3.")));
  assert.equal(big.querySelector("b"), null);
  // Closing and opening again keeps the one copy.
  setOpen("libbig", false);
  setOpen("libbig", true);
  assert.equal(entry("libbig").querySelectorAll(".licenses-entry-text").length, 1);
  assert.equal(open("GPL-2").textContent, "GNU GENERAL PUBLIC LICENSE");
});

test("a long text is written over several tasks, its first lines at once", async () => {
  const lines = Array.from({ length: 4250 }, (_, i) => `line ${i + 1}`);
  const notice = ["Notice", "", "1. Libraries", "------------", "", "--- libhuge 1.0 ---", "", ...lines, ""].join("\n");
  bridge.handlers.app_get_third_party_licenses = noticeInParts(notice, 1000);
  click(byId("btn-about-licenses"));
  await noticeRead();
  const entry = byId("licenses-text").querySelector('.licenses-entry[data-name="libhuge"]');
  entry.open = true;
  // The engine's event, without running the tasks that follow it.
  entry.dispatchEvent(new window.Event("toggle"));
  const blocks = () => entry.querySelectorAll(".licenses-block").length;
  assert.equal(blocks(), 20);
  assert.ok(entry.textContent.includes("line 1\n") && !entry.textContent.includes("line 4001\n"));
  mock.timers.tick(1);
  assert.equal(blocks(), 22);
  assert.equal(entry.querySelector(".licenses-entry-text").textContent, lines.join("\n"));
});
