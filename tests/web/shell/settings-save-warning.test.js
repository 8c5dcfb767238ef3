// What the main page tells of the settings file: a save the back end could not make, with its file and
// the system's reason.
import { test } from "node:test";
import assert from "node:assert/strict";
import { bootMainPage, settle } from "../helpers.js";

const toasts = () =>
  [...document.querySelectorAll(".app-toast")].map((el) => ({
    title: el.querySelector(".app-toast-title")?.textContent,
    message: el.querySelector(".app-toast-message")?.textContent,
    alert: el.getAttribute("role") === "alert",
  }));

test("a failed settings save is told with its file and the system's reason, and stays until closed", async (t) => {
  await bootMainPage(t, { stored: { "ui.lang": "fr" } });
  assert.deepEqual(toasts(), []);
  const file = "/home/user/.local/share/net.marqetto.zephyrixdesktop/settings.json";
  await globalThis.__ZEPHYRIX__.emit("settings-save-failed", {
    file,
    reason: "Écriture tmp : No space left on device (os error 28)",
  });
  await settle();
  assert.deepEqual(toasts(), [
    {
      title: "Réglages non enregistrés",
      message:
        `Impossible d'écrire ${file} : Écriture tmp : No space left on device (os error 28). Tes changements restent ` +
        "en mémoire ; le programme réessaiera au prochain changement et à la fermeture. Libère de la place sur le " +
        "disque pour ne pas les perdre.",
      alert: true,
    },
  ]);
  t.mock.timers.tick(60_000);
  assert.equal(toasts().length, 1, "a warning the user must read stays");
});
