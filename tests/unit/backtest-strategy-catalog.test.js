import test from "node:test";
import assert from "node:assert/strict";
import {
  BACKTEST_STRATEGY_CATALOG,
  buildBacktestStrategy,
  strategyCatalogItem,
} from "../../src/shared/backtest-strategy-catalog.js";
import { estimateBacktestCapital } from "../../src/shared/backtest-capital.js";

const recipes = (count) => Array.from({ length: count }, (_, index) => ({ number: index + 1, name: `配方${index + 1}` }));

test("catalogue lists the eleven types in order", () => {
  assert.deepEqual(
    BACKTEST_STRATEGY_CATALOG.map((item) => item.type),
    [
      "follow-size",
      "follow-parity",
      "exclude-random",
      "random-digit-set",
      "random-subset",
      "recipe-rotation",
      "custom-set",
      "union-monitor",
      "cross-omission",
      "alternate-set",
      "trend-monitor",
    ],
  );
  assert.equal(strategyCatalogItem("cross-omission").label, "AB 互投遗漏");
  assert.equal(strategyCatalogItem("toString"), null);
});

test("the seven refusals", () => {
  const cases = [
    ["no-such-type", {}, "未知回测策略类型"],
    ["custom-set", { codes: "12345" }, "请填写至少一个有效号码"],
    ["trend-monitor", { codes: "" }, "请填写至少一个监控号码"],
    ["union-monitor", { codes: "x" }, "请填写至少一个联合监控号码"],
    ["recipe-rotation", { recipes: [] }, "组码轮换至少需要一份配方"],
    ["cross-omission", { crossCodesA: "1", crossCodesB: "" }, "A 组和 B 组都必须填写有效号码"],
    ["alternate-set", { alternateCodesA: "", alternateCodesB: "2" }, "A/B 两组都必须填写有效号码"],
  ];
  for (const [type, input, message] of cases) assert.throws(() => buildBacktestStrategy(type, input), { message }, message);
});

test("plays and codes read from loose form values", () => {
  const cases = [
    [{ codes: "12345 678" }, "three", ["678"]],
    [{ codes: "0102 03", play: "two" }, "two", ["01", "02", "03"]],
    [{ codes: ["7", "7", 5] }, "one", ["7", "5"]],
  ];
  for (const [input, play, codes] of cases) {
    const strategy = buildBacktestStrategy("custom-set", input);
    assert.equal(strategy.play, play);
    assert.deepEqual(strategy.codes, codes);
    assert.equal(strategy.codesText, codes.join(" "));
  }
  assert.equal(buildBacktestStrategy("follow-size", { play: "three" }).play, "one");
  assert.equal(buildBacktestStrategy("random-subset", { alternateCodesA: "12 34" }).play, "two");
  assert.equal(buildBacktestStrategy("random-subset", { codes: "", play: "x", crossCodesA: "12" }).play, "three");
});

test("base fields", () => {
  const strategy = buildBacktestStrategy("random-subset", {
    name: "长".repeat(100),
    position: "7",
    pair: "back",
    baseStake: "0",
    ladder: "1，2、 4,x,-1",
    maxRounds: "12.9",
    onLadderEnd: "stop",
    play: "two",
  });
  assert.equal(strategy.name, "长".repeat(80));
  assert.match(strategy.id, /^web-random-subset-[0-9a-z]+-[0-9a-z]{5}$/);
  assert.deepEqual(
    [strategy.position, strategy.pair, strategy.baseStake, strategy.maxRounds, strategy.onLadderEnd],
    [2, "back", 0.0001, 12, "stop"],
  );
  assert.deepEqual(strategy.ladder, [1, 2, 4]);
  assert.equal(strategy.randomCodeCount, 50);
  assert.equal(strategy.commandTemplate, "{position}{digits}各{stake}");
  const plain = buildBacktestStrategy("custom-set", { id: 9, name: "  ", codes: "123", pair: "toString" });
  assert.deepEqual([plain.id, plain.name, plain.pair, plain.baseStake, plain.commandTemplate], ["9", "手工号码组", "front", 0.1, "{codes}各{stake}"]);
  assert.deepEqual(plain.ladder, [1]);
  assert.equal(plain.monitorEnabled, undefined);
});

test("monitor blocks", () => {
  const emptyThreshold = buildBacktestStrategy("custom-set", { codes: "3 7", monitorEnabled: true, threshold: "" });
  assert.equal(emptyThreshold.triggerThreshold, 1);
  const trend = buildBacktestStrategy("trend-monitor", {
    codes: "3 7",
    monitorMode: "streak",
    direction: "reverse",
    campaignRounds: 900,
    ladderEndAction: "reobserve",
  });
  assert.deepEqual(
    [trend.monitorMode, trend.monitorAggregation, trend.monitorDirection, trend.triggerThreshold, trend.monitorCampaignRounds, trend.monitorLadderEndAction],
    ["streak", "group", "reverse", 10, 500, "reobserve"],
  );
  const union = buildBacktestStrategy("union-monitor", { codes: "3,7", threshold: 4 });
  assert.deepEqual(
    [union.play, union.monitorAggregation, union.monitorScope, union.monitorUnionScope, union.triggerThreshold, "monitorLadderEndAction" in union],
    ["one", "per-code", "union", true, 4, false],
  );
  assert.deepEqual(union.betPositions, [0, 1, 2]);
});

