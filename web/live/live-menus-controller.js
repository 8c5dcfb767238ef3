// The right-click menus of a live channel (its personal lists, favourite, a new list, hide, record)
// and of a guide programme (catch-up, reminder, scheduled recording).
import { state } from "../lib/app-state.js";
import { appCtx } from "../lib/app-context.js";
import { t } from "../lib/i18n.js";
import { errorText } from "../lib/utils.js";
import { showAppToast } from "../lib/app-toast.js";
import {
  getLists,
  containsStream,
  addStreamToList,
  removeStreamFromList,
  createList,
  isFavListCategory,
} from "../categories/live-lists-controller.js";
import { renderIconForList } from "../categories/icons-render.js";
import { isStreamHiddenIn, setStreamHidden, tellCategoriesNotSaved } from "../categories/categories-helpers.js";
import * as favorites from "../favorites/favorites-controller.js";
import * as cards from "./cards-helpers.js";
import * as liveBridge from "../player/live-controller.js";
import * as dvr from "../recordings/dvr-controller.js";
import * as dvrScheduled from "../recordings/dvr-scheduled-controller.js";
import { menuElement, menuRow, menuAction, showMenu } from "../lib/context-menu.js";
import { askText } from "../lib/text-prompt.js";
import { formatHourMinute, fromSeconds } from "../lib/time-format.js";

const SCHEDULE_TAIL_SECS = 120;

let closeOpen = null;

function viewVisible(name) {
  const view = document.getElementById(`view-${name}`);
  return Boolean(view && !view.hidden);
}

function call(fn, ...args) {
  return typeof fn === "function" ? fn(...args) : undefined;
}

export function closeLiveListMenu() {
  closeOpen?.();
  closeOpen = null;
}

function countText(count) {
  return count === 1 ? t("settings.live_list_count_one", { count }) : t("settings.live_list_count_many", { count });
}

function listRow(list, stream) {
  const row = menuRow("live-list-menu__item");
  const box = document.createElement("input");
  box.type = "checkbox";
  box.checked = containsStream(list.id, stream.stream_id);
  const icon = menuRow("live-list-menu__icon");
  icon.innerHTML = renderIconForList(list.icon);
  const count = menuRow("live-list-menu__count", countText(list.items.length));
  const label = document.createElement("label");
  label.append(box, icon, menuRow("live-list-menu__name", list.name), count);
  row.append(label);
  box.addEventListener("change", async () => {
    const wanted = box.checked;
    try {
      if (wanted) await addStreamToList(list.id, stream);
      else await removeStreamFromList(list.id, stream.stream_id);
    } catch (err) {
      tellCategoriesNotSaved("live list item", err);
    }
    // The box and the count show what the list holds, saved or not.
    box.checked = containsStream(list.id, stream.stream_id);
    const now = getLists().find((known) => known.id === list.id);
    count.textContent = countText(now ? now.items.length : 0);
  });
  return row;
}

async function toggleFavourite(stream) {
  const id = stream.stream_id;
  const active = await call(favorites.toggleFavorite, {
    kind: "live",
    id,
    title: String(stream.name ?? ""),
    coverUrl: String(stream.stream_icon ?? ""),
    data: stream,
  });
  call(cards.syncFavoriteBadges, "live", id, Boolean(active));
  if (viewVisible("home")) call(appCtx.renderHomeView);
}

function redrawGrids() {
  if (viewVisible("live")) call(appCtx.refreshLiveGrid);
  if (viewVisible("guide")) call(appCtx.refreshGuideGrid);
}

function fillChannelMenu(menu, stream, contextCatId, opts) {
  menu.append(menuRow("live-list-menu__title", t("live_menu.title")));
  const lists = getLists();
  if (lists.length === 0) menu.append(menuRow("live-list-menu__empty", t("live_menu.empty_lists")));
  for (const list of lists) menu.append(listRow(list, stream));
  menu.append(menuRow("live-list-menu__separator"));

  // Rows whose module is not there yet are left out rather than shown doing nothing.
  if (typeof favorites.toggleFavorite === "function") {
    const favourite = Boolean(call(favorites.isFavorite, "live", stream.stream_id));
    menu.append(
      menuAction(t(favourite ? "card_menu.remove_favorite" : "card_menu.add_favorite"), () => {
        closeLiveListMenu();
        toggleFavourite(stream)
          .then(() => opts.onChange?.())
          .catch((err) => console.error("[live-menu] favourite", err));
      }),
    );
  }

  menu.append(
    menuAction(t("live_menu.new_list"), async () => {
      const answer = await askText(t("prompt.list_create_title"), "");
      if (!answer) return;
      try {
        const id = await createList(answer, null);
        await addStreamToList(id, stream);
      } catch (err) {
        window.alert(t("alert.list_create_failed", { err: String(err?.message ?? err) }));
      }
      if (!menu.isConnected) return;
      menu.replaceChildren();
      fillChannelMenu(menu, stream, contextCatId, opts);
    }),
  );

  const catId = contextCatId ?? state.currentCategoryId;
  // Only a provider category can hide a channel: hidden under Favoris or Historique, nothing would
  // bring it back.
  const providerCategory =
    catId !== null &&
    catId !== undefined &&
    catId !== "" &&
    !String(catId).startsWith("__") &&
    !isFavListCategory(catId);
  if (providerCategory) {
    const hidden = isStreamHiddenIn(catId, stream.stream_id);
    menu.append(
      menuAction(t(hidden ? "live_menu.unhide_channel" : "live_menu.hide_channel"), async () => {
        await setStreamHidden(catId, stream.stream_id, !hidden);
        closeLiveListMenu();
        redrawGrids();
        opts.onChange?.();
      }),
    );
  }

  if (typeof dvr.openDvrStartFlow === "function") {
    menu.append(
      menuAction(t("live_menu.dvr_record"), () => {
        closeLiveListMenu();
        dvr.openDvrStartFlow(stream);
      }),
    );
  }

  if (typeof opts.onRemoveFromHistory === "function") {
    menu.append(
      menuAction(t("card_menu.remove_history"), async () => {
        closeLiveListMenu();
        try {
          await opts.onRemoveFromHistory();
        } catch (err) {
          console.error("[live-menu] history", err);
        }
      }),
    );
  }
}

