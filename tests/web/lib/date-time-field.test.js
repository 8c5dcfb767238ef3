// The date-and-time field of the pages writes and reads dates as the interface language does, on the
// clock the user chose, whatever the system's locale (the engine's own field follows the latter).
import { test } from "node:test";
import assert from "node:assert/strict";
import { installDom, installShell, installFetch, storeHandlers } from "../helpers.js";

// The system's locale is American English: nothing may take its formats.
installDom(undefined, { lang: "en-US" });
installShell(storeHandlers({ "ui.lang": "de" }).handlers);
installFetch();
const i18n = await import("../../../web/lib/i18n.js");
await i18n.loadI18n();
const field = await import("../../../web/lib/date-time-field.js");

const VALUE = "2026-12-17T15:44";

test("a value is written in the language's own order and read back from it", () => {
  const cases = [
    // locale, 12-hour clock, the text shown
    ["de-DE", false, "17.12.2026, 15:44"],
    ["fr-FR", false, "17/12/2026 15:44"],
    ["en-GB", false, "17/12/2026, 15:44"],
    ["en-GB", true, "17/12/2026, 03:44 pm"],
    ["ru-RU", false, "17.12.2026, 15:44"],
    ["pt-PT", true, "17/12/2026, 03:44 p.m."],
  ];
  for (const [locale, twelveHour, shown] of cases) {
    const settings = { locale, twelveHour };
    assert.equal(field.formatLocalValue(VALUE, settings), shown, locale);
    assert.equal(field.parseLocalText(shown, settings), VALUE, `${locale}: read back`);
  }
});

test("what is typed is read by the language's order; a text that is no date gives none", () => {
  const de = { locale: "de-DE", twelveHour: false };
  const en12 = { locale: "en-GB", twelveHour: true };
  const cases = [
    ["1.2.26 9:05", de, "2026-02-01T09:05"],
    ["01.02.2026, 09:05", de, "2026-02-01T09:05"],
    ["12/01/2026 12:30 am", en12, "2026-01-12T00:30"],
    ["12/01/2026 12:30 PM", en12, "2026-01-12T12:30"],
    ["31.02.2026, 10:00", de, null],
    ["17.13.2026, 10:00", de, null],
    ["17.12.2026, 24:00", de, null],
    ["17.12.2026", de, null],
    ["12/01/2026 12:30", en12, null],
    ["12/01/2026 13:30 pm", en12, null],
    ["", de, null],
  ];
  for (const [text, settings, value] of cases) assert.equal(field.parseLocalText(text, settings), value, text);
});
