// The words for a playback failure, shared by the overlay's banner, the guide's toast and the
// failure history. A stream that had played and then failed reads as lost; its cause, when the
// engine log names one, stays in the message.
import { t } from "../lib/i18n.js";

export function failureTitle(payload) {
  if (payload?.afterStart === true) return t("player_error.title.lost");
  const kind = payload?.kind || "unknown";
  const status = payload?.httpStatus;
  return t(`player_error.title.${kind}`, status === null || status === undefined ? undefined : { status });
}

export function failureMessage(payload) {
  const kind = payload?.kind || "unknown";
  if (payload?.afterStart === true && kind === "unknown") return t("player_error.msg.lost");
  return t(`player_error.msg.${kind}`);
}
