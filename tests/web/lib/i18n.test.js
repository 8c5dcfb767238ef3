import { test, describe, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom, installShell, installFetch, storeHandlers } from "../helpers.js";

installDom();
installShell();
installFetch();
const i18n = await import("../../../web/lib/i18n.js");

async function boot({ stored, lang, fetchOverrides = {}, storeFails = false } = {}) {
  installDom(undefined, { lang });
  const { handlers } = storeHandlers(stored === undefined ? {} : { "ui.lang": stored });
  if (storeFails)
    handlers.storage_get = () => {
      throw new Error("store down");
    };
  const shell = installShell(handlers);
  installFetch(fetchOverrides);
  await i18n.loadI18n();
  return shell;
}

describe("language detection, and the page's lang attribute", () => {
  const cases = [
    { name: "stored code wins over the web view", stored: "de", lang: "fr-FR", want: "de" },
    { name: "unknown stored code and Chinese web view give English", stored: "zz", lang: "zh-CN", want: "en" },
    { name: "Brazilian Portuguese gives pt", lang: "pt-BR", want: "pt" },
    { name: "upper-case web view language", lang: "IT-IT", want: "it" },
    { name: "a failing store falls back to the web view", lang: "ru-RU", storeFails: true, want: "ru" },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      await boot(c);
      assert.equal(i18n.getCurrentLang(), c.want);
      assert.equal(document.documentElement.lang, c.want, "the page's own language follows");
    });
  }
});

describe("lookup", () => {
  beforeEach(async () => {
    await boot({
      stored: "en",
      lang: "en-GB",
      fetchOverrides: { "i18n/en.json": JSON.stringify({ "alert.error_prefix": "Error: {err}", "only.empty": "" }) },
    });
  });

  test("placeholders stay when no value is given", () => {
    assert.equal(i18n.t("status.login_failed"), "Échec de connexion : {err}");
    assert.equal(i18n.t("status.login_failed", { other: 1 }), "Échec de connexion : {err}");
  });

  test("values of the err placeholder", () => {
    const cases = [
      [0, "Error: 0"],
      [null, "Error: {err}"],
      ["", "Error: "],
      ["{err} {x}", "Error: {err} {x}"],
      ["[i18n]custom_icons.error.parse", "Error: Le fichier n'est pas un SVG valide."],
      ["[i18n]no.such.key", "Error: no.such.key"],
      ["[i18n]custom_icons.error.parse|unclosed", "Error: custom_icons.error.parse|unclosed"],
    ];
    for (const [err, want] of cases) assert.equal(i18n.t("alert.error_prefix", { err }), want, String(err));
  });

  test("a key only in the French table shows French; unknown keys fall back", () => {
    assert.equal(i18n.t("status.player_closed"), "Lecteur fermé.");
    assert.equal(i18n.t("only.empty"), "");
    assert.equal(i18n.t("no.such.key", { defaultValue: "Repli" }), "Repli");
    assert.equal(i18n.t("no.such.key"), "no.such.key");
  });

  test("back-end error shown alone", () => {
    assert.equal(i18n.translateError("[i18n]custom_icons.error.empty"), "Le fichier SVG est vide.");
    assert.equal(i18n.translateError("Délai dépassé"), "Délai dépassé");
  });
});

describe("plural forms", () => {
  test("each language's own forms, from its table", async () => {
    const cases = [
      ["ru", 1, "1 запись"],
      ["ru", 3, "3 записи"],
      ["ru", 5, "5 записей"],
      ["ru", 11, "11 записей"],
      ["ru", 21, "21 запись"],
      ["ru", 24, "24 записи"],
      ["ru", 1500, "1\u00a0500 записей"],
      ["en", 1, "1 entry"],
      ["en", 2, "2 entries"],
      ["en", 1500, "1,500 entries"],
      ["fr", 1, "1 entrée"],
      ["fr", 2, "2 entrées"],
      ["de", 1, "1 Eintrag"],
      ["de", 7, "7 Einträge"],
    ];
    for (const lang of new Set(cases.map(([code]) => code))) {
      await boot({ stored: lang });
      for (const [code, count, want] of cases) {
        if (code === lang) assert.equal(i18n.t("history.count", { count }), want, `${lang} ${count}`);
      }
    }
  });

  test("exact numbers, missing forms, placeholders inside a form, and blocks that do not parse", async () => {
    const table = {
      "x.exact": "{n, plural, =0 {none} one {# item} other {# items}}",
      "x.other_only": "{n, plural, other {# things}}",
      "x.inside": "{who} has {n, plural, one {one {what}} other {# {what}s}}.",
      "x.broken": "{n, plural, one {# item} other {# items}",
      "x.unknown_form": "{n, plural, some {#} other {# items}}",
    };
    await boot({ stored: "en", fetchOverrides: { "i18n/en.json": JSON.stringify(table) } });
    const cases = [
      ["x.exact", { n: 0 }, "none"],
      ["x.exact", { n: 1 }, "1 item"],
      ["x.exact", { n: 3 }, "3 items"],
      ["x.other_only", { n: 1 }, "1 things"],
      ["x.inside", { n: 1, who: "Ann", what: "film" }, "Ann has one film."],
      ["x.inside", { n: 4, who: "Ann", what: "film" }, "Ann has 4 films."],
      [
        "x.inside",
        { who: "Ann", what: "film" },
        table["x.inside"].replace("{who}", "Ann").replaceAll("{what}", "film"),
      ],
      ["x.exact", { n: null }, table["x.exact"]],
      ["x.broken", { n: 2 }, table["x.broken"]],
      ["x.unknown_form", { n: 2 }, table["x.unknown_form"]],
    ];
    for (const [key, args, want] of cases) assert.equal(i18n.t(key, args), want, `${key} ${JSON.stringify(args)}`);
  });

  test("a plural text missing from the chosen table follows French rules", async () => {
    await boot({ stored: "ru", fetchOverrides: { "i18n/ru.json": JSON.stringify({}) } });
    assert.equal(i18n.t("history.count", { count: 0 }), "0 entrée");
    assert.equal(i18n.t("history.count", { count: 2 }), "2 entrées");
  });
});

