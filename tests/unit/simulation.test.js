import test from "node:test";
import assert from "node:assert/strict";
import { backtestStrategy, buildNumberFrequency, createSeededRandom } from "../../src/shared/simulation.js";
import { buildBacktestPayload } from "../../src/shared/backtest-view.js";
import { BACKTEST_STRATEGY_CATALOG, buildBacktestStrategy } from "../../src/shared/backtest-strategy-catalog.js";
import { decodeBacktestText } from "../../src/shared/text-decoding.js";
import { parseRecipeText } from "../../src/shared/recipe.js";
import { readFileSync } from "node:fs";

function draw(issue, digits) {
  return { issue: String(issue), digits, sum: digits[0] + digits[1] + digits[2], openTime: "" };
}

// Draws 1001, 1002, ... whose digit at 百 follows the given list.
function drawsWithHundreds(hundreds) {
  return hundreds.map((digit, index) => draw(1001 + index, [digit, (index * 3) % 10, (index * 7) % 10]));
}

function randomDraws(count, seed) {
  const random = createSeededRandom(seed);
  return Array.from({ length: count }, (_, index) =>
    draw(200000 + index, [0, 0, 0].map(() => Math.floor(random() * 10))),
  );
}

const customOne = (codes, extra = {}) =>
  buildBacktestStrategy("custom-set", { id: "s", play: "one", position: 0, codes, baseStake: 1, ...extra });

test("seeded generator", () => {
  const first = createSeededRandom(7);
  const again = createSeededRandom(7 + 2 ** 32);
  const values = Array.from({ length: 1000 }, () => first());
  assert.deepEqual(Array.from({ length: 1000 }, () => again()), values);
  assert.ok(values.every((value) => value >= 0 && value < 1));
  assert.notDeepEqual(Array.from({ length: 5 }, createSeededRandom(8)), values.slice(0, 5));
  assert.deepEqual(Array.from({ length: 3 }, createSeededRandom()), Array.from({ length: 3 }, createSeededRandom(20260731)));
});

test("the same seed gives the same backtest; the default seed is 20260731", () => {
  const strategy = buildBacktestStrategy("random-subset", { id: "r", play: "two", randomCodeCount: 30, ladder: "1 2 4" });
  const draws = randomDraws(400, 3);
  // Settlements carry the time they were made; everything else must agree.
  const run = (options) => {
    const result = backtestStrategy(strategy, draws, {}, options);
    return { ...result, settlements: result.settlements.map(({ settledAt, ...rest }) => rest) };
  };
  const plain = run();
  assert.deepEqual(run({ seed: 20260731 }), plain);
  assert.deepEqual(run({ random: createSeededRandom(20260731) }), plain);
  assert.notDeepEqual(run({ seed: 1 }).netSequence, plain.netSequence);
  assert.equal(plain.rounds, 399);
  assert.equal(plain.hitSequence.length, 399);
  assert.equal(plain.wins + plain.losses, 399);
});

test("fewer than two draws give the short form", () => {
  const result = backtestStrategy(customOne("1"), [draw(1, [1, 2, 3])]);
  assert.equal(result.stopReason, "至少需要两期开奖");
  assert.equal(result.rounds, 0);
  assert.equal(result.hitRate, undefined);
  assert.deepEqual(result.numberFrequency, { play: "one", totalDraws: 1, totalCodes: 0, items: [] });
  assert.deepEqual(buildBacktestPayload(result).series, [0]);
});

test("a gap in the issues drops the pending plan unsettled", () => {
  const draws = [draw(1, [1, 0, 0]), draw(2, [2, 0, 0]), draw(4, [4, 0, 0])];
  const result = backtestStrategy(customOne("1 2 4"), draws);
  assert.equal(result.rounds, 1);
  assert.deepEqual(result.settlements.map((settlement) => settlement.issue), ["2"]);
  const withNext = backtestStrategy(customOne("1 2 4"), [...draws, draw(5, [5, 0, 0])]);
  assert.deepEqual(withNext.settlements.map((settlement) => settlement.issue), ["2", "5"]);
});

