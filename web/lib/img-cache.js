// Remote images reach the pages through the back end's image cache: every remote address is
// rewritten into an address of the "asset" scheme, which serves the image from disk and
// downloads it on its first use.
import { shellAssetBase, shellPageBase } from "./shell-api.js";

// What the desktop shell registers, should its interface not say.
const DEFAULT_ASSET_BASE = "asset://localhost/";

const prefetched = new Set();

function withSlash(base) {
  return base.endsWith("/") ? base : `${base}/`;
}

function assetBase() {
  const base = shellAssetBase();
  return typeof base === "string" && base ? withSlash(base) : DEFAULT_ASSET_BASE;
}

function pageBase() {
  const base = shellPageBase() || globalThis.location?.origin;
  return typeof base === "string" && base && base !== "null" ? withSlash(base) : null;
}

// Unpadded URL-safe Base64 of the address's UTF-8 bytes.
function base64Url(text) {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

export function cachedImg(url) {
  if (url === null || url === undefined) return "";
  if (!url) return url;
  const text = String(url);
  const base = assetBase();
  if (text.startsWith(base)) return text;
  const pages = pageBase();
  if (pages && text.startsWith(pages)) return text;
  if (!/^https?:\/\//i.test(text)) return text;
  return `${base}?u=${base64Url(text)}`;
}

export function prefetchImages(urls) {
  if (!Array.isArray(urls)) return;
  for (const url of urls) {
    if (!url) continue;
    const address = cachedImg(url);
    if (!address || address === url) continue;
    if (prefetched.has(address)) continue;
    prefetched.add(address);
    const img = new Image();
    img.referrerPolicy = "no-referrer";
    img.src = address;
  }
}