describe("loading failures", () => {
  test("a missing English table leaves every text French while the language stays English", async () => {
    await boot({ stored: "en", fetchOverrides: { "i18n/en.json": 404 } });
    assert.equal(i18n.getCurrentLang(), "en");
    assert.equal(i18n.t("nav.home"), "Accueil");
  });

  test("a table answered with the main page (not JSON) leaves keys", async () => {
    await boot({ stored: "fr", fetchOverrides: { "i18n/fr.json": "<!DOCTYPE html><html></html>" } });
    assert.equal(i18n.t("nav.home"), "nav.home");
  });
});

test("applyI18nToDOM sets text and attributes, keeps markup for unknown keys", async () => {
  await boot({ stored: "de" });
  document.body.innerHTML = `
    <span id="a" data-i18n="nav.home">Accueil</span>
    <span id="b" data-i18n="no.such.key">Texte du balisage</span>
    <input id="c" data-i18n-placeholder="welcome.field_server" data-i18n-title="status.click_to_copy">
    <button id="d" data-i18n-aria-label="modal.close_aria">×</button>
    <span id="e" data-i18n="nav.settings"><b>gras</b></span>`;
  i18n.applyI18nToDOM();
  assert.equal(document.getElementById("a").textContent, "Startseite");
  assert.equal(document.getElementById("b").textContent, "Texte du balisage");
  assert.equal(document.getElementById("c").getAttribute("placeholder"), "Server");
  assert.equal(document.getElementById("c").getAttribute("title"), "Zum Kopieren klicken");
  assert.equal(document.getElementById("d").getAttribute("aria-label"), "Schließen");
  assert.equal(document.getElementById("e").innerHTML, "Einstellungen");
});

test("setLang stores only supported codes and survives a failed save", async () => {
  const shell = await boot({ stored: "fr" });
  await i18n.setLang("xx");
  await i18n.setLang("es");
  const sets = shell.calls.filter((c) => c.cmd === "storage_set");
  assert.deepEqual(
    sets.map((c) => c.args),
    [{ key: "ui.lang", value: "es" }],
  );
  shell.handlers.storage_set = () => {
    throw new Error("disque plein");
  };
  await i18n.setLang("it");
});

describe("a back-end failure said in the interface language", () => {
  const FULL = "Écriture tmp : No space left on device (os error 28)";
  const refusal = (folder, reason) => `[i18n]status.export_write_failed ${JSON.stringify({ folder, reason })}`;

  test("the system's reasons the pages know, and the arguments of a key", async () => {
    await boot({ stored: "en" });
    const cases = [
      [FULL, "the disk is full"],
      ["/data/x.json : Read-only file system (os error 30)", "the disk is read-only"],
      ["Création tmp /d/x.tmp : Permission denied (os error 13)", "permission denied"],
      ["Too many open files (os error 24)", "Too many open files (os error 24)"],
      [refusal("/home/u/Downloads", FULL), "the file could not be written to /home/u/Downloads: the disk is full"],
      ['[i18n]status.export_write_failed {"folder":', 'status.export_write_failed {"folder":'],
    ];
    for (const [text, want] of cases) assert.equal(i18n.translateError(text), want, text);
  });

  test("an export the back end could not write names its folder, in the interface language", async () => {
    for (const [lang, want] of [
      ["en", "the file could not be written to /home/u/Téléchargements: the disk is full"],
      ["fr", "le fichier n'a pas pu être écrit dans /home/u/Téléchargements : le disque est plein"],
    ]) {
      const shell = await boot({ stored: lang });
      shell.handlers.app_save_export = () => {
        throw refusal("/home/u/Téléchargements", FULL);
      };
      const { saveExport } = await import("../../../web/lib/download.js");
      await assert.rejects(saveExport("{}", "zephyrix-backup.json"), (err) => err.message === want);
    }
  });
});
