import { test } from "node:test";
import assert from "node:assert/strict";
import { readWebFile } from "./helpers.js";

const LANGS = { fr: "Français", en: "English", de: "Deutsch", es: "Español", it: "Italiano", pt: "Português", ru: "Русский" };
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

test("no text names Windows or its credential manager", () => {
  for (const [code, table] of Object.entries(tables)) {
    for (const [key, text] of Object.entries(table)) {
      if (key !== "_meta") assert.doesNotMatch(text, /windows/i, `${code} ${key}`);
    }
  }
});

// A key looked up by the shell's own modules but missing from the tables would show its raw name.
test("keys that the shell's modules look up exist in the French table", async () => {
  const modules = ["app-shell.js", "main.js", "utils.js", "loading-overlay.js", "i18n.js"];
  for (const file of modules) {
    const source = await readWebFile(file);
    for (const [, key] of source.matchAll(/\bt\("([a-z_.0-9]+)"/g)) {
      if (key === "confirm.unhide_current_cat") continue; // a key of the category pages
      assert.ok(Object.hasOwn(tables.fr, key), `${file}: ${key}`);
    }
  }
});
