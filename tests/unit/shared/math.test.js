import test from "node:test";
import assert from "node:assert/strict";
import {
  toFiniteNumber, normalizeLadder, normalizeOddsValue, normalizeOddsSettings, getGrossMultiplier, getReturnRate,
  calculateBetMath, estimateCoverage, calculateLadderExposure, probabilityOfConsecutiveLosses, formatPoints,
  formatPercent,
} from "../../../src/shared/math.js";
import { DEFAULT_SETTINGS } from "../../../src/shared/constants.js";

// Amounts are plain doubles; compare them to a few billionths.
function assertClose(actual, expected, message) {
  for (const [key, value] of Object.entries(expected)) {
    if (typeof value === "number") assert.ok(Math.abs(actual[key] - value) < 1e-9, `${message}: ${key} ${actual[key]} != ${value}`);
    else assert.deepEqual(actual[key], value, `${message}: ${key}`);
  }
}

test("loose numbers", () => {
  const cases = [
    ["", 7, 0], ["  ", 7, 0], [null, 7, 0], [false, 7, 0], [true, 7, 1], [" 12.5 ", 7, 12.5], ["0x10", 7, 16],
    ["1e3", 7, 1000], ["abc", 7, 7], [undefined, 7, 7], [Infinity, 7, 7], [NaN, undefined, 0], [Symbol("x"), 7, 7],
    [Object.create(null), 7, 7], [5n, 7, 5],
  ];
  cases.forEach(([value, fallback, expected], index) => {
    assert.equal(toFiniteNumber(value, fallback), expected, `case ${index}`);
  });
});

test("ladders", () => {
  const cases = [
    ["1, 2，4 、 8", [1, 2, 4, 8]],
    ["0 -1 abc", [1]],
    ["", [1]],
    [undefined, [1]],
    [[2, "3", 0], [2, 3]],
    [[0.5, "1.5", null, "x", -2], [0.5, 1.5]],
    [[], [1]],
    [3, [3]],
  ];
  for (const [input, expected] of cases) assert.deepEqual(normalizeLadder(input), expected, String(input));
});

test("odds values and settings", () => {
  const values = [
    ["9.87654", 9.8, 9.877], [-1, 9.8, 9.8], ["", 9.8, 0], [null, 9.8, 0], [undefined, 9.8, 9.8], ["abc", -5, 0],
    ["x", "12.3456", 12.346], [0, 9.8, 0],
  ];
  for (const [value, fallback, expected] of values) assert.equal(normalizeOddsValue(value, fallback), expected, String(value));

  assert.deepEqual(normalizeOddsSettings(), { one: 9.8, two: 98, three: 980 });
  assert.deepEqual(normalizeOddsSettings(null), { one: 9.8, two: 98, three: 980 });
  assert.deepEqual(normalizeOddsSettings({ one: "9.9", two: "", three: -3 }), { one: 9.9, two: 0, three: 980 });
});

test("payout multiplier in gross and net mode", () => {
  const cases = [
    // [play, settings, multiplier, return rate]
    ["one", undefined, 9.8, 0.98],
    ["two", DEFAULT_SETTINGS, 98, 0.98],
    ["three", { payoutMode: "gross" }, 980, 0.98],
    ["one", { payoutMode: "net", odds: { one: 9.8 } }, 10.8, 1.08],
    ["two", { payoutMode: "net", odds: { two: 97 } }, 98, 0.98],
    ["three", { payoutMode: "net", odds: { three: "" } }, 1, 0.001],
    ["one", { payoutMode: "NET", odds: { one: 9.5 } }, 9.5, 0.95],
  ];
  for (const [play, settings, multiplier, rate] of cases) {
    assert.ok(Math.abs(getGrossMultiplier(play, settings) - multiplier) < 1e-9, `${play} ${JSON.stringify(settings)}`);
    assert.ok(Math.abs(getReturnRate(play, settings) - rate) < 1e-9);
  }
});

test("unknown plays are refused by name", () => {
  for (const play of ["four", "toString", "__proto__", undefined]) {
    const message = `未知玩法: ${play ?? ""}`;
    assert.throws(() => getGrossMultiplier(play, {}), { message });
    assert.throws(() => calculateBetMath({ play, coverageCount: 1, unitStake: 1 }), { message });
    if (play === undefined) for (const input of [undefined, null]) assert.throws(() => calculateBetMath(input), { message });
    assert.equal(getReturnRate(play, {}), 0);
  }
});