test("cross omission and alternate set", () => {
  const cross = buildBacktestStrategy("cross-omission", { crossCodesA: "1 2", crossCodesB: "3", crossBranch: "b-to-a", thresholdB: 6 });
  assert.deepEqual(
    [cross.play, cross.codes, cross.crossBetCodes, cross.triggerThreshold, cross.crossThresholdA, cross.crossTriggerLabel, cross.crossBetLabel],
    ["one", ["3"], ["1", "2"], 6, 10, "B", "A"],
  );
  const alternate = buildBacktestStrategy("alternate-set", {
    alternateCodesA: "12 34",
    alternateCodesB: "56",
    baseStake: 2,
    ladder: "1 3",
    alternateLadderB: "5",
    switchCount: 0,
    switchMode: "win",
    omissionWait: 3,
  });
  assert.deepEqual(
    [alternate.play, alternate.alternateBaseStakeA, alternate.alternateBaseStakeB, alternate.alternateSwitchLossesA, alternate.alternateSwitchLossesB],
    ["two", 2, 2, 1, 1],
  );
  assert.deepEqual([alternate.alternateLadderA, alternate.alternateLadderB], [[1, 3], [5]]);
  assert.deepEqual([alternate.alternateSwitchMode, alternate.alternateOmissionWait, alternate.alternateCodesAText], ["win", 3, "12 34"]);
});

test("recipe rotation defaults", () => {
  const input = { recipes: recipes(7) };
  const strategy = buildBacktestStrategy("recipe-rotation", input);
  assert.deepEqual(strategy.rotation, { groupSize: 6, groupCount: 2, groups: [[1, 2, 3, 4, 5, 6], [7]], withinGroupMode: "sequence" });
  assert.deepEqual(strategy.ladder, [1, 2, 4, 8, 16, 32, 64, 128, 256]);
  assert.deepEqual([strategy.play, strategy.recipeLadderLevels, strategy.recipeMissesPerLevel], ["three", 9, 1]);
  assert.notEqual(strategy.recipes[0], input.recipes[0]);
  const grouped = buildBacktestStrategy("recipe-rotation", {
    recipes: recipes(3),
    rotation: { groups: [[3, "x"], [], [1, 2]], withinGroupMode: "union" },
    recipeLadderLevels: 3,
  });
  assert.deepEqual(grouped.rotation.groups, [[3], [1, 2]]);
  assert.deepEqual(grouped.ladder, [1, 2, 4]);
});

test("capital estimates", () => {
  const cases = [
    [{ type: "custom-set", play: "three", codes: Array(200).fill("1"), baseStake: 0.1, ladder: [1, 2, 4] }, 140, 20, 7, "200 码 × 7 倍"],
    [{ type: "union-monitor", play: "one", codes: ["3", "7"], baseStake: 1, ladder: [1, 3], betPositions: [0, 1, 2] }, 24, 6, 4, "2 码 × 3 个位置 × 4 倍"],
    [{ type: "exclude-random", excludeLastDrawDigit: true, baseStake: 1, ladder: [1] }, 8, 8, 1, "8 码 × 1 倍"],
    [{ type: "random-digit-set", play: "two", randomDigitCount: 4, baseStake: 1 }, 16, 16, 1, "16 码 × 1 倍"],
    [{ type: "random-subset", play: "three", randomCodeCount: 0, baseStake: 1 }, 1000, 1000, 1, "1000 码 × 1 倍"],
    [{ type: "cross-omission", play: "one", crossBetCodes: ["1", "2"], monitorDirection: "reverse", baseStake: 1 }, 8, 8, 1, "8 码 × 1 倍"],
    [{ type: "trend-monitor", play: "two", codes: ["11"], monitorDirection: "reverse", baseStake: 1 }, 99, 99, 1, "99 码 × 1 倍"],
    [{ type: "recipe-rotation", play: "three", baseStake: 0.1, ladder: [1, 2] }, 300, 100, 3, "1000 码 × 3 倍"],
    [{}, 0.1, 0.1, 1, "1 码 × 1 倍"],
  ];
  for (const [strategy, amount, perRoundCost, totalMultiplier, basis] of cases) {
    const estimate = estimateBacktestCapital(strategy);
    assert.deepEqual([estimate.amount, estimate.perRoundCost, estimate.totalMultiplier, estimate.basis], [amount, perRoundCost, totalMultiplier, basis], basis);
  }
  assert.equal(estimateBacktestCapital({ type: "recipe-rotation" }).note, "配方号码会随历史变化，按三定号码 1,000 码上限估算。");
  assert.equal(estimateBacktestCapital(null).levels, 1);
});

test("capital of an alternate set reports the heavier side", () => {
  const equal = estimateBacktestCapital({
    type: "alternate-set",
    alternateCodesA: ["1", "2"],
    alternateCodesB: ["3"],
    alternateBaseStakeA: 1,
    alternateBaseStakeB: 2,
    ladder: [1, 2],
  });
  assert.deepEqual([equal.amount, equal.basis, equal.note], [6, "A 组 2 码 × 3 倍", "A/B 两侧分别估算，取占用更高的一侧。"]);
  const heavierB = estimateBacktestCapital({ type: "alternate-set", alternateCodesA: ["1"], alternateCodesB: ["3"], alternateLadderB: [1, 1, 1] });
  assert.deepEqual([heavierB.amount, heavierB.perRoundCost, heavierB.levels, heavierB.basis], [0.3, 0.1, 3, "B 组 1 码 × 3 倍"]);
});
