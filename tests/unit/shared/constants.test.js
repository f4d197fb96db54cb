import test from "node:test";
import assert from "node:assert/strict";
import * as constants from "../../../src/shared/constants.js";
import * as version from "../../../src/shared/version.js";

const {
  PLAY_META, PAIR_POSITIONS, FOLLOW_DIGITS, RUN_MODES, DEFAULT_SETTINGS, POSITION_LABELS,
  getPlayMeta, isPlayId, normalizePairId, getPairPosition, normalizeRunMode,
} = constants;

test("versions come from the single version source", () => {
  assert.equal(constants.APP_BUILD_VERSION, version.APP_BUILD_VERSION);
  assert.equal(constants.CURRENT_STATE_VERSION, version.CURRENT_STATE_VERSION);
});

test("vocabulary is frozen all the way down", () => {
  const nested = [
    PLAY_META, PLAY_META.two, PAIR_POSITIONS.back.indexes, FOLLOW_DIGITS["大"], RUN_MODES["mock-auto"],
    POSITION_LABELS, DEFAULT_SETTINGS, DEFAULT_SETTINGS.odds, DEFAULT_SETTINGS.liveSchedule,
    DEFAULT_SETTINGS.zarnSchedule, DEFAULT_SETTINGS.selectors, constants.DEFAULT_STRATEGIES,
  ];
  for (const value of nested) assert.ok(Object.isFrozen(value));
  assert.throws(() => { "use strict"; DEFAULT_SETTINGS.odds.one = 1; }, TypeError);
});

test("play metadata, defaults and digit classes agree", () => {
  assert.equal(Object.keys(DEFAULT_SETTINGS).length, 27);
  for (const [play, meta] of Object.entries(PLAY_META)) {
    assert.equal(meta.universe, 10 ** meta.codeLength);
    assert.equal(DEFAULT_SETTINGS.odds[play], meta.odds);
  }
  assert.deepEqual(Object.keys(PAIR_POSITIONS), ["front", "cross", "back"]);
  assert.deepEqual([...FOLLOW_DIGITS["大"], ...FOLLOW_DIGITS["小"]].sort(), [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
  assert.deepEqual([...FOLLOW_DIGITS["单"], ...FOLLOW_DIGITS["双"]].sort(), [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
});

test("outside keys are looked up as own properties only", () => {
  const cases = [
    // [input, play meta label or null, pair id, run mode]
    ["one", "一定", "front", "mock-auto"],
    ["three", "三定", "front", "mock-auto"],
    ["back", null, "back", "mock-auto"],
    ["cross", null, "cross", "mock-auto"],
    ["mock-auto", null, "front", "mock-auto"],
    ["live", null, "front", "mock-auto"],
    ["toString", null, "front", "mock-auto"],
    ["__proto__", null, "front", "mock-auto"],
    ["constructor", null, "front", "mock-auto"],
    [undefined, null, "front", "mock-auto"],
    [null, null, "front", "mock-auto"],
    [{}, null, "front", "mock-auto"],
  ];
  for (const [input, label, pair, runMode] of cases) {
    assert.equal(getPlayMeta(input)?.label ?? null, label, `play ${String(input)}`);
    assert.equal(isPlayId(input), label !== null);
    assert.equal(normalizePairId(input), pair, `pair ${String(input)}`);
    assert.equal(getPairPosition(input), PAIR_POSITIONS[pair]);
    assert.equal(normalizeRunMode(input), runMode);
  }
});
