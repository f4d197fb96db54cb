import { test } from "node:test";
import assert from "node:assert/strict";
import { knownSlotList, nextWindowSlot, withSlot } from "../../../src/ui/window-slots.js";

test("known slots: main, this window's slot, then the stored ones, each once", () => {
  const cases = [
    [null, "main", ["main"]],
    [null, "account-3", ["main", "account-3"]],
    ['["account-2","main","account-2"," account-4 "]', "main", ["main", "account-2", "account-4"]],
    ['["account-2"]', "account-7", ["main", "account-7", "account-2"]],
    ['["", 7, null, "a b", "<img src=x>", "account-5"]', "main", ["main", "account-5"]],
    ["not json", "account-2", ["main", "account-2"]],
    ['{"slot":"account-2"}', "main", ["main"]],
  ];
  for (const [stored, slot, expected] of cases) assert.deepEqual(knownSlotList(stored, slot), expected, `${stored} / ${slot}`);
});

test("the next window slot is the smallest free account number from 2", () => {
  assert.equal(nextWindowSlot(["main"]), "account-2");
  assert.equal(nextWindowSlot(["main", "account-2", "account-4"]), "account-3");
  assert.equal(nextWindowSlot(["main", "account-1"]), "account-2");
});

test("slots keep being added past twenty", () => {
  let known = ["main"];
  for (let window = 0; window < 30; window += 1) known = withSlot(known, nextWindowSlot(known));
  assert.equal(known.length, 31);
  assert.equal(known.at(-1), "account-31");
  assert.deepEqual(knownSlotList(JSON.stringify(known), "main"), known, "a stored long list reads back whole");
  assert.equal(withSlot(known, "account-5"), known, "a known slot is not added twice");
});
