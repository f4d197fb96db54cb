// Fixed values of the console page and its local-storage keys. Workspaces
// live in IndexedDB (see core/profile-store.js); the small shared items below
// stay in local storage, which every console window of the origin shares.
import { activeProfileStorageKey } from "../core/active-profile.js";

export const APP_KEY = "zarn-unified-desktop-v1";
export const SOUND_ENABLED_KEY = "zarn.sound-enabled.v1";

// Base address of the back-end service (update check, draw-history proxy).
export const DEFAULT_SERVER_BASE_URL = "https://api.zarn.example";

export function activeProfileKey(slot) {
  return activeProfileStorageKey(APP_KEY, slot);
}

export function knownSlotsKey(profileId) {
  return `${APP_KEY}:windows:${profileId}`;
}

// Written by an older console, read only when a profile has no list of its own.
export const LEGACY_KNOWN_SLOTS_KEY = `${APP_KEY}:windows`;

function pageLocalStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// The stored text, or the fallback when the key is missing or storage is unavailable.
export function getLocal(key, fallback = "") {
  try {
    const value = pageLocalStorage()?.getItem(key);
    return value === null || value === undefined ? fallback : value;
  } catch {
    return fallback;
  }
}

// Failures are ignored: the session goes on in memory.
export function setLocal(key, value) {
  try {
    pageLocalStorage()?.setItem(key, String(value));
  } catch {
    // storage full or unavailable
  }
}