test("one round of a plan", () => {
  const cases = [
    ["clamps to the universe", { play: "one", coverageCount: 12, unitStake: 2 }, undefined, {
      play: "one", coverageCount: 10, universe: 10, unitStake: 2, roundCost: 20, hitProbability: 1, grossMultiplier: 9.8,
      grossIfWin: 19.6, netIfWin: -0.4, netIfLose: -20, expectedGross: 19.6, expectedNet: -0.4, returnRate: 0.98,
    }],
    ["zero stake", { play: "one", coverageCount: 5, unitStake: 0 }, undefined, { roundCost: 0, returnRate: 0, netIfWin: 0 }],
    ["net mode", { play: "two", coverageCount: 10, unitStake: 1.5 }, { payoutMode: "net", odds: { two: 97 } }, {
      roundCost: 15, hitProbability: 0.1, grossMultiplier: 98, grossIfWin: 147, netIfWin: 132, netIfLose: -15,
      expectedGross: 14.7, expectedNet: -0.3, returnRate: 0.98,
    }],
    ["loose inputs", { play: "three", coverageCount: "2.5", unitStake: -4 }, undefined, {
      coverageCount: 2.5, unitStake: 0, roundCost: 0, hitProbability: 0.0025,
    }],
    ["negative coverage", { play: "three", coverageCount: -3, unitStake: "2" }, undefined, { coverageCount: 0, roundCost: 0 }],
  ];
  for (const [name, input, settings, expected] of cases) assertClose(calculateBetMath(input, settings), expected, name);
  assert.ok(Object.is(calculateBetMath({ play: "one", coverageCount: 0, unitStake: 1 }).netIfLose, 0));
});

test("coverage estimates by strategy type", () => {
  const cover = (average, minimum, maximum, universe) => ({ average, minimum, maximum, universe });
  const cases = [
    [{ type: "recipe-rotation", play: "one" }, cover(0, 0, 0, 1000)],
    [{ type: "exclude-random", excludeLastDrawDigit: true }, cover(8, 8, 8, 10)],
    [{ type: "exclude-random" }, cover(9, 9, 9, 10)],
    [{ type: "follow-size", play: "one" }, cover(5, 5, 5, 10)],
    [{ type: "follow-parity" }, cover(5, 5, 5, 10)],
    [{ type: "random-digit-set", play: "three", randomDigitCount: 10, randomCodeCount: 500 }, cover(500, 500, 500, 1000)],
    [{ type: "random-digit-set", play: "three", randomDigitCount: 10, randomCodeCount: 0 }, cover(1000, 1000, 1000, 1000)],
    [{ type: "random-digit-set", play: "three", randomDigitCount: 10, randomCodeCount: 1000 }, cover(1000, 1000, 1000, 1000)],
    [{ type: "random-digit-set", play: "two" }, cover(9, 9, 9, 100)],
    [{ type: "random-digit-set", play: "two", randomDigitCount: "", randomCodeCount: 3.9 }, cover(1, 1, 1, 100)],
    [{ type: "random-digit-set", play: "two", randomDigitCount: 99, randomCodeCount: 3.9 }, cover(3, 3, 3, 100)],
    [{ type: "random-subset", play: "two", randomCodeCount: 30 }, cover(30, 30, 30, 100)],
    [{ type: "random-subset", play: "two", randomCodeCount: 100 }, cover(100, 100, 100, 100)],
    [{ type: "union-monitor", play: "one", codes: ["3", "6"] }, cover(6, 3, 6, 10)],
    [{ type: "union-monitor", play: "one", codes: "3 6 3", monitorDirection: "reverse" }, cover(24, 3, 24, 10)],
    [{ type: "union-monitor", play: "one", codes: [], monitorDirection: "reverse" }, cover(30, 3, 30, 10)],
    [{ type: "union-monitor", play: "one", codes: [] }, cover(0, 0, 0, 10)],
    [{ type: "alternate-set", play: "two", alternateCodesA: ["01", "02", "03"], alternateCodesB: "04 05" }, cover(2.5, 2, 3, 100)],
    [{ type: "alternate-set", play: "two", alternateCodesA: [], alternateCodesAText: "11,12", crossCodesB: ["21"] }, cover(1.5, 1, 2, 100)],
    [{ type: "alternate-set", play: "two", alternateCodesA: "  ", crossCodesA: "01 02 03 04", monitorDirection: "reverse" }, cover(2, 0, 4, 100)],
    [{ type: "cross-omission", play: "two", crossBetCodes: ["01", "02", "01"] }, cover(2, 2, 2, 100)],
    [{ type: "cross-omission", play: "two", crossBetCodes: ["01", "02"], monitorDirection: "reverse" }, cover(98, 98, 98, 100)],
    [{ type: "cross-omission", play: "two", crossBetCodes: "01 02" }, cover(0, 0, 0, 100)],
    [{ type: "trend-monitor", play: "two", codes: ["01", "02"], monitorAggregation: "group" }, cover(2, 2, 2, 100)],
    [{ type: "trend-monitor", play: "two", codes: ["01", "02"], monitorAggregation: "group", monitorDirection: "reverse" }, cover(98, 98, 98, 100)],
    [{ type: "trend-monitor", play: "two", codes: ["01", "02"], monitorMode: "streak" }, cover(99, 98, 99, 100)],
    [{ type: "trend-monitor", play: "two", codes: [], monitorMode: "streak" }, cover(100, 100, 100, 100)],
    [{ type: "trend-monitor", play: "two", codes: ["01", "02"], monitorMode: "streak", monitorDirection: "forward" }, cover(2, 1, 2, 100)],
    [{ type: "trend-monitor", play: "two", codes: [] }, cover(0, 0, 0, 100)],
    [{ type: "custom-set", play: "two", codes: ["01", "02", "01", "03"] }, cover(3, 3, 3, 100)],
    [{ type: "custom-set", play: "toString", codes: ["001"] }, cover(1, 1, 1, 1000)],
    [null, cover(0, 0, 0, 1000)],
  ];
  for (const [strategy, expected] of cases) assert.deepEqual(estimateCoverage(strategy), expected, JSON.stringify(strategy));
});

