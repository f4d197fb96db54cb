// The window slots known for a profile: "main", this window's slot, then the
// slots stored for the profile, in that order. The list grows with every
// window the user opens; it has no cap, so a further window can always be
// opened and listed.
import { normalizeWindowSlot } from "../core/active-profile.js";

const SLOT_PATTERN = /^[A-Za-z0-9_-]{1,48}$/;

function storedSlots(text) {
  const parsed = JSON.parse(text);
  if (!Array.isArray(parsed)) return [];
  return parsed
    .map((value) => (typeof value === "string" ? value.trim() : ""))
    .filter((value) => SLOT_PATTERN.test(value));
}

// `storedText`: the profile's list, else the older shared list, else null.
export function knownSlotList(storedText, currentSlot) {
  const own = normalizeWindowSlot(currentSlot);
  let stored = [];
  try {
    stored = storedText ? storedSlots(storedText) : [];
  } catch {
    stored = [];
  }
  return [...new Set(["main", own, ...stored])];
}

export function withSlot(known, slot) {
  return known.includes(slot) ? known : [...known, slot];
}

// "account-<n>" for the smallest n >= 2 not yet known.
export function nextWindowSlot(known) {
  const taken = new Set(known);
  for (let number = 2; ; number += 1) {
    const slot = `account-${number}`;
    if (!taken.has(slot)) return slot;
  }
}
