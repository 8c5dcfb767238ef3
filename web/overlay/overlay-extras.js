// The overlay's volume, its "next episode" countdown and its audio and subtitle pickers.
import { shellInvoke, shellListen, shellEmit } from "../lib/shell-api.js";
import { t, getLocale } from "../lib/i18n.js";

export const VOLUME_MAX = 130;
export const VOLUME_SAVE_MS = 400;
export const NEXT_EPISODE_DEFAULT_SECS = 30;

// Track languages as the engine reports them (ISO 639-2 or 639-1) and the code whose name is shown.
const LANGUAGE_CODES = {
  fre: "fr",
  fra: "fr",
  fr: "fr",
  eng: "en",
  en: "en",
  spa: "es",
  es: "es",
  ger: "de",
  deu: "de",
  de: "de",
  ita: "it",
  it: "it",
  por: "pt",
  pt: "pt",
  rus: "ru",
  ru: "ru",
  ara: "ar",
  ar: "ar",
  jpn: "ja",
  ja: "ja",
  kor: "ko",
  ko: "ko",
  chi: "zh",
  zho: "zh",
  zh: "zh",
  nld: "nl",
  nl: "nl",
  pol: "pl",
  pl: "pl",
  tur: "tr",
  tr: "tr",
  hin: "hi",
  hi: "hi",
};

function capitalise(text, locale) {
  return text ? text.charAt(0).toLocaleUpperCase(locale) + text.slice(1) : text;
}

// The name of a track's language in the interface language: the known codes by their language,
// any other code by the web engine's own name for it, else the code in upper case.
export function languageName(code, locale = getLocale()) {
  const raw = String(code ?? "").trim();
  if (!raw) return "";
  const lower = raw.toLowerCase();
  const known = LANGUAGE_CODES[lower];
  try {
    const name = new Intl.DisplayNames([locale], { type: "language" }).of(known ?? lower);
    if (name && name.toLowerCase() !== lower) return capitalise(name, locale);
  } catch {
    // Not a language code the engine knows.
  }
  return raw.toUpperCase();
}

export function channelLabel(count) {
  const n = Number(count);
  if (n === 1) return t("overlay.mono");
  if (n === 2) return t("overlay.stereo");
  if (n === 6) return "5.1";
  if (n === 8) return "7.1";
  if (Number.isInteger(n) && n > 0) return `${n}ch`;
  return "";
}

// What the volume controls show for a value: slider, label, mute icon level and fill.
export function volumeDisplay(value, muted) {
  const shown = muted ? 0 : Math.round(Number(value) || 0);
  return {
    slider: shown,
    label: muted ? t("overlay.muted") : `${shown}%`,
    level: muted || shown === 0 ? "off" : shown < 40 ? "low" : "high",
    fill: `${(shown / VOLUME_MAX) * 100}%`,
  };
}

function trackLabel(track, index, kind) {
  if (track.title && String(track.title).trim()) return String(track.title);
  const lang = languageName(track.lang);
  if (lang) return lang;
  return t(kind === "audio" ? "overlay.audio_n" : "overlay.subtitles_n", { n: index + 1 });
}

function trackDetail(track, kind) {
  if (kind === "audio") return [track.codec, channelLabel(track.channels)].filter(Boolean).join(" · ");
  return [track.codec, track.external ? t("overlay.external") : ""].filter(Boolean).join(" · ");
}