function open(menu, x, y) {
  const close = showMenu(menu, x, y, () => {
    if (closeOpen === close) closeOpen = null;
  });
  closeOpen = close;
}

export function openLiveListMenu(x, y, stream, contextCatId, opts = {}) {
  closeLiveListMenu();
  if (!stream) return;
  const menu = document.createElement("div");
  menu.className = "live-list-menu";
  menu.setAttribute("role", "menu");
  fillChannelMenu(menu, stream, contextCatId, opts ?? {});
  open(menu, x, y);
}

// ---- Guide programmes ------------------------------------------------------------------------

function clock(secs) {
  return formatHourMinute(fromSeconds(secs));
}

export function programTense(program, nowSecs) {
  if (Number(program.stop) <= nowSecs) return "past";
  if (Number(program.start) > nowSecs) return "future";
  return "current";
}

function reminderEntry(channel, program) {
  return {
    channelId: channel.epg_channel_id,
    streamId: channel.stream_id,
    channelName: String(channel.name ?? ""),
    programTitle: String(program.title ?? ""),
    start: Number(program.start),
    stop: Number(program.stop),
    channel,
  };
}

function futureRows(menu, channel, program) {
  const guideId = channel.epg_channel_id;
  const start = Number(program.start);
  const reminderOn = Boolean(guideId) && Boolean(call(appCtx.isReminderActive, guideId, start));
  menu.append(
    menuAction(t(reminderOn ? "live_menu.reminder_unset" : "live_menu.reminder_set"), async () => {
      closeLiveListMenu();
      if (!guideId) return;
      try {
        await call(appCtx.toggleReminder, reminderEntry(channel, program));
        if (viewVisible("guide")) call(appCtx.refreshGuideGrid);
      } catch (err) {
        console.error("[program-menu] reminder", err);
      }
    }),
  );
  if (typeof dvrScheduled.scheduleProgram !== "function" || typeof dvr.ensureFfmpegInstalled !== "function") return;
  const scheduled = call(dvrScheduled.findActiveScheduled, Number(channel.stream_id), start) ?? null;
  if (scheduled) {
    menu.append(
      menuAction(t("live_menu.dvr_unschedule_program"), () => {
        closeLiveListMenu();
        Promise.resolve(call(dvrScheduled.confirmAndCancel, scheduled)).catch((err) =>
          console.error("[program-menu] unschedule", err),
        );
      }),
    );
    return;
  }
  // The menu closes at once: the toast says what became of the choice, and the programme's badge
  // follows in the grid with the schedule's change.
  menu.append(
    menuAction(t("live_menu.dvr_schedule_program"), async () => {
      closeLiveListMenu();
      try {
        if (!(await call(dvr.ensureFfmpegInstalled))) return;
        const entry = await call(dvrScheduled.scheduleProgram, channel, program);
        showAppToast({
          title: t("dvr.notif.scheduled_added_title"),
          message: call(dvrScheduled.scheduledNoticeBody, entry) ?? "",
          variant: "success",
        });
      } catch (err) {
        console.error("[program-menu] schedule", err);
        showAppToast({ title: t("alert.error_prefix", { err: errorText(err) }), variant: "danger" });
      }
    }),
  );
  const overlapping =
    call(dvrScheduled.findOverlappingScheduled, start, Number(program.stop) + SCHEDULE_TAIL_SECS) ?? [];
  if (overlapping.length > 0) {
    menu.append(
      menuRow("live-list-menu__empty", t("live_menu.dvr_schedule_overlap_warn", { count: overlapping.length })),
    );
  }
}

export function openProgramContextMenu(x, y, channel, program) {
  closeLiveListMenu();
  if (!channel || !program) return;
  const menu = menuElement(program.title || t("fallback.program"));
  const tense = programTense(program, Math.floor(Date.now() / 1000));
  if (tense === "past") {
    if (call(liveBridge.hasCatchupSupport, channel)) {
      const label = t("live_menu.catchup_action", { start: clock(program.start), stop: clock(program.stop) });
      menu.append(
        menuAction(label, () => {
          closeLiveListMenu();
          call(appCtx.playCatchupInGuideMini, channel, program);
        }),
      );
    } else {
      menu.append(menuRow("live-list-menu__empty", t("live_menu.catchup_unavailable")));
    }
  } else if (tense === "future") {
    futureRows(menu, channel, program);
  } else if (typeof dvr.openDvrStartFlow === "function") {
    menu.append(
      menuAction(t("live_menu.dvr_record_program"), () => {
        closeLiveListMenu();
        dvr.openDvrStartFlow(channel, program);
      }),
    );
  }
  open(menu, x, y);
}
