// What a paired phone asks the desktop to do, carried out in the main window. The remote-control
// server relays each request as a "remote-" event. For a favourite it has already answered the
// phone, and a request that cannot be carried out leaves one line on the console. A start of
// playback, a reminder or a scheduled recording is something the phone's user counts on, so the
// server holds the phone's request until this page says what became of it: such an event carries a
// `requestId`, and the outcome goes back with "remote_answer" (done, or refused and why). A start is
// answered once the player has it, or once the desktop asks its user whether to resume; it is
// never left for a dialog at the desktop to answer.
//
// Payloads come from the phone: their names and titles reach the pages only as text, and a stream
// address is built only by the player page's builder (fixed scheme, host and path of the active
// provider; the id and credentials percent-encoded; a known container or "ts").
import { eventApi, invoke, state } from "../lib/app-state.js";
import { appCtx } from "../lib/app-context.js";
import { t } from "../lib/i18n.js";
import { buildStreamUrl } from "../player/player-controller.js";
import { isFavorite, toggleFavorite, removeFavorite } from "../favorites/favorites-controller.js";
import { newScheduledId } from "../recordings/dvr-scheduled-controller.js";

const TAG = "[remote-bridge]";
// The head of the schedule's refusal of a channel already recorded over the same time.
const ALREADY_SCHEDULED = "Déjà programmé :";

let registered = false;

function isEmpty(value) {
  return value === null || value === undefined || value === "";
}

function firstNonEmpty(...values) {
  return values.find((v) => !isEmpty(v));
}

// `slot`: the player page's operation that the request needs ("playStream", "playLiveChannel").
function playerReady(slot = "playStream") {
  if (typeof appCtx[slot] === "function") return true;
  console.warn(`${TAG} playStream pas encore prêt`);
  return false;
}

// The phone's words for what became of a start (the server turns a reason into the phone's text).
function startAnswer(payload, outcome) {
  if (outcome === "played" || outcome === "asking") answer(payload);
  else if (outcome === "superseded") answer(payload, "superseded");
  else answer(payload, outcome?.reason ?? "failed", outcome?.detail ?? null);
}

// The play operation tells what became of the start (its last argument); one that throws at once or
// rejects later ends on the same line, and the phone is told that it failed.
function run(slot, failure, payload, ...args) {
  let answered = false;
  const follower = (outcome) => {
    if (answered) return;
    answered = true;
    startAnswer(payload, outcome);
  };
  const failed = (err) => {
    console.warn(`${TAG} ${failure}`, err);
    follower({ reason: "failed", detail: err?.message ?? err });
  };
  try {
    // The player page tells before it ends; an operation that ends without a word has played unless
    // it says it did not.
    Promise.resolve(appCtx[slot](...args, follower)).then(
      (played) => follower(played === false ? { reason: "failed" } : "played"),
      failed,
    );
  } catch (err) {
    failed(err);
  }
}

function play(failure, payload, ...args) {
  run("playStream", failure, payload, ...args, null);
}

// The player page records the category with the playback; the phone's guide later opens on it.
function copyCategory(stream, payload) {
  if ((stream.category_id === null || stream.category_id === undefined) && !isEmpty(payload.categoryId)) {
    stream.category_id = payload.categoryId;
  }
}

// Gives the phone's waiting request its outcome. `reason` names why the desktop refused (the
// server turns it into the phone's text); `detail` is the refusing command's own message.
function answer(payload, reason = null, detail = null) {
  const requestId = payload.requestId;
  if (requestId === null || requestId === undefined) return;
  const args = { requestId, ok: reason === null, reason, detail: detail === null ? null : String(detail) };
  invoke("remote_answer", args).catch((err) => console.warn(`${TAG} answer`, err));
}

function afterFavoriteChange(kind, id, active) {
  try {
    appCtx.syncFavoriteBadges(kind, id, active);
  } catch {
    // the badges follow at the next drawing of the cards
  }
  try {
    if (typeof appCtx.renderHomeView === "function") {
      Promise.resolve(appCtx.renderHomeView()).catch(() => {});
    }
  } catch {
    // Home is drawn again when it is next shown
  }
}

// The phone names the channel by its id and the category it browsed (its guide sends a short copy of
// the record); the desktop plays it at once and describes it within that category, as from the Live
// page, once the category's list is there.
function playChannel(failure, stream, payload, context) {
  copyCategory(stream, payload);
  run("playLiveChannel", failure, payload, stream, context, firstNonEmpty(payload.categoryId, stream.category_id));
}

function onPlayLive(payload) {
  const stream = payload.stream;
  if (!stream || typeof stream !== "object" || isEmpty(stream.stream_id)) {
    console.warn(`${TAG} play_live : payload invalide`, payload);
    answer(payload, "invalid");
    return;
  }
  if (!playerReady("playLiveChannel")) return answer(payload, "not-ready");
  playChannel("playStream failed", stream, payload, null);
}

function onPlayCatchup(payload) {
  const stream = payload.stream;
  const start = Number(payload.programStart);
  const stop = Number(payload.programStop);
  if (!stream || typeof stream !== "object" || isEmpty(stream.stream_id) || !start || !stop) {
    console.warn(`${TAG} play_catchup : payload invalide`);
    answer(payload, "invalid");
    return;
  }
  if (!playerReady("playLiveChannel")) return answer(payload, "not-ready");
  playChannel("playStream catchup failed", stream, payload, { liveResume: { target: start, stopTs: stop } });
}