export function initOverlayExtras({ els, showOverlay, keepVisible }) {
  // Volume.
  let muted = false;
  let beforeMute = null;
  let saveTimer = null;
  const showVolume = (value) => {
    const d = volumeDisplay(value, muted);
    els.volume.value = String(d.slider);
    els.volumeValue.textContent = d.label;
    els.mute.dataset.level = d.level;
    els.volume.style.setProperty("--vol-progress", d.fill);
  };
  const storeVolume = (value) =>
    shellInvoke("storage_set", { key: "mpv.volume", value: String(value) }).catch((err) =>
      console.warn("[overlay] volume", err),
    );
  const setVolume = (value) =>
    shellInvoke("player_set_volume", { volume: value }).catch((err) => console.warn("[overlay] volume", err));

  shellInvoke("player_get_volume")
    .then((v) => showVolume(typeof v === "number" ? v : 100))
    .catch(() => showVolume(100));

  els.volume.addEventListener("input", () => {
    const value = Number(els.volume.value);
    muted = false;
    showVolume(value);
    setVolume(value);
    clearTimeout(saveTimer);
    saveTimer = setTimeout(() => storeVolume(value), VOLUME_SAVE_MS);
    showOverlay();
  });
  els.mute.addEventListener("click", (event) => {
    event.stopPropagation();
    const current = Number(els.volume.value);
    if (current > 0) {
      beforeMute = current;
      muted = true;
      showVolume(current);
      setVolume(0);
    } else {
      const restored = beforeMute ?? 100;
      muted = false;
      showVolume(restored);
      setVolume(restored);
      storeVolume(restored);
    }
    showOverlay();
  });

  // Next episode.
  let countdown = null;
  const hideNextEpisode = () => {
    clearInterval(countdown);
    countdown = null;
    els.nextEp.hidden = true;
    els.nextEpBar.style.transition = "none";
    els.nextEpBar.style.width = "100%";
  };
  const emitAndHide = (name) => {
    hideNextEpisode();
    shellEmit(name).catch((err) => console.warn("[overlay]", name, err));
  };
  shellListen("overlay-show-next-episode", (event) => {
    const payload = event?.payload ?? {};
    const total = Math.max(1, Number(payload.countdown) || NEXT_EPISODE_DEFAULT_SECS);
    hideNextEpisode();
    let remaining = total;
    els.nextEpName.textContent = payload.name || t("overlay.episode_next");
    els.nextEpTimer.textContent = String(total);
    els.nextEp.hidden = false;
    els.nextEpBar.style.width = "100%";
    requestAnimationFrame(() => {
      els.nextEpBar.style.transition = `width ${total}s linear`;
      els.nextEpBar.style.width = "0%";
    });
    countdown = setInterval(() => {
      remaining -= 1;
      els.nextEpTimer.textContent = String(Math.max(0, remaining));
      if (remaining <= 0) emitAndHide("overlay-next-episode-play");
    }, 1000);
  })
    // The main page may have sent the countdown before this page listened: it sends it again.
    .then(() => shellEmit("overlay-next-episode-ready"))
    .catch((err) => console.warn("[overlay] next episode", err));
  shellListen("overlay-hide-next-episode", hideNextEpisode).catch(() => {});
  els.nextEpPlay.addEventListener("click", () => emitAndHide("overlay-next-episode-play"));
  els.nextEpCancel.addEventListener("click", () => emitAndHide("overlay-next-episode-dismiss"));

  // Track pickers.
  let tracks = { audio: [], subtitles: [], subtitleEnabled: false };
  let open = null; // "audio", "subs" or null
  const popups = { audio: [els.audio, els.audioPopup, els.audioList], subs: [els.subs, els.subsPopup, els.subsList] };

  const item = (label, detail, selected, choose) => {
    const el = document.createElement("div");
    el.className = "ov-popup-item";
    el.setAttribute("role", "radio");
    el.setAttribute("aria-checked", selected ? "true" : "false");
    el.tabIndex = 0;
    if (selected) el.classList.add("selected");
    const name = document.createElement("span");
    name.className = "ov-popup-item-label";
    name.textContent = label;
    el.append(name);
    if (detail) {
      const sub = document.createElement("span");
      sub.className = "ov-popup-item-detail";
      sub.textContent = detail;
      el.append(sub);
    }
    el.addEventListener("click", choose);
    el.addEventListener("keydown", (event) => {
      if (event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        choose();
      }
    });
    return el;
  };

  const choose = async (command, id) => {
    try {
      await shellInvoke(command, { id });
    } catch (err) {
      console.warn("[overlay]", command, err);
    }
    await refreshTracks();
  };

  const drawList = (which) => {
    const list = which === "audio" ? els.audioList : els.subsList;
    const kind = which === "audio" ? "audio" : "sub";
    const entries = which === "audio" ? tracks.audio : tracks.subtitles;
    list.replaceChildren();
    if (which === "subs") {
      const noneSelected = !entries.some((tr) => tr.selected);
      list.append(item(t("overlay.subs_off"), "", noneSelected, () => choose("player_set_subtitle_track", null)));
    }
    if (entries.length === 0) {
      const empty = document.createElement("div");
      empty.className = "ov-popup-empty";
      empty.textContent = t(which === "audio" ? "overlay.no_audio_tracks" : "overlay.no_subtitle_tracks");
      list.append(empty);
      return;
    }
    entries.forEach((track, index) => {
      const command = which === "audio" ? "player_set_audio_track" : "player_set_subtitle_track";
      list.append(
        item(trackLabel(track, index, kind), trackDetail(track, kind), Boolean(track.selected), () =>
          choose(command, track.id),
        ),
      );
    });
  };

  const setTitleKey = (el, key) => {
    el.title = t(key);
    el.setAttribute("data-i18n-title", key);
  };

  async function refreshTracks() {
    try {
      const answer = await shellInvoke("player_get_tracks");
      tracks = {
        audio: Array.isArray(answer?.audio) ? answer.audio : [],
        subtitles: Array.isArray(answer?.subtitle) ? answer.subtitle : [],
        subtitleEnabled: Boolean(answer?.subtitleEnabled),
      };
    } catch {
      tracks = { audio: [], subtitles: [], subtitleEnabled: false };
    }
    els.audio.disabled = tracks.audio.length < 2;
    setTitleKey(els.audio, tracks.audio.length >= 2 ? "overlay.audio_track" : "overlay.audio_track_none");
    els.subs.disabled = tracks.subtitles.length < 1;
    setTitleKey(els.subs, tracks.subtitles.length >= 1 ? "overlay.subtitles" : "overlay.subtitles_none");
    els.subs.classList.toggle("ov-btn-active", tracks.subtitleEnabled);
    if (open) drawList(open);
  }

  const closePopups = () => {
    open = null;
    for (const [button, popup] of Object.values(popups)) {
      popup.hidden = true;
      button.setAttribute("aria-expanded", "false");
    }
    showOverlay();
  };
  const openPopup = (which) => {
    for (const [key, [button, popup]] of Object.entries(popups)) {
      popup.hidden = key !== which;
      button.setAttribute("aria-expanded", key === which ? "true" : "false");
    }
    open = which;
    drawList(which);
    keepVisible();
  };
  for (const which of Object.keys(popups)) {
    const [button, popup] = popups[which];
    button.addEventListener("click", (event) => {
      event.stopPropagation();
      if (button.disabled) return;
      if (open === which) closePopups();
      else openPopup(which);
    });
    popup.addEventListener("click", (event) => event.stopPropagation());
  }
  document.addEventListener("click", () => {
    if (open) closePopups();
  });

  return { refreshTracks, isPopupOpen: () => open !== null, closePopups };
}
