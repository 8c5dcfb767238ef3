// The backup file: what an export holds, a restore that gives back what was exported, the companion sections
// alone, files that are not backups, and the checks that keep a bad element out of the stores.
process.env.TZ = "America/Los_Angeles";
import { test, describe, beforeEach, after } from "node:test";
import assert from "node:assert/strict";
import { installDom, installShell, installFetch, settle } from "../helpers.js";
import { mainPageHtml } from "../settings-fixture.js";

installDom(`<!DOCTYPE html><body>${mainPageHtml()}</body>`);
installFetch();

// The settings store and the category document, as the back end keeps them. Arguments reach them as the
// shell's bridge passes them on: written as JSON text and read back by a strict reader, which refuses a text
// or member name holding half of a surrogate pair (JSON.parse takes one) and nesting past 512 levels.
const store = new Map();
let categoryDoc = null;
// A category file that cannot be written: the store answers the failed write and keeps the file it had.
let categoriesDiskFull = false;
// The storage_set call (counted from 1 after it is set) that the settings store refuses, as it refuses a
// change once something else has filled the file in the meantime.
let refuseSetAt = Infinity;
// The settings store refuses a change that makes settings.json larger than this, as the back end does past what
// its reader takes; a test that needs it sets it.
const SETTINGS_MAX_BYTES = 64 * 1024 * 1024;
let settingsLimit = Infinity;
const memberBytes = (key, value) =>
  Buffer.byteLength(JSON.stringify(key)) + Buffer.byteLength(JSON.stringify(value)) + 6;
// The size of each member, kept while its value stays the same text: the filler of a test takes 64 MiB.
const sizeMemo = new Map();
const storedBytes = (key, value) => {
  const known = sizeMemo.get(key);
  if (known?.value === value) return known.bytes;
  const bytes = memberBytes(key, value);
  sizeMemo.set(key, { value, bytes });
  return bytes;
};
const settingsBytes = () => [...store].reduce((n, [key, value]) => n + storedBytes(key, value), 2);
// Why the bridge's reader refuses `value`, or null. An independent walk: String.isWellFormed, not the
// pages' own check.
function strictReaderRefusal(value) {
  const stack = [[value, 0]];
  while (stack.length > 0) {
    const [v, depth] = stack.pop();
    if (typeof v === "string" && !v.isWellFormed()) {
      return "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
    }
    if (v === null || typeof v !== "object") continue;
    if (depth >= 512) return "nesting deeper than 512 levels";
    for (const [key, child] of Object.entries(v)) {
      if (!key.isWellFormed()) return "syntax error while parsing object key - invalid string: surrogate";
      stack.push([child, depth + 1]);
    }
  }
  return null;
}
const refusedCalls = [];
const throughBridge = (handlers) =>
  Object.fromEntries(
    Object.entries(handlers).map(([cmd, fn]) => [
      cmd,
      (args) => {
        const read = JSON.parse(JSON.stringify(args));
        const refusal = strictReaderRefusal(read);
        if (refusal === null) return fn(read);
        refusedCalls.push(cmd);
        return Promise.reject(`invalid args for command \`${cmd}\`: [json.exception.parse_error.101] ${refusal}`);
      },
    ]),
  );