test("ladder exposure over a full turn", () => {
  const strategy = { type: "custom-set", play: "one", baseStake: 1, ladder: [1, 2, 4], codes: ["1", "2", "3"] };
  const given = calculateLadderExposure(strategy, {}, 5);
  assert.deepEqual(given.steps.map((step) => [step.index, step.factor, step.unitStake, step.roundCost]), [
    [0, 1, 1, 5], [1, 2, 2, 10], [2, 4, 4, 20],
  ]);
  assertClose(given, { totalRequired: 35, maximumRoundCost: 20, expectedLossAtFullTurn: 0.7 }, "given coverage");

  const estimated = calculateLadderExposure({ ...strategy, ladder: "1 3", baseStake: "" }, { payoutMode: "net" }, undefined);
  assert.deepEqual(estimated.steps.map((step) => step.roundCost), [0, 0]);

  const defaults = calculateLadderExposure({ ...strategy, ladder: "", baseStake: undefined });
  assertClose(defaults, { totalRequired: 3, maximumRoundCost: 3 }, "estimated coverage, base stake 1");
  const net = calculateLadderExposure({ ...strategy, ladder: [1, 2] }, { payoutMode: "net" });
  assertClose(net, { totalRequired: 9, maximumRoundCost: 6, expectedLossAtFullTurn: -0.72 }, "net mode gains");
  assert.throws(() => calculateLadderExposure({ play: "four" }), { message: "未知玩法: four" });
});

test("runs of misses", () => {
  const cases = [[0.5, 3, 0.125], [0.5, 2.9, 0.25], [2, 3, 0], [-1, 3, 1], [0.1, -4, 1], ["0.5", "1", 0.5], [0.5, "x", 1]];
  for (const [p, n, expected] of cases) assert.ok(Math.abs(probabilityOfConsecutiveLosses(p, n) - expected) < 1e-12, `${p} ${n}`);
});

test("points and percentages", () => {
  const cases = [
    [formatPoints(12345.678), "12,345.68"],
    [formatPoints(12345.678, 0), "12,346"],
    [formatPoints(1.5, 3), "1.5"],
    [formatPoints(NaN), "0"],
    [formatPoints(Infinity), "0"],
    [formatPoints(-1234567.891, 1), "-1,234,567.9"],
    [formatPoints(2, 99), "2"],
    [formatPercent(0.98), "98.00%"],
    [formatPercent(0.12345, 1), "12.3%"],
    [formatPercent(1, 0), "100%"],
    [formatPercent(undefined), "0.00%"],
    [formatPercent(0.5, -3), "50%"],
  ];
  for (const [actual, expected] of cases) assert.equal(actual, expected);
});

test("formatMoney writes every amount to the cent with two decimals, whole or not", async () => {
  const { formatMoney, formatSignedMoney, withPlus } = await import("../../../src/shared/math.js");
  const cases = [
    [65, "65.00", "+65.00"],
    [86.2, "86.20", "+86.20"],
    [21308.7, "21,308.70", "+21,308.70"],
    [0.1 + 0.2, "0.30", "+0.30"],
    [-14010, "-14,010.00", "-14,010.00"],
    [-7.5, "-7.50", "-7.50"],
    [-0.001, "0.00", "0.00"],
    ["x", "0.00", "0.00"],
  ];
  for (const [value, text, signed] of cases) assert.deepEqual([formatMoney(value), formatSignedMoney(value)], [text, signed], String(value));
  assert.deepEqual([withPlus(3, "3"), withPlus(0, "0"), withPlus(-1, "-1")], ["+3", "0", "-1"]);
});

test("an amount that is zero to the cent carries no sign and no tone", async () => {
  const { formatSignedMoney, moneySign, moneyTone } = await import("../../../src/shared/math.js");
  // sums of amounts with cents leave float residues around a real zero
  for (const value of [19.4 - 10 - 9.4, 9.4 - 19.4 + 10, 0.004, -0.004, -0.005, -0]) {
    assert.equal(formatSignedMoney(value), "0.00", String(value));
    assert.equal(moneyTone(value), "", String(value));
    assert.equal(Object.is(moneySign(value), 0), true, String(value));
  }
  assert.deepEqual([moneySign(0.005), moneySign(-0.006), moneySign("x")], [1, -1, 0]);
});