async function onRecordingSchedule(payload) {
  const stream = payload.stream;
  if (
    !stream ||
    typeof stream !== "object" ||
    isEmpty(stream.stream_id) ||
    isEmpty(payload.start) ||
    isEmpty(payload.stop)
  ) {
    console.warn(`${TAG} recording_schedule : payload invalide`);
    answer(payload, "invalid");
    return;
  }
  if (!state.credentials) {
    console.warn(`${TAG} recording_schedule : pas de credentials Xtream`);
    answer(payload, "no-provider");
    return;
  }
  // Only what the recorder can make is scheduled, as the desktop's own dialogs check first: without
  // ffmpeg the job would fail at its start, long after the phone was told it was set. The phone's
  // user is told why instead (the desktop's installation dialog waits for someone at the desktop).
  let ffmpeg;
  try {
    ffmpeg = await invoke("ffmpeg_status");
  } catch (err) {
    console.warn(`${TAG} recording_schedule failed`, err);
    answer(payload, "failed", err?.message ?? err);
    return;
  }
  if (ffmpeg?.installed !== true) {
    console.warn(`${TAG} recording_schedule : ffmpeg non installé`);
    answer(payload, "no-ffmpeg");
    return;
  }
  const entry = {
    id: newScheduledId(stream.stream_id, payload.start),
    streamId: stream.stream_id,
    channelName: stream.name || `${t("fallback.channel")} ${stream.stream_id}`,
    programTitle: payload.programTitle || "",
    url: buildStreamUrl(stream, "live"),
    startSecs: payload.start,
    endSecs: payload.stop,
    status: "scheduled",
    activeJobId: null,
    error: null,
  };
  try {
    await invoke("recording_schedule_add", { entry });
  } catch (err) {
    const message = String(err?.message ?? err);
    // The schedule keeps one entry per channel and time: a second tap on the phone, or the same
    // programme already set from the desktop, is told so rather than failing.
    if (message.startsWith(ALREADY_SCHEDULED)) {
      answer(payload, "already-scheduled");
      return;
    }
    console.warn(`${TAG} recording_schedule failed`, err);
    answer(payload, "failed", message);
    return;
  }
  answer(payload);
}

async function onReminderAdd(payload) {
  if (isEmpty(payload.channelId) || isEmpty(payload.start)) {
    console.warn(`${TAG} reminder_add : payload invalide`);
    answer(payload, "invalid");
    return;
  }
  let outcome;
  try {
    outcome = await appCtx.setReminder({
      channelId: payload.channelId,
      streamId: payload.streamId,
      channelName: payload.channelName ?? "",
      programTitle: payload.programTitle ?? "",
      start: payload.start,
      stop: payload.stop,
    });
  } catch (err) {
    console.warn(`${TAG} reminder_add failed`, err);
    answer(payload, "failed", err?.message ?? err);
    return;
  }
  if (outcome !== "set") console.warn(`${TAG} reminder_add refused`, outcome);
  answer(payload, outcome === "set" ? null : outcome);
}

function onPlayMovie(payload) {
  const stream = payload.stream;
  if (!stream || typeof stream !== "object" || isEmpty(stream.stream_id)) {
    console.warn(`${TAG} play_movie : payload invalide`);
    answer(payload, "invalid");
    return;
  }
  if (!playerReady()) return answer(payload, "not-ready");
  play("playStream movie failed", payload, stream, "movie", { resumeMode: payload.mode || null });
}

function onPlayEpisode(payload) {
  const stream = payload.stream;
  if (!stream || typeof stream !== "object" || isEmpty(stream.id)) {
    console.warn(`${TAG} play_episode : payload invalide`);
    answer(payload, "invalid");
    return;
  }
  if (!playerReady()) return answer(payload, "not-ready");
  play("playStream episode failed", payload, stream, "series", {
    seriesName: payload.seriesName || "",
    seasonNumber: payload.seasonNumber ?? null,
    seriesId: payload.seriesId ?? null,
    resumeMode: payload.mode || null,
  });
}

async function onFavoriteAdd(payload) {
  const kind = payload.kind;
  const stream = payload.stream ?? {};
  const id = payload.id ?? firstNonEmpty(stream.stream_id, stream.id, stream.series_id);
  if (!kind || id === null || id === undefined) return;
  // Adding never removes: a phone that sends the same request twice keeps one favourite.
  if (isFavorite(kind, id)) return;
  try {
    await toggleFavorite({
      kind,
      id,
      title: firstNonEmpty(stream.name, stream.title) ?? "",
      coverUrl: firstNonEmpty(stream.stream_icon, stream.cover_big, stream.cover) ?? "",
      data: stream,
    });
  } catch (err) {
    console.warn(`${TAG} favorite_add failed`, err);
    return;
  }
  afterFavoriteChange(kind, id, true);
}

async function onFavoriteRemove(payload) {
  const { kind, id } = payload;
  if (!kind || id === null || id === undefined) return;
  try {
    await removeFavorite(kind, id);
  } catch (err) {
    console.warn(`${TAG} favorite_remove failed`, err);
    return;
  }
  afterFavoriteChange(kind, id, false);
}

const LISTENERS = {
  "remote-play-live": onPlayLive,
  "remote-play-catchup": onPlayCatchup,
  "remote-recording-schedule": onRecordingSchedule,
  "remote-reminder-add": onReminderAdd,
  "remote-play-movie": onPlayMovie,
  "remote-play-episode": onPlayEpisode,
  "remote-favorite-add": onFavoriteAdd,
  "remote-favorite-remove": onFavoriteRemove,
};

export function initRemoteBridge() {
  if (registered) return;
  registered = true;
  for (const [name, handler] of Object.entries(LISTENERS)) {
    eventApi
      .listen(name, (event) => handler(event?.payload ?? {}))
      .catch((err) => console.warn(`${TAG} listen ${name}`, err));
  }
}
