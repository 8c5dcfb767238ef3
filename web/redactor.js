// Stand-in: offers the names that the Settings view calls so that the page loads; the real credential masking module
// replaces this file.

export async function initRedactor() {}

export function isRedactionActive() {
  return false;
}

export async function setRedactionEnabled() {}
