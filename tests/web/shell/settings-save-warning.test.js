// What the main page tells of the settings file: a save the back end could not make (its file and the
// system's reason), and, at start, a backup restore that the end of the last run cut short.
import { test } from "node:test";
import assert from "node:assert/strict";
import { bootMainPage, settle } from "../helpers.js";

const toasts = () =>
  [...document.querySelectorAll(".app-toast")].map((el) => ({
    title: el.querySelector(".app-toast-title")?.textContent,
    message: el.querySelector(".app-toast-message")?.textContent,
    alert: el.getAttribute("role") === "alert",
  }));

const file = "/home/user/.local/share/net.marqetto.zephyrixdesktop/settings.json";
const reason = "Écriture tmp : No space left on device (os error 28)";
const failing = (seq) => ({ seq, failing: true, file, reason });
const warning = {
  title: "Réglages non enregistrés",
  message:
    `Impossible d'écrire ${file} : ${reason}. Tes changements restent ` +
    "en mémoire ; le programme réessaiera au prochain changement et à la fermeture. Libère de la place sur le " +
    "disque pour ne pas les perdre.",
  alert: true,
};
const emitState = async (state) => {
  await globalThis.__ZEPHYRIX__.emit("settings-save-state", state);
  await settle();
};

test("a page that loads while settings saves fail asks, and tells it", async (t) => {
  // The failure's event went out before this page listened (a reload right after a change).
  await bootMainPage(t, { stored: { "ui.lang": "fr" }, extraHandlers: { storage_save_state: () => failing(2) } });
  assert.deepEqual(toasts(), [warning]);
  t.mock.timers.tick(60_000);
  assert.equal(toasts().length, 1, "a warning the user must read stays");
});

test("every failed save is told, one warning at a time, and a save that works takes it down", async (t) => {
  let answer;
  const asked = new Promise((resolve) => (answer = resolve));
  await bootMainPage(t, { stored: { "ui.lang": "fr" }, extraHandlers: { storage_save_state: () => asked } });
  await emitState(failing(1));
  assert.deepEqual(toasts(), [warning]);
  // The page's question was answered before that failure: the older state does not undo it.
  answer({ seq: 0, failing: false, file: "", reason: "" });
  await settle();
  assert.deepEqual(toasts(), [warning]);

  document.querySelector(".app-toast-close").click();
  assert.deepEqual(toasts(), []);
  await emitState(failing(2));
  assert.deepEqual(toasts(), [warning], "a later failure is told again");
  await emitState(failing(3));
  assert.deepEqual(toasts(), [warning], "never two warnings");
  await emitState({ seq: 4, failing: false, file: "", reason: "" });
  assert.deepEqual(toasts(), [], "saved again: nothing left to warn of");
  await emitState(failing(3));
  assert.deepEqual(toasts(), [], "an event older than the last state is ignored");
});

const interrupted = [
  {
    note: { putBack: true, error: "", folder: "/data" },
    message:
      "Le programme s'est arrêté pendant la restauration d'un backup. Tes données ont été remises comme avant " +
      "cette restauration. Relance-la depuis Réglages › Sauvegarde / Restauration.",
  },
  {
    note: { putBack: false, error: "/data/settings.json : Read-only file system (os error 30)", folder: "/data" },
    message:
      "Le programme s'est arrêté pendant la restauration d'un backup, et tes données d'avant n'ont pas pu être " +
      "remises en place : /data/settings.json : Read-only file system (os error 30). Libère de la place dans /data " +
      "puis relance le programme : il réessaiera.",
  },
];
for (const c of interrupted) {
  test(`a restore cut short is told once at the next start (${c.note.putBack ? "put back" : "not put back"})`, async (t) => {
    const deleted = [];
    await bootMainPage(t, {
      stored: { "ui.lang": "fr", "backup.restore_interrupted": JSON.stringify(c.note) },
      extraHandlers: { storage_delete: ({ key }) => deleted.push(key) && null },
    });
    await settle();
    assert.deepEqual(toasts(), [{ title: "La dernière restauration n'a pas abouti", message: c.message, alert: true }]);
    assert.deepEqual(deleted, ["backup.restore_interrupted"], "told once");
  });
}
