// The overlay's full-window banner for a start that never played or a stream lost while it
// played: what happened, what to try, and the engine log's excerpt. Shown for every
// "mpv-playback-failure", and at load for a failure that came before the page existed.
import { shellInvoke, shellListen, shellEmit } from "../lib/shell-api.js";
import { t } from "../lib/i18n.js";
import { failureMessage, failureTitle } from "../player/failure-text.js";

export const BANNER_ACTIONS = [
  "retry",
  "diagnose",
  "check_credentials",
  "refresh_catalog",
  "check_network",
  "disable_hwdec",
  "change_user_agent",
];
export const UA_PRESETS = ["tivimate", "vlc", "chrome", "kodi"];
const MAX_BUTTONS = 3;

// The actions that become buttons: known ones only, in their order, at most three.
export function bannerButtons(actions) {
  if (!Array.isArray(actions)) return [];
  return actions.filter((a) => BANNER_ACTIONS.includes(a)).slice(0, MAX_BUTTONS);
}

function button(label, primary, onClick) {
  const el = document.createElement("button");
  el.type = "button";
  el.className = primary ? "ov-error-btn primary" : "ov-error-btn";
  el.textContent = label;
  el.addEventListener("click", (event) => {
    event.stopPropagation();
    onClick();
  });
  return el;
}

// `ready`: the translations' loading; nothing is shown before it ends.
export function initOverlayErrorBanner({ contentEl, showOverlay, keepVisible, ready = Promise.resolve() } = {}) {
  let bannerEl = null;

  const dismissBanner = () => {
    if (!bannerEl) return;
    bannerEl.remove();
    bannerEl = null;
    document.documentElement.classList.remove("error-banner-active");
    showOverlay?.();
  };
  const retry = () => shellInvoke("player_retry_last").catch((err) => console.warn("[overlay] player_retry_last", err));

  function runAction(action, actionsRow) {
    if (action === "retry") {
      dismissBanner();
      retry();
    } else if (action === "disable_hwdec") {
      shellInvoke("player_compat_set_hwdec", { hwdecDisabled: true })
        .catch((err) => console.warn("[overlay] player_compat_set_hwdec", err))
        .then(() => {
          dismissBanner();
          retry();
        });
    } else if (action === "change_user_agent") {
      const title = document.createElement("div");
      title.className = "ov-error-ua-title";
      title.textContent = t("player_error.ua_choose_title");
      const presets = UA_PRESETS.map((preset, i) =>
        button(t(`player_error.ua_preset.${preset}`), i === 0, () => {
          shellInvoke("player_compat_set_user_agent", { preset })
            .catch((err) => console.warn("[overlay] player_compat_set_user_agent", err))
            .then(() => {
              dismissBanner();
              retry();
            });
        }),
      );
      actionsRow.replaceChildren(title, ...presets, button(t("player_error.ua_cancel"), false, dismissBanner));
      presets[0].focus();
    } else {
      shellEmit("player-error-action", { action }).catch((err) => console.warn("[overlay] error action", err));
      dismissBanner();
    }
  }

  function showFailure(failure) {
    if (!failure || typeof failure !== "object") return;
    if (bannerEl) bannerEl.remove();

    const el = document.createElement("div");
    el.className = "ov-error-banner";
    el.setAttribute("role", "alertdialog");
    el.setAttribute("aria-modal", "true");
    el.setAttribute("aria-label", t("player_error.banner_role"));

    const close = document.createElement("button");
    close.type = "button";
    close.className = "ov-error-close";
    close.setAttribute("aria-label", t("player_error.dismiss"));
    close.textContent = "✕";
    close.addEventListener("click", (event) => {
      event.stopPropagation();
      dismissBanner();
    });

    const card = document.createElement("div");
    card.className = "ov-error-card";
    const icon = document.createElement("div");
    icon.className = "ov-error-icon";
    icon.setAttribute("aria-hidden", "true");
    icon.textContent = "⚠";
    const title = document.createElement("h2");
    title.className = "ov-error-title";
    title.textContent = failureTitle(failure);
    const message = document.createElement("p");
    message.className = "ov-error-msg";
    message.textContent = failureMessage(failure);
    const actionsRow = document.createElement("div");
    actionsRow.className = "ov-error-actions";
    const buttons = bannerButtons(failure.suggestedActions).map((action, i) =>
      button(t(`player_error.action.${action}`), i === 0, () => runAction(action, actionsRow)),
    );
    actionsRow.append(...buttons);
    card.append(icon, title, message, actionsRow);
    if (failure.sanitizedExcerpt) {
      const details = document.createElement("details");
      details.className = "ov-error-details";
      const summary = document.createElement("summary");
      summary.textContent = t("player_error.show_details");
      const pre = document.createElement("pre");
      pre.textContent = String(failure.sanitizedExcerpt);
      details.append(summary, pre);
      card.append(details);
    }
    el.append(close, card);
    el.addEventListener("click", (event) => event.stopPropagation());

    if (contentEl?.parentNode) contentEl.after(el);
    else document.body.append(el);
    bannerEl = el;
    document.documentElement.classList.add("error-banner-active");
    keepVisible?.();
    buttons[0]?.focus();
  }

  const settled = Promise.resolve(ready).catch(() => {});
  shellListen("mpv-playback-failure", (event) => settled.then(() => showFailure(event?.payload))).catch((err) =>
    console.warn("[overlay] mpv-playback-failure", err),
  );
  shellInvoke("player_get_last_failure")
    .then(async (failure) => {
      await settled;
      if (failure?.kind) showFailure(failure);
    })
    .catch((err) => console.warn("[overlay] player_get_last_failure", err));

  return { isBannerOpen: () => bannerEl !== null, dismissBanner, showFailure };
}