// The category store's reading of a whole document and its limits, as far as these tests reach them.
const utf8 = (text) => Buffer.byteLength(text);
function categoryStoreRefusal(data, argument) {
  const arg = (detail) => `invalid args ${argument}: ${detail}`;
  if (data.liveLists !== undefined && !Array.isArray(data.liveLists)) {
    return arg("`liveLists`: invalid type: map, expected a sequence");
  }
  for (const kind of ["live", "movie", "series"]) {
    for (const [id, o] of Object.entries(data[kind] ?? {})) {
      if (o.hidden !== undefined && typeof o.hidden !== "boolean") {
        return arg(`\`${kind}\`: \`${id}\`: \`hidden\`: invalid type: ${typeof o.hidden}, expected a boolean`);
      }
      if (utf8(id) > 500 || utf8(o.customName ?? "") > 500) return `Chaîne trop longue dans overrides ${kind}`;
    }
  }
  return null;
}
// The settings store's answer to a change, as it takes it: null, or the reason it refuses it.
function settingsChange(key, value) {
  if (value === null) {
    store.delete(key);
    return null;
  }
  refuseSetAt -= 1;
  if (refuseSetAt === 0) return `settings.json dépasserait ${SETTINGS_MAX_BYTES} octets : valeur refusée`;
  if (Number.isFinite(settingsLimit)) {
    const now = settingsBytes();
    const next = now - (store.has(key) ? storedBytes(key, store.get(key)) : 0) + memberBytes(key, value);
    if (next > settingsLimit && next > now) return `settings.json dépasserait ${settingsLimit} octets : valeur refusée`;
  }
  store.set(key, value);
  return null;
}
// A settings file that cannot be written: the store answers the failed write with the file and the system's reason.
let settingsDiskFull = false;
const SETTINGS_FILE = "/home/user/.local/share/net.marqetto.zephyrixdesktop/settings.json";
const shell = installShell(
  throughBridge({
    storage_get: ({ key }) => (store.has(key) ? store.get(key) : null),
    storage_set: ({ key, value }) => {
      const refusal = settingsChange(key, value);
      return refusal === null ? null : Promise.reject(refusal);
    },
    storage_delete: ({ key }) => settingsChange(key, null),
    storage_list: ({ prefix }) =>
      [...store].filter(([k]) => k.startsWith(prefix)).sort(([a], [b]) => (a < b ? -1 : Number(a > b))),
    categories_get_all: () => categoryDoc ?? Promise.reject("categories.json illisible"),
    // The whole restore as one step: every change made, both files written, or nothing changed at all.
    backup_restore: ({ settings, categories }) => {
      if (categories !== null && categories !== undefined) {
        const refusal = categoryStoreRefusal(categories, "`categories` for command `backup_restore`");
        if (refusal !== null) return Promise.reject(refusal);
      }
      const before = new Map(store);
      const refuse = (reason) => {
        store.clear();
        for (const [key, value] of before) store.set(key, value);
        return Promise.reject(reason);
      };
      for (const [key, value] of settings) {
        const refusal = settingsChange(key, value);
        if (refusal !== null) return refuse(refusal);
      }
      if (settingsDiskFull) {
        return refuse(`${SETTINGS_FILE} : Création tmp ${SETTINGS_FILE}.tmp : No space left on device (os error 28)`);
      }
      if (categories !== null && categories !== undefined) {
        if (categoriesDiskFull) return refuse("Écriture tmp : No space left on device");
        categoryDoc = categories;
      }
      return null;
    },
  }),
);
const i18n = await import("../../../web/lib/i18n.js");
await i18n.loadI18n();
const { state } = await import("../../../web/lib/app-state.js");
const { appCtx } = await import("../../../web/lib/app-context.js");
const backup = await import("../../../web/settings/backup-controller.js");
const favorites = await import("../../../web/favorites/favorites-controller.js");
const reminders = await import("../../../web/guide/reminders-controller.js");
const shellPage = await import("../../../web/shell/app-shell.js");

const FUTURE = Math.floor(Date.now() / 1000) + 86_400;
const stored = (key) => JSON.parse(store.get(key));
const resumeKeys = () => Object.fromEntries([...store].filter(([k]) => k.startsWith("resume.")));
const statusLine = () => [
  document.getElementById("backup-status").textContent,
  document.getElementById("backup-status").className,
];

const FILM = { stream_id: 12, name: "Heat", stream_icon: "http://img/heat.jpg" };
const EPISODE = { id: "701", episode_num: 4, title: "Pilot" };
const FIXTURE = {
  "favorites.entries": [
    { kind: "movie", id: 12, title: "Heat", coverUrl: "http://img/heat.jpg", data: FILM, addedAt: 3 },
    { kind: "series", id: "ghost-abc", title: "Dark", coverUrl: "", data: null, addedAt: 2, ghost: true },
    { kind: "live", id: "44", title: "Arte", coverUrl: null, data: { stream_id: 44, name: "Arte" }, addedAt: 1 },
  ],
  "history.entries": [
    {
      kind: "series",
      id: "701",
      title: "Dark",
      lastPlayed: 2000,
      replay: { episode: EPISODE, context: { seasonNumber: "2" } },
    },
    { kind: "movie", id: 12, title: "Heat", lastPlayed: 1000, replay: { stream: FILM } },
  ],
  "reminders.entries": [
    {
      channelId: "arte.fr",
      streamId: 44,
      channelName: "Arte",
      programTitle: "Journal",
      start: FUTURE,
      stop: FUTURE + 1800,
    },
  ],
  "resume.movie.12": { position: 600.4, duration: 6000, updatedAt: 111 },
  "resume.series.701": { position: 95.6, duration: 3000, updatedAt: 222 },
  "resume.series.s1.e2.7": { position: 5, duration: 50, updatedAt: 333 },
};
const CATEGORIES = {
  version: 1,
  live: { 3: { hidden: true, customName: "" } },
  movie: { 9: { hidden: false, customName: "Mes films" } },
  series: {},
  liveLists: [{ id: 1, name: "Infos", items: [] }],
};

async function seed() {
  store.clear();
  store.set("ui.lang", "fr");
  for (const [key, value] of Object.entries(FIXTURE)) store.set(key, JSON.stringify(value));
  store.set("mpv.volume", "85");
  store.set("audio.preset", "night");
  categoryDoc = structuredClone(CATEGORIES);
  await favorites.hydrateFavorites();
  await reminders.hydrateReminders();
}

function wipe() {
  for (const key of [...store.keys()]) if (key !== "ui.lang") store.delete(key);
  store.set("resume.movie.99", JSON.stringify({ position: 1, duration: 2 }));
  categoryDoc = null;
}

const loaded = { categories: [{ category_id: "3", category_name: "Sport" }], vod: { categories: [] }, series: {} };

beforeEach(async () => {
  shell.calls.length = 0;
  settingsLimit = Infinity;
  categoriesDiskFull = false;
  settingsDiskFull = false;
  refuseSetAt = Infinity;
  refusedCalls.length = 0;
  state.resumeCache = new Map([["resume.movie.1", { position: 1, duration: 2 }]]);
  appCtx.loadCategoryOverrides = async () => {};
  await seed();
});

