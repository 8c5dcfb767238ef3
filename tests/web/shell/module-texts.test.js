// Texts that modules write themselves (labels, error messages) come from the chosen language's table,
// never from French written in the code.
import { test } from "node:test";
import assert from "node:assert/strict";
import { installDom, installShell, installFetch, storeHandlers, readWebFile } from "../helpers.js";

installDom(`<!DOCTYPE html><body><div id="backup-status"></div></body>`);
installShell(storeHandlers({ "ui.lang": "de" }).handlers);
installFetch();
const i18n = await import("../../../web/lib/i18n.js");
await i18n.loadI18n();
const de = JSON.parse(await readWebFile("i18n/de.json"));
const { showAppToast } = await import("../../../web/lib/app-toast.js");
const { readFileAsText } = await import("../../../web/settings/backup-controller.js");
const { shellInvoke } = await import("../../../web/lib/shell-api.js");
const { handleBackupImport } = await import("../../../web/shell/app-shell.js");

async function rejection(promise) {
  try {
    await promise;
  } catch (err) {
    return err?.message ?? String(err);
  }
  return "(resolved)";
}

const cases = [
  {
    name: "the toast's close button",
    run: async () => {
      const close = showAppToast({ title: "Titel", variant: "warning" });
      const label = document.querySelector(".app-toast-close").getAttribute("aria-label");
      close();
      return label;
    },
    want: de["common.close"],
  },
  {
    name: "a backup import without a file",
    run: () => rejection(readFileAsText(null)),
    want: de["status.backup_no_file"],
  },
  {
    name: "a backup file that is not JSON",
    run: async () => {
      await handleBackupImport({ text: async () => "kein JSON" });
      return document.getElementById("backup-status").textContent;
    },
    want: de["status.backup_restore_failed"].replace("{err}", de["status.backup_invalid_json"]),
  },
  {
    name: "a page without the shell's interface",
    run: async () => {
      const saved = globalThis.__ZEPHYRIX__;
      delete globalThis.__ZEPHYRIX__;
      try {
        return await rejection(shellInvoke("ping"));
      } finally {
        globalThis.__ZEPHYRIX__ = saved;
      }
    },
    want: de["common.shell_missing"],
  },
];

for (const c of cases) {
  test(`${c.name} reads in the chosen language`, async () => {
    assert.equal(i18n.getCurrentLang(), "de");
    assert.equal(await c.run(), c.want);
  });
}