test("a stop on the first settlement ends the run", () => {
  const strategy = customOne("9", { onLadderEnd: "stop", ladder: "1" });
  const result = backtestStrategy(strategy, drawsWithHundreds([1, 2, 3, 9, 9]));
  assert.equal(result.rounds, 1);
  assert.equal(result.stopped, true);
  assert.equal(result.stopReason, "倍率阶梯已到末级");
  assert.equal(result.hitSequence.length, 1);
});

test("ladder failures in a row are counted as blows", () => {
  const strategy = customOne("9", { ladder: "1" });
  const result = backtestStrategy(strategy, drawsWithHundreds([0, 1, 2, 9, 3, 4]));
  assert.deepEqual(
    result.settlements.map((settlement) => [settlement.hit, settlement.ladderFailure, settlement.blowStreak]),
    [
      [false, true, 1],
      [false, true, 2],
      [true, false, 0],
      [false, true, 1],
      [false, true, 2],
    ],
  );
  assert.equal(result.maxConsecutiveBlows, 2);
  assert.equal(result.ladderFailures, 4);
  assert.deepEqual(result.settlements[0].digits, [1, 3, 7]);
  assert.deepEqual(result.settlements[0].codes, ["9"]);
});

test("equity, drawdown and rates follow the runtime", () => {
  // Bets 1 on digit 5 at 百 with odds 9.8: a hit nets 8.8, a miss -1.
  const result = backtestStrategy(customOne("5"), drawsWithHundreds([0, 5, 1, 1, 1, 5]));
  assert.deepEqual(result.hitSequence, [true, false, false, false, true]);
  assert.equal(result.totalStaked, 5);
  assert.ok(Math.abs(result.net - 14.6) < 1e-9);
  assert.ok(Math.abs(result.maxDrawdown - 3) < 1e-9);
  assert.equal(result.hitRate, 0.4);
  assert.ok(Math.abs(result.returnRate - 19.6 / 5) < 1e-9);
  assert.equal(result.maxConsecutiveLosses, 3);
  assert.equal(result.lossSequence, undefined);
  const payload = buildBacktestPayload(result);
  assert.equal(payload.series.length, 6);
  assert.ok(Math.abs(payload.series.at(-1) - result.net) < 1e-9);
});

test("a miss monitor that never triggers still counts its misses", () => {
  const hundreds = Array.from({ length: 300 }, (_, index) => (index % 50 === 10 || index === 200 ? 7 : index % 7));
  const strategy = buildBacktestStrategy("trend-monitor", { id: "m", play: "one", codes: "7", threshold: 500 });
  const result = backtestStrategy(strategy, drawsWithHundreds(hundreds));
  assert.equal(result.rounds, 0);
  assert.equal(result.lossSequence.length, 300);
  assert.equal(result.maxConsecutiveLosses, 49);
  assert.deepEqual(buildBacktestPayload(result).series, [0]);
});

test("a monitor bets after its trigger and opens one campaign", () => {
  const strategy = buildBacktestStrategy("trend-monitor", { id: "m", play: "one", codes: "7", threshold: 2, baseStake: 1 });
  const result = backtestStrategy(strategy, drawsWithHundreds([1, 2, 3, 4, 7, 1, 1]));
  // Omission reaches 2 at the second draw; the campaign bets 7 until it hits
  // at 1005; observation restarts after 1005 and triggers again at 1007.
  assert.deepEqual(result.settlements.map((settlement) => settlement.issue), ["1003", "1004", "1005"]);
  assert.deepEqual(result.hitSequence, [false, false, true]);
  assert.deepEqual(result.lossSequence, [true, true, true, true, false, true, true]);
});

