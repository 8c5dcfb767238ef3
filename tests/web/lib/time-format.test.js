// Every date and time the pages write follows the interface language and the user's 12- or 24-hour
// clock, whatever the system's own locale: one table of the places that write them, in several
// languages and with both clocks.
process.env.TZ = "UTC";
import { test } from "node:test";
import assert from "node:assert/strict";
import { installDom, installShell, installFetch, storeHandlers } from "../helpers.js";

// The system's locale is American English: nothing may take its formats.
installDom(undefined, { lang: "en-US" });
installFetch();
const i18n = await import("../../../web/lib/i18n.js");
const clock = await import("../../../web/lib/clock-prefs.js");
const overlay = await import("../../../web/overlay/overlay.js");
const sched = await import("../../../web/recordings/dvr-scheduled-controller.js");
const common = await import("../../../web/recordings/dvr-common.js");
const closeConfirm = await import("../../../web/shell/close-confirm.js");
const diagnostics = await import("../../../web/player/settings-player-diagnostics.js");
const history = await import("../../../web/history/history-controller.js");
const account = await import("../../../web/account/settings-account.js");
const dashboard = await import("../../../web/settings/settings-dashboard.js");
const remote = await import("../../../web/remote/settings-remote.js");

// Wednesday 16 December 2026, 17:05:09 UTC.
const AT = Date.UTC(2026, 11, 16, 17, 5, 9) / 1000;
const NOW = new Date((AT + 600) * 1000);

async function use(lang, twelveHour) {
  installShell(storeHandlers({ "ui.lang": lang, "ui.clock_12h": twelveHour ? "true" : "false" }).handlers);
  await i18n.loadI18n();
  await clock.loadClock12hPref();
}

// Each place that writes a time, with the moment above.
const places = [
  ["the overlay's programme times", () => overlay.formatHourMinute(AT)],
  ["the overlay's clock", () => overlay.formatClock(new Date(AT * 1000), clock.getClock12h(), i18n.getLocale())],
  ["the toast of a scheduled recording", () => sched.startText(AT)],
  ["the recording lists", () => common.formatDate(AT)],
  ["the close question", () => closeConfirm.whenText(AT, NOW)],
  ["the playback failures", () => diagnostics.formatFailureTime(AT, NOW)],
  ["the history", () => history.formatRelativeTime(AT * 1000, (AT + 7 * 3600) * 1000)],
  // Written with a time style rather than an hour field.
  ["Settings › Remote's paired date", () => remote.pairedLine(AT)],
];

const cases = [
  // language, 12-hour clock, what the time looks like, what it must not hold
  ["en", false, /17:05/, /pm|PM|05:05/],
  ["en", true, /05:05(:09)?\s?pm/, /17:05/],
  ["de", false, /17:05/, /pm|PM/],
  ["fr", false, /17:05/, /pm|PM/],
  ["ru", true, /05:05(:09)?\s?PM/i, /17:05/],
];

test("every time follows the clock setting and the interface language", async () => {
  for (const [lang, twelveHour, want, never] of cases) {
    await use(lang, twelveHour);
    for (const [place, write] of places) {
      const text = write();
      assert.match(text, want, `${place} in ${lang}, 12 h ${twelveHour}: ${text}`);
      assert.doesNotMatch(text, never, `${place} in ${lang}, 12 h ${twelveHour}: ${text}`);
    }
  }
});

test("dates are written in the interface language, not the system's", async () => {
  const dates = [
    [
      "the toast of a scheduled recording",
      () => sched.startText(AT),
      { de: /Mittwoch, 16\. Dezember/, it: /mercoledì 16 dicembre/ },
    ],
    ["the recording lists", () => common.formatDate(AT), { de: /16\. Dez\. 2026/, it: /16 dic 2026/ }],
    ["the account's creation date", () => account.formatDate(AT), { de: /16\. Dez\. 2026/, it: /16 dic 2026/ }],
    [
      "the subscription's end",
      () => dashboard.expiryInfo(AT, NOW.getTime()).text,
      { de: /16\. Dez\. 2026/, it: /16 dic 2026/ },
    ],
  ];
  for (const lang of ["de", "it"]) {
    await use(lang, false);
    for (const [place, write, want] of dates) assert.match(write(), want[lang], `${place} in ${lang}: ${write()}`);
  }
});