// Scheduled reminders hold timers: none is left behind.
after(async () => {
  store.set("reminders.entries", "[]");
  await reminders.hydrateReminders();
});

describe("export", () => {
  test("holds the full data and the companion sections; a placeholder favourite has no stream id there", async () => {
    const now = Date.UTC(2026, 4, 17, 12, 34, 56, 789);
    const doc = await backup.buildBackupJson(loaded, now);
    assert.deepEqual(Object.keys(doc), [
      "version",
      "exportDate",
      "client",
      "profiles",
      "favoriteLists",
      "favorites",
      "watchHistory",
      "profileHiddenCategories",
      "categories",
      "customNames",
      "hiddenStreams",
      "themes",
      "settings",
      "desktop",
    ]);
    assert.equal(doc.version, 4);
    assert.equal(doc.exportDate, "2026-05-17T12:34:56");
    assert.deepEqual(
      doc.favorites.map((f) => [f.streamId, f.title, f.isSeries, f.sortIndex]),
      [
        [12, "Heat", false, 0],
        [null, "Dark", true, 1],
        [44, "Arte", false, 2],
      ],
    );
    assert.deepEqual(doc.desktop.favorites[1], FIXTURE["favorites.entries"][1]);
    assert.deepEqual(
      doc.watchHistory.map((h) => [
        h.streamId,
        h.position,
        h.duration,
        h.lastWatched,
        h.isSeries,
        h.seasonNumber,
        h.episodeNumber,
      ]),
      [
        [701, 96, 3000, 2000, true, 2, 4],
        [12, 600, 6000, 1000, false, 0, 0],
      ],
    );
    assert.deepEqual(doc.categories, [
      { categoryName: "Sport", isHidden: true, customName: "" },
      { categoryName: "9", isHidden: false, customName: "Mes films" },
    ]);
    assert.deepEqual(doc.desktop.preferences, { mpvVolume: "85", audioPreset: "night" });
    assert.deepEqual(
      doc.desktop.resumePositions.find((r) => r.updatedAt === 333),
      { kind: "series", id: "s1.e2.7", position: 5, duration: 50, updatedAt: 333 },
    );
    assert.equal(backup.serializeBackup(doc), JSON.stringify(doc, null, 2));
  });

  test("an unreadable category document gives null; the file name carries the local date", async () => {
    categoryDoc = null;
    const doc = await backup.buildBackupJson(loaded);
    assert.equal(doc.desktop.categoriesData, null);
    assert.deepEqual(doc.categories, []);
    // 07:30 UTC on 1 March is still 28 February in Los Angeles.
    assert.equal(backup.backupFileName(Date.UTC(2026, 2, 1, 7, 30)), "zephyrix-backup-2026-02-28.json");
  });
});