test("the round that stops a monitor takes its loss entry from its settlement", () => {
  // Reverse direction: the plan bets every digit but 7, so a 7 is a monitored
  // hit and at the same time a lost round.
  const strategy = customOne("7", {
    monitorEnabled: true,
    direction: "reverse",
    threshold: 1,
    ladder: "1",
    onLadderEnd: "stop",
  });
  const result = backtestStrategy(strategy, drawsWithHundreds([1, 7, 3]));
  assert.equal(result.rounds, 1);
  assert.equal(result.stopped, true);
  assert.deepEqual(result.lossSequence, [true, true]);
});

test("details are kept in a bounded ring, oldest first", () => {
  const draws = drawsWithHundreds([0, 1, 2, 3, 4, 5, 6]);
  const limited = backtestStrategy(customOne("5"), draws, {}, { settlementLimit: 4 });
  assert.deepEqual(limited.settlements.map((settlement) => settlement.issue), ["1004", "1005", "1006", "1007"]);
  const many = backtestStrategy(customOne("5"), randomDraws(1300, 9));
  assert.equal(many.rounds, 1299);
  assert.equal(many.settlements.length, 1000);
  assert.equal(many.settlements.at(-1).issue, "201299");
  assert.equal(many.hitSequence.length, 1299);
});

test("number frequency counts the codes that were bet", () => {
  const draws = drawsWithHundreds([3, 1, 3, 3, 8]);
  const result = backtestStrategy(customOne("3 8"), draws);
  assert.deepEqual(result.numberFrequency, {
    play: "one",
    totalDraws: 5,
    totalCodes: 2,
    items: [
      { code: "3", draws: 3 },
      { code: "8", draws: 1 },
    ],
  });
  const whole = buildNumberFrequency({ play: "two", pair: "back" }, [draw(1, [1, 2, 3]), { issue: "2", digits: [1] }]);
  assert.equal(whole.totalCodes, 100);
  assert.equal(whole.totalDraws, 1);
  assert.equal(whole.items[23].draws, 1);
  assert.equal(buildNumberFrequency({ play: "four" }, []), null);
});

test("a plan that cannot be built ends the backtest with its error", () => {
  const strategy = buildBacktestStrategy("exclude-random", { excludeLastDrawDigit: true });
  const draws = [draw(1, [1, 2, 3]), { issue: "2", digits: [] }, draw(3, [1, 2, 3])];
  assert.throws(() => backtestStrategy(strategy, draws), { message: "随机排除一号缺少上期本位号码" });
});

test("the backtest leaves its inputs unchanged", () => {
  const strategy = buildBacktestStrategy("alternate-set", { id: "a", alternateCodesA: "1 2", alternateCodesB: "3 4", ladder: "1 2" });
  const draws = randomDraws(60, 4);
  const settings = { odds: { one: 9.5 } };
  const before = JSON.stringify([strategy, draws, settings]);
  backtestStrategy(strategy, draws, settings);
  assert.equal(JSON.stringify([strategy, draws, settings]), before);
});

test("every catalogue type backtests from its form values", () => {
  const recipes = [1, 2].map((number) =>
    parseRecipeText(decodeBacktestText(readFileSync(new URL(`../../resources/recipes/配方${number}.txt`, import.meta.url))), {
      number,
      name: `配方${number}`,
    }),
  );
  const inputs = {
    "follow-size": {},
    "follow-parity": { position: 2 },
    "exclude-random": { excludeLastDrawDigit: true },
    "random-digit-set": { play: "two", randomDigitCount: 4 },
    "random-subset": { play: "three", randomCodeCount: 100 },
    "recipe-rotation": { recipes, ladder: "1 2" },
    "custom-set": { codes: "12 34 56", monitorEnabled: true, threshold: 20 },
    "union-monitor": { codes: "3 8", threshold: 3 },
    "cross-omission": { play: "one", crossCodesA: "1 2", crossCodesB: "7 8", thresholdA: 4, thresholdB: 4 },
    "alternate-set": { alternateCodesA: "1 2 3", alternateCodesB: "6 7", switchCount: 2, direction: "reverse" },
    "trend-monitor": { codes: "5", play: "one", monitorMode: "streak", threshold: 1 },
  };
  const draws = randomDraws(400, 21);
  for (const { type } of BACKTEST_STRATEGY_CATALOG) {
    const result = backtestStrategy(buildBacktestStrategy(type, { id: type, ...inputs[type] }), draws);
    assert.ok(result.rounds > 10, type);
    assert.equal(result.hitSequence.length, result.rounds, type);
    assert.equal(result.wins + result.losses, result.rounds, type);
    assert.ok(result.numberFrequency.totalCodes > 0, type);
  }
});

