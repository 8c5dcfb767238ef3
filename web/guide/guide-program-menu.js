// The right-click menu of a programme in the Guide: set or cancel a reminder for a programme to
// come, or watch a past programme of a catch-up channel.
import { t } from "../lib/i18n.js";
import { guideIdOf, reminderEntry } from "./guide-controller.js";
import { hasCatchupSupport } from "../player/live-controller.js";
import { isReminderActive, toggleReminder } from "./reminders-controller.js";

let openMenu = null;

function close() {
  openMenu?.remove();
  openMenu = null;
  document.removeEventListener("mousedown", onOutside, true);
  document.removeEventListener("keydown", onKey, true);
}

function onOutside(e) {
  if (openMenu && !openMenu.contains(e.target)) close();
}

function onKey(e) {
  if (e.key === "Escape") close();
}

function hm(ts) {
  const d = new Date(ts * 1000);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

function item(text, onClick) {
  const b = document.createElement("button");
  b.type = "button";
  b.className = "guide-menu-item";
  b.textContent = text;
  b.addEventListener("click", () => {
    close();
    Promise.resolve()
      .then(onClick)
      .catch((err) => console.warn("[guide] menu", err));
  });
  return b;
}

export function openGuideProgramMenu(x, y, { channel, program, onCatchup, afterReminderChange }) {
  close();
  const now = Math.floor(Date.now() / 1000);
  const items = [];
  const gid = guideIdOf(channel);
  if (program.start > now && gid && !gid.startsWith("__noepg_")) {
    const active = isReminderActive(gid, program.start);
    items.push(
      item(active ? t("reminder.menu.cancel") : t("reminder.menu.set"), async () => {
        await toggleReminder(reminderEntry(channel, program));
        await afterReminderChange?.();
      }),
    );
  }
  if (program.stop <= now && hasCatchupSupport(channel)) {
    items.push(item(t("guide.menu.catchup", { start: hm(program.start), stop: hm(program.stop) }), onCatchup));
  }
  if (items.length === 0) return;
  const menu = document.createElement("div");
  menu.className = "guide-menu";
  const head = document.createElement("div");
  head.className = "guide-menu-head";
  head.textContent = program.title || t("guide.untitled");
  menu.append(head, ...items);
  menu.style.left = `${x}px`;
  menu.style.top = `${y}px`;
  document.body.append(menu);
  openMenu = menu;
  document.addEventListener("mousedown", onOutside, true);
  document.addEventListener("keydown", onKey, true);
}