describe("restore", () => {
  test("a restored export gives back favourites, history, reminders, categories, preferences and positions", async () => {
    const before = new Map(store);
    const text = backup.serializeBackup(await backup.buildBackupJson(loaded));
    wipe();
    const { counts, source } = await backup.restoreBackupJson(JSON.parse(text));
    assert.equal(source, "desktop");
    assert.deepEqual(counts, {
      history: 2,
      favorites: 3,
      reminders: 1,
      categories: 2,
      liveLists: 1,
      resumePositions: 3,
      preferences: 2,
      skipped: 0,
    });
    for (const key of ["favorites.entries", "history.entries", "reminders.entries"]) {
      assert.deepEqual(stored(key), JSON.parse(before.get(key)), key);
    }
    assert.deepEqual(categoryDoc, CATEGORIES);
    assert.equal(store.get("mpv.volume"), "85");
    assert.equal(store.get("audio.preset"), "night");
    const expected = Object.fromEntries([...before].filter(([k]) => k.startsWith("resume.")));
    assert.deepEqual(
      Object.fromEntries(Object.entries(resumeKeys()).map(([k, v]) => [k, JSON.parse(v)])),
      Object.fromEntries(Object.entries(expected).map(([k, v]) => [k, JSON.parse(v)])),
    );
  });

  test("the companion sections alone restore favourites and history without pictures", async () => {
    const now = 1_000_000;
    const doc = {
      version: 4,
      favorites: [
        { streamId: 5, title: "Heat", isSeries: false },
        { streamId: "8", isSeries: true },
        { streamId: null, title: "placeholder" },
      ],
      watchHistory: [
        { streamId: 5, title: "Heat", position: 120, duration: 600, lastWatched: 77, isSeries: false },
        { streamId: 8, title: "Dark", position: 0, isSeries: true },
      ],
      categories: [{ categoryName: "Sport" }, { categoryName: "Infos" }],
    };
    const { counts, source } = await backup.restoreBackupJson(doc, now);
    assert.equal(source, "android");
    assert.deepEqual(counts, { favorites: 2, history: 2, categories: 2, skipped: 1 });
    assert.deepEqual(stored("favorites.entries"), [
      { kind: "movie", id: 5, title: "Heat", coverUrl: null, addedAt: now },
      { kind: "series", id: 8, title: "", coverUrl: null, addedAt: now - 1 },
    ]);
    assert.deepEqual(stored("history.entries")[1], {
      kind: "series",
      id: 8,
      title: "Dark",
      subtitle: null,
      coverUrl: null,
      lastPlayed: now,
      replay: {},
    });
    assert.deepEqual(resumeKeys(), {
      "resume.movie.5": JSON.stringify({ position: 120, duration: 600, updatedAt: 77 }),
    });
    assert.deepEqual(categoryDoc, CATEGORIES, "the category document stays");
  });

  test("elements that a backup of this program never holds are skipped and left out of the counts", async () => {
    const doc = await backup.buildBackupJson(loaded);
    const d = doc.desktop;
    d.history.push(
      { kind: "radio", id: 3, title: "FIP" },
      { kind: "movie", id: 13, title: "Ran", replay: { stream: { stream_id: 99, name: "Other" } } },
      { kind: "movie", id: "../x", title: "Bad id" },
      { kind: "movie", id: 14, title: { html: "<b>" } },
    );
    d.favorites.push({ kind: "series", id: 21, title: "Lost", data: { series_id: 22 } });
    d.reminders.push({ channelId: "c", programTitle: "No start", stop: FUTURE });
    d.resumePositions.push({ kind: "movie", id: 40, position: -5 }, { kind: "movie", id: 41, position: 10 });
    for (const [volume, preset, prefs] of [
      ["999", "loud", 0],
      ["abc", "auto", 1],
      ["130", "cinematic", 2],
    ]) {
      d.preferences = { mpvVolume: volume, audioPreset: preset };
      store.set("mpv.volume", "50");
      store.set("audio.preset", "stereo");
      const { counts } = await backup.restoreBackupJson(structuredClone(doc));
      assert.deepEqual(
        [counts.history, counts.favorites, counts.reminders, counts.resumePositions, counts.preferences],
        [2, 3, 1, 4, prefs],
        `${volume} ${preset}`,
      );
      assert.deepEqual(
        stored("history.entries").map((e) => e.id),
        ["701", 12],
      );
      assert.equal(store.has("resume.movie.40"), false);
      const kept = JSON.parse(store.get("resume.movie.41"));
      assert.deepEqual([kept.position, kept.duration, Number.isFinite(kept.updatedAt)], [10, 0, true]);
      assert.equal(store.get("mpv.volume"), volume === "130" ? "130" : "50");
      assert.equal(store.get("audio.preset"), { loud: "stereo", auto: "auto", cinematic: "cinematic" }[preset]);
    }
  });
});

describe("restore from the Sauvegarde section", () => {
  const file = (text) => new File([text], "backup.json", { type: "application/json" });
  const cases = [
    { name: "not JSON", text: "{oops", status: "Erreur restauration : JSON invalide" },
    {
      name: "version 5",
      text: JSON.stringify({ version: 5, favorites: [] }),
      status: "Erreur restauration : Version de backup non supportée : 5",
    },
    {
      // Its companion sections alone would restore, dropping the reminders, categories and preferences.
      name: "a desktop section of a newer version",
      text: JSON.stringify({
        version: 4,
        favorites: [{ streamId: 5, title: "Heat" }],
        desktop: { version: 2, history: [], reminders: [], categoriesData: CATEGORIES },
      }),
      status: "Erreur restauration : Version de backup Desktop non supportée : 2",
    },
    { name: "an array", text: "[1]", status: "Erreur restauration : Backup invalide : objet JSON attendu" },
    {
      name: "a category document that the back end refuses",
      text: JSON.stringify({
        version: 4,
        desktop: { version: 1, history: [], categoriesData: { version: 1, liveLists: {} } },
      }),
      status:
        "Erreur restauration : invalid args `categories` for command `backup_restore`: " +
        "`liveLists`: invalid type: map, expected a sequence",
    },
  ];
  for (const c of cases) {
    test(`${c.name} is refused with its reason and changes nothing`, async () => {
      const before = new Map(store);
      await shellPage.handleBackupImport(file(c.text));
      assert.deepEqual(statusLine(), [c.status, "form-status error"]);
      assert.deepEqual(store, before);
    });
  }

  test("a desktop backup restored reloads the stores and counts what it brought back", async () => {
    const text = backup.serializeBackup(await backup.buildBackupJson(loaded));
    wipe();
    await favorites.hydrateFavorites();
    let overrides = 0;
    appCtx.loadCategoryOverrides = async () => (overrides += 1);
    await shellPage.handleBackupImport(file(text));
    await settle();
    assert.deepEqual(statusLine(), [
      "Backup Desktop restauré : 3 favoris · 2 historiques · 1 rappels · 2 catégories · 1 listes Live · 3 reprises.",
      "form-status success",
    ]);
    assert.equal(favorites.getFavorites().length, 3);
    assert.equal(reminders.getReminders().length, 1);
    assert.deepEqual([...state.resumeCache.keys()].sort(), [
      "resume.movie.12",
      "resume.series.701",
      "resume.series.s1.e2.7",
    ]);
    assert.equal(overrides, 1);
  });

  test("a file that cannot be read says so", async () => {
    await shellPage.handleBackupImport(null);
    assert.deepEqual(statusLine(), ["Erreur restauration : Aucun fichier sélectionné", "form-status error"]);
    await shellPage.handleBackupImport({ text: () => Promise.reject(new Error("")) });
    assert.deepEqual(statusLine(), ["Erreur restauration : Lecture impossible", "form-status error"]);
  });
});

