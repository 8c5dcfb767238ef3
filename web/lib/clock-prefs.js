// The 12-hour clock preference shared by the clocks of both windows ("ui.clock_12h").
import { shellInvoke, shellListen, shellEmit } from "./shell-api.js";

const STORE_KEY = "ui.clock_12h";
const EVENT = "ui-clock-12h-changed";

let clock12h = false;

export async function loadClock12hPref() {
  try {
    clock12h = (await shellInvoke("storage_get", { key: STORE_KEY })) === "true";
  } catch {
    clock12h = false;
  }
  return clock12h;
}

export function getClock12h() {
  return clock12h;
}

export async function setClock12h(value) {
  clock12h = Boolean(value);
  try {
    await shellInvoke("storage_set", { key: STORE_KEY, value: clock12h ? "true" : "false" });
    await shellEmit(EVENT, clock12h);
  } catch (err) {
    console.warn("[clock-prefs] save", err);
  }
}

export function onClock12hChange(handler) {
  return shellListen(EVENT, (event) => {
    clock12h = Boolean(event?.payload);
    if (typeof handler === "function") handler(clock12h);
  });
}
