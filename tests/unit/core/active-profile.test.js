import { test } from "node:test";
import assert from "node:assert/strict";
import {
  activeProfileStorageKey,
  normalizeWindowSlot,
  resolveActiveProfile,
  resolveStartupWindowContext,
} from "../../../src/core/active-profile.js";

test("window slots at their limits", () => {
  const cases = [
    ["a".repeat(48), "a".repeat(48)],
    ["a".repeat(49), "main"],
    ["Acc_ount-2", "Acc_ount-2"],
    ["  account-3 ", "account-3"],
    ["account 2", "main"],
    ["account.2", "main"],
    ["账户", "main"],
    ["", "main"],
    [null, "main"],
  ];
  for (const [value, expected] of cases) assert.equal(normalizeWindowSlot(value), expected, String(value));
  assert.equal(normalizeWindowSlot("bad slot", " account-9 "), "account-9");
  assert.equal(normalizeWindowSlot("bad slot", "also bad"), "main");
});

test("active profile storage key", () => {
  assert.equal(activeProfileStorageKey("zarn-unified-desktop-v1", "account-2"), "zarn-unified-desktop-v1:account-2:active-profile");
  assert.equal(activeProfileStorageKey("", ""), "app:main:active-profile");
  assert.equal(activeProfileStorageKey(undefined), "app:main:active-profile");
});

test("active profile: first valid of requested, saved, fallback", () => {
  const cases = [
    [{ requestedProfile: " page-2 ", savedProfile: "page-4" }, "page-2"],
    [{ requestedProfile: "page-9", savedProfile: "page-4" }, "page-4"],
    [{ requestedProfile: "", savedProfile: "nope", fallback: "page-1" }, "page-1"],
    [{ fallback: "nope" }, "page-3"],
    [undefined, "page-3"],
  ];
  for (const [input, expected] of cases) assert.equal(resolveActiveProfile(input), expected, JSON.stringify(input));
});

test("start-up context: query, then native context, then saved profile and defaults", () => {
  const nativeContext = { processEulaAccepted: true, profile: "page-2", secondary: true, slot: "account-2" };
  const cases = [
    ["query wins over context", { search: "?profile=page-4&slot=account-3", nativeContext, savedProfile: "page-5" },
      { profileId: "page-4", slot: "account-3", secondary: true }],
    ["empty query takes the context", { search: "", nativeContext, savedProfile: "page-5" },
      { profileId: "page-2", slot: "account-2", secondary: true }],
    ["query slot main with context profile", { search: "?slot=main", nativeContext },
      { profileId: "page-2", slot: "main", secondary: false }],
    ["neither: saved profile and main", { search: "", nativeContext: null, savedProfile: "page-5" },
      { profileId: "page-5", slot: "main", secondary: false }],
    ["nothing at all", {}, { profileId: "page-3", slot: "main", secondary: false }],
    ["context that is not an object is ignored", { nativeContext: "page-2", savedProfile: "page-1" },
      { profileId: "page-1", slot: "main", secondary: false }],
    ["invalid requested profile falls to saved", { search: "profile=page-7&slot=a%20b", savedProfile: "page-1" },
      { profileId: "page-1", slot: "main", secondary: false }],
  ];
  for (const [name, input, expected] of cases) assert.deepEqual(resolveStartupWindowContext(input), expected, name);
});