describe("hostile backups", () => {
  const file = (text) => new File([text], "backup.json", { type: "application/json" });
  const deep = (n) => "[".repeat(n) + "]".repeat(n);
  const FILM_ENTRY = { kind: "movie", id: 100004, title: "Ran", coverUrl: "", data: { stream_id: 100004 }, addedAt: 9 };
  const PLAY = { kind: "movie", id: 100004, title: "Ran", lastPlayed: 9, replay: { stream: { stream_id: 100004 } } };
  const desktop = (members) => JSON.stringify({ version: 4, desktop: { version: 1, ...members } });
  const companion = (members) => JSON.stringify({ version: 4, ...members });
  // Splices raw JSON text in place of a marker, for what JSON.stringify cannot write: nesting past the call
  // stack, or numbers in a short notation.
  const splice = (text, raw) => text.replace('"@RAW@"', raw);
  const RESTORE_FAILED = "Erreur restauration : ";
  const NOTHING = `${RESTORE_FAILED}Backup invalide : aucune entrée valide à restaurer`;
  const TOO_LARGE_RESTORED = `${RESTORE_FAILED}Backup trop volumineux : une fois restauré, il occuperait plus de 16 Mo`;
  const wrongType = (member) => `${RESTORE_FAILED}Backup invalide : « ${member} » n'est pas du type attendu`;

  const refused = [
    {
      name: "desktop lists holding no valid entry",
      text: desktop({ favorites: [1], history: [true], reminders: ["x"], resumePositions: [null] }),
      status: NOTHING,
    },
    { name: "desktop lists that are empty", text: desktop({ favorites: [], history: [] }), status: NOTHING },
    {
      name: "companion lists holding no valid entry",
      text: companion({ favorites: [1, { streamId: "abc" }], watchHistory: [{ streamId: 4 }], categories: [{}] }),
      status: NOTHING,
    },
    {
      name: "a desktop list of the wrong type beside a valid one",
      text: desktop({ history: [PLAY], favorites: { 0: FILM_ENTRY } }),
      status: wrongType("desktop.favorites"),
    },
    {
      name: "a desktop category document that is a list",
      text: desktop({ history: [PLAY], categoriesData: [] }),
      status: wrongType("desktop.categoriesData"),
    },
    {
      name: "desktop preferences that are a text",
      text: desktop({ history: [PLAY], preferences: "85" }),
      status: wrongType("desktop.preferences"),
    },
    {
      name: "a companion history of the wrong type beside valid favourites",
      text: companion({ favorites: [{ streamId: 5, title: "Heat" }], watchHistory: "Heat" }),
      status: wrongType("watchHistory"),
    },
    {
      name: "a category document nested 100,000 deep",
      text: splice(desktop({ history: [PLAY], categoriesData: { version: 1, liveLists: [], x: "@RAW@" } }), deep(1e5)),
      status: `${RESTORE_FAILED}Backup invalide : « desktop.categoriesData » est imbriqué trop profondément`,
    },
    {
      name: "a version nested 100,000 deep",
      text: splice(JSON.stringify({ version: "@RAW@" }), deep(1e5)),
      status: `${RESTORE_FAILED}Version de backup non supportée : […]`,
    },
    {
      // 1e20 takes 4 characters in the file and 21 once written again: 4 MiB of them would store 20.
      name: "entries that swell past the limit once written again",
      text: splice(
        desktop({ favorites: [{ ...FILM_ENTRY, data: { stream_id: 100004, n: "@RAW@" } }] }),
        `[${Array(900_000).fill("1e20").join(",")}]`,
      ),
      status: TOO_LARGE_RESTORED,
    },
    {
      // 1.2 MB of empty lists that the category store writes one a line, each indented 99 levels: 80 MB.
      name: "a live-list item whose value swells past the limit once indented",
      text: splice(
        desktop({
          history: [PLAY],
          categoriesData: {
            version: 1,
            liveLists: [{ id: 1, name: "Infos", items: [{ streamId: 1, name: "Arte", extra: "@RAW@" }] }],
          },
        }),
        `${"[".repeat(94)}${Array(400_000).fill("[]").join(",")}${"]".repeat(94)}`,
      ),
      status: TOO_LARGE_RESTORED,
    },
    {
      // 3 MB of bare list items; the category store writes each with its six members, one a line: 39 MB.
      name: "live lists whose items the category store fills in past the limit",
      text: desktop({
        history: [PLAY],
        categoriesData: {
          version: 1,
          liveLists: Array.from({ length: 20 }, (_, i) => ({
            id: i + 1,
            items: Array.from({ length: 10_000 }, (_, j) => ({ streamId: j + 1 })),
          })),
        },
      }),
      status: TOO_LARGE_RESTORED,
    },
    {
      // 6 MB in the file; each position takes about 90 bytes once stored as a member of the settings file.
      name: "resume positions that take more than the limit once stored",
      text: desktop({
        history: [PLAY],
        resumePositions: Array.from({ length: 200_000 }, (_, i) => ({ kind: "movie", id: 100_000 + i })),
      }),
      status: TOO_LARGE_RESTORED,
    },
  ];
  for (const c of refused) {
    test(`${c.name} is refused with a readable reason and changes nothing`, async () => {
      const before = new Map(store);
      const doc = categoryDoc;
      await shellPage.handleBackupImport(file(c.text));
      assert.deepEqual(statusLine(), [c.status, "form-status error"]);
      assert.deepEqual(store, before);
      assert.equal(categoryDoc, doc);
    });
  }

  test("a file above 16 MiB is refused unread; one of exactly 16 MiB is restored", async () => {
    const unread = {
      size: backup.MAX_BACKUP_BYTES + 1,
      text: () => assert.fail("the file is read"),
    };
    const before = new Map(store);
    await shellPage.handleBackupImport(unread);
    assert.deepEqual(statusLine(), [
      `${RESTORE_FAILED}Fichier trop volumineux : 16 Mo au maximum`,
      "form-status error",
    ]);
    assert.deepEqual(store, before);

    const padded = (pad) => desktop({ history: [PLAY], pad });
    const text = padded("x".repeat(backup.MAX_BACKUP_BYTES - padded("").length));
    assert.equal(new Blob([text]).size, backup.MAX_BACKUP_BYTES);
    await shellPage.handleBackupImport(file(text));
    assert.equal(statusLine()[1], "form-status success");
    assert.deepEqual(stored("history.entries"), [PLAY]);
  });

  test("invalid, repeated and too deep entries are skipped and counted; a list with none valid stays as it was", async () => {
    const favoritesBefore = store.get("favorites.entries");
    const older = Array.from({ length: 60 }, (_, i) => ({
      ...PLAY,
      id: 200 + i,
      replay: { stream: { stream_id: 200 + i } },
    }));
    const text = splice(
      desktop({
        // 100004 and "100004" are one item: the first stands.
        history: [
          PLAY,
          { ...PLAY, id: "100004", title: "Ran (bis)" },
          true,
          { ...PLAY, id: 5, replay: { stream: { stream_id: 5, tags: "@RAW@" } } },
          ...older,
        ],
        favorites: [1, { kind: "radio", id: 1, title: "FIP" }],
      }),
      deep(1e5),
    );
    await shellPage.handleBackupImport(file(text));
    assert.deepEqual(statusLine(), [
      "Backup Desktop restauré : 0 favoris · 50 historiques · 0 rappels · 0 catégories · 0 listes Live · 0 reprises. " +
        "5 entrées invalides ou en double ignorées.",
      "form-status success",
    ]);
    assert.deepEqual(stored("history.entries"), [PLAY, ...older.slice(0, 49)], "the history keeps its 50 latest");
    assert.equal(store.get("favorites.entries"), favoritesBefore, "the favourites the file could not replace stay");
    assert.equal(favorites.getFavorites().length, 3);
  });

  test("a companion backup keeps one favourite per item and the 50 latest plays, with every position", async () => {
    const plays = Array.from({ length: 10_000 }, (_, i) => ({
      streamId: i + 1,
      title: `F${i + 1}`,
      position: i < 60 ? 100 : 0,
      duration: 600,
      lastWatched: 10_000 - i,
    }));
    const text = companion({
      favorites: [
        { streamId: 100004, title: "Ran" },
        { streamId: "100004", title: "Ran" },
        { streamId: 100004, title: "Dark", isSeries: true },
      ],
      watchHistory: [...plays, { streamId: "1", title: "F1 again" }],
    });
    await shellPage.handleBackupImport(file(text));
    assert.deepEqual(statusLine(), [
      "Backup Android restauré (best-effort) : 2 favoris · 50 historiques · 0 catégories " +
        "(les overrides catégories Android ne sont pas re-mappés faute de correspondance d'IDs). " +
        "2 entrées invalides ou en double ignorées.",
      "form-status success",
    ]);
    assert.deepEqual(
      favorites.getFavorites().map((f) => `${f.kind}.${f.id}`),
      ["movie.100004", "series.100004"],
    );
    const list = stored("history.entries");
    assert.deepEqual([list.length, list[0].title, list.at(-1).title], [50, "F1", "F50"]);
    assert.equal(Object.keys(resumeKeys()).length, 60, "the positions outlive the history");
  });
  test("a restore that the settings store would refuse part way writes nothing at all", async () => {
    settingsLimit = SETTINGS_MAX_BYTES;
    // The file is left 100 bytes short of its limit; the restore frees the old positions and history, and brings
    // back 30 positions that do not fit.
    const filler = "cache.filler";
    store.set(filler, "x".repeat(SETTINGS_MAX_BYTES - 100 - settingsBytes() - memberBytes(filler, "")));
    const text = desktop({
      history: [PLAY],
      categoriesData: { ...CATEGORIES, liveLists: [] },
      resumePositions: Array.from({ length: 30 }, (_, i) => ({ kind: "movie", id: 300 + i, position: 60 })),
    });
    const before = new Map(store);
    const doc = categoryDoc;
    await shellPage.handleBackupImport(file(text));
    assert.deepEqual(statusLine(), [
      `${RESTORE_FAILED}settings.json dépasserait 64 Mo : rien n'a été restauré`,
      "form-status error",
    ]);
    assert.ok(store.size === before.size && [...before].every(([k, v]) => store.get(k) === v), "the settings stay");
    assert.equal(categoryDoc, doc, "the category document stays");
  });

  describe("a restore refused at any step leaves every store as it was", () => {
    // The user's own state: the fixture's three positions, a hidden category and a renamed one. The backup
    // brings other positions, history and categories; each case has one thing in it, or in the stores, refuse.
    const backupDesktop = () => ({
      history: [PLAY],
      resumePositions: [
        { kind: "movie", id: 300, position: 60, duration: 600, updatedAt: 5 },
        { kind: "movie", id: 12, position: 90, duration: 6000, updatedAt: 6 },
      ],
      categoriesData: { version: 1, live: {}, movie: { 4: { hidden: true, customName: "" } }, liveLists: [] },
      preferences: { mpvVolume: "40", audioPreset: "stereo" },
    });
    const fillSettings = (room) => {
      settingsLimit = SETTINGS_MAX_BYTES;
      const filler = "cache.filler";
      store.set(filler, "x".repeat(SETTINGS_MAX_BYTES - room - settingsBytes() - memberBytes(filler, "")));
    };
    const cases = [
      {
        name: "a category document holding half of a surrogate pair, which the bridge's reader refuses",
        change: (d) => (d.categoriesData.movie[4].customName = "Films \ud800"),
        status: `${RESTORE_FAILED}Backup invalide : « desktop.categoriesData » contient un texte mal formé`,
      },
      {
        name: "a category document whose name the category store refuses as too long",
        change: (d) => (d.categoriesData.movie[4].customName = "é".repeat(251)),
        status: `${RESTORE_FAILED}Chaîne trop longue dans overrides movie`,
      },
      {
        name: "a category document of a type the category store refuses",
        change: (d) => (d.categoriesData.movie[4].hidden = "yes"),
        status:
          `${RESTORE_FAILED}invalid args \`categories\` for command \`backup_restore\`: ` +
          "`movie`: `4`: `hidden`: invalid type: string, expected a boolean",
      },
      {
        name: "a category file that cannot be written on a full disk",
        stores: () => (categoriesDiskFull = true),
        status: `${RESTORE_FAILED}Écriture tmp : No space left on device`,
      },
      {
        name: "a settings file that cannot be written on a full disk",
        stores: () => (settingsDiskFull = true),
        status: `${RESTORE_FAILED}${SETTINGS_FILE} : Création tmp ${SETTINGS_FILE}.tmp : No space left on device (os error 28)`,
      },
      {
        name: "a settings file left too little room for the new keys",
        change: (d) =>
          d.resumePositions.push(
            ...Array.from({ length: 30 }, (_, i) => ({ kind: "movie", id: 400 + i, position: 60 })),
          ),
        stores: () => fillSettings(100),
        status: `${RESTORE_FAILED}settings.json dépasserait 64 Mo : rien n'a été restauré`,
      },
      {
        name: "a settings change refused part way, once the old positions are gone and the history written",
        stores: () => (refuseSetAt = 3),
        status: `${RESTORE_FAILED}settings.json dépasserait ${SETTINGS_MAX_BYTES} octets : valeur refusée`,
      },
    ];
    for (const c of cases) {
      test(c.name, async () => {
        const d = backupDesktop();
        c.change?.(d);
        c.stores?.();
        const settingsBefore = [...store].sort(([a], [b]) => (a < b ? -1 : 1));
        const categoriesBefore = JSON.stringify(categoryDoc);
        await shellPage.handleBackupImport(file(desktop(d)));
        assert.deepEqual(statusLine(), [c.status, "form-status error"]);
        assert.deepEqual(
          [...store].sort(([a], [b]) => (a < b ? -1 : 1)),
          settingsBefore,
        );
        assert.equal(JSON.stringify(categoryDoc), categoriesBefore);
      });
    }

    test("the same backup with none of those faults is restored whole", async () => {
      await shellPage.handleBackupImport(file(desktop(backupDesktop())));
      assert.equal(statusLine()[1], "form-status success");
      assert.deepEqual(Object.keys(resumeKeys()).sort(), ["resume.movie.12", "resume.movie.300"]);
      assert.deepEqual(categoryDoc, backupDesktop().categoriesData);
      assert.deepEqual([store.get("mpv.volume"), store.get("audio.preset")], ["40", "stereo"]);
    });

    test("an element holding half of a surrogate pair is left out, the rest restored, and the bridge refuses nothing", async () => {
      const d = backupDesktop();
      d.resumePositions.splice(1, 0, { kind: "movie", id: "x\ud800", position: 60, duration: 600 });
      d.history.push({ ...PLAY, id: 7, title: "Ran \udc00", replay: {} });
      await shellPage.handleBackupImport(file(desktop(d)));
      assert.deepEqual(statusLine(), [
        "Backup Desktop restauré : 0 favoris · 1 historiques · 0 rappels · 1 catégories · 0 listes Live · 2 reprises. " +
          "2 entrées invalides ou en double ignorées.",
        "form-status success",
      ]);
      assert.deepEqual(refusedCalls, []);
      assert.deepEqual(Object.keys(resumeKeys()).sort(), ["resume.movie.12", "resume.movie.300"]);
      assert.deepEqual(stored("history.entries"), [PLAY]);
    });
    // The back end's reader refuses a member name holding half of a pair as it refuses such a text: an entry with
    // one would be refused with the whole restore, or stored and refused by the remote control afterwards.
    test("an entry with half of a surrogate pair in a member name is left out, the rest restored", async () => {
      const d = backupDesktop();
      d.history.push({ ...PLAY, id: 8, title: "Ran", replay: {}, ["note \ud800"]: 1 });
      d.favorites = [FILM_ENTRY, { ...FILM_ENTRY, id: 9, data: { stream_id: 9, ["\udc00"]: true } }];
      await shellPage.handleBackupImport(file(desktop(d)));
      assert.deepEqual(statusLine(), [
        "Backup Desktop restauré : 1 favoris · 1 historiques · 0 rappels · 1 catégories · 0 listes Live · 2 reprises. " +
          "2 entrées invalides ou en double ignorées.",
        "form-status success",
      ]);
      assert.deepEqual(refusedCalls, []);
      assert.deepEqual(stored("history.entries"), [PLAY]);
      assert.deepEqual(stored("favorites.entries"), [FILM_ENTRY]);
    });
  });

  test("the room check counts each resume position the restore replaces once", async () => {
    settingsLimit = SETTINGS_MAX_BYTES;
    // The fixture's three positions: one written again with a value of the same size, two not written again.
    const positions = [
      { kind: "movie", id: 12, position: 600.5, duration: 6000, updatedAt: 111 },
      { kind: "movie", id: 13, position: 95.6, duration: 3000, updatedAt: 222 },
    ];
    const member = ({ kind, id, position, duration, updatedAt }) =>
      memberBytes(`resume.${kind}.${id}`, JSON.stringify({ position, duration, updatedAt }));
    const oldBytes = Object.entries(resumeKeys()).reduce((n, [k, v]) => n + memberBytes(k, v), 0);
    const newBytes = positions.reduce((n, p) => n + member(p), 0);
    const filler = "cache.filler";
    for (const [spare, restored] of [
      [0, true],
      [-1, false],
    ]) {
      await seed();
      // After the restore the file is `spare` bytes under its limit.
      const after = settingsBytes() - oldBytes + newBytes + memberBytes(filler, "");
      store.set(filler, "x".repeat(SETTINGS_MAX_BYTES - spare - after));
      const before = new Map(store);
      shell.calls.length = 0;
      await shellPage.handleBackupImport(file(desktop({ resumePositions: positions })));
      if (restored) {
        assert.deepEqual(statusLine()[1], "form-status success", "a restore that fits exactly");
        assert.equal(settingsBytes(), SETTINGS_MAX_BYTES);
      } else {
        assert.deepEqual(statusLine(), [
          `${RESTORE_FAILED}settings.json dépasserait 64 Mo : rien n'a été restauré`,
          "form-status error",
        ]);
        assert.deepEqual(
          shell.calls.filter((c) => ["storage_set", "storage_delete", "backup_restore"].includes(c.cmd)),
          [],
          "refused before any change",
        );
        assert.deepEqual(store, before);
      }
    }
  });

  test("a history episode that names another episode is skipped, and one skip is told in the singular", async () => {
    // The card of 704 would show the progress of episode 704 and a click would play 703.
    const EPISODE_PLAY = {
      kind: "series",
      id: "702",
      title: "Dark",
      lastPlayed: 8,
      replay: { episode: { id: "702" } },
    };
    const text = desktop({
      history: [EPISODE_PLAY, { ...EPISODE_PLAY, id: "704", replay: { episode: { id: "703" } } }],
    });
    const singular = {
      fr: "1 entrée invalide ou en double ignorée.",
      en: "1 invalid or duplicate entry skipped.",
      de: "1 ungültiger oder doppelter Eintrag übersprungen.",
      es: "1 entrada no válida o duplicada omitida.",
      it: "1 voce non valida o duplicata ignorata.",
      pt: "1 entrada inválida ou duplicada ignorada.",
      ru: "Пропущена 1 неверная или повторяющаяся запись.",
    };
    try {
      for (const [lang, told] of Object.entries(singular)) {
        store.set("ui.lang", lang);
        await i18n.loadI18n();
        await shellPage.handleBackupImport(file(text));
        const [status, kind] = statusLine();
        assert.equal(kind, "form-status success", lang);
        assert.ok(status.endsWith(` ${told}`), `${lang}: ${status}`);
        assert.deepEqual(stored("history.entries"), [EPISODE_PLAY], lang);
      }
    } finally {
      store.set("ui.lang", "fr");
      await i18n.loadI18n();
    }
  });
});
