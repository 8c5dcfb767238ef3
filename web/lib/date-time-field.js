// A date-and-time field written as the interface language writes dates ("17.12.2026, 15:44" in
// German, "17/12/2026 15:44" in French) and on the clock the user chose. The engine's own
// "datetime-local" field draws its value in the system's locale, whatever the interface language:
// it stays in the page, out of sight, as the holder of the value ("2026-12-17T15:44") and as the
// calendar, and a text field in front of it shows and takes the value.
import { getLocale } from "./i18n.js";
import { getClock12h } from "./clock-prefs.js";
import { formatWhen } from "./time-format.js";

const FIELDS = { year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit" };
const NUMBER_PARTS = new Set(["year", "month", "day", "hour", "minute"]);
const pad2 = (n) => String(n).padStart(2, "0");

// The value of a "datetime-local" field for a moment, on the local clock.
export function toLocalInput(date) {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}T${pad2(date.getHours())}:${pad2(date.getMinutes())}`;
}

function fromLocalInput(value) {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec(String(value ?? ""));
  return m ? new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5]) : null;
}

// The text the field shows for a "datetime-local" value; "" for none.
export function formatLocalValue(value, settings) {
  const date = fromLocalInput(value);
  return date ? formatWhen(date, FIELDS, settings) : "";
}

function formatterOf(locale, twelveHour) {
  return new Intl.DateTimeFormat(locale, { ...FIELDS, hourCycle: twelveHour ? "h12" : "h23" });
}

// The "datetime-local" value of a text written as `formatLocalValue` writes it: its numbers in the
// order of the language's own dates, the morning or afternoon mark with a 12-hour clock. null when
// the text is no such date.
export function parseLocalText(text, { locale = getLocale(), twelveHour = getClock12h() } = {}) {
  const format = formatterOf(locale, twelveHour);
  const order = format
    .formatToParts(new Date(2026, 11, 17, 15, 44))
    .map((part) => part.type)
    .filter((type) => NUMBER_PARTS.has(type));
  const numbers = String(text ?? "").match(/\d+/g) ?? [];
  if (numbers.length !== order.length) return null;
  const got = {};
  order.forEach((type, i) => {
    got[type] = Number(numbers[i]);
  });
  if (numbers[order.indexOf("year")].length === 2) got.year += 2000;
  let hour = got.hour;
  if (twelveHour) {
    const mark = (date) => format.formatToParts(date).find((part) => part.type === "dayPeriod")?.value ?? "";
    const written = String(text).toLocaleLowerCase(locale);
    const pm = mark(new Date(2026, 0, 1, 15)).toLocaleLowerCase(locale);
    const am = mark(new Date(2026, 0, 1, 3)).toLocaleLowerCase(locale);
    const afternoon = pm !== "" && written.includes(pm);
    if (!afternoon && !(am !== "" && written.includes(am))) return null;
    if (hour < 1 || hour > 12) return null;
    hour = (hour % 12) + (afternoon ? 12 : 0);
  }
  if (got.month < 1 || got.month > 12 || got.day < 1 || hour > 23 || got.minute > 59) return null;
  const date = new Date(got.year, got.month - 1, got.day, hour, got.minute);
  // A day past the month's end (31/02) would roll over into the next month.
  if (date.getDate() !== got.day || date.getMonth() !== got.month - 1) return null;
  return toLocalInput(date);
}

// Puts the text field in front of `input` (a "datetime-local" field). The text field takes the
// input's label and its "required"; what is typed in it becomes the input's value at once ("" while
// it is no date), and a value the page or the calendar gives the input shows in it.
export function localDateTimeField(input) {
  const text = document.createElement("input");
  text.type = "text";
  text.className = "local-datetime-text";
  text.id = `${input.id}-text`;
  text.autocomplete = "off";
  text.spellcheck = false;
  text.required = input.required;
  input.classList.add("local-datetime-holder");
  input.tabIndex = -1;
  input.setAttribute("aria-hidden", "true");
  input.before(text);
  const show = () => {
    text.value = formatLocalValue(input.value);
  };
  text.addEventListener("input", () => {
    input.value = parseLocalText(text.value) ?? "";
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
  text.addEventListener("change", () => {
    if (input.value !== "") show();
    input.dispatchEvent(new Event("change", { bubbles: true }));
  });
  input.addEventListener("change", (event) => {
    if (event.target === input && document.activeElement !== text) show();
  });
  show();
  return { text, show };
}
