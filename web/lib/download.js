// Saving a text from the pages as a file: a temporary link to an object address, which the shell turns
// into a file of the user's download folder.
const RELEASE_AFTER_MS = 1000;

export function triggerDownload(text, fileName = "download.json") {
  const url = URL.createObjectURL(new Blob([text], { type: "application/json" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), RELEASE_AFTER_MS);
}
