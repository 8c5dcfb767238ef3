// Stand-in: offers the names that the main page imports so that the boot runs through; the real backup module
// replaces this file.
import { t } from "../lib/i18n.js";

export function serializeBackup(obj) {
  return JSON.stringify(obj, null, 2);
}

export function readFileAsText(file) {
  return file ? file.text() : Promise.reject(new Error(t("status.backup_no_file")));
}

export async function buildBackupJson() {}

export async function restoreBackupJson() {}

export function triggerDownload() {}