// Seeded draws with now and then a missing issue and a draw without three digits.
function seededDraws(count, seed) {
  const random = createSeededRandom(seed);
  const draws = [];
  let issue = 500000;
  for (let index = 0; index < count; index += 1) {
    issue += random() < 0.01 ? 2 : 1;
    const digits = [0, 0, 0].map(() => Math.floor(random() * 10));
    if (random() < 0.005) digits.pop();
    draws.push({ issue: String(issue), digits, sum: digits.reduce((a, b) => a + b, 0), openTime: "" });
  }
  return draws;
}

// The counts of a backtest and a digest of the rest it reports that the
// monitor reading can change: every settled round, the misses observed and
// the money figures.
function fingerprint(result) {
  let hash = 0x811c9dc5;
  const add = (text) => {
    for (let i = 0; i < text.length; i += 1) hash = Math.imul(hash ^ text.charCodeAt(i), 0x01000193) >>> 0;
  };
  for (const s of result.settlements) add(`${s.issue}|${s.hit}|${s.net}|${s.step}|${s.codes.join(",")};`);
  add((result.lossSequence || []).map((loss) => (loss ? 1 : 0)).join(""));
  add([result.net, result.totalStaked, result.maxDrawdown, result.stopped].join("|"));
  const { rounds, wins, ladderFailures, maxConsecutiveLosses } = result;
  return [rounds, wins, ladderFailures, maxConsecutiveLosses, hash.toString(16).padStart(8, "0")];
}

