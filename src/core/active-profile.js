// Which profile and slot a console window stands for, resolved once at start-up
// from its address, the context the native side placed into the window, and the
// profile last used in that slot.
import { isPlatformProfileId } from "./platform-registry.js";

const DEFAULT_FALLBACK_PROFILE = "page-3";
const SLOT_PATTERN = /^[A-Za-z0-9_-]{1,48}$/;

function trimmedText(value) {
  return value === null || value === undefined ? "" : String(value).trim();
}

export function activeProfileStorageKey(appKey, slot = "main") {
  return `${trimmedText(appKey) || "app"}:${trimmedText(slot) || "main"}:active-profile`;
}

export function normalizeWindowSlot(value, fallback = "main") {
  for (const candidate of [trimmedText(value), trimmedText(fallback)]) {
    if (SLOT_PATTERN.test(candidate)) return candidate;
  }
  return "main";
}

export function resolveActiveProfile({ requestedProfile, savedProfile, fallback = DEFAULT_FALLBACK_PROFILE } = {}) {
  for (const candidate of [requestedProfile, savedProfile, fallback]) {
    if (isPlatformProfileId(candidate)) return trimmedText(candidate);
  }
  return DEFAULT_FALLBACK_PROFILE;
}

function readQuery(search) {
  try {
    return new URLSearchParams(trimmedText(search));
  } catch {
    return new URLSearchParams();
  }
}

export function resolveStartupWindowContext({
  search,
  nativeContext,
  savedProfile,
  fallback = DEFAULT_FALLBACK_PROFILE,
} = {}) {
  const query = readQuery(search);
  const context = nativeContext && typeof nativeContext === "object" ? nativeContext : {};
  const slot = normalizeWindowSlot(trimmedText(query.get("slot")) || trimmedText(context.slot) || "main");
  const profileId = resolveActiveProfile({
    requestedProfile: trimmedText(query.get("profile")) || context.profile,
    savedProfile,
    fallback,
  });
  return { profileId, slot, secondary: slot !== "main" };
}
