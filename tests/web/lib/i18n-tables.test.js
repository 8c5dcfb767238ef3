import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { readWebFile, WEB_DIR } from "../helpers.js";

const LANGS = {
  fr: "Français",
  en: "English",
  de: "Deutsch",
  es: "Español",
  it: "Italiano",
  pt: "Português",
  ru: "Русский",
};
const tables = {};
for (const code of Object.keys(LANGS)) tables[code] = JSON.parse(await readWebFile(`i18n/${code}.json`));

const placeholders = (text) => [...new Set(text.match(/\{[A-Za-z0-9_]+\}/g) ?? [])].sort();

test("the seven tables hold the same keys, string texts and their own _meta", () => {
  const frKeys = Object.keys(tables.fr).sort();
  for (const [code, name] of Object.entries(LANGS)) {
    const table = tables[code];
    assert.deepEqual(Object.keys(table)[0], "_meta", code);
    assert.deepEqual(table._meta, { name, code }, code);
    assert.deepEqual(Object.keys(table).sort(), frKeys, code);
    for (const [key, text] of Object.entries(table)) {
      if (key !== "_meta") assert.equal(typeof text, "string", `${code} ${key}`);
    }
  }
});

test("every key has the same placeholders in every language", () => {
  for (const key of Object.keys(tables.fr)) {
    if (key === "_meta") continue;
    const want = placeholders(tables.fr[key]);
    for (const code of Object.keys(LANGS)) assert.deepEqual(placeholders(tables[code][key]), want, `${code} ${key}`);
  }
});

// "{count, plural, one {…} few {…} other {…}}": the counted value's name and the forms written.
function pluralBlocks(text) {
  const blocks = [];
  for (const start of text.matchAll(/\{([A-Za-z0-9_]+),\s*plural,/g)) {
    const forms = [];
    let depth = 1;
    let at = start.index + start[0].length;
    let word = "";
    for (; at < text.length && depth > 0; at += 1) {
      const c = text[at];
      if (c === "{") {
        if (depth === 1) forms.push(word.trim());
        depth += 1;
        word = "";
      } else if (c === "}") depth -= 1;
      else if (depth === 1) word += c;
    }
    blocks.push({ name: start[1], forms: forms.sort() });
  }
  return blocks;
}

test("every plural text counts the same value in every language, with each form its language needs", () => {
  for (const key of Object.keys(tables.fr)) {
    if (key === "_meta") continue;
    const names = pluralBlocks(tables.fr[key]).map((b) => b.name);
    for (const code of Object.keys(LANGS)) {
      const blocks = pluralBlocks(tables[code][key]);
      assert.deepEqual(
        blocks.map((b) => b.name),
        names,
        `${code} ${key}`,
      );
      // The forms that whole numbers take in the language: one, few and many in Russian.
      const rules = new Intl.PluralRules(code);
      const needed = new Set(["other"]);
      for (let n = 1; n <= 200; n += 1) needed.add(rules.select(n));
      for (const block of blocks) {
        for (const form of needed) assert.ok(block.forms.includes(form), `${code} ${key}: no "${form}"`);
      }
    }
  }
});

test("no text names Windows or its credential manager", () => {
  for (const [code, table] of Object.entries(tables)) {
    for (const [key, text] of Object.entries(table)) {
      if (key !== "_meta") assert.doesNotMatch(text, /windows/i, `${code} ${key}`);
    }
  }
});

// Every key that reaches a page must be in every table: a missing one shows its raw name (a back-end
// error, a module's t() call) or leaves the markup's French text in place.
const REPO_DIR = path.resolve(WEB_DIR, "..");

function filesUnder(dir, extensions) {
  return readdirSync(dir, { recursive: true })
    .filter((name) => extensions.some((ext) => name.endsWith(ext)))
    .map((name) => path.join(dir, name));
}

function keysIn(files, pattern) {
  const found = new Map();
  for (const file of files) {
    for (const match of readFileSync(file, "utf8").matchAll(pattern)) {
      if (!found.has(match[1])) found.set(match[1], path.relative(REPO_DIR, file));
    }
  }
  return found;
}

const KEY_SOURCES = [
  {
    name: "back-end error texts",
    files: () => filesUnder(path.join(REPO_DIR, "src"), [".cpp", ".h"]),
    // "[i18n]" and a key, alone or followed by "|" and a detail.
    pattern: /"\[i18n\]([A-Za-z0-9_.]+)[|"]/g,
    sample: ["xtream.error.cloudflare_blocked", "custom_icons.error.parse"],
  },
  {
    name: "module lookups",
    files: () => filesUnder(WEB_DIR, [".js"]),
    pattern: /\bt\(\s*["']([^"'`$]+)["']/g,
    sample: ["confirm.unhide_current_cat", "common.close", "status.login_failed"],
  },
  {
    name: "markup of the pages and their fragments",
    files: () =>
      ["index.html", "modals.html", "view-settings.html", "overlay.html"].map((name) => path.join(WEB_DIR, name)),
    pattern: /\bdata-i18n(?:-placeholder|-title|-aria-label)?="([^"]+)"/g,
    sample: [
      "offline.title",
      "modal.dvr.title",
      "view.settings.dashboard.title",
      "rail.search_placeholder",
      "overlay.pip_enter",
    ],
  },
];

for (const source of KEY_SOURCES) {
  test(`every key of the ${source.name} is in all seven tables`, () => {
    const keys = keysIn(source.files(), source.pattern);
    for (const key of source.sample) assert.ok(keys.has(key), `the scan finds ${key}`);
    const missing = [];
    for (const [key, file] of keys) {
      for (const code of Object.keys(LANGS)) {
        if (!Object.hasOwn(tables[code], key)) missing.push(`${code} ${key} (${file})`);
      }
    }
    assert.deepEqual(missing, []);
  });
}

// Words of the markup that no table translates: names, language names in their own language,
// and marks that read the same in every language.
const SAME_IN_EVERY_LANGUAGE = new Set([
  "Zephyrix",
  "Zephyrix Desktop",
  "Zephyrix — Overlay",
  ...Object.values(LANGS),
  "FHD",
  "SD",
  "REC",
  "LIVE",
  "CC",
  "VIP, PRMM",
  "NEW, EXCLU",
]);

test("every word of the pages' markup is shown through a key of the tables", async () => {
  const { JSDOM } = await import("jsdom");
  const left = [];
  for (const name of ["index.html", "modals.html", "view-settings.html", "overlay.html"]) {
    const doc = new JSDOM(readFileSync(path.join(WEB_DIR, name), "utf8")).window.document;
    for (const el of doc.querySelectorAll("body *, title")) {
      if (el.closest("svg, script, style")) continue;
      const own = [...el.childNodes]
        .filter((node) => node.nodeType === 3)
        .map((node) => node.textContent.trim())
        .join(" ")
        .trim();
      const texts = [["text", own, "data-i18n"]];
      for (const attr of ["placeholder", "title", "aria-label"]) {
        texts.push([attr, el.getAttribute(attr) ?? "", `data-i18n-${attr}`]);
      }
      for (const [what, text, keyAttr] of texts) {
        if (!/\p{L}{2,}/u.test(text) || el.hasAttribute(keyAttr) || SAME_IN_EVERY_LANGUAGE.has(text)) continue;
        left.push(`${name} <${el.tagName.toLowerCase()}${el.id ? "#" + el.id : ""}> ${what}: ${text}`);
      }
    }
  }
  assert.deepEqual(left, []);
});
