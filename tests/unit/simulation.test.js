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