test("monitor backtests on seeded draws keep the results the monitor analysis over the whole history gave", () => {
  const spread = (n, step = 997, size = 1000, width = 3) =>
    Array.from({ length: n }, (_, i) => String((i * step) % size).padStart(width, "0")).join(" ");
  const strategies = {
    "streak, reverse, every code": buildBacktestStrategy("trend-monitor", {
      id: "a", baseStake: 1, play: "three", codes: spread(1000), monitorMode: "streak", direction: "reverse", threshold: 1,
    }),
    "group miss, 200 codes": buildBacktestStrategy("trend-monitor", {
      id: "b", baseStake: 1, play: "three", codes: spread(200), threshold: 5, ladder: "1 2 3",
    }),
    "per-code miss, pair, limited campaign": {
      id: "c", type: "trend-monitor", play: "two", pair: "back", codes: spread(60, 37, 100, 2).split(" "), monitorAggregation: "per-code",
      triggerThreshold: 150, monitorCampaignRounds: 3, baseStake: 1, ladder: [1, 2], onLadderEnd: "reset",
    },
    "streak, one position, re-observe": {
      id: "d", type: "trend-monitor", play: "one", position: 2, codes: ["1", "4", "8"], monitorMode: "streak", monitorDirection: "positive",
      triggerThreshold: 2, ladder: [1, 2, 4], onLadderEnd: "reset", monitorLadderEndAction: "reobserve", baseStake: 1,
    },
    "union per-code miss": buildBacktestStrategy("union-monitor", { id: "e", baseStake: 1, codes: "3 7", threshold: 6 }),
    "union streak": {
      id: "f", type: "union-monitor", play: "one", codes: ["2", "5", "9"], monitorMode: "streak", monitorUnionScope: true,
      monitorAggregation: "per-code", betPositions: [0, 1, 2], triggerThreshold: 2, baseStake: 1,
    },
    "union group miss": {
      id: "g", type: "custom-set", monitorEnabled: true, monitorUnionScope: true, play: "one", codes: ["3", "7"], monitorAggregation: "group",
      triggerThreshold: 3, monitorCampaignRounds: 2, betPositions: [0, 1, 2], baseStake: 1, onLadderEnd: "reset",
    },
    "cross-omission, reverse": buildBacktestStrategy("cross-omission", {
      id: "h", baseStake: 1, crossCodesA: "0 1 2", crossCodesB: "5 6 7", thresholdA: 4, crossBranch: "a-to-b", direction: "reverse", campaignRounds: 2,
    }),
    // Waits long enough after a campaign for the reset draw to leave the history.
    "group miss, waits past the history": {
      id: "i", type: "custom-set", monitorEnabled: true, play: "three", codes: ["123", "456", "789", "012", "345"], triggerThreshold: 300,
      monitorCampaignRounds: 20, baseStake: 1, ladder: [1], onLadderEnd: "reset",
    },
    "per-code miss, full universe": {
      id: "j", type: "trend-monitor", play: "one", position: 1, codes: spread(10, 1, 10, 1).split(" "), triggerThreshold: 25,
      monitorDirection: "reverse", baseStake: 1, ladder: [1, 3], onLadderEnd: "reset",
    },
  };
  // name, seed, rounds, wins, ladder failures, longest losing run, digest
  const expected = [
    ["streak, reverse, every code", 11, 991, 991, 0, 0, "1364f396"],
    ["group miss, 200 codes", 11, 666, 127, 140, 28, "eae8f680"],
    ["per-code miss, pair, limited campaign", 11, 39, 3, 13, 19, "d6f2cc5b"],
    ["streak, one position, re-observe", 11, 134, 14, 35, 25, "3e792ba6"],
    ["union per-code miss", 11, 487, 125, 362, 27, "445fe168"],
    ["union streak", 11, 120, 119, 1, 1, "e2f80c2d"],
    ["union group miss", 11, 280, 134, 146, 11, "fb2bcc30"],
    ["cross-omission, reverse", 11, 294, 210, 84, 11, "59f4594e"],
    ["group miss, waits past the history", 11, 40, 0, 40, 356, "2da740e7"],
    ["per-code miss, full universe", 11, 75, 66, 2, 2, "c154bce1"],
    ["streak, reverse, every code", 29, 992, 989, 3, 1, "5e4e086b"],
    ["group miss, 200 codes", 29, 677, 126, 155, 29, "10a96910"],
    ["per-code miss, pair, limited campaign", 29, 36, 1, 11, 22, "a737cc53"],
    ["streak, one position, re-observe", 29, 129, 11, 36, 38, "c60d6de5"],
    ["union per-code miss", 29, 470, 120, 350, 20, "63b6b182"],
    ["union streak", 29, 128, 127, 1, 1, "a1240a0f"],
    ["union group miss", 29, 264, 143, 121, 11, "03fdd06b"],
    ["cross-omission, reverse", 29, 317, 206, 111, 11, "06911c46"],
    ["group miss, waits past the history", 29, 80, 1, 79, 473, "5cb441f8"],
    ["per-code miss, full universe", 29, 77, 64, 3, 3, "d282c885"],
  ];
  const draws = { 11: seededDraws(2000, 11), 29: seededDraws(2000, 29) };
  for (const [name, seed, ...figures] of expected) {
    const result = backtestStrategy(strategies[name], draws[seed], {}, { settlementLimit: 1e6 });
    assert.deepEqual(fingerprint(result), figures, `${name} @${seed}`);
  }
});
