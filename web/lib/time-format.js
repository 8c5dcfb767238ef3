// Every date and time the pages show goes through here: in the locale of the interface language, and
// with hours on the clock the user chose (12 or 24 hours), whatever the system's own locale is.
import { getLocale } from "./i18n.js";
import { getClock12h } from "./clock-prefs.js";

const HOUR_FIELDS = ["hour", "timeStyle"];

// Making a formatter costs far more than using one, and the guide grid writes thousands of times.
// A formatter keeps the time zone it was made in: the cache is dropped when the zone changes, which
// the offsets of a winter and a summer day tell.
const formatters = new Map();
const WINTER = new Date(2026, 0, 15);
const SUMMER = new Date(2026, 6, 15);
let zone = "";

function formatterFor(locale, options) {
  const current = `${WINTER.getTimezoneOffset()}|${SUMMER.getTimezoneOffset()}`;
  if (current !== zone) {
    formatters.clear();
    zone = current;
  }
  const key = `${locale}|${JSON.stringify(options)}`;
  let formatter = formatters.get(key);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(locale, options);
    formatters.set(key, formatter);
  }
  return formatter;
}

// `when` is a Date or milliseconds since the epoch; `options` are those of Intl.DateTimeFormat. An
// invalid moment gives an empty text. `locale` and `twelveHour` default to the user's choices.
export function formatWhen(when, options = {}, { locale = getLocale(), twelveHour = getClock12h() } = {}) {
  const date = when instanceof Date ? when : new Date(when);
  if (Number.isNaN(date.getTime())) return "";
  const full = { ...options };
  delete full.hour12;
  // The hour cycle rather than hour12: some engines write midnight "24:00" with hour12 false.
  if (HOUR_FIELDS.some((field) => field in full)) full.hourCycle = twelveHour ? "h12" : "h23";
  return formatterFor(locale, full).format(date);
}

// Hours and minutes of a moment, "17:05" or "05:05 PM".
export function formatHourMinute(when, settings) {
  return formatWhen(when, { hour: "2-digit", minute: "2-digit" }, settings);
}

// A Unix time in seconds as a moment for the functions above.
export function fromSeconds(seconds) {
  return new Date(Number(seconds) * 1000);
}
