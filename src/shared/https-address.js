// Addresses of outside services are https only: a text of any other scheme
// is no address at all.

import { toText } from "./parser.js";

const HTTPS_PREFIX = /^https:\/\//i;

export function isHttpsAddress(value) {
  return HTTPS_PREFIX.test(toText(value).trim());
}

// A base address without its trailing slashes, or "" when it is not https.
export function httpsBase(baseUrl) {
  const base = toText(baseUrl).trim().replace(/\/+$/, "");
  return isHttpsAddress(base) ? base : "";
}
